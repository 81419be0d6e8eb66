// Counts the barriers of this process by interposing on the MPI profiling interface; the stage
// loop enters two per stage of a strategy other than 0, so the count tells the stage of an
// evaluation.
#include <mpi.h>

#include "tests/jobs/job_eval.hpp"

namespace x2f_jobs {

int& barrier_count() {
  static int count = 0;
  return count;
}

}  // namespace x2f_jobs

extern "C" int MPI_Barrier(MPI_Comm comm) {
  x2f_jobs::barrier_count() += 1;
  return PMPI_Barrier(comm);
}
