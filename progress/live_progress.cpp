#include "progress/live_progress.hpp"

#include <algorithm>

#include "runtime/outcome.hpp"

namespace x2f {

namespace {

// Looks at the clock about once a millisecond while evaluations are cheap, after every
// evaluation once they take more than ten.
constexpr auto kCheapChecks = std::chrono::milliseconds(1);
constexpr auto kDearChecks = std::chrono::milliseconds(10);
constexpr int kMaxStride = 64;

}  // namespace

LiveProgress::LiveProgress(MPI_Comm comm, int rank, const RunOptions& options, int nstage, int ncol)
    : comm_(comm),
      rank_(rank),
      options_(options),
      nstage_(nstage),
      ncol_(ncol),
      interval_(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(options.progress_interval))) {
  if (comm_ != MPI_COMM_NULL) MPI_Comm_size(comm_, &size_);
}

// Every stage ends with no sum in flight; only a run that unwinds from inside a stage leaves
// one, which goes with the communicator when the evaluator frees it.
LiveProgress::~LiveProgress() = default;

void LiveProgress::stage_start(int s, int nvec, bool final) {
  stage_ = s;
  nvec_ = nvec;
  final_ = final;
  ok_ = 0;
  failed_ = 0;
  stage_start_ = Clock::now();
}

void LiveProgress::check(bool from_evaluation) {
  since_check_ = 0;
  const Clock::time_point now = Clock::now();
  if (from_evaluation) adapt_stride(now);
  if (req_ != MPI_REQUEST_NULL) {
    int done = 0;
    MPI_Test(&req_, &done, MPI_STATUS_IGNORE);
    if (done == 0) return;
    take_sum(now);
  }
  if (!all_finished_ && (finished_ || now - last_start_ >= interval_)) start_sum(now);
}

void LiveProgress::take_sum(Clock::time_point now) {
  all_finished_ = all_[4] == size_;
  if (!all_finished_ && now - last_report_ >= interval_) report(now);
}

void LiveProgress::finish_stage() {
  if (comm_ == MPI_COMM_NULL) return;
  finished_ = true;
  while (!all_finished_) check(false);
  finished_ = false;
  all_finished_ = false;
}

void LiveProgress::adapt_stride(Clock::time_point now) {
  const Clock::duration since = now - last_check_;
  last_check_ = now;
  if (since < kCheapChecks) {
    stride_ = std::min(stride_ * 2, kMaxStride);
  } else if (since > kDearChecks) {
    stride_ = std::max(stride_ / 2, 1);
  }
}

void LiveProgress::start_sum(Clock::time_point now) {
  last_start_ = now;
  mine_ = {ncol_, nvec_, ok_, failed_, finished_ ? 1 : 0};
  MPI_Iallreduce(mine_.data(), all_.data(), 5, MPI_LONG_LONG, MPI_SUM, comm_, &req_);
}

// After the first exception the callback is not called again in the run; the stage's end
// reports it on every process.
void LiveProgress::report(Clock::time_point now) {
  if (rank_ != options_.progress_rank || !error_.empty()) return;
  last_report_ = now;
  const long long total = all_[0];
  const long long done = total - all_[1] + all_[2];
  const long long failed = final_ ? all_[3] : 0;
  try {
    options_.progress(Progress{.stage = stage_,
                               .nstage = nstage_,
                               .done = done,
                               .failed = failed,
                               .left = total - done - failed,
                               .total = total,
                               .seconds = std::chrono::duration<double>(now - stage_start_).count(),
                               .elapsed = elapsed(),
                               .rank = rank_,
                               .stage_end = false});
  } catch (...) {
    error_ = current_exception_message();
    if (error_.empty()) error_ = "unknown exception";
  }
}

double LiveProgress::elapsed() const {
  return std::chrono::duration<double>(Clock::now() - run_start_).count();
}

}  // namespace x2f
