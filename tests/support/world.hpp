// This process's place in the world communicator, and communicator handles, for tests.
#pragma once

#include <mpi.h>

#include <functional>
#include <string>
#include <vector>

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

// The sum of every process's value.
inline long long job_total(long long mine) {
  long long all = 0;
  MPI_Allreduce(&mine, &all, 1, MPI_LONG_LONG, MPI_SUM, MPI_COMM_WORLD);
  return all;
}

// Whether every process holds the same text.
inline bool same_everywhere(const std::string& text) {
  const auto h = static_cast<long long>(std::hash<std::string>{}(text) >> 2);
  long long lo = 0;
  long long hi = 0;
  MPI_Allreduce(&h, &lo, 1, MPI_LONG_LONG, MPI_MIN, MPI_COMM_WORLD);
  MPI_Allreduce(&h, &hi, 1, MPI_LONG_LONG, MPI_MAX, MPI_COMM_WORLD);
  return lo == hi;
}

// Every process's values, one after the other in rank order, on every process.
inline std::vector<int> gather_all(const std::vector<int>& mine) {
  const int n = static_cast<int>(mine.size());
  std::vector<int> counts(static_cast<std::size_t>(world_size()));
  MPI_Allgather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
  std::vector<int> displs(counts.size(), 0);
  for (std::size_t p = 1; p < counts.size(); ++p) displs[p] = displs[p - 1] + counts[p - 1];
  std::vector<int> all(static_cast<std::size_t>(displs.back() + counts.back()));
  MPI_Allgatherv(mine.data(), n, MPI_INT, all.data(), counts.data(), displs.data(), MPI_INT,
                 MPI_COMM_WORLD);
  return all;
}

}  // namespace x2f::test
