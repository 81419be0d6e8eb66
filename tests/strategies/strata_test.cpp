// Stratified set-up and distribution under real MPI jobs: the direction and record extents,
// exact bands and tables for small fixed layouts, and the contract, band order and load
// balance for vectors spread along a line on any job size.
#include "evaluator/strategies/strata.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tests/strategies/strata_checks.hpp"
#include "tests/support/index.hpp"

namespace x2f::test {
namespace {

// ---- set-up ------------------------------------------------------------------------------

struct DirectionCase {
  std::string name;
  int nx;
  int mode;
  std::vector<float> uset_in;
  std::vector<float> uset;
  bool warns;
};

const char* const kNormWarning = " x2f_strata_init: norm of uset is not equal to 1.0\n";

TEST(StrataInit, DirectionAndNormWarning) {
  const std::vector<DirectionCase> cases = {
      {"coordinate 2 of 3", 3, 2, {}, {0.0F, 1.0F, 0.0F}, false},
      {"first coordinate", 3, 1, {}, {1.0F, 0.0F, 0.0F}, false},
      {"last coordinate", 3, 3, {}, {0.0F, 0.0F, 1.0F}, false},
      {"given unit direction", 2, 0, {0.6F, 0.8F}, {0.6F, 0.8F}, false},
      {"given unit direction in 4",
       4,
       0,
       {0.5F, 0.5F, 0.5F, 0.5F},
       {0.5F, 0.5F, 0.5F, 0.5F},
       false},
      {"given direction of length sqrt 2 kept", 2, 0, {1.0F, 1.0F}, {1.0F, 1.0F}, true},
      {"no components", 0, 0, {}, {}, true},
      // The tolerance applies to the sum of squares, not to the length: 1.000006 squared
      // differs from 1 by 1.2e-5, its length only by 6e-6.
      {"square just outside the tolerance", 1, 0, {1.000006F}, {1.000006F}, true},
      {"square just inside the tolerance", 1, 0, {1.000004F}, {1.000004F}, false},
  };
  for (const DirectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    StrataRecord rec;
    testing::internal::CaptureStderr();
    x2f_strata_init(c.nx, 2, self_handle(), 0, 1, c.mode,
                    c.uset_in.empty() ? nullptr : c.uset_in.data(), rec);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warns ? kNormWarning : "");
    EXPECT_EQ(rec.uset, c.uset);
    EXPECT_EQ(rec.mode, c.mode);
  }
}

TEST(StrataInit, RecordExtentsAndRootOnlyArrays) {
  const int n = world_size();
  const int me = world_rank();
  const float u[2] = {0.6F, 0.8F};
  StrataRecord rec;
  // Non-root processes leave the root-only arrays as they find them.
  rec.hist_all = {42};
  rec.nmove = {43};
  rec.relabel = {44};
  for (const int nstrat_proc : {3, 1}) {
    SCOPED_TRACE("nstrat_proc " + std::to_string(nstrat_proc));
    x2f_strata_init(2, nstrat_proc, world_handle(), me, n, 0, u, rec);
    EXPECT_EQ(rec.icomm, world_handle());
    EXPECT_EQ(rec.myrank, me);
    EXPECT_EQ(rec.nproc, n);
    EXPECT_EQ(rec.mode, 0);
    EXPECT_EQ(rec.nstrata, nstrat_proc * n);
    EXPECT_EQ(rec.uset.size(), 2U);
    EXPECT_EQ(static_cast<int>(rec.hist.size()), nstrat_proc * n);
    EXPECT_EQ(static_cast<int>(rec.strat_proc.size()), nstrat_proc * n);
    if (me == 0) {
      EXPECT_EQ(static_cast<int>(rec.hist_all.size()), nstrat_proc * n * n);
      EXPECT_EQ(static_cast<int>(rec.nmove.size()), n * n);
      EXPECT_EQ(static_cast<int>(rec.relabel.size()), n);
    } else {
      EXPECT_EQ(rec.hist_all, std::vector<int>{42});
      EXPECT_EQ(rec.nmove, std::vector<int>{43});
      EXPECT_EQ(rec.relabel, std::vector<int>{44});
    }
  }
}

// ---- distribution ------------------------------------------------------------------------

struct StrataRun {
  StrataRecord rec;
  std::vector<int> pmap;
  std::vector<int> nsend_to;
  std::vector<int> nrecv_from;
};

// Vectors of nx = 1 whose projections on coordinate 1 are the given values, all unassigned.
StrataRun run_projections(int comm, int nstrat_proc, const std::vector<double>& proj) {
  int nproc = 0;
  int myrank = 0;
  MPI_Comm c = MPI_Comm_f2c(comm);
  MPI_Comm_size(c, &nproc);
  MPI_Comm_rank(c, &myrank);
  StrataRun r;
  x2f_strata_init(1, nstrat_proc, comm, myrank, nproc, 1, nullptr, r.rec);
  const int nvec = static_cast<int>(proj.size());
  r.pmap.assign(proj.size(), -1);
  r.nsend_to.assign(static_cast<std::size_t>(nproc), 99);
  r.nrecv_from.assign(static_cast<std::size_t>(nproc), 99);
  x2f_strata_p(r.rec, 1, 1, proj.data(), nvec, nvec, r.pmap.data(), r.nrecv_from.data(),
               r.nsend_to.data());
  return r;
}

std::vector<double> iota_from(double first, int count) {
  std::vector<double> v(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) at(v, i) = first + i;
  return v;
}

// A fixed two-process layout with the outcome on each process (index = rank), and on the
// root the walked hist_all (targets) and nmove.
struct TwoProcessCase {
  std::string name;
  std::vector<double> proj[2];
  float vmin, vmax;
  std::vector<int> hist[2];
  std::vector<int> strat_proc[2];
  std::vector<int> nsend_to[2];
  std::vector<int> nrecv_from[2];
  std::vector<int> hist_all;
  std::vector<int> nmove;
};

TEST(StrataTwoProcesses, BandsTablesAndCounts) {
  if (world_size() != 2) GTEST_SKIP() << "needs 2 processes";
  const int me = world_rank();
  const std::vector<TwoProcessCase> cases = {
      // scale 4/15, ncap 2; the running sum reaches the average 8 exactly at band 3 of
      // process 2, which does not advance the walk.
      {"projections 0..7 and 8..15",
       {iota_from(0.0, 8), iota_from(8.0, 8)},
       0.0F,
       15.0F,
       {{2, 2, 2, 2}, {0, 0, 2, 6}},
       {{1, 1, 1, 1}, {1, 1, 1, 2}},
       {{8, 0}, {2, 6}},
       {{8, 2}, {0, 6}},
       {1, 1, 1, 1, 1, 1, 1, 2},
       {8, 2, 0, 6}},
      // vmax < 0: the factor on the top raises it, so the largest projection starts above the
      // top band and lands in it; -2 finds band 4 full and stays there as the top band.
      {"negative projections",
       {{-9.0, -8.0, -7.0, -6.0}, {-4.0, -3.0, -2.0, -1.0}},
       -9.0F,
       -1.0F,
       {{1, 1, 1, 1}, {0, 0, 1, 3}},
       {{1, 1, 1, 1}, {1, 1, 1, 2}},
       {{4, 0}, {1, 3}},
       {{4, 1}, {0, 3}},
       {1, 1, 1, 1, 1, 1, 1, 2},
       {4, 1, 0, 3}},
      // vmax = 0: the top is 0 itself and the largest projection starts above the top band.
      {"projections up to zero",
       {{-9.0, -5.0}, {-3.0, 0.0}},
       -9.0F,
       0.0F,
       {{1, 1, 0, 0}, {0, 0, 1, 1}},
       {{1, 1, 1, 2}, {1, 1, 1, 2}},
       {{2, 0}, {1, 1}},
       {{2, 1}, {0, 1}},
       {1, 1, 1, 2, 1, 1, 1, 2},
       {2, 1, 0, 1}},
  };
  for (const TwoProcessCase& c : cases) {
    SCOPED_TRACE(c.name);
    const StrataRun r = run_projections(world_handle(), 2, c.proj[me]);
    EXPECT_EQ(r.rec.vmin, c.vmin);
    EXPECT_EQ(r.rec.vmax, c.vmax);
    EXPECT_EQ(r.rec.hist, c.hist[me]);
    EXPECT_EQ(r.rec.strat_proc, c.strat_proc[me]);
    EXPECT_EQ(r.nsend_to, c.nsend_to[me]);
    EXPECT_EQ(r.nrecv_from, c.nrecv_from[me]);
    const std::vector<int> targets = count_targets(r.pmap, 2);
    EXPECT_EQ(targets[0], 0);
    EXPECT_EQ(targets[1], c.nsend_to[me][0]);
    EXPECT_EQ(targets[2], c.nsend_to[me][1]);
    if (me == 0) {
      EXPECT_EQ(r.rec.hist_all, c.hist_all);
      EXPECT_EQ(r.rec.nmove, c.nmove);
      EXPECT_EQ(r.rec.relabel, (std::vector<int>{1, 2}));
    }
  }
}

// The map follows the bands vector by vector: in the first layout process 2's vectors 8..11
// stay with process 1 and 12..15 go to process 2.
TEST(StrataTwoProcesses, MapFollowsBands) {
  if (world_size() != 2) GTEST_SKIP() << "needs 2 processes";
  const int me = world_rank();
  const StrataRun r = run_projections(world_handle(), 2, iota_from(8.0 * me, 8));
  const std::vector<int> expected[2] = {{1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 2, 2, 2, 2, 2, 2}};
  EXPECT_EQ(r.pmap, expected[me]);
}

TEST(StrataOneProcess, CapSpreadsOverBandsInMapOrder) {
  // scale 0: every vector starts in band 1; ncap = 7 div 2 = 3.
  const StrataRun r = run_projections(self_handle(), 3, {5.0, 1.0, 9.0, 2.0, 7.0, 3.0, 4.0});
  EXPECT_EQ(r.rec.vmin, 1.0F);
  EXPECT_EQ(r.rec.vmax, 9.0F);
  EXPECT_EQ(r.rec.hist, (std::vector<int>{3, 3, 1}));
  EXPECT_EQ(r.rec.strat_proc, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(r.pmap, std::vector<int>(7, 1));
  EXPECT_EQ(r.nsend_to, std::vector<int>{7});
  EXPECT_EQ(r.nrecv_from, std::vector<int>{7});
  EXPECT_EQ(r.rec.nmove, std::vector<int>{7});
}

// Starts far beyond the top band, or not a number when the range overflows single precision,
// go to the top band rather than through an int conversion that cannot hold them.
TEST(StrataOneProcess, StartsBeyondAnIntLandInTheTopBand) {
  struct Case {
    std::vector<double> proj;
    std::vector<int> hist;
  };
  const Case cases[] = {
      // All round to one float range below zero: scale 1, and the top lies above vmax.
      {{-1e19, -1e19 + 2e11, -1e19 + 4e11}, {1, 2}},
      // vmin rounds to minus infinity.
      {{-1e300, 1.0, 2.0}, {0, 3}},
  };
  for (const Case& c : cases) {
    const StrataRun r = run_projections(self_handle(), 2, c.proj);
    EXPECT_EQ(r.rec.hist, c.hist) << c.proj.front();
    EXPECT_EQ(r.pmap, std::vector<int>(3, 1));
  }
}

TEST(StrataOneProcess, ProjectionUsesTheGivenDirection) {
  // Columns of ldxf 3 with 2 components; uset = (0.6, 0.8), the third row is ignored.
  const std::vector<double> xf = {3.0, 4.0, 1.0e9, -1.0, 2.0, -1.0e9, 2.0, 2.0, 7.0};
  const float u[2] = {0.6F, 0.8F};
  StrataRecord rec;
  x2f_strata_init(2, 1, self_handle(), 0, 1, 0, u, rec);
  std::vector<int> pmap(3, -1);
  std::vector<int> send(1);
  std::vector<int> recv(1);
  x2f_strata_p(rec, 2, 3, xf.data(), 3, 3, pmap.data(), recv.data(), send.data());
  const double lo = static_cast<double>(0.6F) * -1.0 + static_cast<double>(0.8F) * 2.0;
  const double hi = static_cast<double>(0.6F) * 3.0 + static_cast<double>(0.8F) * 4.0;
  EXPECT_EQ(rec.vmin, static_cast<float>(lo));
  EXPECT_EQ(rec.vmax, static_cast<float>(hi));
}

TEST(StrataSelection, OnlyUnassignedEntriesAreProjected) {
  const std::vector<double> xf = {2.0, 1000.0, 3.0, -1000.0};
  StrataRecord rec;
  x2f_strata_init(1, 1, self_handle(), 0, 1, 1, nullptr, rec);
  std::vector<int> pmap = {-1, 5, -1, 6};
  std::vector<int> send(1);
  std::vector<int> recv(1);
  x2f_strata_p(rec, 1, 1, xf.data(), 2, 4, pmap.data(), recv.data(), send.data());
  EXPECT_EQ(rec.vmin, 2.0F);
  EXPECT_EQ(rec.vmax, 3.0F);
  EXPECT_EQ(pmap, (std::vector<int>{1, 5, 1, 6}));
  EXPECT_EQ(send, std::vector<int>{2});
}

TEST(StrataSelection, TooFewUnassignedEntriesLeaveEverythingAlone) {
  const std::vector<double> xf = {1.0, 2.0, 3.0};
  StrataRecord rec;
  x2f_strata_init(1, 2, self_handle(), 0, 1, 1, nullptr, rec);
  rec.vmin = -7.0F;
  rec.vmax = 7.0F;
  rec.hist = {55, 56};
  std::vector<int> pmap = {-1, 4, -1};
  std::vector<int> send = {77};
  std::vector<int> recv = {78};
  testing::internal::CaptureStderr();
  x2f_strata_p(rec, 1, 1, xf.data(), 3, 3, pmap.data(), recv.data(), send.data());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            " x2f_strata_p: found less than ntogo vectors to evaluate\n");
  EXPECT_EQ(pmap, (std::vector<int>{-1, 4, -1}));
  EXPECT_EQ(send, std::vector<int>{77});
  EXPECT_EQ(recv, std::vector<int>{78});
  EXPECT_EQ(rec.hist, (std::vector<int>{55, 56}));
  EXPECT_EQ(rec.vmin, -7.0F);
  EXPECT_EQ(rec.vmax, 7.0F);
}

// All projections equal: scale 1, every vector starts in band 1 and the cap fills the bands
// upward, the top band taking the rest.
TEST(StrataAnySize, EqualProjectionsFillBandsFromTheBottom) {
  const int n = world_size();
  const int ntogo = 4 * n + 3;
  const int ncap = n == 1 ? 3 : 2;  // ntogo div (2 nproc)
  const StrataRun r =
      run_projections(world_handle(), 2, std::vector<double>(static_cast<std::size_t>(ntogo), 2.5));
  EXPECT_EQ(r.rec.vmin, 2.5F);
  EXPECT_EQ(r.rec.vmax, 2.5F);
  std::vector<int> hist(static_cast<std::size_t>(2 * n), ncap);
  hist.back() = ntogo - ncap * (2 * n - 1);
  EXPECT_EQ(r.rec.hist, hist);
  EXPECT_EQ(sum(r.nsend_to), ntogo);
  expect_pairwise_contract(r.nsend_to, r.nrecv_from);
}

// A process without vectors still takes part, contributes 10.0 and -10.0 to the range and
// assigns nothing; the root may be that process.
TEST(StrataAnySize, ProcessWithoutVectors) {
  const int n = world_size();
  if (n < 2) GTEST_SKIP() << "needs at least 2 processes";
  const int me = world_rank();
  for (const int empty : {0, n - 1}) {
    SCOPED_TRACE("empty rank " + std::to_string(empty));
    const std::vector<double> proj =
        me == empty ? std::vector<double>{} : iota_from(11.0 + 3.0 * me, 5);
    const StrataRun r = run_projections(world_handle(), 2, proj);
    EXPECT_EQ(r.rec.vmin, 10.0F);
    const float top = static_cast<float>(11.0 + 3.0 * (empty == n - 1 ? n - 2 : n - 1) + 4.0);
    EXPECT_EQ(r.rec.vmax, top);
    if (me == empty) {
      EXPECT_EQ(r.nsend_to, std::vector<int>(static_cast<std::size_t>(n), 0));
      EXPECT_EQ(r.rec.hist, std::vector<int>(static_cast<std::size_t>(2 * n), 0));
    }
    EXPECT_EQ(sum(r.nsend_to), static_cast<int>(proj.size()));
    expect_pairwise_contract(r.nsend_to, r.nrecv_from);
    int evaluated = 0;
    for (int c = 0; c < n; ++c) evaluated += c == me ? at(r.nsend_to, me) : at(r.nrecv_from, c);
    int all = 0;
    MPI_Allreduce(&evaluated, &all, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    EXPECT_EQ(all, 5 * (n - 1));
  }
}

// ---- properties on spread-out data -------------------------------------------------------

// Points t (0.6, 0.8) + s (-0.8, 0.6) with t spread along the line and a small offset s, so
// that the projection on uset = (0.6, 0.8) is about t.
std::vector<double> points_on_line(unsigned seed, int count, double t_lo, double t_hi) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> along(t_lo, t_hi);
  std::uniform_real_distribution<double> across(-0.5, 0.5);
  std::vector<double> xf;
  for (int i = 0; i < count; ++i) {
    const double t = along(gen);
    const double s = across(gen);
    xf.push_back(0.6 * t - 0.8 * s);
    xf.push_back(0.8 * t + 0.6 * s);
  }
  return xf;
}

struct Spread {
  std::string name;
  bool level;  // whether the load must come out within one band cell of the average
  // Points of one process, from its rank, the job size and a seed.
  std::vector<double> (*points)(int rank, int nproc, unsigned seed);
};

const std::vector<Spread>& spreads() {
  static const std::vector<Spread> s = {
      {"same range everywhere", true,
       [](int rank, int, unsigned seed) {
         return points_on_line(seed * 100U + static_cast<unsigned>(rank), 120, 0.0, 100.0);
       }},
      {"each process its own stretch", true,
       [](int rank, int, unsigned seed) {
         return points_on_line(seed * 100U + static_cast<unsigned>(rank), 120, 10.0 * rank,
                               10.0 * rank + 50.0);
       }},
      {"uneven counts, some empty", false,
       [](int rank, int nproc, unsigned seed) {
         const int count = (rank % 3 == 1) ? 0 : 10 + 37 * ((rank + static_cast<int>(seed)) % 4);
         return points_on_line(seed * 100U + static_cast<unsigned>(rank), count, -50.0 + rank,
                               30.0 + nproc);
       }},
  };
  return s;
}

TEST(StrataProperties, NeighboursStayTogetherAndLoadLevels) {
  const int n = world_size();
  const int me = world_rank();
  const float u[2] = {0.6F, 0.8F};
  for (const Spread& spread : spreads()) {
    for (const unsigned seed : {1U, 2U, 3U}) {
      SCOPED_TRACE(spread.name + ", seed " + std::to_string(seed));
      std::vector<double> xf = spread.points(me, n, seed);
      const int nvec = static_cast<int>(xf.size() / 2);
      StrataRecord rec;
      x2f_strata_init(2, 4, world_handle(), me, n, 0, u, rec);
      std::vector<int> pmap(static_cast<std::size_t>(nvec), -1);
      std::vector<int> send(static_cast<std::size_t>(n), 99);
      std::vector<int> recv(static_cast<std::size_t>(n), 99);
      x2f_strata_p(rec, 2, 2, xf.data(), nvec, nvec, pmap.data(), recv.data(), send.data());

      const std::vector<int> targets = count_targets(pmap, n);
      EXPECT_EQ(targets[0], 0) << "map entries outside 1..nproc";
      for (int p = 1; p <= n; ++p) EXPECT_EQ(at(targets, p), at(send, p - 1));
      EXPECT_EQ(sum(send), nvec);
      EXPECT_EQ(sum(rec.hist), nvec);
      expect_pairwise_contract(send, recv);

      // Bands whose vectors go to process w lie at or below those that go to w + 1.
      EXPECT_TRUE(std::is_sorted(rec.strat_proc.begin(), rec.strat_proc.end()));

      // Load: within one band cell (of any process) of the average.
      int evaluated = 0;
      for (int c = 0; c < n; ++c) evaluated += c == me ? at(send, me) : at(recv, c);
      int total = 0;
      int max_cell = *std::max_element(rec.hist.begin(), rec.hist.end());
      MPI_Allreduce(&nvec, &total, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
      MPI_Allreduce(MPI_IN_PLACE, &max_cell, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
      const double avg = static_cast<double>(total) / n;
      if (spread.level && n > 1) {
        EXPECT_LE(max_cell, avg / 3.0) << "the data should give fine-grained bands";
        EXPECT_LE(std::abs(evaluated - avg), max_cell) << "evaluates " << evaluated;
      }
    }
  }
}

}  // namespace
}  // namespace x2f::test
