#include "evaluator/exchange.hpp"

#include <algorithm>
#include <exception>

#include "evaluator/contract.hpp"
#include "evaluator/stage_loop.hpp"
#include "evaluator/statistics.hpp"
#include "runtime/clocks.hpp"
#include "runtime/mpi_layer.hpp"
#include "runtime/wait_check.hpp"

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

// n columns of one owner from `first`, evaluated as one block; their statuses are left in
// `status`, in the block's order, and the messages of those that threw in messages_.
void Exchange::evaluate_block(double* first, int n, int owner, const int* columns,
                              EvalStatus* status) {
  std::fill_n(status, n, EvalStatus::done);
  messages_.clear();
  st_.eval.block({.first = first,
                  .ldxf = st_.ldxf,
                  .ncol = n,
                  .owner = owner,
                  .columns = columns,
                  .round = 1,
                  .status = status,
                  .messages = &messages_});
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
  rbuf_ = first_of(rbuf_store_, extent(nrecv_) * extent(st_.ldxf));
  reset_beside(nvec);
  std::fill(t_.rbuf_first.begin(), t_.rbuf_first.end(), 0);
  std::fill(t_.xf_first.begin(), t_.xf_first.end(), 0);
  std::fill(t_.req_in.begin(), t_.req_in.end(), MPI_REQUEST_NULL);
  std::fill(t_.req_back.begin(), t_.req_back.end(), MPI_REQUEST_NULL);
  std::fill(t_.req_res.begin(), t_.req_res.end(), MPI_REQUEST_NULL);
  const Mat<double> rbuf(rbuf_, st_.ldxf, nrecv_);
  const Vec<int> rbuf_first = view(t_.rbuf_first);
  const Vec<MPI_Request> req_in = view(t_.req_in);
  int ierr = 0;
  int col = 1;
  for (int p = 1; p <= st_.nproc; ++p) {
    if (p == q || nrecv_from(p) == 0) continue;
    mpi_irecv(rbuf.col(col, nrecv_from(p)), nrecv_from(p) * st_.ldxf, MPI_DOUBLE, p - 1,
              tag::vector_block(p - 1), st_.icomm, req_in(p), ierr);
    post_columns(p, col);
    rbuf_first(p) = col;
    col += nrecv_from(p);
    nposted_ += 1;
  }
}

float Exchange::run(double* xf, float t_sorted) {
  X2F_ASSERT(step_ == Step::posted);
  const Mat<double> x(xf, st_.ldxf, nvec_);
  send_blocks(x);
  // With no block sent, the own share starts where the sort ended.
  const float t_own_done = evaluate_own_share(x, nsends_ > 0 ? st_.clock.reading() : t_sorted);
  const float t_served = serve_others(t_own_done);
  const float t_collected = collect_own_results(t_served);
  step_ = Step::ran;
  return t_collected;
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
    send_columns(p);
    mpi_isend(block, count, MPI_DOUBLE, p - 1, tag::vector_block(st_.myrank), st_.icomm,
              req_back(p), ierr);
    mpi_request_free(req_back(p), ierr);
    // A per-column result block comes under one of two tags; no other message from p can meet
    // this receive, as p's vector block and columns have receives posted before it.
    const int result_tag = st_.per_column ? MPI_ANY_TAG : tag::result_block(p - 1);
    mpi_irecv(block, count, MPI_DOUBLE, p - 1, result_tag, st_.icomm, req_back(p), ierr);
  }
}

float Exchange::evaluate_own_share(Mat<double> xf, float t_start) {
  const int q = st_.myrank + 1;
  const int first = view(t_.xf_first)(q);
  const int n = view(t_.nsend_to)(q);
  if (n > 0) {
    const int* columns = st_.columns ? st_.iorig + (first - 1) : nullptr;
    evaluate_block(xf.col(first, n), n, q, columns, own_statuses(first, n));
    keep_own_messages(first);
  }
  const float t1 = st_.clock.reading();
  st_.stats(slot::kCpuOwnShare) = cpu_between(t_start, t1);
  return t1;
}

// The reading after each block's result send is the start of the wait for the next block, or
// the end of serving after the last one.
float Exchange::serve_others(float t_start) {
  const Vec<const int> rbuf_first = view(t_.rbuf_first);
  const Vec<const int> nrecv_from = view(t_.nrecv_from);
  const Vec<MPI_Request> req_res = view(t_.req_res);
  const Mat<double> rbuf(rbuf_, st_.ldxf, nrecv_);
  int ierr = 0;
  const int c0 = st_.clock.count();
  float t_wait = t_start;
  for (int n = 1; n <= nposted_; ++n) {
    int unused_tag = 0;
    const int p = wait_any(t_.req_in, unused_tag);
    wait_columns(p);
    st_.stats(slot::kCpuWaitVectors) += cpu_between(t_wait, st_.clock.reading());
    serve_block(p, rbuf);
    const bool failures = block_failed(p);
    const int result_tag =
        failures ? tag::failed_result_block(st_.myrank) : tag::result_block(st_.myrank);
    mpi_isend(rbuf.col(rbuf_first(p), nrecv_from(p)), nrecv_from(p) * st_.ldxf, MPI_DOUBLE, p - 1,
              result_tag, st_.icomm, req_res(p), ierr);
    // After the results, which the owner receives under either tag.
    if (failures) return_statuses(p);
    t_wait = st_.clock.reading();
  }
  st_.stats(slot::kCpuServe) = cpu_between(t_start, t_wait);
  st_.stats(slot::kWallServe) = wall_seconds(c0, st_.clock.count());
  return t_wait;
}

void Exchange::serve_block(int p, Mat<double> rbuf) {
  const int first = view(t_.rbuf_first)(p);
  const int n = view(t_.nrecv_from)(p);
  const int* columns = st_.columns ? &t_.beside.rcolumn[extent(first - 1)] : nullptr;
  evaluate_block(rbuf.col(first, n), n, p, columns, served_statuses(first, n));
  keep_served_messages(p);
}

float Exchange::collect_own_results(float t_start) {
  for (int n = 1; n <= nsends_; ++n) {
    int result_tag = 0;
    const int p = wait_any(t_.req_back, result_tag);
    // Only a per-column stage's receive takes the failed tag.
    if (result_tag == tag::failed_result_block(p - 1)) take_statuses(p);
  }
  const float t1 = nsends_ > 0 ? st_.clock.reading() : t_start;
  st_.stats(slot::kCpuCollect) = cpu_between(t_start, t1);
  return t1;
}

float Exchange::complete(float t_start) {
  X2F_ASSERT(step_ == Step::ran);
  int ierr = 0;
  for (int n = 1; n <= nposted_; ++n) {
    int unused = 0;
    mpi_waitany(st_.nproc, t_.req_res.data(), unused, ierr);
  }
  complete_beside();
  // Only a served block leaves sends to complete, its statuses' among them.
  const float t1 = nposted_ > 0 ? st_.clock.reading() : t_start;
  st_.stats(slot::kCpuCompleteSends) = cpu_between(t_start, t1);
  step_ = Step::completed;
  return t1;
}

int Exchange::wait_any(std::vector<MPI_Request>& req, int& tag) {
  int p = 0;
  int ierr = 0;
  if (st_.waiting == nullptr) {
    mpi_waitany_tag(st_.nproc, req.data(), p, tag, ierr);
    return p;
  }
  bool done = false;
  for (;;) {
    mpi_testany_tag(st_.nproc, req.data(), p, tag, done, ierr);
    if (done) return p;
    st_.waiting->between_evaluations();
    wait_turn();
  }
}

// Every entry is received or evaluated before it is read; the own statuses start as done, as
// a column evaluated elsewhere stays when its block comes back under the plain tag.
void Exchange::reset_beside(int nvec) {
  if (!st_.per_column) return;
  BesideBlocks& b = t_.beside;
  b.rcolumn.resize(extent(nrecv_));
  b.rstatus.resize(extent(nrecv_));
  b.rmessages.resize(extent(st_.nproc));
  for (std::vector<char>& text : b.rmessages) text.clear();
  for (auto* req : {&b.req_columns, &b.req_status_out, &b.req_text_out}) {
    req->assign(extent(st_.nproc), MPI_REQUEST_NULL);
  }
  b.status.assign(extent(nvec), EvalStatus::done);
  b.messages.clear();
}

// The owner's columns of the vectors of p's block travel ahead of it, into the block's place,
// so that they are there when the block is.
void Exchange::post_columns(int p, int col) {
  if (!st_.columns) return;
  int ierr = 0;
  mpi_irecv(&t_.beside.rcolumn[extent(col - 1)], view(t_.nrecv_from)(p), MPI_INT, p - 1,
            tag::vector_columns(p - 1), st_.icomm, t_.beside.req_columns[extent(p - 1)], ierr);
}

// The send of the columns is released at once for the same reason as the block's.
void Exchange::send_columns(int p) {
  if (!st_.columns) return;
  const int first = view(t_.xf_first)(p);
  MPI_Request sent = MPI_REQUEST_NULL;
  int ierr = 0;
  mpi_isend(st_.iorig + (first - 1), view(t_.nsend_to)(p), MPI_INT, p - 1,
            tag::vector_columns(st_.myrank), st_.icomm, sent, ierr);
  mpi_request_free(sent, ierr);
}

void Exchange::wait_columns(int p) {
  if (!st_.columns) return;
  int ierr = 0;
  mpi_wait(t_.beside.req_columns[extent(p - 1)], ierr);
}

EvalStatus* Exchange::scratch_statuses(int n) {
  status_.resize(extent(n));
  return status_.data();
}

// Where the statuses of the own share from column `first` go: straight into the stage's, or
// into scratch when they are not kept.
EvalStatus* Exchange::own_statuses(int first, int n) {
  if (!st_.per_column) return scratch_statuses(n);
  return &t_.beside.status[extent(first - 1)];
}

void Exchange::keep_own_messages(int first) {
  if (!st_.per_column) return;
  for (auto& [k, message] : messages_)
    t_.beside.messages.emplace_back(first + k, std::move(message));
}

// Where the statuses of a served block from received column `first` go: beside the block, to
// return with its results, or into scratch when they are not kept.
EvalStatus* Exchange::served_statuses(int first, int n) {
  if (!st_.per_column) return scratch_statuses(n);
  return &t_.beside.rstatus[extent(first - 1)];
}

void Exchange::keep_served_messages(int p) {
  if (!st_.per_column) return;
  for (const auto& [k, message] : messages_)
    pack_message(t_.beside.rmessages[extent(p - 1)], k + 1, message);
}

bool Exchange::block_failed(int p) const {
  if (!st_.per_column) return false;
  const int first = view(t_.rbuf_first)(p);
  const auto status = t_.beside.rstatus.begin() + first - 1;
  return !std::all_of(status, status + view(t_.nrecv_from)(p),
                      [](EvalStatus v) { return v == EvalStatus::done; });
}

// The statuses of p's block, some of which failed, and the messages of those that threw.
void Exchange::return_statuses(int p) {
  BesideBlocks& b = t_.beside;
  const int first = view(t_.rbuf_first)(p);
  int ierr = 0;
  mpi_isend(&b.rstatus[extent(first - 1)], view(t_.nrecv_from)(p), MPI_UINT8_T, p - 1,
            tag::result_status(st_.myrank), st_.icomm, b.req_status_out[extent(p - 1)], ierr);
  const std::vector<char>& text = b.rmessages[extent(p - 1)];
  if (text.empty()) return;
  mpi_isend(text.data(), as_count(text.size()), MPI_CHAR, p - 1, tag::error_text(st_.myrank),
            st_.icomm, b.req_text_out[extent(p - 1)], ierr);
}

// The statuses of p's results, which came under the failed tag, and the messages of those
// that threw.
void Exchange::take_statuses(int p) {
  BesideBlocks& b = t_.beside;
  const int first = view(t_.xf_first)(p);
  const int n = view(t_.nsend_to)(p);
  int ierr = 0;
  mpi_recv(&b.status[extent(first - 1)], n, MPI_UINT8_T, p - 1, tag::result_status(p - 1),
           st_.icomm, ierr);
  const auto status = b.status.begin() + first - 1;
  if (std::find(status, status + n, EvalStatus::threw) == status + n) return;
  int count = 0;
  mpi_probe_count(p - 1, tag::error_text(p - 1), st_.icomm, MPI_CHAR, count, ierr);
  std::vector<char> text(extent(count));
  mpi_recv(text.data(), count, MPI_CHAR, p - 1, tag::error_text(p - 1), st_.icomm, ierr);
  Messages got;
  unpack_messages(text.data(), text.size(), got);
  for (auto& [position, message] : got)
    b.messages.emplace_back(first + position - 1, std::move(message));
}

void Exchange::complete_beside() {
  if (!st_.per_column) return;
  int ierr = 0;
  mpi_waitall(st_.nproc, t_.beside.req_status_out.data(), ierr);
  mpi_waitall(st_.nproc, t_.beside.req_text_out.data(), ierr);
}

}  // namespace x2f
