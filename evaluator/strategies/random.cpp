#include "evaluator/strategies/random.hpp"

#include <vector>

#include "runtime/mpi_layer.hpp"
#include "runtime/random.hpp"
#include "runtime/view.hpp"

namespace x2f {

namespace {

// Unassigned entries handled per block of draws.
constexpr int kBlock = 256;

// Deals the unassigned entries of the map at random over the processes that still have quota,
// one draw per entry; a process leaves the candidates once its quota is used up. The draws are
// taken a block at a time, never more than the entries of the block that will use one: those
// with quota left for them, since each assignment uses one unit of the total quota.
void pick_targets(const int& nproc, const int& nvec, int* pmap, const int* nsend_to,
                  RandomState& rng) {
  std::vector<int> quota_store(nsend_to, nsend_to + nproc);
  std::vector<int> cand_store(extent(nproc));
  const Vec<int> quota = view(quota_store);
  const Vec<int> cand = view(cand_store);
  const Vec<int> map(pmap, nvec);
  int ncand = 0;
  long long quota_left = 0;
  for (int p = 1; p <= nproc; ++p) {
    if (quota(p) != 0) cand(++ncand) = p;
    quota_left += quota(p);
  }
  double u[kBlock];
  int entry[kBlock];
  for (int i = 1; i <= nvec && ncand > 0;) {
    int m = 0;
    for (; i <= nvec && m < kBlock && m < quota_left; ++i) {
      if (map(i) == -1) entry[m++] = i;
    }
    random_draws(rng, u, m);
    quota_left -= m;
    for (int k = 0; k < m; ++k) {
      // 0 < u < 1, so truncation is the floor and d lies in 1..ncand.
      const int d = static_cast<int>(u[k] * ncand) + 1;
      const int p = cand(d);
      map(entry[k]) = p;
      quota(p) -= 1;
      if (quota(p) == 0) {
        if (d != ncand) cand(d) = cand(ncand);
        ncand -= 1;
      }
    }
  }
}

}  // namespace

void x2f_random_init(const int& myrank, RandomState& rng) {
  const int k = random_seed_bits() / 32;
  std::vector<int> seed_store(extent(k));
  const Vec<int> seed = view(seed_store);
  for (int i = 1; i <= k; ++i) seed(i) = 123 * myrank + 7 * i;
  random_put_seed(rng, seed_store.data());
}

void spread_remainder(const int& nbase, const int& nproc, const int& myrank, const int* ntogo_all,
                      const int& nextra, int* nsend_to) {
  const Vec<const int> all(ntogo_all, nproc);
  const Vec<int> send(nsend_to, nproc);
  long long lower = 0;
  for (int p = 1; p <= myrank; ++p) lower += all(p);
  const int ioff = static_cast<int>(lower % nproc);
  // The nextra entries from ioff + 1 on, wrapping from nproc to 1.
  for (int n = 0; n < nextra; ++n) send((ioff + n) % nproc + 1) = nbase + 1;
}

void x2f_random_p(const int& nproc, const int& icomm, const int& myrank, const int& ntogo,
                  const int& nvec, int* pmap, int* nrecv_from, int* nsend_to, RandomState& rng) {
  std::vector<int> ntogo_all(extent(nproc));
  int ierr = 0;
  mpi_allgather(&ntogo, 1, MPI_INT, ntogo_all.data(), 1, MPI_INT, icomm, ierr);

  const int nbase = ntogo / nproc;
  const int nextra = ntogo - nproc * nbase;
  const Vec<int> send(nsend_to, nproc);
  for (int p = 1; p <= nproc; ++p) send(p) = nbase;
  spread_remainder(nbase, nproc, myrank, ntogo_all.data(), nextra, nsend_to);

  pick_targets(nproc, nvec, pmap, nsend_to, rng);

  mpi_alltoall(nsend_to, 1, MPI_INT, nrecv_from, 1, MPI_INT, icomm, ierr);
}

}  // namespace x2f
