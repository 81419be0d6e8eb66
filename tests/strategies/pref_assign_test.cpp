// x2f_pref_p on real jobs: each case needs its own process count and is skipped on others.
// The collective operations that reach the library are logged through the profiling interface,
// so each case also shows which calls the placement made, in which order.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "evaluator/strategies/pref.hpp"
#include "runtime/mpi_layer.hpp"
#include "tests/support/world.hpp"

namespace x2f::test {
namespace {

// Each wrapper below appends one name here and then forwards to the library. place() empties the
// list before x2f_pref_p and copies it right after, so an outcome holds the calls of one placement
// and nothing from earlier cases.
std::vector<std::string> g_calls;

}  // namespace
}  // namespace x2f::test

using x2f::test::g_calls;

extern "C" {

// Forwards through the PMPI_ entry, because calling MPI_Allreduce from here would recurse without
// end.
int MPI_Allreduce(const void* sendbuf, void* recvbuf, int count, MPI_Datatype type, MPI_Op op,
                  MPI_Comm comm) {
  // An operation besides maximum and minimum becomes "other", which is in none of the expected
  // lists, so such a reduction fails the comparison.
  g_calls.push_back(op == MPI_MAX ? "allreduce max" : op == MPI_MIN ? "allreduce min" : "other");
  return PMPI_Allreduce(sendbuf, recvbuf, count, type, op, comm);
}

// Also logs the test's own MPI_Allgather further down; that entry comes after the outcome has
// copied the list.
int MPI_Allgather(const void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
                  int recvcount, MPI_Datatype recvtype, MPI_Comm comm) {
  g_calls.push_back("allgather");
  return PMPI_Allgather(sendbuf, sendcount, sendtype, recvbuf, recvcount, recvtype, comm);
}

int MPI_Allgatherv(const void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
                   const int* recvcounts, const int* displs, MPI_Datatype recvtype, MPI_Comm comm) {
  g_calls.push_back("allgatherv");
  return PMPI_Allgatherv(sendbuf, sendcount, sendtype, recvbuf, recvcounts, displs, recvtype, comm);
}

}  // extern "C"

namespace x2f::test {
namespace {

const std::vector<std::string> kReductionsOnly = {"allreduce max", "allreduce min"};
const std::vector<std::string> kGathersOnly = {"allgather", "allgatherv", "allgatherv"};
const std::vector<std::string> kReductionsAndGathers = {"allreduce max", "allreduce min",
                                                        "allgather", "allgatherv", "allgatherv"};

// What one process sees after the call.
struct Outcome {
  std::vector<int> pmap;
  std::vector<int> nsend_to;
  // Indexed by rank. The own entry depends on the path taken: the full load when all keep their
  // own, as in {9, 0}, but 0 after a full placement even where vectors stay, as for process 1 with
  // {7, 3} sent and {0, 0} received.
  std::vector<int> nrecv_from;
  std::vector<std::string> calls;
};

// The tables start with values the call must overwrite.
Outcome place(const PrefRecord& pref, int nvec, int iattempt) {
  const int nproc = world_size();
  const int myrank = world_rank();
  const int icomm = x2f::world_comm_handle();
  Outcome out{std::vector<int>(static_cast<std::size_t>(nvec), -1),
              std::vector<int>(static_cast<std::size_t>(nproc), 99),
              std::vector<int>(static_cast<std::size_t>(nproc), 99),
              {}};
  g_calls.clear();
  x2f::x2f_pref_p(nproc, myrank, icomm, iattempt, pref, out.pmap.data(), nvec,
                  out.nrecv_from.data(), out.nsend_to.data());
  out.calls = g_calls;
  return out;
}

// First attempt of a phase: the record just set up.
Outcome first_attempt(const std::vector<int>& nvec_of, int nolocal) {
  const int nvec = nvec_of[static_cast<std::size_t>(world_rank())];
  PrefRecord pref;
  // Gives one bucket holding all nvec vectors and a list with a single row, which goes with the
  // attempt number 1 passed to place().
  x2f::x2f_pref_init(pref, world_rank(), nvec, nolocal);
  return place(pref, nvec, 1);
}

std::vector<int> repeat(int value, int n) {
  return std::vector<int>(static_cast<std::size_t>(n), value);
}

std::vector<int> concat(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Case {
  std::string name;
  int nproc;
  std::vector<int> nvec;
  int nolocal;
  std::vector<Outcome> want;  // one per process
};

// All processes see the same world size and so pick the same cases in the same order, which the
// collective calls inside first_attempt() depend on. When no case fits the job, the test is
// skipped instead of passing without a check.
void run_first_attempt_cases(const std::vector<Case>& cases) {
  bool ran = false;
  for (const Case& c : cases) {
    if (c.nproc != world_size()) continue;
    ran = true;
    SCOPED_TRACE(c.name + ", process " + std::to_string(world_rank() + 1));
    const Outcome got = first_attempt(c.nvec, c.nolocal);
    const Outcome& want = c.want[static_cast<std::size_t>(world_rank())];
    EXPECT_EQ(got.pmap, want.pmap);
    EXPECT_EQ(got.nsend_to, want.nsend_to);
    EXPECT_EQ(got.nrecv_from, want.nrecv_from);
    EXPECT_EQ(got.calls, want.calls);
  }
  if (!ran) GTEST_SKIP() << "no case for " << world_size() << " processes";
}

TEST(PrefAssign, FirstAttemptOfAPhase) {
  // cap0 is the total load div nproc, plus 1: 12 div 2 + 1 = 7 and 53 div 4 + 1 = 14. In the last
  // case the processes end with 14, 12, 13 and 14 vectors, none above cap0. With nolocal 0 the two
  // reductions come first and settle the matter when largest div smallest is 1, as for 9 and 5.
  // With nolocal 1 the owner is excluded, so 13 vectors must fit on two processes; 2 * 5 is too
  // little and the capacity has to grow to 7.
  const std::vector<Case> cases = {
      {"nolocal 1, 3 vectors each: the buckets change places, no reduction",
       2,
       {3, 3},
       1,
       {{{2, 2, 2}, {0, 3}, {0, 3}, kGathersOnly}, {{1, 1, 1}, {3, 0}, {3, 0}, kGathersOnly}}},
      {"10 and 2 vectors: cap0 = 7, columns 8 to 10 go to process 2",
       2,
       {10, 2},
       0,
       {{concat(repeat(1, 7), repeat(2, 3)), {7, 3}, {0, 0}, kReductionsAndGathers},
        {{2, 2}, {0, 2}, {3, 0}, kReductionsAndGathers}}},
      {"a process without vectors takes part and receives",
       2,
       {5, 0},
       0,
       {{{1, 1, 1, 2, 2}, {3, 2}, {0, 0}, kReductionsAndGathers},
        {{}, {0, 0}, {2, 0}, kReductionsAndGathers}}},
      {"loads 9 and 5 within a factor two: everyone keeps its own",
       2,
       {9, 5},
       0,
       {{repeat(1, 9), {9, 0}, {9, 0}, kReductionsOnly},
        {repeat(2, 5), {0, 5}, {0, 5}, kReductionsOnly}}},
      {"nolocal 1, one process with 13 vectors: capacity grows to 7 after five passes",
       3,
       {13, 0, 0},
       1,
       {{concat(repeat(2, 7), repeat(3, 6)), {0, 7, 6}, {0, 0, 0}, kGathersOnly},
        {{}, {0, 0, 0}, {7, 0, 0}, kGathersOnly},
        {{}, {0, 0, 0}, {6, 0, 0}, kGathersOnly}}},
      {"nolocal 1, one process with 15 vectors: capacity 8 after seven passes",
       3,
       {15, 0, 0},
       1,
       {{concat(repeat(2, 8), repeat(3, 7)), {0, 8, 7}, {0, 0, 0}, kGathersOnly},
        {{}, {0, 0, 0}, {8, 0, 0}, kGathersOnly},
        {{}, {0, 0, 0}, {7, 0, 0}, kGathersOnly}}},
      {"10, 12, 15, 11 vectors: 15 div 10 = 1, only the two reductions",
       4,
       {10, 12, 15, 11},
       0,
       {{repeat(1, 10), {10, 0, 0, 0}, {10, 0, 0, 0}, kReductionsOnly},
        {repeat(2, 12), {0, 12, 0, 0}, {0, 12, 0, 0}, kReductionsOnly},
        {repeat(3, 15), {0, 0, 15, 0}, {0, 0, 15, 0}, kReductionsOnly},
        {repeat(4, 11), {0, 0, 0, 11}, {0, 0, 0, 11}, kReductionsOnly}}},
      {"10, 12, 20, 11 vectors: 20 div 10 = 2, the full placement at cap0 = 14",
       4,
       {10, 12, 20, 11},
       0,
       {{repeat(4, 10), {0, 0, 0, 10}, {0, 0, 14, 0}, kReductionsAndGathers},
        {repeat(2, 12), {0, 12, 0, 0}, {0, 0, 0, 0}, kReductionsAndGathers},
        {concat(concat(repeat(1, 14), repeat(4, 4)), repeat(3, 2)),
         {14, 0, 2, 4},
         {0, 0, 0, 11},
         kReductionsAndGathers},
        {repeat(3, 11), {0, 0, 11, 0}, {10, 0, 4, 0}, kReductionsAndGathers}}},
  };
  run_first_attempt_cases(cases);
}

// All processes hold zero buckets, as x2f_pref_update leaves them after a full success. The three
// gathers are still expected: a process cannot tell from its own record that the others have
// nothing left, so each must enter them.
TEST(PrefAssign, NoBucketLeftAnywhereClearsTheCountsAndPlacesNothing) {
  PrefRecord pref;
  x2f::x2f_pref_init(pref, world_rank(), 2, 0);
  pref.nbucket = 0;
  pref.bucket_size = {0};
  const Outcome got = place(pref, 0, 2);
  EXPECT_EQ(got.nsend_to, repeat(0, world_size()));
  EXPECT_EQ(got.nrecv_from, repeat(0, world_size()));
  EXPECT_EQ(got.calls, kGathersOnly);
}

// A later attempt places every bucket outside its list, whatever the process count.
TEST(PrefAssign, LaterAttemptAvoidsEveryListedProcess) {
  const int nproc = world_size();
  const int me = world_rank() + 1;
  if (nproc < 2) GTEST_SKIP() << "needs a process other than the owner";
  // Two buckets per process: the first has tried the owner and its right neighbour (on two
  // processes only the owner, or nobody would be left), the second the owner only.
  const bool three_or_more = nproc > 2;
  const int right = me % nproc + 1;
  PrefRecord pref;
  pref.nbucket = 2;
  pref.bucket_size = {me + 1, 2};
  // Equal to the attempt number 2 passed to place(), just as a list has two rows after the update
  // that follows attempt 1.
  pref.tried_rows = 2;
  pref.tried_cols = 2;
  // Two entries per bucket, bucket after bucket, each list ascending with zeros in front; hence
  // the min and max. Process 3 of 3 has right neighbour 3 % 3 + 1 = 1 and gets {1, 3, 0, 3}.
  pref.tried = three_or_more ? std::vector<int>{std::min(me, right), std::max(me, right), 0, me}
                             : std::vector<int>{0, me, 0, me};
  const int nvec = me + 3;
  // Columns 1 to me + 1 belong to the first bucket and the last two to the second; the check on i
  // < me + 1 below relies on this order.
  pref.ibucket = concat(repeat(1, me + 1), repeat(2, 2));
  const Outcome got = place(pref, nvec, 2);
  std::vector<int> counted(static_cast<std::size_t>(nproc), 0);
  for (int i = 0; i < nvec; ++i) {
    const int p = got.pmap[static_cast<std::size_t>(i)];
    // Asserted rather than expected, because p - 1 indexes counted below and a value outside
    // 1..nproc would reach past its ends.
    ASSERT_GE(p, 1);
    ASSERT_LE(p, nproc);
    EXPECT_NE(p, me) << "column " << i + 1;
    if (i < me + 1 && three_or_more) {
      EXPECT_NE(p, right) << "column " << i + 1;
    }
    counted[static_cast<std::size_t>(p - 1)] += 1;
  }
  EXPECT_EQ(got.nsend_to, counted);
  // What each process receives is what the others send it.
  std::vector<int> all_send(static_cast<std::size_t>(nproc * nproc));
  // Collective: the send counts of process o land at offset (o - 1) * nproc. With 3 processes,
  // what process 2 sends to process 3 is at index 1 * 3 + 3 - 1 = 5.
  MPI_Allgather(got.nsend_to.data(), nproc, MPI_INT, all_send.data(), nproc, MPI_INT,
                MPI_COMM_WORLD);
  for (int o = 1; o <= nproc; ++o) {
    const int sent_to_me = all_send[static_cast<std::size_t>((o - 1) * nproc + me - 1)];
    // The own entry must be 0, since both buckets list their owner and so nothing stays.
    EXPECT_EQ(got.nrecv_from[static_cast<std::size_t>(o - 1)], o == me ? 0 : sent_to_me)
        << "from process " << o;
  }
  EXPECT_EQ(got.calls, kGathersOnly);
}

}  // namespace
}  // namespace x2f::test
