// A log of the point-to-point traffic, barriers, reductions and communicator size queries of this
// process, filled by interposing on the MPI profiling interface (wire_log.cpp defines MPI_Isend
// etc. and forwards to PMPI_*).
#pragma once

#include <vector>

namespace x2f::test {

struct WireEvent {
  enum Kind : int { isend, irecv, send, recv, barrier, allreduce, comm_size } kind;
  int peer;
  int tag;
  int count;
};

std::vector<WireEvent>& wire_log();

}  // namespace x2f::test
