#include "evaluator/sorts.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/column_copy.hpp"
#include "runtime/records.hpp"
#include "runtime/view.hpp"

namespace x2f {

namespace {

// The column carried along a chain of moves: each column on the chain is read once and written
// once. A short column travels in registers, a longer one in a spare buffer.
template <std::size_t N>
class ShortCarry {
 public:
  explicit ShortCarry(Mat<double> x) : x_(x) {}
  void take(int j) { value_.load(x_.col(j)); }
  void put(int j) const { value_.store(x_.col(j)); }
  // Column j and the carried column change places.
  void swap(int j) {
    if constexpr (N > 0) {
      double* to = x_.col(j);
      for (std::size_t i = 0; i < N; ++i) std::swap(value_.v[i], to[i]);
    }
  }

 private:
  Mat<double> x_;
  ColumnValue<N> value_{};
};

class LongCarry {
 public:
  LongCarry(Mat<double> x, int nrow)
      : x_(x), nrow_(nrow), value_(static_cast<std::size_t>(nrow)), there_(value_.size()) {}
  void take(int j) { copy_column(x_.col(j), nrow_, value_.data()); }
  void put(int j) const { copy_column(value_.data(), nrow_, x_.col(j)); }
  void swap(int j) {
    copy_column(x_.col(j), nrow_, there_.data());
    put(j);
    value_.swap(there_);
  }

 private:
  Mat<double> x_;
  int nrow_;
  std::vector<double> value_;
  std::vector<double> there_;
};

template <std::size_t N, class F>
void with_short_carry(Mat<double> x, F& f) {
  ShortCarry<N> carry(x);
  f(carry);
}

// Runs f with the carry for columns of nrow rows.
template <class F>
void with_carry(Mat<double> x, int nrow, F&& f) {
  switch (nrow < 0 ? 0 : nrow) {
    case 0:
      return with_short_carry<0>(x, f);
    case 1:
      return with_short_carry<1>(x, f);
    case 2:
      return with_short_carry<2>(x, f);
    case 3:
      return with_short_carry<3>(x, f);
    case 4:
      return with_short_carry<4>(x, f);
    case 5:
      return with_short_carry<5>(x, f);
    case 6:
      return with_short_carry<6>(x, f);
    case 7:
      return with_short_carry<7>(x, f);
    case kShortColumn:
      return with_short_carry<kShortColumn>(x, f);
    default: {
      LongCarry carry(x, nrow);
      f(carry);
    }
  }
}

// Regroups columns by bucket in place: each bucket is completed by one chain of moves, found and
// moved in one walk. Shared by bucket_sort and marble_sort; the tags are moved only when given.
class ChainSort {
 public:
  ChainSort(std::string_view name, const int& nlist, const int& ldx, const int& nrow, double* xlist,
            const int* kbucket, const int& nbuckets, const int* bucket_totals, int* iorig,
            int* iperm)
      : name_(name),
        nlist_(nlist),
        nrow_(nrow),
        nb_(std::max(nbuckets, 0)),
        x_(xlist, ldx, nlist),
        kbucket_(kbucket, nlist),
        totals_(bucket_totals, nb_),
        tagged_(iorig != nullptr),
        iorig_(iorig, tagged_ ? nlist : 0),
        iperm_(iperm, nlist),
        tables_(3 * extent(nb_ + 1)),
        next_(tables_.data(), nb_ + 1),
        last_(tables_.data() + nb_ + 1, nb_ + 1),
        full_(tables_.data() + 2 * (nb_ + 1), nb_ + 1) {}

  void run() {
    long long sum = 0;
    for (int k = 1; k <= nb_; ++k) sum += totals_(k);
    if (sum > nlist_) {
      report(": bad bucket_totals array, sum exceeds nlist");
      return;
    }
    set_regions(static_cast<int>(sum));
    count_up(iperm_.data(), nlist_, 1);
    with_carry(x_, nrow_, [&](auto& carry) {
      for (int k = 1; k <= nb_ + 1; ++k) {
        if (!full_(k) && !settle(k, carry)) return;
      }
    });
  }

 private:
  // Bucket of position i: out-of-range bucket numbers go to the tail bucket nb + 1.
  int bucket(int i) const {
    const int b = kbucket_(i);
    return (b >= 1 && b <= nb_) ? b : nb_ + 1;
  }

  void set_regions(int sum) {
    int first = 1;
    for (int k = 1; k <= nb_ + 1; ++k) {
      const int size = k <= nb_ ? totals_(k) : nlist_ - sum;
      next_(k) = first;
      last_(k) = first + size - 1;
      full_(k) = size == 0 ? 1 : 0;
      first = last_(k) + 1;
    }
  }

  void advance(int t, int q) {
    next_(t) = q + 1;
    if (q + 1 > last_(t)) full_(t) = 1;
  }

  // Completes bucket k; false when a chain meets a bucket with no free slot left. The columns
  // already in place are skipped in one search, which stops at the first from elsewhere or at
  // the bucket's last slot.
  template <class Carry>
  bool settle(int k, Carry& carry) {
    const int p = next_(k) + settled_run(k);
    advance(k, p);
    return bucket(p) == k || rotate_chain(k, p, carry);
  }

  // How many columns from next(k) on, short of last(k), already belong to bucket k.
  int settled_run(int k) const {
    const int* from = &kbucket_(next_(k));
    const int* to = &kbucket_(last_(k));
    const int nb = nb_;
    const int* stop = k <= nb ? std::find_if(from, to, [k](int b) { return b != k; })
                              : std::find_if(from, to, [nb](int b) { return b >= 1 && b <= nb; });
    return static_cast<int>(stop - from);
  }

  // The column at p goes to the first free slot of its bucket, the one found there to the first
  // free slot of its own bucket, and so on, until a column of bucket k is met: it fills p.
  // iperm(q) = the position whose column went to q. When a bucket of the chain has no free slot
  // left, the chain is walked back so that no column has moved, and false is returned.
  template <class Carry>
  bool rotate_chain(int k, int p, Carry& carry) {
    carry.take(p);
    int carried_tag = tag(p);
    int t = bucket(p);
    int prev = p;
    for (;;) {
      const int q = next_(t);
      if (q > last_(t)) {
        if (t == k) break;
        unwind(p, prev, carry, carried_tag);
        report(": can't move into bucket", t);
        return false;
      }
      if (bucket(q) == t) {
        next_(t) = q + 1;
        continue;
      }
      iperm_(q) = prev;
      prev = q;
      advance(t, q);
      t = bucket(q);
      carry.swap(q);
      swap_tag(q, carried_tag);
    }
    carry.put(p);
    set_tag(p, carried_tag);
    iperm_(p) = prev;
    return true;
  }

  template <class Carry>
  void unwind(int p, int last, Carry& carry, int& carried_tag) {
    for (int s = last; s != p; s = iperm_(s)) {
      carry.swap(s);
      swap_tag(s, carried_tag);
    }
  }

  int tag(int j) const { return tagged_ ? iorig_(j) : 0; }
  void set_tag(int j, int value) {
    if (tagged_) iorig_(j) = value;
  }
  void swap_tag(int j, int& carried) {
    if (tagged_) std::swap(iorig_(j), carried);
  }

  void report(std::string_view what) {
    const std::string text = std::string(name_) + std::string(what);
    write_list(Dest::err, {std::string_view(text)});
  }
  void report(std::string_view what, int value) {
    const std::string text = std::string(name_) + std::string(what);
    write_list(Dest::err, {std::string_view(text), value});
  }

  std::string_view name_;
  int nlist_;
  int nrow_;
  int nb_;
  Mat<double> x_;
  Vec<const int> kbucket_;
  Vec<const int> totals_;
  bool tagged_;
  Vec<int> iorig_;
  Vec<int> iperm_;
  // Per bucket: next position not yet settled, last position, and whether no slot is left.
  std::vector<int> tables_;
  Vec<int> next_;
  Vec<int> last_;
  Vec<int> full_;
};

}  // namespace

void bucket_sort(const int& nlist, const int& ldx, const int& nrow, double* xlist,
                 const int* kbucket, const int& nbuckets, const int* bucket_totals, int* iorig,
                 int* iperm) {
  ChainSort("bucket_sort", nlist, ldx, nrow, xlist, kbucket, nbuckets, bucket_totals, iorig, iperm)
      .run();
}

void marble_sort(const int& nlist, const int& ldx, const int& nrow, double* xlist,
                 const int* kbucket, const int& nbuckets, const int* bucket_totals, int* iperm) {
  ChainSort("marble_sort", nlist, ldx, nrow, xlist, kbucket, nbuckets, bucket_totals, nullptr,
            iperm)
      .run();
}

// Plain loops on locals, with no branch: the compiler vectorises both.
void count_up(int* a, int n, int first) {
  for (int k = 0; k < n; ++k) a[k] = first + k;
}

bool counts_up(const int* a, int n, int first) {
  int differ = 0;
  for (int k = 0; k < n; ++k) differ |= a[k] ^ (first + k);
  return differ == 0;
}

void restore_order(const int& n, const int& ldx, const int& nrow, double* xlist, const int* iorig,
                   int* iwork) {
  // Every column where it belongs, as when no sort moved one: iwork is left as it was.
  if (n < 1 || counts_up(iorig, n, 1)) return;
  const Vec<const int> orig(iorig, n);
  const Vec<int> work(iwork, n);
  count_up(iwork, n, 1);
  with_carry(Mat<double>(xlist, ldx, n), nrow, [&](auto& carry) {
    for (int j = 1; j <= n; ++j) {
      if (orig(work(j)) == j) continue;
      // Round the cycle through j: each column is carried to the position its tag names, and
      // work(i) becomes the position whose column now stands at i.
      carry.take(j);
      int c = j;
      for (int i = orig(j); i != j; i = orig(i)) {
        carry.swap(i);
        work(i) = c;
        c = i;
      }
      carry.put(j);
      work(j) = c;
    }
  });
}

}  // namespace x2f
