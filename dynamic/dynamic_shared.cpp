// The dynamic stage's round on one host: every process's queues lie in its shared-memory
// segment (dynamic_host.hpp), so a claim never waits for the owner. A thief reads every queue
// and takes from the longest it may take from.
#include <numeric>

#include "dynamic/dynamic_host.hpp"
#include "runtime/mpi_layer.hpp"
#include "runtime/wait_check.hpp"

namespace x2f::dynamic_detail {

namespace {

// The wait for the others' last evaluations: through the layer that lets a wait check in,
// unless the worker has something of its own to do while it waits.
void sum_at_round_end(const Worker& w, const long long (&mine)[2], long long (&all)[2]) {
  if (w.st.idle == nullptr) {
    int ierr = 0;
    mpi_allreduce(mine, all, 2, MPI_LONG_LONG, MPI_SUM, comm_handle(w.st.comm), ierr);
    return;
  }
  MPI_Request req = MPI_REQUEST_NULL;
  MPI_Iallreduce(mine, all, 2, MPI_LONG_LONG, MPI_SUM, w.st.comm, &req);
  for (int done = 0; MPI_Test(&req, &done, MPI_STATUS_IGNORE), done == 0;) {
    w.idle();
    wait_turn();
  }
}

}  // namespace

// Every process fills its segment, drains its own queues, takes from the others' until none
// has anything it may take; then the owners collect what came back.
RoundTotals run_shared_round(Worker& w, Round& rd) {
  Layout lay{rd.nbucket(), rd.nslot(), 0, rd.r - 1, w.st.ldxf};
  std::unique_ptr<DynamicWindow> fresh;
  DynamicWindowCache* keep = w.st.windows;
  DynamicWindow& win = keep != nullptr && keep->comm() == w.st.comm
                           ? keep->reserve(lay.bytes())
                           : *(fresh = std::make_unique<DynamicWindow>(w.st.comm, lay.bytes()));
  std::vector<int> ranks(static_cast<std::size_t>(w.nproc));
  std::iota(ranks.begin(), ranks.end(), 0);
  HostQueues host(w, rd, win, std::move(ranks), 0);
  host.start();
  host.own_work([] {});
  host.steal_work([] {});
  const auto t0 = Clock::now();
  win.finish();
  const long long mine[2] = {w.retries, static_cast<long long>(w.outbox.size())};
  long long all[2] = {0, 0};
  sum_at_round_end(w, mine, all);
  win.settle();
  w.stats.wait_seconds += seconds_since(t0);
  host.collect();
  return {all[0], all[1]};
}

}  // namespace x2f::dynamic_detail
