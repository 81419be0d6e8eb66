// Counts the barriers and logs the non-blocking sends of this process by interposing on the
// MPI profiling interface. The stage loop enters two barriers per stage of a strategy other than
// 0, so the count tells the stage of an evaluation or a send.
#include <mpi.h>

#include "tests/jobs/job_eval.hpp"

namespace x2f::test {

int& barrier_count() {
  static int count = 0;
  return count;
}

std::vector<SendRecord>& send_log() {
  static std::vector<SendRecord> log;
  return log;
}

}  // namespace x2f::test

extern "C" {

int MPI_Barrier(MPI_Comm comm) {
  x2f::test::barrier_count() += 1;
  return PMPI_Barrier(comm);
}

int MPI_Isend(const void* buf, int count, MPI_Datatype type, int dest, int tag, MPI_Comm comm,
              MPI_Request* request) {
  x2f::test::send_log().push_back({x2f::test::barrier_count(), dest, tag, count});
  return PMPI_Isend(buf, count, type, dest, tag, comm, request);
}

}  // extern "C"
