// Strategy 4: the phase check, the PREF record, the placement of the buckets on the processes
// and the regrouping of the failed vectors after every attempt.
#include "evaluator/strategies/pref.hpp"

#include <algorithm>
#include <cfloat>
#include <numeric>

#include "evaluator/contract.hpp"
#include "runtime/mpi_layer.hpp"
#include "runtime/records.hpp"
#include "runtime/view.hpp"

namespace x2f {

namespace {

// Capacity growth per repeated pass, in single precision (1.0800000429153442).
constexpr float kCapGrowth = 1.08F;

int own_nolocal_entry(const int& myrank, const int& nolocal) {
  // Only nolocal = 1 excludes the owner; any other value behaves like 0.
  return nolocal == 1 ? myrank + 1 : 0;
}

}  // namespace

void x2f_pref_check(const int& nstage, const int& ncol_i, const int* iplan, const int& istage,
                    const int& nproc) {
  const Mat<const int> plan(iplan, nstage, ncol_i);
  int npref = 1;
  const int nolocal = plan(istage, col::kParam);
  for (int j = istage + 1; j <= nstage; ++j) {
    if (plan(j, col::kStrategy) != kPreferred) continue;
    // Any nonzero set-up column starts a new set-up, as the stage loop treats it.
    if (plan(j, col::kSetup) != 0 || plan(j - 1, col::kStrategy) != kPreferred) break;
    npref += 1;
  }
  // nolocal values other than 0 and 1 get the limit of 0: the owner is not excluded for them,
  // and without a limit an attempt could find a bucket with no process left to take it.
  const int limit = nolocal == 1 ? nproc - 1 : nproc;
  if (npref > limit) {
    write_list(Dest::out, {"npref & nproc:", npref, nproc});
    stop("Err: The number of PREF attempts is larger than processor involved!");
  }
}

void x2f_pref_init(PrefRecord& pref, const int& myrank, const int& nvec, const int& nolocal) {
  pref.nbucket = 1;
  pref.bucket_size.assign(1, nvec);
  pref.tried.assign(1, own_nolocal_entry(myrank, nolocal));
  pref.tried_rows = 1;
  pref.tried_cols = 1;
  pref.ibucket.assign(extent(nvec), 1);
}

namespace {

// The bucket tables of every process, gathered in process order.
struct Gathered {
  int nbtot = 0;
  std::vector<int> nb_all;
  std::vector<int> gsize;
  std::vector<int> gtried;  // iattempt x nbtot
  std::vector<int> gowner;  // nbtot x 2: owner process, bucket number there
};

// With loads within a factor of two on the first attempt, every process keeps its vectors.
bool keep_own_when_balanced(const int& myrank, const int& icomm, int* pmap, const int& nvec,
                            int* nrecv_from, int* nsend_to) {
  int nvec_max = 0;
  int nvec_min = 0;
  int ierr = 0;
  mpi_allreduce(&nvec, &nvec_max, 1, MPI_INT, MPI_MAX, icomm, ierr);
  mpi_allreduce(&nvec, &nvec_min, 1, MPI_INT, MPI_MIN, icomm, ierr);
  if (nvec_min <= 0 || nvec_max / nvec_min >= 2) return false;
  const int me = myrank + 1;
  nrecv_from[me - 1] = nvec;
  nsend_to[me - 1] = nvec;
  std::fill_n(pmap, std::max(nvec, 0), me);
  return true;
}

std::vector<int> displacements(const std::vector<int>& counts, int scale) {
  std::vector<int> displs(counts.size(), 0);
  for (std::size_t p = 1; p < counts.size(); ++p) {
    displs[p] = displs[p - 1] + scale * counts[p - 1];
  }
  return displs;
}

Gathered gather_buckets(const int& nproc, const int& icomm, const int& iattempt,
                        const PrefRecord& pref) {
  Gathered g;
  int ierr = 0;
  const auto np = static_cast<std::size_t>(nproc);
  g.nb_all.assign(np, 0);
  mpi_allgather(&pref.nbucket, 1, MPI_INT, g.nb_all.data(), 1, MPI_INT, icomm, ierr);
  g.nbtot = std::accumulate(g.nb_all.begin(), g.nb_all.end(), 0);

  const auto nbtot = static_cast<std::size_t>(g.nbtot);
  g.gsize.assign(nbtot, 0);
  const std::vector<int> size_displs = displacements(g.nb_all, 1);
  mpi_allgatherv(pref.bucket_size.data(), pref.nbucket, MPI_INT, g.gsize.data(), g.nb_all.data(),
                 size_displs.data(), MPI_INT, icomm, ierr);

  // By the record's invariant `tried` has iattempt rows, so its first iattempt x nbucket
  // elements are whole columns.
  std::vector<int> tried_counts(np);
  for (std::size_t p = 0; p < np; ++p) tried_counts[p] = iattempt * g.nb_all[p];
  const std::vector<int> tried_displs = displacements(g.nb_all, iattempt);
  g.gtried.assign(nbtot * extent(iattempt), 0);
  const int ntried = iattempt * pref.nbucket;
  mpi_allgatherv(pref.tried.data(), ntried, MPI_INT, g.gtried.data(), tried_counts.data(),
                 tried_displs.data(), MPI_INT, icomm, ierr);

  g.gowner.assign(2 * nbtot, 0);
  const Mat<int> gowner = view(g.gowner, std::max(g.nbtot, 1));
  const Vec<const int> nb_all = view(g.nb_all);
  int j = 0;
  for (int p = 1; p <= nproc; ++p) {
    for (int k = 1; k <= nb_all(p); ++k) {
      ++j;
      gowner(j, 1) = p;
      gowner(j, 2) = k;
    }
  }
  return g;
}

std::vector<int> bucket_starts(const PrefRecord& pref) {
  std::vector<int> bstart(extent(pref.nbucket));
  const Vec<int> b = view(bstart);
  const Vec<const int> size(pref.bucket_size.data(), pref.nbucket);
  for (int k = 1; k <= pref.nbucket; ++k) b(k) = k == 1 ? 1 : b(k - 1) + size(k - 1);
  return bstart;
}

}  // namespace

void x2f_pref_p(const int& nproc, const int& myrank, const int& icomm, const int& iattempt,
                const PrefRecord& pref, int* pmap, const int& nvec, int* nrecv_from,
                int* nsend_to) {
  std::fill_n(nrecv_from, nproc, 0);
  std::fill_n(nsend_to, nproc, 0);
  // tried(1, 1) = 0 on every process or on none: nolocal comes from the common plan.
  const bool owner_allowed = !pref.tried.empty() && pref.tried[0] == 0;
  if (iattempt == 1 && owner_allowed &&
      keep_own_when_balanced(myrank, icomm, pmap, nvec, nrecv_from, nsend_to)) {
    return;
  }
  const Gathered g = gather_buckets(nproc, icomm, iattempt, pref);
  // Buckets covering more columns than there are (a record left by an earlier call) would be
  // placed beyond the map.
  if (sum_first(pref.bucket_size, pref.nbucket) > nvec) stop("p(ip) error");
  const std::vector<int> bstart = bucket_starts(pref);
  const int ntotal = std::accumulate(g.gsize.begin(), g.gsize.end(), 0);
  const int cap0 = ntotal / nproc + 1;
  int nremain = ntotal;
  std::vector<int> grem(g.gsize.size());
  std::vector<int> cap(extent(nproc));
  // The growth factor 1.08^ipass is built by one single-precision multiplication per pass,
  // not by a library power, so that it comes out bit for bit the same on every process
  // whatever math library each one links.
  float factor = 1.0F;
  for (int ipass = 0; nremain > 0; ++ipass) {
    grem = g.gsize;
    if (ipass > 0) factor *= kCapGrowth;
    const int capacity = static_cast<int>(static_cast<float>(cap0) * factor);
    std::fill(cap.begin(), cap.end(), capacity);
    std::fill_n(nrecv_from, nproc, 0);
    std::fill_n(nsend_to, nproc, 0);
    x2f_pref_pass(nproc, nvec, pref.nbucket, g.nbtot, iattempt, myrank, grem.data(), cap.data(),
                  g.gtried.data(), g.gowner.data(), bstart.data(), pmap, nsend_to, nrecv_from,
                  nremain);
    // Once one process could take everything, a pass fails only for a bucket that every
    // process has in its list; more capacity cannot help, and the check below stops.
    if (nremain > 0 && capacity >= ntotal) break;
  }
  const Vec<const int> map(pmap, nvec);
  for (int i = 1; i <= nvec; ++i) {
    if (map(i) < 1 || map(i) > nproc) stop("p(ip) error");
  }
}

namespace {

// The gathered tables as one pass sees them.
struct PassTables {
  int nproc;
  int nbtot;
  int iattempt;
  Vec<int> grem;
  Vec<int> cap;
  Mat<const int> gtried;
  Mat<const int> gowner;
};

bool in_list(const PassTables& t, int j, int p) {
  for (int r = 1; r <= t.iattempt; ++r) {
    if (t.gtried(r, j) == p) return true;
  }
  return false;
}

std::vector<int> eligible_counts(const PassTables& t) {
  std::vector<int> nelig_store(extent(t.nproc), 0);
  const Vec<int> nelig = view(nelig_store);
  for (int p = 1; p <= t.nproc; ++p) {
    for (int j = 1; j <= t.nbtot; ++j) {
      if (!in_list(t, j, p)) nelig(p) += t.grem(j);
    }
  }
  return nelig_store;
}

// The process with the fewest placeable vectors per unit of free capacity; 0 when none is
// left. Double quotients: every process divides the same two integers with the same correctly
// rounded IEEE operation, so all agree, and unlike single precision a double tells apart the
// quotients of any two different pairs of 32-bit counts, so only true ties fall to the lower
// process.
int select_process(const PassTables& t, Vec<int> nelig) {
  int p_sl = 0;
  double best = FLT_MAX;
  for (int p = 1; p <= t.nproc; ++p) {
    if (nelig(p) <= 0 || t.cap(p) == 0) {
      nelig(p) = 0;
      continue;
    }
    const double q = static_cast<double>(nelig(p)) / static_cast<double>(t.cap(p));
    if (q < best) {
      best = q;
      p_sl = p;
    }
  }
  return p_sl;
}

// The largest unplaced bucket that p_sl may take, the lowest on equal sizes. Comparing sizes
// orders the buckets exactly as the quotient cap(p_sl) / grem(j) would, without rounding.
int select_bucket(const PassTables& t, int p_sl) {
  int j_sl = 0;
  int largest = 0;
  for (int j = 1; j <= t.nbtot; ++j) {
    if (t.grem(j) > largest && !in_list(t, j, p_sl)) {
      largest = t.grem(j);
      j_sl = j;
    }
  }
  return j_sl;
}

}  // namespace

void x2f_pref_pass(const int& nproc, const int& nvec, const int& nbucket, const int& nbtot,
                   const int& iattempt, const int& myrank, int* grem, int* cap, const int* gtried,
                   const int* gowner, const int* bstart, int* pmap, int* nsend_to, int* nrecv_from,
                   int& nremain) {
  const PassTables t{.nproc = nproc,
                     .nbtot = nbtot,
                     .iattempt = iattempt,
                     .grem = Vec<int>(grem, nbtot),
                     .cap = Vec<int>(cap, nproc),
                     .gtried = Mat<const int>(gtried, std::max(iattempt, 1), nbtot),
                     .gowner = Mat<const int>(gowner, std::max(nbtot, 1), 2)};
  const int me = myrank + 1;
  const Vec<int> sent(nsend_to, nproc);
  const Vec<int> received(nrecv_from, nproc);
  const Vec<int> map(pmap, nvec);
  std::vector<int> bnext_store(bstart, bstart + extent(nbucket));
  const Vec<int> bnext = view(bnext_store);
  std::fill_n(pmap, extent(nvec), 0);
  int unplaced = 0;
  for (int j = 1; j <= nbtot; ++j) unplaced += t.grem(j);
  std::vector<int> nelig_store = eligible_counts(t);
  const Vec<int> nelig = view(nelig_store);

  while (unplaced > 0) {
    const int p_sl = select_process(t, nelig);
    if (p_sl == 0) break;
    if (p_sl > nproc) {
      nremain = unplaced;
      stop("p_sl error");
    }
    const int j_sl = select_bucket(t, p_sl);
    const int m = std::min(t.grem(j_sl), t.cap(p_sl));
    const int o = t.gowner(j_sl, 1);
    const int k = t.gowner(j_sl, 2);
    if (o == me) {
      std::fill_n(map.at(bnext(k), m), m, p_sl);
      bnext(k) += m;
      sent(p_sl) += m;
    } else if (p_sl == me) {
      received(o) += m;
    }
    t.grem(j_sl) -= m;
    t.cap(p_sl) -= m;
    for (int p = 1; p <= nproc; ++p) {
      if (nelig(p) != 0 && !in_list(t, j_sl, p)) nelig(p) -= m;
    }
    unplaced -= m;
  }
  nremain = unplaced;
}

void x2f_pref_regroup(const int& n, const int& nproc, const int* nsend_to, const PrefRecord& pref,
                      int* newb, int& nbnew, [[maybe_unused]] const int& myrank) {
  const Vec<const int> ibucket = view(pref.ibucket);
  const Vec<const int> sent(nsend_to, nproc);
  const Vec<int> nb(newb, n);
  int vmax = 0;
  for (int i = 1; i <= n; ++i) vmax = std::max(vmax, ibucket(i));
  // New number of each old bucket, valid where seen_in holds the current segment's process.
  std::vector<int> seen_store(extent(vmax), 0);
  std::vector<int> number_store(extent(vmax), 0);
  const Vec<int> seen_in = view(seen_store);
  const Vec<int> number = view(number_store);
  nbnew = 0;
  int last = 0;
  for (int p = 1; p <= nproc; ++p) {
    const int first = last + 1;
    last = std::min(last + sent(p), n);
    for (int i = first; i <= last; ++i) {
      const int v = ibucket(i);
      if (v <= 0) {
        nb(i) = 0;
        continue;
      }
      if (seen_in(v) != p) {
        seen_in(v) = p;
        number(v) = ++nbnew;
      }
      nb(i) = number(v);
    }
  }
}

void x2f_pref_history(const int& nproc, const int& n, const int& iattempt, const int& nbnew,
                      const int* nsend_to, const int* newb, const PrefRecord& pref, int* newsize,
                      int* newtried, [[maybe_unused]] const int& myrank) {
  const Vec<const int> ibucket = view(pref.ibucket);
  const Vec<const int> sent(nsend_to, nproc);
  const Vec<const int> nb(newb, n);
  const Vec<int> size(newsize, nbnew);
  const Mat<const int> tried = view(pref.tried, std::max(pref.tried_rows, 1));
  const Mat<int> out(newtried, iattempt + 1, nbnew);
  std::fill_n(newsize, extent(nbnew), 0);
  int last = 0;
  for (int p = 1; p <= nproc; ++p) {
    const int first = last + 1;
    last = std::min(last + sent(p), n);
    for (int i = first; i <= last; ++i) {
      const int b = nb(i);
      if (b == 0) continue;
      if (size(b)++ > 0) continue;
      // First column of bucket b: its list is the old one with p put in its place.
      const int v = ibucket(i);
      int k = 0;
      while (k < iattempt && tried(k + 1, v) < p) ++k;
      for (int r = 1; r <= k; ++r) out(r, b) = tried(r, v);
      out(k + 1, b) = p;
      for (int r = k + 1; r <= iattempt; ++r) out(r + 1, b) = tried(r, v);
    }
  }
}

void x2f_pref_update(PrefRecord& pref, const int& iattempt, const int& nproc, const int* nsend_to,
                     const int& myrank) {
  // Columns past the last segment (should the counts ever fall short of the buckets) get no
  // new bucket; columns covered by the counts but not by the buckets are not read.
  const int n = std::min(sum_first(pref.bucket_size, pref.nbucket), as_count(pref.ibucket.size()));
  std::vector<int> newb(extent(n), 0);
  int nbnew = 0;
  x2f_pref_regroup(n, nproc, nsend_to, pref, newb.data(), nbnew, myrank);
  if (nbnew == 0) {
    pref.nbucket = 0;
    std::fill(pref.bucket_size.begin(), pref.bucket_size.end(), 0);
    return;
  }
  std::vector<int> newsize(extent(nbnew));
  const int rows = iattempt + 1;
  std::vector<int> newtried(extent(rows) * extent(nbnew));
  x2f_pref_history(nproc, n, iattempt, nbnew, nsend_to, newb.data(), pref, newsize.data(),
                   newtried.data(), myrank);
  pref.bucket_size = std::move(newsize);
  pref.tried = std::move(newtried);
  pref.tried_rows = rows;
  pref.tried_cols = nbnew;
  pref.ibucket = std::move(newb);
  pref.nbucket = nbnew;
}

}  // namespace x2f
