#include "evaluator/exchange.hpp"

#include <algorithm>

#include "evaluator/statistics.hpp"
#include "runtime/mpi_layer.hpp"
#include "runtime/view.hpp"

namespace x2f {

namespace {

constexpr int kVectorTag = 200;
constexpr int kResultTag = 300;

// fcn on one column, its result stored back over the column.
void evaluate_column(const ExchangeStage& st, double* column) {
  st.fcn(&st.ldxf, &st.nx, column, st.fbuf, &st.iflag, st.eval_mode, st.eval_param);
  std::copy_n(st.fbuf, st.ldxf, column);
}

void evaluate_own_share(const ExchangeStage& st, Mat<double> xf, const ExchangeTables& t) {
  const int q = st.myrank + 1;
  Vec<const int> xf_first(t.xf_first.data());
  Vec<const int> nsend_to(t.nsend_to.data());
  CpuTimer cpu;
  cpu.start();
  for (int j = xf_first(q); j <= xf_first(q) + nsend_to(q) - 1; ++j) evaluate_column(st, xf.col(j));
  Vec<double>(st.stats)(3) = cpu.stop();
}

void send_blocks(const ExchangeStage& st, Mat<double> xf, ExchangeTables& t) {
  const int q = st.myrank + 1;
  Vec<const int> xf_first(t.xf_first.data());
  Vec<const int> nsend_to(t.nsend_to.data());
  Vec<MPI_Request> req_back(t.req_back.data());
  int ierr = 0;
  for (int p = 1; p <= st.nproc; ++p) {
    if (xf_first(p) == 0 || p == q) continue;
    const int count = nsend_to(p) * st.ldxf;
    double* block = xf.col(xf_first(p));
    mpi_isend(block, count, MPI_DOUBLE, p - 1, kVectorTag + 1 + st.myrank, st.icomm, req_back(p),
              ierr);
    mpi_request_free(req_back(p), ierr);
    mpi_irecv(block, count, MPI_DOUBLE, p - 1, kResultTag + p, st.icomm, req_back(p), ierr);
  }
}

void serve_others(const ExchangeStage& st, ExchangeTables& t, ExchangeState& ex) {
  Vec<double> stats(st.stats);
  Vec<const int> rbuf_first(t.rbuf_first.data());
  Vec<const int> nrecv_from(t.nrecv_from.data());
  Vec<MPI_Request> req_res(t.req_res.data());
  Mat<double> rbuf(ex.rbuf.data(), st.ldxf);
  int ierr = 0;
  PhaseTimer serving;
  serving.start();
  for (int n = 1; n <= ex.nposted; ++n) {
    int p = 0;
    CpuTimer waiting;
    waiting.start();
    mpi_waitany(st.nproc, t.req_in.data(), p, ierr);
    stats(9) += waiting.stop();
    for (int col = rbuf_first(p); col <= rbuf_first(p) + nrecv_from(p) - 1; ++col) {
      evaluate_column(st, rbuf.col(col));
    }
    mpi_isend(rbuf.col(rbuf_first(p)), nrecv_from(p) * st.ldxf, MPI_DOUBLE, p - 1,
              kResultTag + 1 + st.myrank, st.icomm, req_res(p), ierr);
  }
  serving.stop();
  stats(2) = serving.cpu();
  stats(22) = serving.wall();
}

void collect_own_results(const ExchangeStage& st, ExchangeTables& t, const ExchangeState& ex) {
  int ierr = 0;
  CpuTimer cpu;
  cpu.start();
  for (int n = 1; n <= ex.nsends; ++n) {
    int unused = 0;
    mpi_waitany(st.nproc, t.req_back.data(), unused, ierr);
  }
  Vec<double>(st.stats)(10) = cpu.stop();
}

}  // namespace

void ExchangeTables::recreate(int nproc) {
  const auto n = static_cast<std::size_t>(nproc);
  nrecv_from.assign(n, 0);
  nsend_to.assign(n, 0);
  rbuf_first.assign(n, 0);
  xf_first.assign(n, 0);
  req_in.assign(n, MPI_REQUEST_NULL);
  req_back.assign(n, MPI_REQUEST_NULL);
  req_res.assign(n, MPI_REQUEST_NULL);
}

void exchange_post(const ExchangeStage& st, int nvec, ExchangeTables& t, ExchangeState& ex) {
  const int q = st.myrank + 1;
  Vec<const int> nrecv_from(t.nrecv_from.data());
  Vec<const int> nsend_to(t.nsend_to.data());
  Vec<int> rbuf_first(t.rbuf_first.data());
  Vec<int> xf_first(t.xf_first.data());
  Vec<MPI_Request> req_in(t.req_in.data());
  ex = ExchangeState{};
  for (int p = 1; p <= st.nproc; ++p) {
    if (p == q) continue;
    ex.nrecv += nrecv_from(p);
    ex.nsent += nsend_to(p);
  }
  stats_stage_counts(st.stats, st.stage, nvec - ex.nsent, ex.nrecv);
  ex.rbuf.resize(static_cast<std::size_t>(ex.nrecv) * static_cast<std::size_t>(st.ldxf));
  std::fill(t.rbuf_first.begin(), t.rbuf_first.end(), 0);
  std::fill(t.xf_first.begin(), t.xf_first.end(), 0);
  std::fill(t.req_in.begin(), t.req_in.end(), MPI_REQUEST_NULL);
  std::fill(t.req_back.begin(), t.req_back.end(), MPI_REQUEST_NULL);
  std::fill(t.req_res.begin(), t.req_res.end(), MPI_REQUEST_NULL);
  Mat<double> rbuf(ex.rbuf.data(), st.ldxf);
  int ierr = 0;
  int col = 1;
  for (int p = 1; p <= st.nproc; ++p) {
    if (p == q || nrecv_from(p) == 0) continue;
    mpi_irecv(rbuf.col(col), nrecv_from(p) * st.ldxf, MPI_DOUBLE, p - 1, kVectorTag + p, st.icomm,
              req_in(p), ierr);
    rbuf_first(p) = col;
    col += nrecv_from(p);
    ex.nposted += 1;
  }
  int start = 1;
  for (int p = 1; p <= st.nproc; ++p) {
    if (nsend_to(p) == 0) continue;
    xf_first(p) = start;
    start += nsend_to(p);
    if (p != q) ex.nsends += 1;
  }
}

void exchange_run(const ExchangeStage& st, double* xf, ExchangeTables& t, ExchangeState& ex) {
  Mat<double> x(xf, st.ldxf);
  send_blocks(st, x, t);
  evaluate_own_share(st, x, t);
  serve_others(st, t, ex);
  collect_own_results(st, t, ex);
}

void exchange_complete(const ExchangeStage& st, ExchangeTables& t, ExchangeState& ex) {
  int ierr = 0;
  CpuTimer cpu;
  cpu.start();
  for (int n = 1; n <= ex.nposted; ++n) {
    int unused = 0;
    mpi_waitany(st.nproc, t.req_res.data(), unused, ierr);
  }
  Vec<double>(st.stats)(11) = cpu.stop();
  ex.rbuf = std::vector<double>();
}

}  // namespace x2f
