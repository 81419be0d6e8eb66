// Runs one preferred-processor routine in every process of a job, so that a script can check
// each process's own output and exit status when the routine stops.
//   check <nolocal> <nstage>: the phase check on a plan of nstage strategy-4 stages (set-up on
//     the first only) at stage 1, for the size of the job; prints a line if it returns.
//   uncovered: the placement of a record whose buckets miss the last of this process's vectors.
//   oversized: the placement of a record whose buckets cover one column more than there are.
#include <mpi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "evaluator/contract.hpp"
#include "evaluator/strategies/pref.hpp"
#include "runtime/mpi_layer.hpp"
#include "tests/support/plan_rows.hpp"

namespace x2f::test {
namespace {

constexpr int kNcolI = col::kLast;

void check(int nolocal, int nstage, int nproc) {
  std::vector<PlanRow> stages(extent(nstage),
                              {.group = 1, .mode_p = kPreferred, .param = nolocal, .interval = 0});
  if (!stages.empty()) stages.front().setup = 1;
  const PlanRows plan(stages, {.ncol_i = kNcolI, .ncol_r = 0});
  const int istage = 1;
  x2f::x2f_pref_check(nstage, kNcolI, plan.iplan.data(), istage, nproc);
  std::printf("probe: check returned\n");
}

void place_with_bucket_of(int bucket, int myrank, int nproc) {
  x2f::PrefRecord pref;
  const int nvec = 3;
  x2f::x2f_pref_init(pref, myrank, nvec, 0);
  pref.bucket_size = {bucket};
  // A second attempt, so that no balance test keeps the vectors at home.
  const int iattempt = 2;
  pref.tried = {0, 0};
  pref.tried_rows = iattempt;
  std::vector<int> pmap(nvec, -1);
  std::vector<int> nsend_to(static_cast<std::size_t>(nproc));
  std::vector<int> nrecv_from(static_cast<std::size_t>(nproc));
  x2f::x2f_pref_p(nproc, myrank, x2f::world_comm_handle(), iattempt, pref, pmap.data(), nvec,
                  nrecv_from.data(), nsend_to.data());
  std::printf("probe: placement returned\n");
}

}  // namespace
}  // namespace x2f::test

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  int ierr = 0;
  x2f::mpi_init(ierr);
  int myrank = 0;
  int nproc = 0;
  x2f::mpi_comm_rank(x2f::world_comm_handle(), myrank, ierr);
  x2f::mpi_comm_size(x2f::world_comm_handle(), nproc, ierr);
  if (what == "check" && argc == 4) {
    x2f::test::check(std::atoi(argv[2]), std::atoi(argv[3]), nproc);
  } else if (what == "uncovered") {
    x2f::test::place_with_bucket_of(2, myrank, nproc);
  } else if (what == "oversized") {
    x2f::test::place_with_bucket_of(4, myrank, nproc);
  } else {
    std::fprintf(stderr,
                 "usage: pref_stop_probe check <nolocal> <nstage> | uncovered | oversized\n");
    return 2;
  }
  x2f::mpi_finalize(ierr);
  return 0;
}
