/*
 * Records time stamps around the MPI calls of one recorded call and turns them into phase lengths.
 * The MPI functions defined at the end shadow the library's, stamp entry and return, and forward
 * to the PMPI versions; the traced callback adds stamps for the first and last evaluation. All of
 * them append to one process-wide log, which is filled only between probe_start and probe_stop.
 * cut_phases then reads that log by position, so it relies on the stamps being in time order.
 */
#include "bench/phase_probe.hpp"

#include <mpi.h>

#include <algorithm>

#include "bench/bench_work.hpp"

namespace x2f_bench {

namespace {

struct Probe {
  bool on = false;
  long long evaluations = 0;
  long long seen = 0;
  std::vector<Stamp> log;
};

Probe& probe() {
  static Probe p;
  return p;
}

// While recording is off this neither reads the clock nor grows the log, so unrecorded calls pay
// only for a test.
void stamp(Mark mark, bool out) {
  Probe& p = probe();
  if (p.on) p.log.push_back({mark, out, PMPI_Wtime()});
}

// Position of the first stamp at or after `from` that satisfies `pred`, or log.size().
template <class Pred>
std::size_t find_from(const std::vector<Stamp>& log, std::size_t from, Pred pred) {
  for (std::size_t i = from; i < log.size(); ++i) {
    if (pred(log[i])) return i;
  }
  return log.size();
}

bool is(const Stamp& s, Mark m, bool out) {
  return s.mark == m && s.out == out;
}

}  // namespace

void probe_start(long long evaluations) {
  Probe& p = probe();
  p.log.clear();
  // Room is taken before recording starts, so the log does not reallocate inside a timed phase
  // until it passes 4096 stamps.
  p.log.reserve(4096);
  p.evaluations = evaluations;
  p.seen = 0;
  p.on = true;
}

// The reference is to the shared log, which the next probe_start clears; use or copy the stamps
// before then.
const std::vector<Stamp>& probe_stop() {
  probe().on = false;
  return probe().log;
}

void traced_fcn(const int* nout, const int* nin, const double* x, double* f, const int* iflag,
                const int* eval_mode, const double* eval_param) {
  Probe& p = probe();
  // Counts even while recording is off; probe_start sets it back to zero. With one evaluation, the
  // same call gives both stamps.
  p.seen += 1;
  if (p.seen == 1) stamp(Mark::eval, false);
  bench_fcn(nout, nin, x, f, iflag, eval_mode, eval_param);
  if (p.seen == p.evaluations) stamp(Mark::eval, true);
}

bool cut_phases(const std::vector<Stamp>& log, double t0, double t1, int nposted, int nsends,
                PhaseCut& out) {
  const std::size_t n = log.size();
  const std::size_t b1 =
      find_from(log, 0, [](const Stamp& s) { return is(s, Mark::barrier, false); });
  std::size_t b2 = n;
  for (std::size_t i = n; i-- > 0;) {
    if (is(log[i], Mark::barrier, false)) {
      b2 = i;
      break;
    }
  }
  // Each barrier leaves an entry and a return stamp side by side, so b1 + 1 and b2 + 1 are the
  // returns. A lone barrier gives b1 == b2 and is refused here.
  if (b1 + 1 >= n || b2 <= b1 + 1 || b2 + 1 >= n) return false;
  const auto point_to_point = [](const Stamp& s) {
    return s.mark != Mark::barrier && s.mark != Mark::collective;
  };
  // The strategy's collectives come before any point-to-point call or evaluation.
  const std::size_t first_p2p = std::min(find_from(log, b1 + 2, point_to_point), b2);
  double dist_end = log[b1 + 1].t;
  for (std::size_t i = b1 + 2; i < first_p2p; ++i) {
    if (is(log[i], Mark::collective, true)) dist_end = log[i].t;
  }
  // Receives posted before the first send or evaluation.
  const std::size_t x0 = std::min(
      find_from(log, first_p2p,
                [](const Stamp& s) { return s.mark == Mark::isend || s.mark == Mark::eval; }),
      b2);
  double posted_end = dist_end;
  for (std::size_t i = first_p2p; i < x0; ++i) {
    if (is(log[i], Mark::irecv, true)) posted_end = log[i].t;
  }
  // Without a send or evaluation x0 equals b2, and both the first sort and the exchange get zero
  // length.
  const double exchange_start = x0 < b2 ? log[x0].t : posted_end;
  // Waits 1..nposted serve blocks, the next nsends collect own results, the rest complete the
  // result sends.
  double exchange_end = exchange_start;
  double completion_start = log[b2].t;
  int waits = 0;
  for (std::size_t i = x0; i < b2; ++i) {
    // Only entries advance the count. With nposted 2 and nsends 1, the first three waits belong to
    // the exchange and the fourth entry starts the completion. If no such wait comes,
    // completion_start stays at the closing barrier and that phase is zero.
    if (is(log[i], Mark::waitany, false) && waits++ == nposted + nsends) {
      completion_start = log[i].t;
      break;
    }
    exchange_end = log[i].t;
  }
  // Eleven bounds give ten differences, which add up to t1 - t0; a new phase needs a bound here
  // and a name in kCutNames.
  const double cuts[] = {
      t0,           log[b1].t,        log[b1 + 1].t, dist_end,      posted_end, exchange_start,
      exchange_end, completion_start, log[b2].t,     log[b2 + 1].t, t1};
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = cuts[k + 1] - cuts[k];
  return true;
}

}  // namespace x2f_bench

using x2f_bench::Mark;
using x2f_bench::stamp;

extern "C" {

int MPI_Barrier(MPI_Comm comm) {
  stamp(Mark::barrier, false);
  const int rc = PMPI_Barrier(comm);
  stamp(Mark::barrier, true);
  return rc;
}

int MPI_Allgather(const void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
                  int recvcount, MPI_Datatype recvtype, MPI_Comm comm) {
  stamp(Mark::collective, false);
  const int rc = PMPI_Allgather(sendbuf, sendcount, sendtype, recvbuf, recvcount, recvtype, comm);
  stamp(Mark::collective, true);
  return rc;
}

int MPI_Alltoall(const void* sendbuf, int sendcount, MPI_Datatype sendtype, void* recvbuf,
                 int recvcount, MPI_Datatype recvtype, MPI_Comm comm) {
  stamp(Mark::collective, false);
  const int rc = PMPI_Alltoall(sendbuf, sendcount, sendtype, recvbuf, recvcount, recvtype, comm);
  stamp(Mark::collective, true);
  return rc;
}

int MPI_Irecv(void* buf, int count, MPI_Datatype type, int source, int tag, MPI_Comm comm,
              MPI_Request* request) {
  stamp(Mark::irecv, false);
  const int rc = PMPI_Irecv(buf, count, type, source, tag, comm, request);
  stamp(Mark::irecv, true);
  return rc;
}

int MPI_Isend(const void* buf, int count, MPI_Datatype type, int dest, int tag, MPI_Comm comm,
              MPI_Request* request) {
  stamp(Mark::isend, false);
  const int rc = PMPI_Isend(buf, count, type, dest, tag, comm, request);
  stamp(Mark::isend, true);
  return rc;
}

// cut_phases tells result sends from earlier waits by counting these entries, so each call must
// leave exactly one entry stamp.
int MPI_Waitany(int count, MPI_Request requests[], int* index, MPI_Status* status) {
  stamp(Mark::waitany, false);
  const int rc = PMPI_Waitany(count, requests, index, status);
  stamp(Mark::waitany, true);
  return rc;
}

}  // extern "C"
