#include "progress/live_progress.hpp"

#include <algorithm>

#include "runtime/outcome.hpp"
#include "runtime/wait_check.hpp"

namespace x2f {

namespace {

// Looks at the clock about once a millisecond: after every evaluation once they take that
// long, after runs of up to kMaxStride cheap ones. The stride doubles at most from one look to
// the next, so that a run of cheap evaluations followed by dear ones hides little.
constexpr auto kRunTime = std::chrono::milliseconds(1);
constexpr int kMaxStride = 256;

}  // namespace

LiveProgress::LiveProgress(MPI_Comm comm, int rank, const RunOptions& options, int nstage, int ncol,
                           PriorCounts prior)
    : comm_(comm),
      rank_(rank),
      options_(options),
      nstage_(nstage),
      ncol_(ncol),
      prior_(prior),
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
  unreported_ = false;
  stride_ = 1;  // a stage's evaluations may cost anything
  since_check_ = 0;
  stage_start_ = Clock::now();
  last_check_ = stage_start_;
}

void LiveProgress::check(bool from_evaluation) {
  const Clock::time_point now = Clock::now();
  if (from_evaluation) adapt_stride(now - last_check_, since_check_);
  last_check_ = now;
  since_check_ = 0;
  if (req_ != MPI_REQUEST_NULL) {
    int done = 0;
    MPI_Test(&req_, &done, MPI_STATUS_IGNORE);
    if (done == 0) return;
    take_sum(now);
  }
  if (!all_finished_ && (finished_ || now - last_start_ >= interval_))
    start_sum(now, from_evaluation);
}

void LiveProgress::take_sum(Clock::time_point now) {
  all_finished_ = all_[5] == size_;
  if (!all_finished_ && now - last_report_ >= interval_) report(now);
}

JobCounts LiveProgress::finish_stage(long long left) {
  finished_ = true;
  left_ = left;
  while (!all_finished_) {
    if (req_ == MPI_REQUEST_NULL) start_sum(Clock::now(), false);
    checked_wait(req_);
    take_sum(Clock::now());
  }
  finished_ = false;
  all_finished_ = false;
  return {.left = all_[8], .total = all_[0], .prior_failed = all_[2]};
}

// From how long the latest `evaluations` took: shrunk at once to what fits the run time,
// grown by doubling.
void LiveProgress::adapt_stride(Clock::duration since, int evaluations) {
  if (evaluations <= 0) return;
  if (since * 2 < kRunTime) {
    stride_ = std::min(stride_ * 2, kMaxStride);
  } else if (since > kRunTime) {
    const auto fits = static_cast<long long>(evaluations * kRunTime / since);
    stride_ = static_cast<int>(std::clamp(fits, 1LL, static_cast<long long>(stride_)));
  }
}

void LiveProgress::start_sum(Clock::time_point now, bool busy) {
  last_start_ = now;
  mine_ = {ncol_ + prior_.done + prior_.failed,
           nvec_,
           prior_.failed,
           ok_,
           failed_,
           finished_ ? 1 : 0,
           busy ? 1 : 0,
           unreported_ ? 1 : 0,
           finished_ ? left_ : 0};
  MPI_Iallreduce(mine_.data(), all_.data(), static_cast<int>(mine_.size()), MPI_LONG_LONG, MPI_SUM,
                 comm_, &req_);
}

// After the first exception the callback is not called again in the run; the stage's end
// reports it on every process.
void LiveProgress::report(Clock::time_point now) {
  if (rank_ != options_.progress_rank || !error_.empty()) return;
  last_report_ = now;
  const long long total = all_[0];
  const long long done = total - all_[1] - all_[2] + all_[3];
  const long long failed = all_[2] + (final_ ? all_[4] : 0);
  try {
    options_.progress(Progress{.stage = stage_,
                               .nstage = nstage_,
                               .done = done,
                               .failed = failed,
                               .left = total - done - failed,
                               .total = total,
                               .in_flight = all_[7] > 0 ? -1 : all_[6],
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
