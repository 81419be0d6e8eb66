// The job-wide counts while a stage runs: every process adds up what it evaluated, and at an
// interval all of them start a non-blocking sum on a communicator of its own, which they only
// test between evaluations and while they wait, so that the stage never waits for it; the
// chosen process hands each sum to the progress callback. A process that has finished the
// stage says so in the sums and starts the next one at once, so that the others' counts go on
// while it waits for them; the first sum that all processes made finished is the stage's last
// on every one of them, and holds the job's counts for the call after the stage.
#pragma once

#include <mpi.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>

#include "runtime/outcome.hpp"
#include "x2f/evaluator.hpp"

namespace x2f {

// What a run found done before its stages (filled from a journal), on this process.
struct PriorCounts {
  long long done = 0;
  long long failed = 0;  // failed for good: they are not evaluated again
};

// The job's counts at a stage's end.
struct JobCounts {
  long long left = 0;          // vectors still to do
  long long total = 0;         // all vectors, those filled before the stages included
  long long prior_failed = 0;  // failed for good before the stages
};

class LiveProgress {
 public:
  // comm: a communicator that nothing else uses (null when there are no calls during stages);
  // ncol: this process's vectors that the stages work on, beside the prior ones.
  LiveProgress(MPI_Comm comm, int rank, const RunOptions& options, int nstage, int ncol,
               PriorCounts prior = {});
  LiveProgress(const LiveProgress&) = delete;
  LiveProgress& operator=(const LiveProgress&) = delete;
  ~LiveProgress();

  // Stage s starts with nvec of this process's vectors to do; final: a failure in it is
  // final (the plan's last stage, and no retry within the stage).
  void stage_start(int s, int nvec, bool final);
  // A block callable that never told which of its columns were over: what is in flight on
  // this process cannot be known.
  void block_unreported() { unreported_ = true; }
  // Evaluations that may run before the next look at the clock: at least one.
  int run_length() const { return std::max(stride_ - since_check_, 1); }
  // Evaluations made here: `ok` succeeded, `failed` did not; the clock is looked at once
  // run_length() of them came in.
  void evaluated(long long ok, long long failed) {
    ok_ += ok;
    failed_ += failed;
    since_check_ += static_cast<int>(ok + failed);
    if (since_check_ >= stride_) check(true);
  }
  void evaluated(EvalStatus status) {
    if (status == EvalStatus::done) {
      evaluated(1, 0);
    } else {
      evaluated(0, 1);
    }
  }
  // While this process waits for the others.
  void waiting() { check(false); }

  // Whether there are sums during stages (a communicator was given).
  bool on() const { return comm_ != MPI_COMM_NULL; }
  // At the stage's end, with `left` of this process's vectors still to do, when on(): the sums
  // go on until all processes are there; the job's counts from the last one.
  JobCounts finish_stage(long long left);
  // Seconds since the run started.
  double elapsed() const;
  const PriorCounts& prior() const { return prior_; }
  // What the first live call of the callback that threw said; empty if none threw.
  const std::string& error() const { return error_; }

 private:
  using Clock = std::chrono::steady_clock;
  void check(bool from_evaluation);
  void adapt_stride(Clock::duration since, int evaluations);
  void start_sum(Clock::time_point now, bool busy);
  void take_sum(Clock::time_point now);
  void report(Clock::time_point now);

  MPI_Comm comm_;
  int rank_;
  int size_ = 1;
  const RunOptions& options_;
  int nstage_;
  long long ncol_;
  PriorCounts prior_;
  Clock::duration interval_;
  Clock::time_point run_start_ = Clock::now();
  Clock::time_point stage_start_ = run_start_;
  Clock::time_point last_start_ = run_start_;
  Clock::time_point last_check_ = run_start_;
  Clock::time_point last_report_ = run_start_;
  int stage_ = 0;
  bool final_ = false;
  long long nvec_ = 0;
  long long left_ = 0;  // once finished: this process's vectors still to do
  long long ok_ = 0;
  long long failed_ = 0;
  bool unreported_ = false;  // in this stage, a block said nothing until its end
  // Evaluations between two looks at the clock: as many as take about a millisecond.
  int stride_ = 1;
  int since_check_ = 0;
  bool finished_ = false;      // this process has finished the stage
  bool all_finished_ = false;  // and so have all others
  MPI_Request req_ = MPI_REQUEST_NULL;
  // Vectors (with the prior ones), to do at the stage's start, prior failures, succeeded,
  // failed, finished, busy evaluating (the sum started between two evaluations, not while
  // waiting), in flight unknown, left once finished.
  std::array<long long, 9> mine_{};
  std::array<long long, 9> all_{};
  std::string error_;
};

}  // namespace x2f
