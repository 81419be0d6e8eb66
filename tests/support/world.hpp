// This process's place in the world communicator, and communicator handles, for tests.
#pragma once

#include <mpi.h>

namespace x2f::test {

inline int world_rank() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}

inline int world_size() {
  int n = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &n);
  return n;
}

// Integer handles, as the stage plan and the strategies take communicators.
inline int world_handle() {
  return static_cast<int>(MPI_Comm_c2f(MPI_COMM_WORLD));
}
inline int self_handle() {
  return static_cast<int>(MPI_Comm_c2f(MPI_COMM_SELF));
}

}  // namespace x2f::test
