// Local-level distribution under real MPI jobs: exact maps and counts for fixed load patterns,
// and the load and pairwise properties for random loads on any job size.
#include "evaluator/strategies/loclev.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/strategies/strata_checks.hpp"
#include "tests/support/index.hpp"

namespace x2f::test {
namespace {

struct LoclevResult {
  std::vector<int> pmap;
  std::vector<int> nsend_to;
  std::vector<int> nrecv_from;
};

// Runs the strategy on communicator comm with a map of nvec entries (unassigned unless given)
// and ntogo vectors to place. The count tables start dirty: the strategy must clear them.
LoclevResult run_loclev(int comm, int ntogo, std::vector<int> pmap) {
  int nproc = 0;
  int myrank = 0;
  MPI_Comm c = MPI_Comm_f2c(comm);
  MPI_Comm_size(c, &nproc);
  MPI_Comm_rank(c, &myrank);
  LoclevResult r{std::move(pmap), std::vector<int>(static_cast<std::size_t>(nproc), 99),
                 std::vector<int>(static_cast<std::size_t>(nproc), 99)};
  const int nvec = static_cast<int>(r.pmap.size());
  x2f_loclev_init();
  x2f_loclev_p(nproc, comm, myrank, ntogo, nvec, r.pmap.data(), r.nrecv_from.data(),
               r.nsend_to.data());
  return r;
}

LoclevResult run_world(int ntogo) {
  return run_loclev(world_handle(), ntogo, std::vector<int>(static_cast<std::size_t>(ntogo), -1));
}

// One load pattern with the outcome expected on every process (index = rank).
struct ExactCase {
  std::string name;
  std::vector<int> counts;
  std::vector<std::vector<int>> pmap;
  std::vector<std::vector<int>> nsend_to;
  std::vector<std::vector<int>> nrecv_from;
};

const std::vector<ExactCase>& exact_cases() {
  static const std::vector<ExactCase> cases = {
      {"one owner, two empty",
       {10, 0, 0},
       {{1, 1, 1, 1, 2, 2, 2, 2, 3, 3}, {}, {}},
       {{4, 4, 2}, {0, 0, 0}, {0, 0, 0}},
       {{4, 0, 0}, {4, 0, 0}, {2, 0, 0}}},
      {"two owners, two empty",
       {7, 7, 0, 0},
       {{1, 1, 1, 1, 3, 3, 3}, {2, 2, 2, 2, 3, 4, 4}, {}, {}},
       {{4, 0, 3, 0}, {0, 4, 1, 2}, {0, 0, 0, 0}, {0, 0, 0, 0}},
       {{4, 0, 0, 0}, {0, 4, 0, 0}, {3, 1, 0, 0}, {0, 2, 0, 0}}},
      {"all equal",
       {5, 5, 5, 5},
       {{1, 1, 1, 1, 1}, {2, 2, 2, 2, 2}, {3, 3, 3, 3, 3}, {4, 4, 4, 4, 4}},
       {{5, 0, 0, 0}, {0, 5, 0, 0}, {0, 0, 5, 0}, {0, 0, 0, 5}},
       {{5, 0, 0, 0}, {0, 5, 0, 0}, {0, 0, 5, 0}, {0, 0, 0, 5}}},
      // The own block keeps its rank position: the vectors for process 1 come first.
      {"surplus above a lower rank",
       {3, 9},
       {{1, 1, 1}, {1, 1, 2, 2, 2, 2, 2, 2, 2}},
       {{3, 0}, {2, 7}},
       {{3, 2}, {0, 7}}},
      {"surplus at both ends",
       {6, 0, 6},
       {{1, 1, 1, 1, 1, 2}, {}, {2, 3, 3, 3, 3, 3}},
       {{5, 1, 0}, {0, 0, 0}, {0, 1, 5}},
       {{5, 0, 0}, {1, 0, 1}, {0, 0, 5}}},
      // One surplus fills the lowest ranks with room first and skips a process at the target.
      {"one surplus over several rooms",
       {0, 12, 0, 3, 0},
       {{}, {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}, {}, {4, 4, 4}, {}},
       {{0, 0, 0, 0, 0}, {4, 4, 4, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 3, 0}, {0, 0, 0, 0, 0}},
       {{0, 4, 0, 0, 0}, {0, 4, 0, 0, 0}, {0, 4, 0, 0, 0}, {0, 0, 0, 3, 0}, {0, 0, 0, 0, 0}}},
      {"no vectors anywhere",
       {0, 0, 0},
       {{}, {}, {}},
       {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
       {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
  };
  return cases;
}

TEST(LoclevExact, MapsAndCountsOfFixedLoads) {
  const int n = world_size();
  const int me = world_rank();
  int ran = 0;
  for (const ExactCase& c : exact_cases()) {
    if (static_cast<int>(c.counts.size()) != n) continue;
    SCOPED_TRACE(c.name);
    ++ran;
    const LoclevResult r = run_world(at(c.counts, me));
    EXPECT_EQ(r.pmap, at(c.pmap, me));
    EXPECT_EQ(r.nsend_to, at(c.nsend_to, me));
    EXPECT_EQ(r.nrecv_from, at(c.nrecv_from, me));
    expect_pairwise_contract(r.nsend_to, r.nrecv_from);
  }
  if (ran == 0) GTEST_SKIP() << "no fixed load pattern for " << n << " processes";
}

TEST(LoclevExact, NoVectorsOnAnyJobSize) {
  const LoclevResult r = run_world(0);
  EXPECT_TRUE(r.pmap.empty());
  EXPECT_EQ(r.nsend_to, std::vector<int>(static_cast<std::size_t>(world_size()), 0));
  EXPECT_EQ(r.nrecv_from, std::vector<int>(static_cast<std::size_t>(world_size()), 0));
}

TEST(LoclevExact, EqualLoadsStayPut) {
  const int n = world_size();
  const int me = world_rank();
  const LoclevResult r = run_world(5);
  std::vector<int> own(static_cast<std::size_t>(n), 0);
  at(own, me) = 5;
  EXPECT_EQ(r.pmap, std::vector<int>(5, me + 1));
  EXPECT_EQ(r.nsend_to, own);
  EXPECT_EQ(r.nrecv_from, own);
}

TEST(LoclevExact, SingleProcessKeepsEverything) {
  for (const int ntogo : {0, 1, 7}) {
    const LoclevResult r =
        run_loclev(self_handle(), ntogo, std::vector<int>(static_cast<std::size_t>(ntogo), -1));
    EXPECT_EQ(r.pmap, std::vector<int>(static_cast<std::size_t>(ntogo), 1));
    EXPECT_EQ(r.nsend_to, std::vector<int>{ntogo});
    EXPECT_EQ(r.nrecv_from, std::vector<int>{ntogo});
  }
}

TEST(LoclevMap, OnlyUnassignedEntriesAreGiven) {
  testing::internal::CaptureStderr();
  const LoclevResult r = run_loclev(self_handle(), 4, {-1, 5, -1, -1, 7, -1});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(r.pmap, (std::vector<int>{1, 5, 1, 1, 7, 1}));
}

TEST(LoclevMap, ShortMapIsReported) {
  testing::internal::CaptureStderr();
  const LoclevResult r = run_loclev(self_handle(), 3, {-1, -1});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            " x2f_loclev_p: could not make all processor assignments\n");
  EXPECT_EQ(r.pmap, (std::vector<int>{1, 1}));
  EXPECT_EQ(r.nsend_to, std::vector<int>{3});
  EXPECT_EQ(r.nrecv_from, std::vector<int>{3});
}

// Process 1 places 10 vectors over 3 processes but its map has only 8 free entries: the blocks
// for processes 1 and 2 are given, the one for process 3 is not, and the counts stay computed.
TEST(LoclevMap, ShortMapStopsAtTheMissingBlock) {
  if (world_size() != 3) GTEST_SKIP() << "needs 3 processes";
  const int me = world_rank();
  const std::vector<int> counts = {10, 0, 0};
  std::vector<int> pmap;
  if (me == 0) pmap = {-1, -1, 9, -1, -1, 9, -1, -1, -1, -1};
  testing::internal::CaptureStderr();
  const LoclevResult r = run_loclev(world_handle(), at(counts, me), pmap);
  const std::string err = testing::internal::GetCapturedStderr();
  if (me == 0) {
    EXPECT_EQ(err, " x2f_loclev_p: could not make all processor assignments\n");
    EXPECT_EQ(r.pmap, (std::vector<int>{1, 1, 9, 1, 1, 9, 2, 2, 2, 2}));
    EXPECT_EQ(r.nsend_to, (std::vector<int>{4, 4, 2}));
  } else {
    EXPECT_EQ(err, "");
  }
}

// Random loads, some processes empty: every process ends at or below the target, processes
// above it keep exactly the target and receive nothing, those below keep all their own.
TEST(LoclevProperties, RandomLoadsLevelAndAgree) {
  const int n = world_size();
  const int me = world_rank();
  for (const unsigned seed : {1U, 2U, 3U, 4U, 5U, 6U, 7U, 8U}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 gen(seed * 1000U + static_cast<unsigned>(me));
    const int ntogo = gen() % 3 == 0 ? 0 : static_cast<int>(gen() % 25);
    std::vector<int> all(static_cast<std::size_t>(n));
    MPI_Allgather(&ntogo, 1, MPI_INT, all.data(), 1, MPI_INT, MPI_COMM_WORLD);
    const int ntarget = sum(all) / n + 1;

    const LoclevResult r = run_world(ntogo);
    const std::vector<int> targets = count_targets(r.pmap, n);
    EXPECT_EQ(targets[0], 0) << "map entries outside 1..nproc";
    for (int p = 1; p <= n; ++p) EXPECT_EQ(at(targets, p), at(r.nsend_to, p - 1));
    EXPECT_EQ(sum(r.nsend_to), ntogo);
    expect_pairwise_contract(r.nsend_to, r.nrecv_from);

    int received = 0;
    for (int p = 0; p < n; ++p) {
      if (p != me) received += at(r.nrecv_from, p);
    }
    EXPECT_EQ(at(r.nrecv_from, me), at(r.nsend_to, me));
    EXPECT_LE(at(r.nsend_to, me) + received, ntarget);
    if (ntogo >= ntarget) {
      EXPECT_EQ(at(r.nsend_to, me), ntarget);
      EXPECT_EQ(received, 0);
    } else {
      EXPECT_EQ(at(r.nsend_to, me), ntogo);
    }
  }
}

}  // namespace
}  // namespace x2f::test
