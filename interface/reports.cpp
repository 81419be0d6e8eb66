// The report's statistics: named stage statistics to and from the slots of the statistics
// array, and the count of failed vectors.
#include <algorithm>

#include "evaluator/contract.hpp"
#include "evaluator/statistics.hpp"
#include "interface/stage_slots.hpp"
#include "runtime/view.hpp"
#include "x2f/evaluator.hpp"

namespace x2f {

// Leaves out the to-do, kept, received and whole-stage slots, which stats_array hands to the
// stats_stage functions instead. These are assignments, so a slot's earlier value is lost.
void put_stage_slots(Vec<double> st, const StageStats& s) {
  st(slot::kCpuServe) = s.serving.cpu;
  st(slot::kCpuOwnShare) = s.own_share_cpu;
  st(slot::kCpuDistribute) = s.distribution.cpu;
  st(slot::kCpuFirstSort) = s.first_sort.cpu;
  st(slot::kCpuFailures) = s.failure_check.cpu;
  st(slot::kCpuCollect) = s.collect_cpu;
  st(slot::kCpuCompleteSends) = s.complete_cpu;
  st(slot::kWallServe) = s.serving.wall;
  st(slot::kWallDistribute) = s.distribution.wall;
  st(slot::kWallFirstSort) = s.first_sort.wall;
  st(slot::kWallFailures) = s.failure_check.wall;
  st(slot::kLeft) = s.left;
}

// The slots carry no stage number, strategy, group or clock here, so those fields keep their
// defaults in the result.
StageStats take_stage_slots(Vec<const double> st) {
  // Counts are stored as doubles like the times; the cast drops any fraction.
  auto count = [&](int k) { return static_cast<int>(st(k)); };
  StageStats s;
  s.todo = count(slot::kToDo);
  s.kept = count(slot::kKept);
  s.received = count(slot::kReceived);
  s.left = count(slot::kLeft);
  s.whole = {st(slot::kCpuStage), st(slot::kWallStage)};
  s.distribution = {st(slot::kCpuDistribute), st(slot::kWallDistribute)};
  s.first_sort = {st(slot::kCpuFirstSort), st(slot::kWallFirstSort)};
  s.serving = {st(slot::kCpuServe), st(slot::kWallServe)};
  s.failure_check = {st(slot::kCpuFailures), st(slot::kWallFailures)};
  s.own_share_cpu = st(slot::kCpuOwnShare);
  s.collect_cpu = st(slot::kCpuCollect);
  s.complete_cpu = st(slot::kCpuCompleteSends);
  return s;
}

// Replays the stages in order through the same slots, numbering them from 1. With no stages the
// loop does not run and the array stays zero.
std::array<double, X2F_NSTATS> stats_array(std::span<const StageStats> stages) {
  std::array<double, X2F_NSTATS> slots{};
  // A view, not a copy: what is written through it lands in the array returned.
  const Vec<double> st(slots.data(), slot::kCount);
  const int nstage = as_count(stages.size());
  for (int s = 1; s <= nstage; ++s) {
    const StageStats& stage = stages[extent(s - 1)];
    stats_stage_start(st, s, stage.todo);
    stats_stage_counts(st, s, stage.kept, stage.received);
    put_stage_slots(st, stage);
    // Added rather than assigned, since put_stage_slots does not touch this slot.
    st(slot::kCpuWaitVectors) += stage.wait_cpu;
    stats_stage_end(st, s, nstage, stage.whole.cpu, stage.whole.wall);
  }
  return slots;
}

// Counts entries equal to 0, the same mark by which the summary picks out failed vectors.
int Report::failed() const {
  const auto ok = outcomes.succeeded();
  return as_count(static_cast<std::size_t>(std::count(ok.begin(), ok.end(), 0)));
}

}  // namespace x2f
