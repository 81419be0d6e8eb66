// Random spread on the whole job: the deal of the extra vectors, the balance of shares and
// loads, the count exchange, one draw per assigned entry, and the map replayed from the seed.
#include "evaluator/strategies/random.hpp"

#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "runtime/mpi_layer.hpp"
#include "runtime/random.hpp"
#include "tests/support/world.hpp"

namespace x2f::test {
namespace {

std::pair<int, int> generator_state() {
  int s1 = 0;
  int s2 = 0;
  random_get_state(s1, s2);
  return {s1, s2};
}

TEST(RandomInit, SeedsFromTheRank) {
  for (const int rank : {0, 1, 2, 6, 1000}) {
    random_draw();  // move away from any earlier seeding
    x2f_random_init(rank);
    EXPECT_EQ(generator_state(), std::make_pair(123 * rank + 7, 123 * rank + 14)) << rank;
  }
}

struct Spread {
  const char* what;
  int nbase;
  int myrank;
  std::vector<int> ntogo_all;
  int nextra;
  std::vector<int> want;  // nsend_to afterwards, from all entries set to nbase
};

const std::vector<Spread> spreads = {
    {"rank 0 starts at process 1", 1, 0, {7, 1, 1}, 1, {2, 1, 1}},
    {"rank 1 of three with four each", 1, 1, {4, 4, 4}, 1, {1, 2, 1}},
    {"rank 2 of three with four each", 1, 2, {4, 4, 4}, 1, {1, 1, 2}},
    {"no extras", 2, 2, {3, 5, 8, 1}, 0, {2, 2, 2, 2}},
    {"lower counts a multiple of nproc", 0, 2, {3, 1, 3, 0}, 3, {1, 1, 1, 0}},
    {"run ends exactly at nproc", 0, 1, {2, 3, 9, 9}, 2, {0, 0, 1, 1}},
    {"run wraps by one", 0, 1, {3, 3, 9, 9}, 2, {1, 0, 0, 1}},
    {"run wraps by two", 2, 3, {1, 1, 1, 10}, 3, {3, 3, 2, 3}},
    {"large lower counts", 0, 2, {2000000000, 2000000001, 1, 1, 1}, 2, {0, 1, 1, 0, 0}},
};

TEST(SpreadRemainder, DealsTheExtrasOnFromTheLowerRanks) {
  for (const Spread& s : spreads) {
    SCOPED_TRACE(s.what);
    const int nproc = static_cast<int>(s.ntogo_all.size());
    std::vector<int> nsend_to(s.ntogo_all.size(), s.nbase);
    spread_remainder(s.nbase, nproc, s.myrank, s.ntogo_all.data(), s.nextra, nsend_to.data());
    EXPECT_EQ(nsend_to, s.want);
  }
}

// What one call saw and produced on this process.
struct Distributed {
  std::vector<int> pmap;
  std::vector<int> nsend_to;
  std::vector<int> nrecv_from;
  std::pair<int, int> state_after;
};

constexpr int preset = 42;  // an entry that is already assigned and must stay as it is

// Seeds as the set-up does, then distributes ntogo unassigned entries among `npreset` entries
// that are already assigned (spread evenly, the first entry among them). The count tables start as
// junk since the caller does not clear them.
Distributed distribute(int ntogo, int npreset) {
  const int nproc = world_size();
  const int nvec = ntogo + npreset;
  Distributed r{std::vector<int>(static_cast<std::size_t>(nvec), -1),
                std::vector<int>(static_cast<std::size_t>(nproc), 77),
                std::vector<int>(static_cast<std::size_t>(nproc), 77),
                {}};
  for (int k = 0; k < npreset; ++k) r.pmap[static_cast<std::size_t>(k * nvec / npreset)] = preset;
  x2f_random_init(world_rank());
  x2f_random_p(nproc, world_comm_handle(), world_rank(), ntogo, nvec, r.pmap.data(),
               r.nrecv_from.data(), r.nsend_to.data());
  r.state_after = generator_state();
  return r;
}

// Own shares by dealing every rank's extra vectors, in rank order, as one round-robin run.
std::vector<int> reference_shares(const std::vector<int>& ntogo_all, int me) {
  const int nproc = static_cast<int>(ntogo_all.size());
  std::vector<int> shares;
  int dealt = 0;
  for (int r = 0; r < nproc; ++r) {
    const int n = ntogo_all[static_cast<std::size_t>(r)];
    std::vector<int> s(static_cast<std::size_t>(nproc), n / nproc);
    for (int e = 0; e < n % nproc; ++e) ++s[static_cast<std::size_t>(dealt++ % nproc)];
    if (r == me) shares = s;
  }
  return shares;
}

// The map from the seed: one draw per unassigned entry, uniform over the processes with quota
// left, an exhausted one replaced by the last candidate.
std::vector<int> reference_map(std::vector<int> pmap, const std::vector<int>& shares) {
  x2f_random_init(world_rank());
  std::vector<int> left = shares;
  std::vector<int> cand;
  for (std::size_t p = 0; p < shares.size(); ++p) {
    if (shares[p] > 0) cand.push_back(static_cast<int>(p) + 1);
  }
  for (int& entry : pmap) {
    if (entry != -1) continue;
    const auto d = static_cast<std::size_t>(random_draw() * static_cast<double>(cand.size()));
    entry = cand[d];
    if (--left[static_cast<std::size_t>(entry - 1)] == 0) {
      cand[d] = cand.back();
      cand.pop_back();
    }
  }
  return pmap;
}

std::pair<int, int> state_after_draws(int n) {
  x2f_random_init(world_rank());
  for (int i = 0; i < n; ++i) random_draw();
  return generator_state();
}

struct Pattern {
  const char* what;
  std::function<int(int rank, int nproc)> ntogo;
};

const std::vector<Pattern> patterns = {
    {"ten per rank and one", [](int r, int) { return 10 * (r + 1); }},
    {"four each", [](int, int) { return 4; }},
    {"fewer than the processes", [](int r, int) { return r % 2 + 1; }},
    {"none on the last rank", [](int r, int n) { return r == n - 1 ? 0 : 5 + r; }},
    {"none on rank 0", [](int r, int) { return r == 0 ? 0 : 3 * r + 2; }},
    {"one more than the processes", [](int, int n) { return n + 1; }},
    {"none anywhere", [](int, int) { return 0; }},
    {"seeded random counts",
     [](int r, int n) {
       std::mt19937 gen(99);
       std::uniform_int_distribution<int> pick(0, 25);
       int v = 0;
       for (int i = 0; i <= r && i < n; ++i) v = pick(gen);
       return v;
     }},
};

TEST(RandomSpread, BalancedSharesLoadsAndCounts) {
  const int nproc = world_size();
  const int me = world_rank();
  for (const Pattern& pat : patterns) {
    for (const int npreset : {0, 3}) {
      SCOPED_TRACE(testing::Message() << pat.what << ", " << npreset << " preset entries");
      std::vector<int> ntogo_all;
      for (int r = 0; r < nproc; ++r) ntogo_all.push_back(pat.ntogo(r, nproc));
      const int ntogo = ntogo_all[static_cast<std::size_t>(me)];

      const Distributed run = distribute(ntogo, npreset);
      std::vector<int> peer_sent(static_cast<std::size_t>(nproc));
      MPI_Alltoall(run.nsend_to.data(), 1, MPI_INT, peer_sent.data(), 1, MPI_INT, MPI_COMM_WORLD);
      int load = 0;
      for (const int n : run.nrecv_from) load += n;
      std::vector<int> loads(static_cast<std::size_t>(nproc));
      MPI_Allgather(&load, 1, MPI_INT, loads.data(), 1, MPI_INT, MPI_COMM_WORLD);

      EXPECT_EQ(run.nsend_to, reference_shares(ntogo_all, me));
      EXPECT_EQ(run.nrecv_from, peer_sent);
      EXPECT_EQ(run.nrecv_from[static_cast<std::size_t>(me)],
                run.nsend_to[static_cast<std::size_t>(me)]);
      const auto [lo, hi] = std::minmax_element(run.nsend_to.begin(), run.nsend_to.end());
      EXPECT_LE(*hi - *lo, 1) << "shares";
      const auto [llo, lhi] = std::minmax_element(loads.begin(), loads.end());
      EXPECT_LE(*lhi - *llo, 1) << "loads";

      std::vector<int> counted(static_cast<std::size_t>(nproc), 0);
      int kept = 0;
      for (const int p : run.pmap) {
        if (p == preset) {
          ++kept;
        } else if (p >= 1 && p <= nproc) {
          ++counted[static_cast<std::size_t>(p - 1)];
        } else {
          ADD_FAILURE() << "map entry " << p;
        }
      }
      EXPECT_EQ(kept, npreset);
      EXPECT_EQ(counted, run.nsend_to);
      EXPECT_EQ(run.state_after, state_after_draws(ntogo)) << "one draw per assigned entry";
    }
  }
}

TEST(RandomSpread, MapFollowsFromTheSeedAlone) {
  const int nproc = world_size();
  std::vector<int> ntogo_all;
  for (int r = 0; r < nproc; ++r) ntogo_all.push_back(7 * r + 9);
  const int ntogo = ntogo_all[static_cast<std::size_t>(world_rank())];
  const Distributed first = distribute(ntogo, 2);
  random_draw();  // a set-up must make the state before the call irrelevant
  const Distributed again = distribute(ntogo, 2);
  EXPECT_EQ(again.pmap, first.pmap);
  EXPECT_EQ(again.nsend_to, first.nsend_to);
  std::vector<int> unassigned = first.pmap;
  for (int& p : unassigned) {
    if (p != preset) p = -1;
  }
  EXPECT_EQ(first.pmap, reference_map(unassigned, first.nsend_to));
}

TEST(RandomSpread, NothingToGoDrawsNothingAndStillReceives) {
  const int nproc = world_size();
  const int me = world_rank();
  // Every rank but the last has nothing; the last has a share for every process.
  const int ntogo = me == nproc - 1 ? 3 * nproc : 0;
  x2f_random_init(me);
  const std::pair<int, int> seeded = generator_state();
  std::vector<int> pmap(static_cast<std::size_t>(ntogo), -1);
  std::vector<int> nsend_to(static_cast<std::size_t>(nproc), 77);
  std::vector<int> nrecv_from(static_cast<std::size_t>(nproc), 77);
  x2f_random_p(nproc, world_comm_handle(), me, ntogo, ntogo, pmap.data(), nrecv_from.data(),
               nsend_to.data());
  std::vector<int> want_recv(static_cast<std::size_t>(nproc), 0);
  want_recv.back() = 3;
  EXPECT_EQ(nrecv_from, want_recv);
  if (ntogo == 0) {
    EXPECT_EQ(generator_state(), seeded);
    EXPECT_EQ(nsend_to, std::vector<int>(static_cast<std::size_t>(nproc), 0));
  } else {
    EXPECT_EQ(nsend_to, std::vector<int>(static_cast<std::size_t>(nproc), 3));
  }
}

// States whose next draw is the largest the generator gives (z = 2147483562), the smallest
// (z = 1), or just below one half (z = 2^30 - 1). The first must still pick the last candidate;
// the last, rounded to single precision, would become one half and pick the second of two.
TEST(RandomSpread, DrawsAtTheEdgesPickExactly) {
  const int nproc = world_size();
  struct Edge {
    const char* what;
    int seed[2];
    int ntogo;
    bool last;  // the last candidate is wanted, else the first
  };
  const Edge edges[] = {{"largest draw", {1422746795, 1299720391}, nproc, true},
                        {"smallest draw", {1357325131, 1299720391}, nproc, false},
                        {"just below one half", {855231302, 1299720391}, 2, false}};
  for (const Edge& e : edges) {
    SCOPED_TRACE(e.what);
    random_put_seed(e.seed);
    std::vector<int> pmap(static_cast<std::size_t>(e.ntogo), -1);
    std::vector<int> nsend_to(static_cast<std::size_t>(nproc));
    std::vector<int> nrecv_from(static_cast<std::size_t>(nproc));
    x2f_random_p(nproc, world_comm_handle(), world_rank(), e.ntogo, e.ntogo, pmap.data(),
                 nrecv_from.data(), nsend_to.data());
    std::vector<int> cand;
    for (int p = 1; p <= nproc; ++p) {
      if (nsend_to[static_cast<std::size_t>(p - 1)] != 0) cand.push_back(p);
    }
    EXPECT_EQ(pmap[0], e.last ? cand.back() : cand.front());
  }
}

TEST(RandomSpread, ThreeProcessesWithFourEach) {
  if (world_size() != 3) GTEST_SKIP() << "needs a job of 3 processes";
  const std::vector<std::vector<int>> sends = {{2, 1, 1}, {1, 2, 1}, {1, 1, 2}};
  const Distributed run = distribute(4, 0);
  EXPECT_EQ(run.nsend_to, sends[static_cast<std::size_t>(world_rank())]);
  std::vector<int> received;
  for (const std::vector<int>& s : sends)
    received.push_back(s[static_cast<std::size_t>(world_rank())]);
  EXPECT_EQ(run.nrecv_from, received);
}

}  // namespace
}  // namespace x2f::test
