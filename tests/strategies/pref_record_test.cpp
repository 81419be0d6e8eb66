// The preferred-processor routines that need no other process: the phase check on plans that
// pass, the set-up of the record, one placement pass over gathered tables as each process would
// see them, and the regrouping of failed vectors after an attempt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "evaluator/contract.hpp"
#include "evaluator/strategies/pref.hpp"
#include "tests/support/plan_rows.hpp"

namespace x2f::test {
namespace {

constexpr int kNcolI = col::kLast;

// The strategy, nolocal and set-up columns of one stage; each stage its own group.
struct PrefRow {
  int mode_p;
  int nolocal;
  int setup;
};

// Turns the short rows into the integer plan array that the phase check reads, with nolocal stored
// as the strategy parameter.
std::vector<int> make_iplan(const std::vector<PrefRow>& rows) {
  std::vector<PlanRow> stages;
  for (const PrefRow& r : rows) {
    // The size is read before the row is added, so groups count 1, 2, 3 and no two stages share
    // one.
    stages.push_back({.group = as_count(stages.size()) + 1,
                      .mode_p = r.mode_p,
                      .param = r.nolocal,
                      .setup = r.setup,
                      .interval = 0});
  }
  return PlanRows(stages, {.ncol_i = kNcolI, .ncol_r = 0}).iplan;
}

// A broken limit stops the process (exit status 1) before the "PASSED" line; the cases that
// must stop are run as processes of their own by a script.
struct CheckCase {
  std::string name;
  std::vector<PrefRow> plan;
  // Counted from 1: the stage at which the check starts, and so the set-up row of the phase it
  // counts.
  int istage;
  int nproc;
};

// Nothing is compared here: a case passes when the call returns. The limit is one attempt per
// process a vector may go to, so four processes allow 4 attempts with nolocal 0 but 3 with nolocal
// 1, where the owner is excluded. Plans longer than the limit pass only because the count ends
// early: six preferred stages on three processes are two phases of three.
TEST(PrefCheck, PhasesWithinTheLimitReturn) {
  const std::vector<CheckCase> cases = {
      {"four attempts on four processes, nolocal 0",
       {{kPreferred, 0, 1}, {kPreferred, 0, 0}, {kPreferred, 0, 0}, {kPreferred, 0, 0}},
       1,
       4},
      {"three attempts for nolocal 1 on four processes",
       {{kPreferred, 1, 1}, {kPreferred, 1, 0}, {kPreferred, 1, 0}, {kNoSharing, 0, 1}},
       1,
       4},
      {"a set-up row starts a new phase",
       {{kPreferred, 0, 1},
        {kPreferred, 0, 0},
        {kPreferred, 0, 0},
        {kPreferred, 0, 1},
        {kPreferred, 0, 0},
        {kPreferred, 0, 0}},
       1,
       3},
      {"the second phase counted from its own set-up",
       {{kPreferred, 0, 1},
        {kPreferred, 0, 0},
        {kPreferred, 0, 0},
        {kPreferred, 0, 1},
        {kPreferred, 0, 0},
        {kPreferred, 0, 0}},
       4,
       3},
      {"another strategy ends the run",
       {{kPreferred, 0, 1},
        {kPreferred, 0, 0},
        {kRandom, 0, 0},
        {kPreferred, 0, 0},
        {kPreferred, 0, 0}},
       1,
       2},
      {"a set-up value of 2 starts a new phase as 1 does",
       {{kPreferred, 0, 1}, {kPreferred, 0, 2}},
       1,
       1},
      {"stages before the set-up stage are not counted",
       {{kPreferred, 0, 1}, {kPreferred, 0, 0}, {kPreferred, 0, 1}},
       3,
       1},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int> iplan = make_iplan(c.plan);
    const int nstage = static_cast<int>(c.plan.size());
    x2f::x2f_pref_check(nstage, kNcolI, iplan.data(), c.istage, c.nproc);
  }
}

TEST(PrefInit, OneBucketOfAllVectorsWithTheOwnerExcludedOnlyForNolocal1) {
  struct Case {
    // The last field is the one expected entry of the tried list: the owner counted from 1, so
    // rank 2 gives 3, or 0 when no process is excluded. Values of nolocal other than 1, such as 2
    // and -1, also give 0.
    int myrank, nvec, nolocal, tried11;
  };
  const std::vector<Case> cases = {{2, 5, 1, 3}, {2, 5, 0, 0}, {0, 3, 1, 1},
                                   {1, 0, 1, 2}, {1, 4, 2, 0}, {3, 2, -1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("myrank " + std::to_string(c.myrank) + " nolocal " + std::to_string(c.nolocal));
    PrefRecord pref;
    // The record starts with leftovers larger than the result, so the set-up must shrink the
    // tables and not merely overwrite their first entries.
    pref.nbucket = 7;
    pref.bucket_size = {1, 2, 3};
    pref.tried = {9, 9, 9, 9};
    pref.tried_rows = 2;
    pref.tried_cols = 2;
    pref.ibucket = {5, 5, 5, 5, 5, 5, 5, 5};
    x2f::x2f_pref_init(pref, c.myrank, c.nvec, c.nolocal);
    EXPECT_EQ(pref.nbucket, 1);
    EXPECT_EQ(pref.bucket_size, std::vector<int>{c.nvec});
    EXPECT_EQ(pref.tried, std::vector<int>{c.tried11});
    EXPECT_EQ(pref.tried_rows, 1);
    EXPECT_EQ(pref.tried_cols, 1);
    // With no vectors this map is empty, yet the single bucket is still there with size 0.
    EXPECT_EQ(pref.ibucket, std::vector<int>(static_cast<std::size_t>(c.nvec), 1));
  }
}

// One pass over gathered tables. Each process of the case runs the pass on the same tables
// with its own rank and must find its own share of the common placement.
struct Share {
  // Target process of each own vector, counted from 1, with 0 for a vector the pass could not
  // place.
  std::vector<int> pmap;
  std::vector<int> nsend_to;
  std::vector<int> nrecv_from;
};

struct PassCase {
  std::string name;
  int iattempt;
  std::vector<int> nb_all;  // buckets of each process
  // Sizes of all buckets, process after process: with nb_all {2, 0} both entries belong to process
  // 1.
  std::vector<int> gsize;
  // One column per bucket, listing the processes it may not go to. In the second-attempt case {0,
  // 1, 0, 3, 0, 2} reads as the lists (0, 1), (0, 3) and (0, 2), where 0 excludes nobody.
  std::vector<int> gtried;  // iattempt x nbtot
  // The same starting capacity for every process; nremain is the number of vectors still unplaced
  // over all processes after the pass.
  int cap;
  int nremain;
  std::vector<Share> shares;  // one per process
};

// Builds the tables a process would hold after gathering, runs the pass as that rank and compares
// the result with its share.
void run_pass(const PassCase& c, int myrank) {
  const int nproc = static_cast<int>(c.nb_all.size());
  const int nbtot = static_cast<int>(c.gsize.size());
  // Two columns of nbtot entries: the owning process, then the bucket's number within that
  // process, both from 1. For nb_all {2, 0} this gives {1, 1, 1, 2}.
  std::vector<int> gowner(static_cast<std::size_t>(2 * nbtot));
  std::vector<int> own_sizes;
  int j = 0;
  for (int p = 0; p < nproc; ++p) {
    // Here j runs on across processes while k restarts, which ties the global bucket order to the
    // local numbers.
    for (int k = 1; k <= c.nb_all[static_cast<std::size_t>(p)]; ++k, ++j) {
      gowner[static_cast<std::size_t>(j)] = p + 1;
      gowner[static_cast<std::size_t>(nbtot + j)] = k;
      if (p == myrank) own_sizes.push_back(c.gsize[static_cast<std::size_t>(j)]);
    }
  }
  std::vector<int> bstart;
  int nvec = 0;
  for (int size : own_sizes) {
    // First position, from 1, of each own bucket when vectors lie bucket by bucket: sizes {1, 3}
    // give {1, 2}. An empty bucket shares its start with the next one.
    bstart.push_back(nvec + 1);
    nvec += size;
  }
  const int nbucket = static_cast<int>(own_sizes.size());
  // The pass takes the remaining sizes and the capacities through writable pointers, so it gets
  // fresh copies and every rank starts from the same tables.
  std::vector<int> grem = c.gsize;
  std::vector<int> cap(static_cast<std::size_t>(nproc), c.cap);
  // Starting at -1 shows that the pass itself writes the 0 of an unplaced vector.
  std::vector<int> pmap(static_cast<std::size_t>(nvec), -1);
  std::vector<int> nsend_to(static_cast<std::size_t>(nproc), 0);
  std::vector<int> nrecv_from(static_cast<std::size_t>(nproc), 0);
  int nremain = -1;
  x2f::x2f_pref_pass(nproc, nvec, nbucket, nbtot, c.iattempt, myrank, grem.data(), cap.data(),
                     c.gtried.data(), gowner.data(), bstart.data(), pmap.data(), nsend_to.data(),
                     nrecv_from.data(), nremain);
  const Share& want = c.shares[static_cast<std::size_t>(myrank)];
  EXPECT_EQ(pmap, want.pmap);
  EXPECT_EQ(nsend_to, want.nsend_to);
  EXPECT_EQ(nrecv_from, want.nrecv_from);
  EXPECT_EQ(nremain, c.nremain);
}

TEST(PrefPass, EveryProcessFindsItsShareOfTheCommonPlacement) {
  // In the case with too little capacity, process 1 may not keep its 10 vectors and process 2
  // takes at most 7, so 3 stay unplaced. Process 1 receives only 2 and has room for 5 more, but
  // its own list rules it out. Capacity alone therefore does not decide whether a pass finishes.
  const std::vector<PassCase> cases = {
      {"nolocal 1, 3 and 3 vectors: the two buckets change places",
       1,
       {1, 1},
       {3, 3},
       {1, 2},
       4,
       0,
       {{{2, 2, 2}, {0, 3}, {0, 3}}, {{1, 1, 1}, {3, 0}, {3, 0}}}},
      {"10 and 2 vectors at cap 7: columns 8 to 10 go to process 2",
       1,
       {1, 1},
       {10, 2},
       {0, 0},
       7,
       0,
       {{{1, 1, 1, 1, 1, 1, 1, 2, 2, 2}, {7, 3}, {0, 0}}, {{2, 2}, {0, 2}, {3, 0}}}},
      {"equal quotients: the lower process is served first",
       1,
       {1, 1, 1},
       {3, 0, 0},
       {1, 2, 3},
       2,
       0,
       {{{2, 2, 3}, {0, 2, 1}, {0, 0, 0}}, {{}, {0, 0, 0}, {2, 0, 0}}, {{}, {0, 0, 0}, {1, 0, 0}}}},
      {"equal bucket sizes: the lower bucket first",
       1,
       {2, 0},
       {2, 2},
       {0, 0},
       3,
       0,
       {{{1, 1, 2, 2}, {2, 2}, {0, 0}}, {{}, {0, 0}, {2, 0}}}},
      {"the largest bucket the process may take comes first",
       1,
       {2, 0},
       {1, 3},
       {0, 0},
       3,
       0,
       {{{2, 1, 1, 1}, {3, 1}, {0, 0}}, {{}, {0, 0}, {1, 0}}}},
      {"a bucket split over processes outside its list, second attempt",
       2,
       {1, 1, 1},
       {4, 1, 0},
       {0, 1, 0, 3, 0, 2},
       2,
       0,
       {{{2, 2, 3, 3}, {0, 2, 2}, {0, 1, 0}},
        {{1}, {1, 0, 0}, {2, 0, 0}},
        {{}, {0, 0, 0}, {2, 0, 0}}}},
      {"too little capacity: the pass leaves vectors unplaced",
       1,
       {1, 1},
       {10, 2},
       {1, 2},
       7,
       3,
       {{{2, 2, 2, 2, 2, 2, 2, 0, 0, 0}, {0, 7}, {0, 2}}, {{1, 1}, {2, 0}, {7, 0}}}},
      {"no vector anywhere",
       1,
       {1, 1},
       {0, 0},
       {0, 0},
       1,
       0,
       {{{}, {0, 0}, {0, 0}}, {{}, {0, 0}, {0, 0}}}},
  };
  for (const PassCase& c : cases) {
    // The ranks run one after another in this one process. Their shares must fit together: what
    // process 1 sends to process 2 is what process 2 expects from process 1.
    for (int r = 0; r < static_cast<int>(c.nb_all.size()); ++r) {
      SCOPED_TRACE(c.name + ", process " + std::to_string(r + 1));
      run_pass(c, r);
    }
  }
}

// The record before and after one update.
struct RecordState {
  int nbucket;
  std::vector<int> bucket_size;
  int tried_rows;
  // Column-major, tried_rows entries for each bucket.
  std::vector<int> tried;
  // Old bucket of each failed vector and 0 for a success, in the order the vectors were sent:
  // first those for process 1, then those for process 2, and so on.
  std::vector<int> ibucket;
};

PrefRecord make_record(const RecordState& s) {
  PrefRecord pref;
  pref.nbucket = s.nbucket;
  pref.bucket_size = s.bucket_size;
  pref.tried_rows = s.tried_rows;
  pref.tried = s.tried;
  // The column count follows from the list length; a record without rows gets 0 columns instead of
  // a division by zero.
  pref.tried_cols = s.tried_rows == 0 ? 0 : static_cast<int>(s.tried.size()) / s.tried_rows;
  pref.ibucket = s.ibucket;
  return pref;
}

struct UpdateCase {
  std::string name;
  int iattempt;
  // Cuts the vectors into segments by evaluating process: {2, 0, 2} puts columns 1 and 2 on
  // process 1 and columns 3 and 4 on process 3.
  std::vector<int> nsend_to;
  RecordState before;
  RecordState after;
};

// A new bucket is a pair of evaluating process and old bucket, and its list is the old one with
// that process added in ascending order. In the second case column 1 failed on process 1 from old
// bucket 3, so (0, 3) becomes (0, 1, 3). Columns 2 and 5 share new bucket 2 with (0, 2, 3). Column
// 6 ends with the same list but came from another old bucket, so it gets number 4.
TEST(PrefUpdate, FailedVectorsFormNewBucketsPerProcessAndOldBucket) {
  const std::vector<UpdateCase> cases = {
      {"process 1 of 3: columns 1 and 4 failed on processes 1 and 3",
       1,
       {2, 0, 2},
       {1, {4}, 1, {0}, {1, 0, 0, 1}},
       {2, {1, 1}, 2, {0, 1, 0, 3}, {1, 0, 0, 2}}},
      {"old buckets 2, 1, 2, 3 in one segment: numbers in order of first occurrence",
       2,
       {1, 5, 0},
       {3, {1, 3, 2}, 2, {0, 1, 0, 3, 0, 3}, {3, 2, 1, 0, 2, 3}},
       {4, {1, 2, 1, 1}, 3, {0, 1, 3, 0, 2, 3, 0, 1, 2, 0, 2, 3}, {1, 2, 3, 0, 2, 4}}},
      {"the same old bucket in two segments gives two new buckets",
       1,
       {2, 0, 2},
       {1, {4}, 1, {0}, {1, 1, 1, 1}},
       {2, {2, 2}, 2, {0, 1, 0, 3}, {1, 1, 2, 2}}},
      {"list (2, 5) and a failure on process 4 give (2, 4, 5)",
       2,
       {0, 0, 0, 1, 0},
       {1, {1}, 2, {2, 5}, {1}},
       {1, {1}, 3, {2, 4, 5}, {1}}},
      {"list (0) and a failure on process 3 give (0, 3)",
       1,
       {0, 0, 1},
       {1, {1}, 1, {0}, {1}},
       {1, {1}, 2, {0, 3}, {1}}},
      {"list (2, 3) and a failure on process 1 give (1, 2, 3)",
       2,
       {1, 0, 0},
       {1, {1}, 2, {2, 3}, {1}},
       {1, {1}, 3, {1, 2, 3}, {1}}},
      {"all succeeded: no bucket left, sizes zeroed, lists and map kept",
       2,
       {1, 2},
       {2, {2, 1}, 2, {0, 1, 0, 2}, {0, 0, 0}},
       {0, {0, 0}, 2, {0, 1, 0, 2}, {0, 0, 0}}},
  };
  for (const UpdateCase& c : cases) {
    SCOPED_TRACE(c.name);
    PrefRecord pref = make_record(c.before);
    const int nproc = static_cast<int>(c.nsend_to.size());
    const int myrank = 0;
    x2f::x2f_pref_update(pref, c.iattempt, nproc, c.nsend_to.data(), myrank);
    EXPECT_EQ(pref.nbucket, c.after.nbucket);
    EXPECT_EQ(pref.bucket_size, c.after.bucket_size);
    EXPECT_EQ(pref.tried_rows, c.after.tried_rows);
    // The state holds no column count, so the expected one is derived as for the input. After a
    // full success it stays at 2 although no bucket is left.
    EXPECT_EQ(pref.tried_cols, make_record(c.after).tried_cols);
    EXPECT_EQ(pref.tried, c.after.tried);
    EXPECT_EQ(pref.ibucket, c.after.ibucket);
  }
}

// Process 2 evaluated columns 1 to 3, from old buckets 2, 0 and 1, and process 4 evaluated column
// 4, from old bucket 2. Old bucket 2 is thus numbered twice, as 1 and as 3, while the empty
// segments of processes 1 and 3 use up no number.
TEST(PrefRegroup, EmptySegmentsGiveNoBucketAndSuccessesNoNumber) {
  PrefRecord pref = make_record({2, {2, 2}, 1, {0, 0}, {2, 0, 1, 2}});
  const std::vector<int> nsend_to = {0, 3, 0, 1};
  // Neither -1 is a valid result, so the success in column 2 must be given its 0 explicitly.
  std::vector<int> newb(4, -1);
  int nbnew = -1;
  const int n = 4;
  const int nproc = 4;
  const int myrank = 1;
  x2f::x2f_pref_regroup(n, nproc, nsend_to.data(), pref, newb.data(), nbnew, myrank);
  EXPECT_EQ(nbnew, 3);
  EXPECT_EQ(newb, (std::vector<int>{1, 0, 2, 3}));
}

}  // namespace
}  // namespace x2f::test
