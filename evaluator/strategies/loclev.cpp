#include "evaluator/strategies/loclev.hpp"

#include <algorithm>
#include <vector>

#include "runtime/mpi_layer.hpp"
#include "runtime/records.hpp"
#include "runtime/view.hpp"

namespace x2f {

namespace {

// Serves the surplus processes in rank order, each filling the processes with room in rank
// order; records only the transfers that involve process me.
void match_surplus(const int& nproc, const int& me, std::vector<int>& surplus,
                   std::vector<int>& room, int* nrecv_from, int* nsend_to) {
  const Vec<int> surplus_v = view(surplus);
  const Vec<int> room_v = view(room);
  const Vec<int> recv(nrecv_from, nproc);
  const Vec<int> send(nsend_to, nproc);
  int k = 1;
  for (int j = 1; j <= nproc; ++j) {
    int g = surplus_v(j);
    while (g > 0) {
      while (room_v(k) == 0) ++k;
      const int m = std::min(g, room_v(k));
      room_v(k) -= m;
      g -= m;
      if (k == me) recv(j) = m;
      if (j == me) send(k) = m;
    }
  }
}

// Gives each target process k the next nsend_to(k) unassigned entries of the map, in process
// order. Returns false when the map runs out of unassigned entries first.
bool fill_map(const int& nproc, const int& nvec, int* pmap, const int* nsend_to) {
  const Vec<int> map(pmap, nvec);
  const Vec<const int> send(nsend_to, nproc);
  int l = 1;
  for (int k = 1; k <= nproc; ++k) {
    for (int given = 0; given < send(k); ++given) {
      while (l <= nvec && map(l) != -1) ++l;
      if (l > nvec) return false;
      map(l) = k;
      ++l;
    }
  }
  return true;
}

}  // namespace

void x2f_loclev_init() {}

void x2f_loclev_p(const int& nproc, const int& icomm, const int& myrank, const int& ntogo,
                  const int& nvec, int* pmap, int* nrecv_from, int* nsend_to) {
  std::fill(nrecv_from, nrecv_from + nproc, 0);
  std::fill(nsend_to, nsend_to + nproc, 0);

  std::vector<int> ntogo_all(extent(nproc));
  int ierr = 0;
  mpi_allgather(&ntogo, 1, MPI_INT, ntogo_all.data(), 1, MPI_INT, icomm, ierr);

  int total = 0;
  for (const int n : ntogo_all) total += n;
  // Strictly above the mean, so the total room always exceeds the total surplus.
  const int ntarget = total / nproc + 1;
  const int me = myrank + 1;
  const int nkeep = std::min(ntogo, ntarget);
  const Vec<int> send(nsend_to, nproc);
  const Vec<int> recv(nrecv_from, nproc);
  send(me) = nkeep;
  recv(me) = nkeep;

  std::vector<int> surplus(extent(nproc));
  std::vector<int> room(extent(nproc));
  for (std::size_t p = 0; p < ntogo_all.size(); ++p) {
    surplus[p] = std::max(ntogo_all[p] - ntarget, 0);
    room[p] = std::max(ntarget - ntogo_all[p], 0);
  }
  match_surplus(nproc, me, surplus, room, nrecv_from, nsend_to);

  if (!fill_map(nproc, nvec, pmap, nsend_to)) {
    write_list(Dest::err, {"x2f_loclev_p: could not make all processor assignments"});
  }
}

}  // namespace x2f
