#include "evaluator/strategies/strata.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "evaluator/contract.hpp"
#include "runtime/mpi_layer.hpp"
#include "runtime/records.hpp"
#include "runtime/view.hpp"

namespace x2f {

namespace {

// Pulls the highest projection into the top band instead of just above it (when vmax > 0).
constexpr float kTopFactor = 0.999999F;
constexpr float kNormTolerance = 1.0e-5F;
// Bands in all (nstrata, the length of every process's tables) and cells of the root's table of
// all processes' bands (nstrata x nproc): 4 MiB and 256 MiB of counts.
constexpr long long kMaxStrata = 1LL << 20;
constexpr long long kMaxRootCells = 1LL << 26;

void set_direction(const int& nx, const int& mode, const float* uset_in, StrataRecord& strata) {
  if (mode >= 1 && mode <= nx) {
    std::fill(strata.uset.begin(), strata.uset.end(), 0.0F);
    const Vec<float> uset = view(strata.uset);
    uset(mode) = 1.0F;
    return;
  }
  std::copy(uset_in, uset_in + extent(nx), strata.uset.begin());
  double s = 0.0;
  for (const float u : strata.uset) s += static_cast<double>(u) * static_cast<double>(u);
  if (std::abs(s - 1.0) > static_cast<double>(kNormTolerance)) {
    write_list(Dest::err, {"x2f_strata_init: norm of uset is not equal to 1.0"});
  }
}

// The selected (unassigned) columns of this stage and their projections on uset.
struct Selection {
  std::vector<int> isel;
  std::vector<double> proj;
};

bool select_and_project(const StrataRecord& strata, const int& nx, const int& ldxf,
                        const double* xf, const int& ntogo, const int& nvec, const int* pmap,
                        Selection& sel) {
  const Mat<const double> x(xf, ldxf, nvec);
  const Vec<const float> u = view(strata.uset);
  const Vec<const int> map(pmap, nvec);
  for (int i = 1; i <= nvec && static_cast<int>(sel.isel.size()) < ntogo; ++i) {
    if (map(i) != -1) continue;
    double p = 0.0;
    for (int k = 1; k <= nx; ++k) p += static_cast<double>(u(k)) * x(k, i);
    sel.isel.push_back(i);
    sel.proj.push_back(p);
  }
  return static_cast<int>(sel.isel.size()) >= ntogo;
}

// Global range of the projections, kept at single precision in the record.
void global_range(const std::vector<double>& proj, StrataRecord& strata) {
  double lo = 10.0;
  double hi = -10.0;
  if (!proj.empty()) {
    const auto [mn, mx] = std::minmax_element(proj.begin(), proj.end());
    lo = *mn;
    hi = *mx;
  }
  double glo = 0.0;
  double ghi = 0.0;
  int ierr = 0;
  mpi_allreduce(&lo, &glo, 1, MPI_DOUBLE, MPI_MIN, strata.icomm, ierr);
  mpi_allreduce(&hi, &ghi, 1, MPI_DOUBLE, MPI_MAX, strata.icomm, ierr);
  strata.vmin = static_cast<float>(glo);
  strata.vmax = static_cast<float>(ghi);
}

// Puts every selected vector in a band of equal width over [vmin, vmax]; a band below the top
// holds at most ncap of this process's vectors, a full band passes the vector upward.
std::vector<int> assign_bands(const std::vector<double>& proj, const int& ntogo,
                              StrataRecord& strata) {
  const int nstrata = strata.nstrata;
  const int nproc = strata.nproc;
  const float vmin = strata.vmin;
  const float vmax = strata.vmax;
  std::fill(strata.hist.begin(), strata.hist.end(), 0);
  const Vec<int> hist = view(strata.hist);

  double scale = 1.0;
  if (vmax != vmin) {
    // With one process every vector starts in band 1.
    const int g = nstrata - (1 / nproc) * nstrata;
    scale = static_cast<double>(g) / (static_cast<double>(vmax) - static_cast<double>(vmin));
  }
  const int ncap = ntogo >= 2 * nproc ? ntogo / (2 * nproc) : 1;
  const float top = kTopFactor * vmax;

  std::vector<int> istrat;
  istrat.reserve(proj.size());
  for (const double p : proj) {
    double v = p < static_cast<double>(top) ? p : static_cast<double>(top);
    if (v <= static_cast<double>(vmin)) v = static_cast<double>(vmin);
    // A start past the top band (or not a number, from a range beyond single precision) goes to
    // the top band, and never through an integer conversion that cannot hold it.
    const double x = scale * (v - static_cast<double>(vmin));
    int i = x < static_cast<double>(nstrata) ? static_cast<int>(x) + 1 : nstrata + 1;
    while (i <= nstrata && hist(i) >= ncap) ++i;
    const int s = std::min(i, nstrata);
    istrat.push_back(s);
    hist(s) += 1;
  }
  return istrat;
}

// Root: walks the bands upward, process by process within a band, handing cells to process w
// until the running count passes the average load; the excess carries over.
void walk_bands(StrataRecord& strata) {
  const int nstrata = strata.nstrata;
  const int nproc = strata.nproc;
  const Mat<int> hist_all = view(strata.hist_all, nstrata);
  const Mat<int> nmove = view(strata.nmove, nproc);
  long long total = 0;
  for (const int k : strata.hist_all) total += k;
  const double avg = static_cast<double>(total) / nproc;
  std::fill(strata.nmove.begin(), strata.nmove.end(), 0);
  double sum = 0.0;
  int w = 1;
  for (int s = 1; s <= nstrata; ++s) {
    for (int c = 1; c <= nproc; ++c) {
      const int k = hist_all(s, c);
      nmove(c, w) += k;
      hist_all(s, c) = w;
      sum += k;
      if (sum > avg) {
        sum -= avg;
        w = std::min(w + 1, nproc);
      }
    }
  }
}

// Root: every other process gets its band table and its receive counts, highest rank first;
// the root's own table is left in strat_proc.
void send_tables(StrataRecord& strata, int* nrecv_from) {
  const int nstrata = strata.nstrata;
  const int nproc = strata.nproc;
  const Mat<int> hist_all = view(strata.hist_all, nstrata);
  const Mat<int> nmove = view(strata.nmove, nproc);
  const Vec<int> relabel = view(strata.relabel);
  const Vec<int> strat_proc = view(strata.strat_proc);
  for (int k = 1; k <= nproc; ++k) relabel(k) = k;
  int ierr = 0;
  for (int y = nproc; y >= 1; --y) {
    for (int s = 1; s <= nstrata; ++s) strat_proc(s) = relabel(hist_all(s, y));
    if (y >= 2) {
      mpi_send(strata.strat_proc.data(), nstrata, MPI_INT, y - 1, tag::kStrataTable, strata.icomm,
               ierr);
      mpi_send(nmove.col(y), nproc, MPI_INT, y - 1, tag::kStrataCounts, strata.icomm, ierr);
    }
  }
  const Vec<int> recv(nrecv_from, nproc);
  for (int c = 1; c <= nproc; ++c) recv(c) = nmove(c, 1);
}

void receive_tables(StrataRecord& strata, int* nrecv_from) {
  int ierr = 0;
  mpi_recv(strata.strat_proc.data(), strata.nstrata, MPI_INT, 0, tag::kStrataTable, strata.icomm,
           ierr);
  mpi_recv(nrecv_from, strata.nproc, MPI_INT, 0, tag::kStrataCounts, strata.icomm, ierr);
}

}  // namespace

bool strata_bands_fit(int nstrat_proc, int nproc) {
  // The distribution needs at least one band per process; beyond the limits the tables only
  // cost memory, since a band serves only when it holds a vector.
  const long long nstrata = static_cast<long long>(nstrat_proc) * nproc;
  return nstrat_proc >= 1 && nstrata <= kMaxStrata && nstrata * nproc <= kMaxRootCells;
}

void x2f_strata_check(const int& nx, const int& nstrat_proc, const int& nproc, const int& mode) {
  if (!strata_bands_fit(nstrat_proc, nproc)) {
    write_list(Dest::err, {"x2f_strata_init: bad value of nstrat_proc = ", nstrat_proc});
    stop();
  }
  if (mode < 0 || mode > nx) {
    write_list(Dest::err, {"x2f_strata_init: bad value of mode = ", mode});
    stop();
  }
}

void x2f_strata_init(const int& nx, const int& nstrat_proc, const int& icomm, const int& myrank,
                     const int& nproc, const int& mode, const float* uset_in,
                     StrataRecord& strata) {
  x2f_strata_check(nx, nstrat_proc, nproc, mode);
  strata.icomm = icomm;
  strata.myrank = myrank;
  strata.nproc = nproc;
  strata.mode = mode;
  strata.nstrata = nstrat_proc * nproc;

  strata.uset.assign(extent(nx), 0.0F);
  strata.hist.assign(extent(strata.nstrata), 0);
  strata.strat_proc.assign(extent(strata.nstrata), 0);
  if (myrank == 0) {
    strata.relabel.assign(extent(nproc), 0);
    strata.hist_all.assign(extent(strata.nstrata) * extent(nproc), 0);
    strata.nmove.assign(extent(nproc) * extent(nproc), 0);
  }
  set_direction(nx, mode, uset_in, strata);
}

void x2f_strata_p(StrataRecord& strata, const int& nx, const int& ldxf, const double* xf,
                  const int& ntogo, const int& nvec, int* pmap, int* nrecv_from, int* nsend_to) {
  Selection sel;
  if (!select_and_project(strata, nx, ldxf, xf, ntogo, nvec, pmap, sel)) {
    write_list(Dest::err, {"x2f_strata_p: found less than ntogo vectors to evaluate"});
    return;
  }
  global_range(sel.proj, strata);
  const std::vector<int> istrat = assign_bands(sel.proj, ntogo, strata);

  int ierr = 0;
  mpi_gather(strata.hist.data(), strata.nstrata, MPI_INT, strata.hist_all.data(), strata.nstrata,
             MPI_INT, 0, strata.icomm, ierr);
  if (strata.myrank == 0) {
    walk_bands(strata);
    send_tables(strata, nrecv_from);
  } else {
    receive_tables(strata, nrecv_from);
  }

  std::fill(nsend_to, nsend_to + strata.nproc, 0);
  const Vec<int> send(nsend_to, strata.nproc);
  const Vec<const int> hist = view(strata.hist);
  const Vec<const int> strat_proc = view(strata.strat_proc);
  for (int s = 1; s <= strata.nstrata; ++s) send(strat_proc(s)) += hist(s);
  const Vec<int> map(pmap, nvec);
  for (std::size_t j = 0; j < sel.isel.size(); ++j) map(sel.isel[j]) = strat_proc(istrat[j]);
}

}  // namespace x2f
