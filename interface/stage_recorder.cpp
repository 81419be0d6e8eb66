/*
 * Turns the call's statistics slots into one appended entry per stage, with group and strategy
 * from the plan and, for a dynamic stage, the counts handed over beforehand.
 */
#include "interface/stage_recorder.hpp"

#include "interface/stage_slots.hpp"

namespace x2f {

namespace {

void put_dynamic_stats(const DynamicStats& d, StageStats& st) {
  st.evaluated_for_others = d.evaluated_for_others;
  st.taken_by_others = d.taken_by_others;
  st.chunks = d.chunks;
  st.wait_seconds = d.wait_seconds;
}

}  // namespace

const StageStats& StageRecorder::end(int s, Vec<const double> stats) {
  StageStats st = take_stage_slots(stats);
  st.clock = clock_;
  st.stage = s;
  st.group = plan_.at(s, col::kGroup);
  st.strategy = plan_.at(s, col::kStrategy);
  // The slot sums over the call, so the stage's part is its rise: 2.0 before and 5.0 now give 3.0.
  st.wait_cpu = stats(slot::kCpuWaitVectors) - wait_before_;
  wait_before_ = stats(slot::kCpuWaitVectors);
  if (plan_.dynamic(s)) put_dynamic_stats(dynamic_, st);
  stages_.push_back(st);
  return stages_.back();
}

}  // namespace x2f
