// Checks shared by the tests of the local-level and stratified strategies: the pairwise
// contract of the count tables, and the process map against the send counts.
#pragma once

#include <gtest/gtest.h>
#include <mpi.h>

#include <vector>

#include "tests/support/index.hpp"
#include "tests/support/world.hpp"

namespace x2f::test {

// What process p sends to process q (p's nsend_to(q)) must be what q expects from p
// (q's nrecv_from(p)), for every pair with p != q.
inline void expect_pairwise_contract(const std::vector<int>& nsend_to,
                                     const std::vector<int>& nrecv_from) {
  const int nproc = world_size();
  const int me = world_rank();
  ASSERT_EQ(static_cast<int>(nsend_to.size()), nproc);
  ASSERT_EQ(static_cast<int>(nrecv_from.size()), nproc);
  std::vector<int> sent_to_me(static_cast<std::size_t>(nproc));
  MPI_Alltoall(nsend_to.data(), 1, MPI_INT, sent_to_me.data(), 1, MPI_INT, MPI_COMM_WORLD);
  for (int p = 0; p < nproc; ++p) {
    if (p == me) continue;
    EXPECT_EQ(at(nrecv_from, p), at(sent_to_me, p))
        << "process " << p + 1 << " to process " << me + 1;
  }
}

// Number of map entries equal to each process index 1..nproc; entries outside
// that range are counted in element 0.
inline std::vector<int> count_targets(const std::vector<int>& pmap, int nproc) {
  std::vector<int> counts(static_cast<std::size_t>(nproc) + 1, 0);
  for (const int p : pmap) {
    if (p >= 1 && p <= nproc) {
      ++at(counts, p);
    } else {
      ++counts[0];
    }
  }
  return counts;
}

inline int sum(const std::vector<int>& v) {
  int s = 0;
  for (const int x : v) s += x;
  return s;
}

}  // namespace x2f::test
