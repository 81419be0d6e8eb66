/*
 * Works out which communicator each stage will really use and whether the processes agree on it.
 * Both public functions start from the same walk over the plan: one answers locally whether the
 * evaluator's communicator serves throughout, the other gathers a description of each stage's
 * group from every process and compares them. The second is collective, so all processes must
 * enter it together and with the same number of stages.
 */
#include "interface/stage_groups.hpp"

#include <algorithm>
#include <cstddef>
#include <map>
#include <numeric>
#include <optional>

#include "evaluator/contract.hpp"
#include "evaluator/setup_rule.hpp"
#include "runtime/group_words.hpp"
#include "runtime/mpi_layer.hpp"
#include "runtime/rank_text.hpp"
#include "runtime/view.hpp"

namespace x2f {

namespace {

// The communicator of each stage as the loop will use it; none for a stage without messages.
std::vector<std::optional<int>> stage_comms(const RunContext& run, const EngineState& es) {
  const Mat<const int> plan = run.plan.rows();
  LatestSetup latest = latest_setup(es);
  std::vector<std::optional<int>> comms(extent(run.plan.nstage()));
  for (int s = 1; s <= run.plan.nstage(); ++s) {
    const int mode_p = plan(s, col::kStrategy);
    // Called for a stage without messages too, before the test below, so that the walk sees each
    // stage in order; a later stage may continue a set-up made earlier, even in a previous run.
    walk_setup(latest, mode_p, plan(s, col::kSetup), true, plan(s, col::kComm));
    if (mode_p != kNoSharing) comms[extent(s - 1)] = latest.icomm;
  }
  return comms;
}

// Stage s of the gathered words: its fault, or empty.
std::string stage_verdict(const GatheredGroups& groups, int s) {
  if (groups.consistent(s)) return {};
  std::vector<std::pair<int, std::string>> parts;
  for (const auto& [ordered, ranks] : groups.classes(s)) {
    const int first = ranks.front();
    const std::uint64_t n = groups.word(first, s, 2);
    parts.emplace_back(first, rank_list(ranks) + (ranks.size() == 1 ? " gives" : " give") +
                                  " one of " + std::to_string(n) +
                                  (n == 1 ? " process" : " processes"));
  }
  // Each part is paired with the first rank of its class, so the text is ordered by rank and not
  // by the classes' own order.
  std::sort(parts.begin(), parts.end());
  std::string text = "stage " + std::to_string(s) +
                     ": the processes do not all give the same communicator for it; ";
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? "" : "; ") + parts[i].second;
  return text;
}

}  // namespace

// Makes no collective call; a stage without messages has no communicator and counts as agreeing.
bool stages_on_evaluator_comm(const RunContext& run, const EngineState& es) {
  const std::vector<std::optional<int>> comms = stage_comms(run, es);
  return std::all_of(comms.begin(), comms.end(),
                     [&](const std::optional<int>& c) { return !c || *c == run.comm; });
}

std::string stage_group_fault(const RunContext& run, const EngineState& es) {
  const int nstage = run.plan.nstage();
  const std::vector<std::optional<int>> comms = stage_comms(run, es);
  // Stage s owns the kGroupWords words from (s - 1) * kGroupWords on. They stay zero for a stage
  // without messages, so every process sends the same length.
  std::vector<std::uint64_t> mine(extent(nstage) * kGroupWords, 0);
  for (int s = 1; s <= nstage; ++s) {
    const std::optional<int>& handle = comms[extent(s - 1)];
    if (handle) describe_group(*handle, run.comm, run.size, &mine[extent(s - 1) * kGroupWords]);
  }
  std::vector<std::uint64_t> all(mine.size() * extent(run.size));
  const int count = as_count(mine.size());
  int ierr = 0;
  mpi_allgather(mine.data(), count, MPI_UINT64_T, all.data(), count, MPI_UINT64_T, run.comm, ierr);
  const GatheredGroups groups(all, nstage, run.size);
  for (int s = 1; s <= nstage; ++s) {
    // The strategies already agree, so each process skips the same stages and returns the same
    // first fault.
    if (!comms[extent(s - 1)]) continue;
    std::string fault = stage_verdict(groups, s);
    if (!fault.empty()) return fault;
  }
  return {};
}

}  // namespace x2f
