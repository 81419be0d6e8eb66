// In-place bucket regrouping: the exact chain order on hand-worked lists, the two refusals and
// what they leave behind, and randomized checks against a plain reference of the grouping.
#include "evaluator/sorts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "runtime/records.hpp"

namespace x2f::test {
namespace {

// Rows 1..nrow of the column that entered at position j carry value(i, j); the rows below nrow
// carry fixed(i, j) of the position they sit at, since they must never move.
double value(int i, int j) {
  return 1000.0 * j + i;
}
double fixed(int i, int j) {
  return -1000.0 * j - i;
}

struct Columns {
  int n;
  int nrow;
  int ldx;
  std::vector<double> x;

  Columns(int n_, int nrow_, int ldx_)
      : n(n_), nrow(nrow_), ldx(ldx_), x(static_cast<std::size_t>(n_ * ldx_)) {
    for (int j = 1; j <= n; ++j) {
      for (int i = 1; i <= ldx; ++i) at(i, j) = i <= nrow ? value(i, j) : fixed(i, j);
    }
  }
  double& at(int i, int j) { return x[static_cast<std::size_t>((j - 1) * ldx + (i - 1))]; }

  // Column j holds the moving rows of the column that entered at old[j-1], and its own fixed rows.
  testing::AssertionResult holds(const std::vector<int>& old) {
    for (int j = 1; j <= n; ++j) {
      for (int i = 1; i <= ldx; ++i) {
        const double want =
            i <= nrow ? value(i, old[static_cast<std::size_t>(j - 1)]) : fixed(i, j);
        if (at(i, j) != want) {
          return testing::AssertionFailure()
                 << "row " << i << " of column " << j << " is " << at(i, j) << ", want " << want;
        }
      }
    }
    return testing::AssertionSuccess();
  }
};

std::vector<int> identity(int n) {
  std::vector<int> v(static_cast<std::size_t>(n));
  std::iota(v.begin(), v.end(), 1);
  return v;
}

// Tags distinct from positions, so that a sort that confuses iorig with iperm shows.
std::vector<int> tags(int n) {
  std::vector<int> v(static_cast<std::size_t>(n));
  for (int j = 1; j <= n; ++j) v[static_cast<std::size_t>(j - 1)] = 7 * j + 3;
  return v;
}

std::vector<int> tags_of(const std::vector<int>& old) {
  std::vector<int> v;
  for (const int j : old) v.push_back(7 * j + 3);
  return v;
}

// Both sorts behind one signature; marble_sort has no tags and must leave them alone.
struct Sorter {
  const char* name;
  bool moves_tags;
  void (*run)(int nlist, int ldx, int nrow, double* x, const int* kbucket, int nbuckets,
              const int* totals, int* iorig, int* iperm);
};

const Sorter sorters[] = {
    {"bucket_sort", true,
     [](int nlist, int ldx, int nrow, double* x, const int* kbucket, int nbuckets,
        const int* totals, int* iorig,
        int* iperm) { bucket_sort(nlist, ldx, nrow, x, kbucket, nbuckets, totals, iorig, iperm); }},
    {"marble_sort", false,
     [](int nlist, int ldx, int nrow, double* x, const int* kbucket, int nbuckets,
        const int* totals, int*,
        int* iperm) { marble_sort(nlist, ldx, nrow, x, kbucket, nbuckets, totals, iperm); }},
};

struct Outcome {
  Columns cols;
  std::vector<int> iorig;
  std::vector<int> iperm;
  std::string err;
};

// Sorts a fresh list of kbucket.size() columns; iperm starts as all 99 so that "untouched" shows.
Outcome sort_list(const Sorter& s, const std::vector<int>& kbucket, int nbuckets,
                  const std::vector<int>& totals, int nrow, int ldx) {
  const int n = static_cast<int>(kbucket.size());
  Outcome o{Columns(n, nrow, ldx), tags(n), std::vector<int>(kbucket.size(), 99), {}};
  testing::internal::CaptureStderr();
  s.run(n, ldx, nrow, o.cols.x.data(), kbucket.data(), nbuckets, totals.data(), o.iorig.data(),
        o.iperm.data());
  o.err = testing::internal::GetCapturedStderr();
  return o;
}

struct Worked {
  const char* what;
  std::vector<int> kbucket;
  int nbuckets;
  std::vector<int> totals;
  std::vector<int> old;  // old column now at each position, which is also iperm
};

const std::vector<Worked> worked = {
    {"bucket 1 fills from the chain, not stably", {2, 1, 1}, 2, {2, 1}, {3, 2, 1}},
    {"one swap", {2, 1, 2}, 2, {1, 2}, {2, 1, 3}},
    {"out-of-range numbers go to the tail", {0, 1, 5, 1}, 2, {2, 0}, {4, 2, 3, 1}},
    {"-1 and nbuckets+1 are tail", {-1, 2, 3, 1}, 2, {1, 1}, {4, 2, 3, 1}},
    {"chain through three buckets", {3, 1, 2, 1, 2, 3}, 3, {2, 2, 2}, {4, 2, 3, 5, 1, 6}},
    {"already grouped", {1, 1, 2, 3, 3, 0}, 3, {2, 1, 2}, {1, 2, 3, 4, 5, 6}},
    {"one empty bucket, all tail", {0, 0, 0}, 1, {0}, {1, 2, 3}},
    {"no buckets at all", {4, 1, 2}, 0, {}, {1, 2, 3}},
    {"empty list", {}, 2, {0, 0}, {}},
};

TEST(BucketSort, WorkedListsGiveTheChainOrder) {
  for (const Sorter& s : sorters) {
    for (const Worked& w : worked) {
      for (const int nrow : {0, 1, 3}) {
        SCOPED_TRACE(testing::Message() << s.name << ": " << w.what << ", nrow " << nrow);
        Outcome o = sort_list(s, w.kbucket, w.nbuckets, w.totals, nrow, nrow + 2);
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.iperm, w.old);
        EXPECT_EQ(o.iorig, s.moves_tags ? tags_of(w.old) : tags(static_cast<int>(w.old.size())));
        // With nrow = 0 nothing of the data moves, which holds() sees as all rows fixed.
        EXPECT_TRUE(o.cols.holds(w.old));
      }
    }
  }
}

struct Refusal {
  const char* what;
  std::vector<int> kbucket;
  int nbuckets;
  std::vector<int> totals;
  std::string message;     // after the routine's name
  std::vector<int> old;    // columns in place after the refusal
  std::vector<int> iperm;  // its leading entries, those not written by an abandoned chain
};

const std::vector<Refusal> refusals = {
    {"totals exceed the list",
     {1, 1},
     1,
     {3},
     ": bad bucket_totals array, sum exceeds nlist",
     {1, 2},
     {99, 99}},
    {"totals of several buckets exceed the list",
     {1, 2, 2},
     2,
     {2, 2},
     ": bad bucket_totals array, sum exceeds nlist",
     {1, 2, 3},
     {99, 99, 99}},
    {"bucket 1 holds more than its total",
     {1, 1},
     1,
     {1},
     ": can't move into bucket           1",
     {1, 2},
     {1, 2}},
    {"the tail holds more than its share",
     {0, 0},
     1,
     {1},
     ": can't move into bucket           2",
     {1, 2},
     {1, 2}},
    {"a chain done before the refusal stays done",
     {2, 1, 1, 1},
     2,
     {1, 1},
     ": can't move into bucket           1",
     {2, 1, 3, 4},
     {2, 1, 3, 4}},
    // The abandoned chain has linked positions 3 and 2 but moved nothing.
    {"a chain abandoned half way",
     {2, 2, 1},
     2,
     {2, 1},
     ": can't move into bucket           2",
     {1, 2, 3},
     {1}},
};

TEST(BucketSort, RefusalsWriteOneLineAndReturn) {
  for (const Sorter& s : sorters) {
    for (const Refusal& r : refusals) {
      SCOPED_TRACE(testing::Message() << s.name << ": " << r.what);
      Outcome o = sort_list(s, r.kbucket, r.nbuckets, r.totals, 2, 3);
      EXPECT_EQ(o.err, " " + std::string(s.name) + r.message + "\n");
      EXPECT_TRUE(o.cols.holds(r.old));
      EXPECT_EQ(o.iorig, s.moves_tags ? tags_of(r.old) : tags(static_cast<int>(r.old.size())));
      const std::vector<int> lead(o.iperm.begin(),
                                  o.iperm.begin() + static_cast<long>(r.iperm.size()));
      EXPECT_EQ(lead, r.iperm);
    }
  }
}

// The region of each bucket (1-based first and last), from the totals.
struct Regions {
  std::vector<int> first;
  std::vector<int> last;
};

Regions regions_of(const std::vector<int>& totals, int n) {
  Regions r;
  int at = 1;
  for (const int t : totals) {
    r.first.push_back(at);
    r.last.push_back(at + t - 1);
    at += t;
  }
  r.first.push_back(at);
  r.last.push_back(n);
  return r;
}

int bucket_of(int k, int nbuckets) {
  return (k >= 1 && k <= nbuckets) ? k : nbuckets + 1;
}

struct RandomList {
  std::vector<int> kbucket;
  int nbuckets;
  std::vector<int> totals;
};

// Buckets drawn over -1..nbuckets+1 so that both kinds of tail value occur; totals match.
RandomList random_list(std::mt19937& gen, int n) {
  RandomList l;
  l.nbuckets = std::uniform_int_distribution<int>(0, 6)(gen);
  std::uniform_int_distribution<int> pick(-1, l.nbuckets + 1);
  l.totals.assign(static_cast<std::size_t>(l.nbuckets), 0);
  for (int j = 0; j < n; ++j) {
    const int k = pick(gen);
    l.kbucket.push_back(k);
    if (k >= 1 && k <= l.nbuckets) ++l.totals[static_cast<std::size_t>(k - 1)];
  }
  return l;
}

TEST(BucketSort, RandomListsAreGroupedAndDescribedByIperm) {
  std::mt19937 gen(20240611);
  for (int trial = 0; trial < 2000; ++trial) {
    const int n = std::uniform_int_distribution<int>(0, 40)(gen);
    const int nrow = std::uniform_int_distribution<int>(0, 3)(gen);
    const RandomList l = random_list(gen, n);
    SCOPED_TRACE(testing::Message() << "trial " << trial << ", n " << n);
    Outcome o = sort_list(sorters[0], l.kbucket, l.nbuckets, l.totals, nrow, nrow + 1);
    ASSERT_EQ(o.err, "");
    std::vector<int> sorted_perm = o.iperm;
    std::sort(sorted_perm.begin(), sorted_perm.end());
    ASSERT_EQ(sorted_perm, identity(n)) << "iperm is not a permutation";
    ASSERT_TRUE(o.cols.holds(o.iperm));
    ASSERT_EQ(o.iorig, tags_of(o.iperm));
    const Regions r = regions_of(l.totals, n);
    for (int j = 1; j <= n; ++j) {
      const int from = o.iperm[static_cast<std::size_t>(j - 1)];
      const auto b = static_cast<std::size_t>(
          bucket_of(l.kbucket[static_cast<std::size_t>(from - 1)], l.nbuckets) - 1);
      ASSERT_TRUE(r.first[b] <= j && j <= r.last[b]) << "column " << from << " lands at " << j;
      // A column already inside its region never moves.
      const auto home = static_cast<std::size_t>(
          bucket_of(l.kbucket[static_cast<std::size_t>(j - 1)], l.nbuckets) - 1);
      if (r.first[home] <= j && j <= r.last[home]) {
        ASSERT_EQ(from, j) << "column " << j << " was in place";
      }
    }
  }
}

TEST(BucketSort, MarbleSortMatchesBucketSortOnRandomLists) {
  std::mt19937 gen(77);
  for (int trial = 0; trial < 300; ++trial) {
    const RandomList l = random_list(gen, std::uniform_int_distribution<int>(0, 30)(gen));
    Outcome b = sort_list(sorters[0], l.kbucket, l.nbuckets, l.totals, 2, 3);
    Outcome m = sort_list(sorters[1], l.kbucket, l.nbuckets, l.totals, 2, 3);
    ASSERT_EQ(m.iperm, b.iperm) << "trial " << trial;
    ASSERT_EQ(m.cols.x, b.cols.x) << "trial " << trial;
  }
}

// The chain algorithm as documented, written plainly: each chain is first linked through iperm,
// then moved through a spare column, so a chain that meets a full bucket has moved nothing.
class ModelSort {
 public:
  ModelSort(int nlist, int ldx, int nrow, double* x, const int* kbucket, int nbuckets,
            const int* totals, int* iorig, int* iperm)
      : n_(nlist),
        ldx_(ldx),
        nrow_(nrow),
        nb_(std::max(nbuckets, 0)),
        x_(x),
        kb_(kbucket),
        totals_(totals),
        iorig_(iorig),
        iperm_(iperm),
        tables_(3 * static_cast<std::size_t>(nb_ + 2)),
        next_(tables_.data()),
        last_(next_ + nb_ + 2),
        full_(last_ + nb_ + 2) {}

  void run() {
    long long sum = 0;
    for (int k = 1; k <= nb_; ++k) sum += totals_[k - 1];
    if (sum > n_) {
      write_list(Dest::err, {"bucket_sort: bad bucket_totals array, sum exceeds nlist"});
      return;
    }
    int first = 1;
    for (int k = 1; k <= nb_ + 1; ++k) {
      const int size = k <= nb_ ? totals_[k - 1] : n_ - static_cast<int>(sum);
      next_[k] = first;
      last_[k] = first + size - 1;
      full_[k] = size == 0 ? 1 : 0;
      first = last_[k] + 1;
    }
    for (int j = 1; j <= n_; ++j) iperm_[j - 1] = j;
    for (int k = 1; k <= nb_ + 1; ++k) {
      if (!full_[k] && !settle(k)) return;
    }
  }

 private:
  int b(int i) const {
    const int k = kb_[i - 1];
    return k >= 1 && k <= nb_ ? k : nb_ + 1;
  }
  double* col(int j) const { return x_ + static_cast<std::ptrdiff_t>(j - 1) * ldx_; }
  void move(int from, int to) {
    std::copy_n(col(from), nrow_, col(to));
    if (iorig_ != nullptr) iorig_[to - 1] = iorig_[from - 1];
  }
  bool settle(int k) {
    int p = next_[k];
    for (;;) {
      if (b(p) != k) break;
      if (p + 1 > last_[k]) {
        full_[k] = 1;
        next_[k] = p + 1;
        return true;
      }
      ++p;
    }
    next_[k] = p + 1;
    if (p + 1 > last_[k]) full_[k] = 1;
    int t = b(p);
    int prev = p;
    for (;;) {
      const int q = next_[t];
      if (q > last_[t]) {
        if (t == k) break;
        write_list(Dest::err, {"bucket_sort: can't move into bucket", t});
        return false;
      }
      if (b(q) == t) {
        next_[t] = q + 1;
        continue;
      }
      iperm_[q - 1] = prev;
      prev = q;
      next_[t] = q + 1;
      if (q + 1 > last_[t]) full_[t] = 1;
      t = b(q);
    }
    const std::vector<double> spare(col(p), col(p) + nrow_);
    const int tag = iorig_ != nullptr ? iorig_[p - 1] : 0;
    move(prev, p);
    iperm_[p - 1] = prev;
    int d = prev;
    for (int src = iperm_[prev - 1]; src != p; src = iperm_[src - 1]) {
      move(src, d);
      d = src;
    }
    std::copy(spare.begin(), spare.end(), col(d));
    if (iorig_ != nullptr) iorig_[d - 1] = tag;
    return true;
  }

  int n_, ldx_, nrow_, nb_;
  double* x_;
  const int* kb_;
  const int* totals_;
  int* iorig_;
  int* iperm_;
  std::vector<int> tables_;
  int* next_;
  int* last_;
  int* full_;
};

// The sort against the documented algorithm on random lists: every row of every column, the
// tags and the whole of iperm, also when the totals do not match the buckets and a chain is
// abandoned half way; columns of 0 to 10 rows cover both the short and the long column moves.
TEST(BucketSort, MatchesTheDocumentedChainsOnRandomListsAndRefusals) {
  std::mt19937 gen(271828);
  int refused = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const int n = std::uniform_int_distribution<int>(0, 40)(gen);
    const int nrow = std::uniform_int_distribution<int>(0, 10)(gen);
    const int ldx = nrow + std::uniform_int_distribution<int>(0, 2)(gen);
    RandomList l = random_list(gen, n);
    if (l.nbuckets > 0 && trial % 3 == 0) {
      const auto k = std::uniform_int_distribution<std::size_t>(0, l.totals.size() - 1)(gen);
      l.totals[k] = std::max(0, l.totals[k] + std::uniform_int_distribution<int>(-2, 2)(gen));
    }
    SCOPED_TRACE(testing::Message() << "trial " << trial << ", n " << n << ", nrow " << nrow);
    Outcome got = sort_list(sorters[0], l.kbucket, l.nbuckets, l.totals, nrow, ldx);
    Outcome want{Columns(n, nrow, ldx), tags(n), std::vector<int>(l.kbucket.size(), 99), {}};
    testing::internal::CaptureStderr();
    ModelSort(n, ldx, nrow, want.cols.x.data(), l.kbucket.data(), l.nbuckets, l.totals.data(),
              want.iorig.data(), want.iperm.data())
        .run();
    want.err = testing::internal::GetCapturedStderr();
    refused += want.err.empty() ? 0 : 1;
    ASSERT_EQ(got.err, want.err);
    ASSERT_EQ(got.cols.x, want.cols.x);
    ASSERT_EQ(got.iorig, want.iorig);
    ASSERT_EQ(got.iperm, want.iperm);
  }
  EXPECT_GT(refused, 100) << "too few refusals to show that abandoned chains match";
}

// Column i afterwards holds what column j with iorig(j) = i held before.
TEST(RestoreOrder, PutsEveryColumnWhereItsTagSays) {
  std::mt19937 gen(5);
  for (int trial = 0; trial < 1000; ++trial) {
    const int n = std::uniform_int_distribution<int>(0, 30)(gen);
    const int nrow = std::uniform_int_distribution<int>(0, 10)(gen);
    std::vector<int> iorig = identity(n);
    std::shuffle(iorig.begin(), iorig.end(), gen);
    Columns cols(n, nrow, nrow + 2);
    std::vector<int> iwork(static_cast<std::size_t>(n), 0);
    restore_order(n, cols.ldx, nrow, cols.x.data(), iorig.data(), iwork.data());
    std::vector<int> old(static_cast<std::size_t>(n));
    for (int j = 1; j <= n; ++j)
      old[static_cast<std::size_t>(iorig[static_cast<std::size_t>(j - 1)] - 1)] = j;
    ASSERT_TRUE(cols.holds(old)) << "trial " << trial;
  }
}

// An empty list, and tags that already name every column's own position (no sort moved one,
// the last tag out of order): the columns and the scratch stay as they were.
TEST(RestoreOrder, ListInPlaceTouchesNothing) {
  const struct {
    int n;
    std::vector<int> iorig;
  } cases[] = {{0, {1}}, {1, {1}}, {5, {1, 2, 3, 4, 5}}, {5, {1, 2, 3, 4, 5, 9}}};
  for (const auto& c : cases) {
    std::vector<int> iwork(static_cast<std::size_t>(c.n) + 1, 42);
    std::vector<double> x(static_cast<std::size_t>(c.n) + 1);
    std::iota(x.begin(), x.end(), 0.5);
    const std::vector<double> before = x;
    restore_order(c.n, 1, 1, x.data(), c.iorig.data(), iwork.data());
    EXPECT_EQ(iwork, std::vector<int>(iwork.size(), 42)) << "n = " << c.n;
    EXPECT_EQ(x, before) << "n = " << c.n;
  }
}

// The evaluator's use: several sorts starting from the identity tags, then one restore.
TEST(RestoreOrder, UndoesAnySequenceOfSorts) {
  std::mt19937 gen(314159);
  for (int trial = 0; trial < 500; ++trial) {
    const int n = std::uniform_int_distribution<int>(0, 35)(gen);
    const int nrow = std::uniform_int_distribution<int>(0, 3)(gen);
    Columns cols(n, nrow, nrow + 1);
    std::vector<int> iorig = identity(n);
    std::vector<int> iperm(static_cast<std::size_t>(n));
    const int nsorts = std::uniform_int_distribution<int>(1, 5)(gen);
    for (int s = 0; s < nsorts; ++s) {
      const RandomList l = random_list(gen, n);
      bucket_sort(n, cols.ldx, nrow, cols.x.data(), l.kbucket.data(), l.nbuckets, l.totals.data(),
                  iorig.data(), iperm.data());
    }
    const std::vector<int> tags_before = iorig;
    std::vector<int> iwork(static_cast<std::size_t>(n));
    restore_order(n, cols.ldx, nrow, cols.x.data(), iorig.data(), iwork.data());
    ASSERT_TRUE(cols.holds(identity(n))) << "trial " << trial << " after " << nsorts << " sorts";
    ASSERT_EQ(iorig, tags_before);
  }
}

}  // namespace
}  // namespace x2f::test
