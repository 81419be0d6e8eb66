#include "evaluator/sorts.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/records.hpp"
#include "runtime/view.hpp"

namespace x2f {

namespace {

// Regroups columns by bucket in place: each bucket is completed by one chain of moves through a
// spare column. Shared by bucket_sort and marble_sort; the tags are moved only when given.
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
        next_store_(table_size()),
        last_store_(table_size()),
        full_store_(table_size()),
        spare_(extent(nrow)),
        next_(view(next_store_)),
        last_(view(last_store_)),
        full_(view(full_store_)) {}

  void run() {
    long long sum = 0;
    for (int k = 1; k <= nb_; ++k) sum += totals_(k);
    if (sum > nlist_) {
      report(": bad bucket_totals array, sum exceeds nlist");
      return;
    }
    set_regions(static_cast<int>(sum));
    for (int j = 1; j <= nlist_; ++j) iperm_(j) = j;
    for (int k = 1; k <= nb_ + 1; ++k) {
      if (!full_(k) && !settle(k)) return;
    }
  }

 private:
  // Bucket of position i: out-of-range bucket numbers go to the tail bucket nb + 1.
  int bucket(int i) const {
    const int b = kbucket_(i);
    return (b >= 1 && b <= nb_) ? b : nb_ + 1;
  }

  std::size_t table_size() const { return extent(nb_ + 1); }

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

  // Completes bucket k; false when a chain meets a bucket with no free slot left.
  bool settle(int k) {
    int p = next_(k);
    while (bucket(p) == k) {
      if (p + 1 > last_(k)) {
        advance(k, p);
        return true;
      }
      ++p;
    }
    advance(k, p);
    const int z = follow_chain(k, p);
    if (z == 0) return false;
    move_chain(p, z);
    return true;
  }

  // Links each displaced column to the free slot of its bucket (iperm(q) = the position whose
  // column goes to q) until the chain returns to bucket k; gives the last position, or 0 when a
  // bucket of the chain is already full.
  int follow_chain(int k, int p) {
    int t = bucket(p);
    int prev = p;
    for (;;) {
      const int q = next_(t);
      if (q > last_(t)) {
        if (t == k) return prev;
        report(": can't move into bucket", t);
        return 0;
      }
      if (bucket(q) == t) {
        next_(t) = q + 1;
        continue;
      }
      iperm_(q) = prev;
      prev = q;
      advance(t, q);
      t = bucket(q);
    }
  }

  // The column at p goes to the first slot of the chain, each displaced one to the slot after
  // it, and the one at z, which belongs to the bucket being completed, fills p.
  void move_chain(int p, int z) {
    std::copy_n(x_.col(p), nrow_, spare_.begin());
    const int s = tag(p);
    move_column(z, p);
    iperm_(p) = z;
    int d = z;
    for (int src = iperm_(z); src != p; src = iperm_(src)) {
      move_column(src, d);
      d = src;
    }
    std::copy_n(spare_.begin(), nrow_, x_.col(d));
    set_tag(d, s);
  }

  void move_column(int from, int to) {
    std::copy_n(x_.col(from), nrow_, x_.col(to));
    set_tag(to, tag(from));
  }
  int tag(int j) const { return tagged_ ? iorig_(j) : 0; }
  void set_tag(int j, int value) {
    if (tagged_) iorig_(j) = value;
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
  std::vector<int> next_store_;
  std::vector<int> last_store_;
  std::vector<int> full_store_;
  std::vector<double> spare_;
  Vec<int> next_;
  Vec<int> last_;
  Vec<int> full_;
};

void copy_rows(const Mat<double>& x, int nrow, int from, int to) {
  std::copy_n(x.col(from), nrow, x.col(to));
}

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

void restore_order(const int& n, const int& ldx, const int& nrow, double* xlist, const int* iorig,
                   int* iwork) {
  if (n < 1) return;
  const Mat<double> x(xlist, ldx, n);
  const Vec<const int> orig(iorig, n);
  const Vec<int> work(iwork, n);
  std::vector<double> spare(extent(nrow));
  for (int i = 1; i <= n; ++i) work(i) = i;
  for (int j = 1; j <= n; ++j) {
    if (orig(work(j)) == j) continue;
    // work(i) becomes the position whose column belongs at i, around the cycle through j.
    int c = j;
    for (int i = orig(j); i != j; i = orig(i)) {
      work(i) = c;
      c = i;
    }
    std::copy_n(x.col(j), nrow, spare.begin());
    copy_rows(x, nrow, c, j);
    work(j) = c;
    int d = c;
    for (int s = work(c); s != j; s = work(s)) {
      copy_rows(x, nrow, s, d);
      d = s;
    }
    std::copy_n(spare.begin(), nrow, x.col(d));
  }
}

}  // namespace x2f
