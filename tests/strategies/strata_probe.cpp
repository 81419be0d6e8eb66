// Runs the stratified set-up once in every process of a job, so that a script can check each
// process's own output and exit status when the set-up rejects its settings and stops.
// Arguments: nx nstrat_proc mode [uset_in(1) ... uset_in(nx)].
#include <mpi.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "evaluator/strategies/strata.hpp"
#include "tests/support/world.hpp"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: strata_probe nx nstrat_proc mode [uset_in ...]\n");
    return 2;
  }
  const int nx = std::atoi(argv[1]);
  const int nstrat_proc = std::atoi(argv[2]);
  const int mode = std::atoi(argv[3]);
  std::vector<float> uset_in;
  for (int i = 4; i < argc; ++i) uset_in.push_back(std::strtof(argv[i], nullptr));

  MPI_Init(nullptr, nullptr);
  int rank = 0;
  int size = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  std::printf("probe: set-up called\n");
  std::fflush(stdout);
  x2f::StrataRecord rec;
  x2f::x2f_strata_init(nx, nstrat_proc, x2f::test::world_handle(), rank, size, mode, uset_in.data(),
                       rec);
  std::printf("probe: set-up returned\n");
  std::fflush(stdout);
  MPI_Finalize();
  return 0;
}
