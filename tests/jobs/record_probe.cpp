// Runs one error case of the system so that records.sh can check the process's own standard
// output, standard error and exit status. Each case reaches the line through the routine that
// writes it; cases that x2f_mpi never produces from a correct strategy are set up by calling the
// routine directly with inputs no caller in the system passes. A case that returns prints
// "probe: returned" afterwards, so a stop and a return are told apart.
//   record_probe <case> [value]
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "evaluator/sorts.hpp"
#include "evaluator/strategies/loclev.hpp"
#include "evaluator/strategies/pref.hpp"
#include "evaluator/strategies/strata.hpp"
#include "tests/support/evaluator_call.hpp"
#include "tests/support/plan_rows.hpp"
#include "tests/support/test_callbacks.hpp"
#include "tests/support/world.hpp"

namespace x2f::test {
namespace {

// A whole call of x2f_mpi on every process of the job with the given plan.
void job_call(const std::vector<PlanRow>& stages) {
  const int nx = 2;
  const int nvec = 3;
  std::vector<double> xf = make_vectors(nvec, nx, world_rank());
  EvaluatorCall{.fcn = evaluate, .grpfcn = group_rule, .nx = nx, .nf = nx, .ldxf = nx}.run(
      PlanRows(stages), nvec, xf);
}

// Three columns, two of them in bucket 1 of total 1 (full), or totals adding up to 4.
void sort_case(bool marble, bool too_many) {
  std::vector<double> x = {1, 2, 3};
  const std::vector<int> kbucket = {1, 2, 1};
  const std::vector<int> totals = too_many ? std::vector<int>{3, 1} : std::vector<int>{1, 2};
  std::vector<int> iorig = {1, 2, 3};
  std::vector<int> iperm(3, 0);
  const int nlist = 3;
  const int one = 1;
  const int nbuckets = 2;
  if (marble) {
    x2f::marble_sort(nlist, one, one, x.data(), kbucket.data(), nbuckets, totals.data(),
                     iperm.data());
  } else {
    x2f::bucket_sort(nlist, one, one, x.data(), kbucket.data(), nbuckets, totals.data(),
                     iorig.data(), iperm.data());
  }
}

// Three vectors to place but only two free entries in the map.
void loclev_short() {
  std::vector<int> pmap = {-1, -1};
  std::vector<int> nrecv_from(1, 0);
  std::vector<int> nsend_to(1, 0);
  x2f::x2f_loclev_p(1, self_handle(), 0, 3, 2, pmap.data(), nrecv_from.data(), nsend_to.data());
}

// Three vectors to distribute but only two unassigned entries in the map.
void strata_short() {
  x2f::StrataRecord strata;
  const std::vector<float> uset_in = {1.0F, 0.0F};
  x2f::x2f_strata_init(2, 1, self_handle(), 0, 1, 1, uset_in.data(), strata);
  const std::vector<double> xf = {1, 2, 3, 4, 5, 6};
  std::vector<int> pmap = {-1, 1, -1};
  std::vector<int> nrecv_from(1, 0);
  std::vector<int> nsend_to(1, 0);
  x2f::x2f_strata_p(strata, 2, 2, xf.data(), 3, 3, pmap.data(), nrecv_from.data(), nsend_to.data());
}

// The selection of a pass ranges over the process count it was given at entry; the guard
// compares with the count as it stands. Passing the count in the same storage as the capacity
// of process 1 makes it shrink when process 1 takes a bucket, so the next selection (process 2)
// lies above it: the only way to make the guard fire.
void pass_selection_out_of_range() {
  std::vector<int> cap = {2, 1};  // cap(1) doubles as nproc = 2
  const int& nproc = cap[0];
  std::vector<int> grem = {1, 3};
  const std::vector<int> gtried = {0, 0};
  const std::vector<int> gowner = {1, 2, 1, 1};  // bucket 1 of process 1, bucket 1 of process 2
  const std::vector<int> bstart = {1};
  std::vector<int> pmap(1, -1);
  std::vector<int> nsend_to(2, 0);
  std::vector<int> nrecv_from(2, 0);
  int nremain = 0;
  x2f::x2f_pref_pass(nproc, 1, 1, 2, 1, 0, grem.data(), cap.data(), gtried.data(), gowner.data(),
                     bstart.data(), pmap.data(), nsend_to.data(), nrecv_from.data(), nremain);
}

// One phase of `value` preferred-processor stages with nolocal 0.
std::vector<PlanRow> pref_phase(int value) {
  std::vector<PlanRow> stages(static_cast<std::size_t>(std::max(value, 1)),
                              {.group = 1, .mode_p = kPreferred});
  stages.front().setup = 1;
  return stages;
}

using Case = void (*)(int value);

const std::map<std::string, Case>& cases() {
  static const std::map<std::string, Case> table = {
      {"mode_p", [](int v) { job_call({{.group = 1, .mode_p = v, .setup = 1}}); }},
      {"pmap_out_of_range",
       [](int) { job_call({{.group = 1, .mode_p = kPreferred, .setup = 1}}); }},
      {"pref_limit", [](int v) { job_call(pref_phase(v)); }},
      {"strata_mode",
       [](int v) {
         job_call({{.group = 1, .mode_p = kStratified, .param = v, .nstrat_proc = 1, .setup = 1}});
       }},
      {"strata_norm",
       [](int) {
         job_call({{.group = 1,
                    .mode_p = kStratified,
                    .nstrat_proc = 1,
                    .setup = 1,
                    .direction = {1, 1}}});
       }},
      {"bucket_sum", [](int) { sort_case(false, true); }},
      {"bucket_full", [](int) { sort_case(false, false); }},
      {"marble_sum", [](int) { sort_case(true, true); }},
      {"marble_full", [](int) { sort_case(true, false); }},
      {"loclev_short", [](int) { loclev_short(); }},
      {"strata_short", [](int) { strata_short(); }},
      {"p_sl", [](int) { pass_selection_out_of_range(); }},
  };
  return table;
}

}  // namespace
}  // namespace x2f::test

int main(int argc, char** argv) {
  if (argc < 2) return 3;
  const std::string what = argv[1];
  const int value = argc > 2 ? std::atoi(argv[2]) : 0;
  const auto found = x2f::test::cases().find(what);
  if (found == x2f::test::cases().end()) return 3;
  MPI_Init(&argc, &argv);
  found->second(value);
  std::printf("probe: returned\n");
  MPI_Finalize();
  return 0;
}
