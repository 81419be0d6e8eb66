#include "interface/stage_groups.hpp"

#include <algorithm>
#include <cstddef>
#include <map>
#include <numeric>
#include <optional>

#include "evaluator/contract.hpp"
#include "evaluator/setup_rule.hpp"
#include "runtime/digest.hpp"
#include "runtime/mpi_layer.hpp"
#include "runtime/view.hpp"

namespace x2f {

namespace {

constexpr std::size_t kWords = 3;  // ordered digest, sorted digest, count

// The communicator of each stage as the loop will use it; none for a stage without messages.
std::vector<std::optional<int>> stage_comms(const RunContext& run, const EngineState& es) {
  const Mat<const int> plan = run.plan.rows();
  LatestSetup latest = latest_setup(es);
  std::vector<std::optional<int>> comms(extent(run.plan.nstage()));
  for (int s = 1; s <= run.plan.nstage(); ++s) {
    const int mode_p = plan(s, col::kStrategy);
    walk_setup(latest, mode_p, plan(s, col::kSetup), true, plan(s, col::kComm));
    if (mode_p != kNoSharing) comms[extent(s - 1)] = latest.icomm;
  }
  return comms;
}

std::uint64_t digest_of(const std::vector<int>& ranks) {
  Digest d;
  for (const int r : ranks) d.add_int(r);
  return d.value();
}

// The three words of this process for one stage's communicator.
void describe(const RunContext& run, int handle, std::uint64_t* words) {
  std::vector<int> ranks(extent(run.size));
  int n = run.size;
  if (handle == run.comm) {
    std::iota(ranks.begin(), ranks.end(), 0);
  } else {
    int ierr = 0;
    mpi_comm_size(handle, n, ierr);
    ranks.resize(extent(n));
    mpi_ranks_in(handle, run.comm, ranks.data(), ierr);
  }
  words[0] = digest_of(ranks);
  std::sort(ranks.begin(), ranks.end());
  words[1] = digest_of(ranks);
  words[2] = static_cast<std::uint64_t>(n);
}

std::string rank_list(const std::vector<int>& ranks) {
  constexpr std::size_t kShown = 8;
  std::string out = ranks.size() == 1 ? "rank " : "ranks ";
  for (std::size_t i = 0; i < std::min(ranks.size(), kShown); ++i) {
    out += (i == 0 ? "" : ", ") + std::to_string(ranks[i]);
  }
  if (ranks.size() > kShown) out += " and " + std::to_string(ranks.size() - kShown) + " more";
  return out;
}

// Stage s of the gathered words (row r: rank r's words): its fault, or empty.
std::string stage_verdict(const std::vector<std::uint64_t>& all, int nstage, int size, int s) {
  const auto word = [&](int r, std::size_t w) {
    return all[(extent(r) * extent(nstage) + extent(s - 1)) * kWords + w];
  };
  std::map<std::uint64_t, std::vector<int>> classes;  // ordered digest -> ranks, ascending
  for (int r = 0; r < size; ++r) classes[word(r, 0)].push_back(r);
  bool consistent = true;
  std::vector<std::pair<int, std::string>> parts;
  for (const auto& [ordered, ranks] : classes) {
    const int first = ranks.front();
    consistent = consistent && digest_of(ranks) == word(first, 1);
    const std::uint64_t n = word(first, 2);
    parts.emplace_back(first, rank_list(ranks) + (ranks.size() == 1 ? " gives" : " give") +
                                  " one of " + std::to_string(n) +
                                  (n == 1 ? " process" : " processes"));
  }
  if (consistent) return {};
  std::sort(parts.begin(), parts.end());
  std::string text = "stage " + std::to_string(s) +
                     ": the processes do not all give the same communicator for it; ";
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? "" : "; ") + parts[i].second;
  return text;
}

}  // namespace

bool stages_on_evaluator_comm(const RunContext& run, const EngineState& es) {
  const std::vector<std::optional<int>> comms = stage_comms(run, es);
  return std::all_of(comms.begin(), comms.end(),
                     [&](const std::optional<int>& c) { return !c || *c == run.comm; });
}

std::string stage_group_fault(const RunContext& run, const EngineState& es) {
  const int nstage = run.plan.nstage();
  const std::vector<std::optional<int>> comms = stage_comms(run, es);
  std::vector<std::uint64_t> mine(extent(nstage) * kWords, 0);
  for (int s = 1; s <= nstage; ++s) {
    const std::optional<int>& handle = comms[extent(s - 1)];
    if (handle) describe(run, *handle, &mine[extent(s - 1) * kWords]);
  }
  std::vector<std::uint64_t> all(mine.size() * extent(run.size));
  const int count = as_count(mine.size());
  int ierr = 0;
  mpi_allgather(mine.data(), count, MPI_UINT64_T, all.data(), count, MPI_UINT64_T, run.comm, ierr);
  for (int s = 1; s <= nstage; ++s) {
    if (!comms[extent(s - 1)]) continue;
    std::string fault = stage_verdict(all, nstage, run.size, s);
    if (!fault.empty()) return fault;
  }
  return {};
}

}  // namespace x2f
