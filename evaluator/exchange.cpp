#include "evaluator/exchange.hpp"

#include <algorithm>
#include <exception>

#include "evaluator/callbacks.hpp"
#include "evaluator/contract.hpp"
#include "evaluator/statistics.hpp"
#include "runtime/mpi_layer.hpp"

namespace x2f {

void ExchangeTables::recreate(int nproc) {
  const std::size_t n = extent(nproc);
  nrecv_from.assign(n, 0);
  nsend_to.assign(n, 0);
  rbuf_first.assign(n, 0);
  xf_first.assign(n, 0);
  req_in.assign(n, MPI_REQUEST_NULL);
  req_back.assign(n, MPI_REQUEST_NULL);
  req_res.assign(n, MPI_REQUEST_NULL);
}

Exchange::~Exchange() {
  // A stage that unwinds may leave its exchange unfinished; any other must have completed it.
  X2F_ASSERT(step_ == Step::completed || std::uncaught_exceptions() > 0);
}

// fcn on one column, its result stored back over the column; the column is the position-th of
// the block from process `owner`. An exception is a failure of that vector only.
void Exchange::evaluate_column(double* column, int owner, int position) const {
  try {
    st_.fcn(&st_.ldxf, &st_.nx, column, st_.fbuf, &st_.iflag, st_.eval_mode, st_.eval_param);
  } catch (...) {
    mark_failed(st_.nx, st_.iflag, column);
    st_.errors->push_back({st_.stage, owner, position, current_exception_message()});
    return;
  }
  std::copy_n(st_.fbuf, st_.ldxf, column);
}

void Exchange::post(int nvec) {
  X2F_ASSERT(step_ == Step::created);
  nvec_ = nvec;
  count_and_post(nvec);
  const int q = st_.myrank + 1;
  const Vec<const int> nsend_to = view(t_.nsend_to);
  const Vec<int> xf_first = view(t_.xf_first);
  int start = 1;
  for (int p = 1; p <= st_.nproc; ++p) {
    if (nsend_to(p) == 0) continue;
    xf_first(p) = start;
    start += nsend_to(p);
    if (p != q) nsends_ += 1;
  }
  step_ = Step::posted;
}

void Exchange::count_and_post(int nvec) {
  const int q = st_.myrank + 1;
  const Vec<const int> nrecv_from = view(t_.nrecv_from);
  const Vec<const int> nsend_to = view(t_.nsend_to);
  for (int p = 1; p <= st_.nproc; ++p) {
    if (p == q) continue;
    nrecv_ += nrecv_from(p);
    nsent_ += nsend_to(p);
  }
  stats_stage_counts(st_.stats, st_.stage, nvec - nsent_, nrecv_);
  rbuf_.resize(extent(nrecv_) * extent(st_.ldxf));
  std::fill(t_.rbuf_first.begin(), t_.rbuf_first.end(), 0);
  std::fill(t_.xf_first.begin(), t_.xf_first.end(), 0);
  std::fill(t_.req_in.begin(), t_.req_in.end(), MPI_REQUEST_NULL);
  std::fill(t_.req_back.begin(), t_.req_back.end(), MPI_REQUEST_NULL);
  std::fill(t_.req_res.begin(), t_.req_res.end(), MPI_REQUEST_NULL);
  const Mat<double> rbuf(rbuf_.data(), st_.ldxf, nrecv_);
  const Vec<int> rbuf_first = view(t_.rbuf_first);
  const Vec<MPI_Request> req_in = view(t_.req_in);
  int ierr = 0;
  int col = 1;
  for (int p = 1; p <= st_.nproc; ++p) {
    if (p == q || nrecv_from(p) == 0) continue;
    mpi_irecv(rbuf.col(col, nrecv_from(p)), nrecv_from(p) * st_.ldxf, MPI_DOUBLE, p - 1,
              tag::vector_block(p - 1), st_.icomm, req_in(p), ierr);
    rbuf_first(p) = col;
    col += nrecv_from(p);
    nposted_ += 1;
  }
}

void Exchange::run(double* xf) {
  X2F_ASSERT(step_ == Step::posted);
  const Mat<double> x(xf, st_.ldxf, nvec_);
  send_blocks(x);
  evaluate_own_share(x);
  serve_others();
  collect_own_results();
  step_ = Step::ran;
}

// A block's send is released at once and its request entry taken over by the receive of its
// results, into the very columns the block left: the results can only come back once the peer
// has received the whole block, so the send is over before they land, and no copy of the block
// nor a wait for its send is needed.
void Exchange::send_blocks(Mat<double> xf) {
  const int q = st_.myrank + 1;
  const Vec<const int> xf_first = view(t_.xf_first);
  const Vec<const int> nsend_to = view(t_.nsend_to);
  const Vec<MPI_Request> req_back = view(t_.req_back);
  int ierr = 0;
  for (int p = 1; p <= st_.nproc; ++p) {
    if (xf_first(p) == 0 || p == q) continue;
    const int count = nsend_to(p) * st_.ldxf;
    double* block = xf.col(xf_first(p), nsend_to(p));
    mpi_isend(block, count, MPI_DOUBLE, p - 1, tag::vector_block(st_.myrank), st_.icomm,
              req_back(p), ierr);
    mpi_request_free(req_back(p), ierr);
    mpi_irecv(block, count, MPI_DOUBLE, p - 1, tag::result_block(p - 1), st_.icomm, req_back(p),
              ierr);
  }
}

void Exchange::evaluate_own_share(Mat<double> xf) {
  const int q = st_.myrank + 1;
  const Vec<const int> xf_first = view(t_.xf_first);
  const Vec<const int> nsend_to = view(t_.nsend_to);
  time_cpu(st_.stats, slot::kCpuOwnShare, [&] {
    for (int j = xf_first(q); j <= xf_first(q) + nsend_to(q) - 1; ++j) {
      evaluate_column(xf.col(j), q, j - xf_first(q) + 1);
    }
  });
}

void Exchange::serve_others() {
  const Vec<const int> rbuf_first = view(t_.rbuf_first);
  const Vec<const int> nrecv_from = view(t_.nrecv_from);
  const Vec<MPI_Request> req_res = view(t_.req_res);
  const Mat<double> rbuf(rbuf_.data(), st_.ldxf, nrecv_);
  int ierr = 0;
  time_phase(st_.stats, slot::kCpuServe, slot::kWallServe, [&] {
    for (int n = 1; n <= nposted_; ++n) {
      int p = 0;
      CpuTimer waiting;
      waiting.start();
      mpi_waitany(st_.nproc, t_.req_in.data(), p, ierr);
      st_.stats(slot::kCpuWaitVectors) += waiting.stop();
      for (int col = rbuf_first(p); col <= rbuf_first(p) + nrecv_from(p) - 1; ++col) {
        evaluate_column(rbuf.col(col), p, col - rbuf_first(p) + 1);
      }
      mpi_isend(rbuf.col(rbuf_first(p), nrecv_from(p)), nrecv_from(p) * st_.ldxf, MPI_DOUBLE, p - 1,
                tag::result_block(st_.myrank), st_.icomm, req_res(p), ierr);
    }
  });
}

void Exchange::collect_own_results() {
  int ierr = 0;
  time_cpu(st_.stats, slot::kCpuCollect, [&] {
    for (int n = 1; n <= nsends_; ++n) {
      int unused = 0;
      mpi_waitany(st_.nproc, t_.req_back.data(), unused, ierr);
    }
  });
}

void Exchange::complete() {
  X2F_ASSERT(step_ == Step::ran);
  int ierr = 0;
  time_cpu(st_.stats, slot::kCpuCompleteSends, [&] {
    for (int n = 1; n <= nposted_; ++n) {
      int unused = 0;
      mpi_waitany(st_.nproc, t_.req_res.data(), unused, ierr);
    }
  });
  rbuf_ = std::vector<double>();
  step_ = Step::completed;
}

}  // namespace x2f
