/*
 * Runs the caller's group and progress callbacks and turns an exception or stop request on one
 * process into an error on all of them. Each callback's exception is caught and kept as text,
 * since a process that left alone would miss the collectives the others enter. The processes then
 * agree on that text, at once or, after the last stage, through a nonblocking reduction that
 * progress() starts and settle() completes. The early returns need the same options to be set on
 * every process.
 */
#include "interface/agreed_callbacks.hpp"

#include <array>
#include <string>

#include "runtime/mpi_layer.hpp"
#include "runtime/outcome.hpp"
#include "runtime/wait_check.hpp"

namespace x2f {

namespace {

// The job's counts summed over the evaluator's communicator, when no live sums end the stage.
JobCounts job_sums(const RunContext& run, const JobCounts& mine) {
  const std::array<long long, 3> own{mine.left, mine.total, mine.prior_failed};
  std::array<long long, 3> all{};
  int ierr = 0;
  mpi_allreduce(own.data(), all.data(), 3, MPI_LONG_LONG, MPI_SUM, run.comm, ierr);
  return {.left = all[0], .total = all[1], .prior_failed = all[2]};
}

std::string threw(const RunContext& run, int s, const std::string& what) {
  return "x2f::Evaluator::run: stage " + std::to_string(s) +
         ": the progress callback threw on rank " + std::to_string(run.rank) + ": " + what;
}

}  // namespace

void AgreedCallbacks::group(int s, int igroup, int& eval_mode, double& eval_param) const {
  if (!options_.group) return;
  std::string error;
  try {
    options_.group(igroup, eval_mode, eval_param);
  } catch (...) {
    error = "x2f::Evaluator::run: stage " + std::to_string(s) +
            ": the group callback threw on rank " + std::to_string(run_.rank) + ": " +
            current_exception_message();
  }
  throw_if_any(run_, error);
}

void AgreedCallbacks::progress(int s, int left, double seconds, LiveProgress& live) {
  if (!options_.progress) return;
  const PriorCounts& prior = live.prior();
  // The total takes in the vectors settled before these stages: 6 columns here with 3 done and 1
  // failed earlier count as 10.
  const JobCounts all = live.on()
                            ? live.finish_stage(left)
                            : job_sums(run_, {.left = left,
                                              .total = run_.xf.ncol + prior.done + prior.failed,
                                              .prior_failed = prior.failed});
  const bool last = s == run_.plan.nstage();
  // Once a live call has thrown, the callback is not called again; that earlier error is reported
  // in its place.
  const std::string error = live.error().empty() ? call_after(s, all, seconds, live.elapsed())
                                                 : threw(run_, s, live.error());
  // With a stop request, stop() comes next and may throw, which would leave a started reduction
  // open, so the agreement is completed here.
  if (!last || options_.stop != nullptr) {
    throw_if_any(run_, error);
    return;
  }
  // The reduction uses mine_ and first_ until settle() waits for it, so they are members, not
  // locals; error_ is kept for the broadcast.
  error_ = error;
  mine_ = error_.empty() ? run_.size : run_.rank;
  MPI_Iallreduce(&mine_, &first_, 1, MPI_INT, MPI_MIN, comm_of_handle(run_.comm), &agreement_);
}

std::string AgreedCallbacks::call_after(int s, const JobCounts& job, double seconds,
                                        double elapsed) const {
  // What is left after the last stage counts as failed: total 10, left 2 and prior_failed 1 give
  // done 7, failed 3, left 0; an earlier stage gives 7, 1, 2.
  const bool last = s == run_.plan.nstage();
  try {
    options_.progress(Progress{.stage = s,
                               .nstage = run_.plan.nstage(),
                               .done = job.total - job.left - job.prior_failed,
                               .failed = job.prior_failed + (last ? job.left : 0),
                               .left = last ? 0 : job.left,
                               .total = job.total,
                               .seconds = seconds,
                               .elapsed = elapsed,
                               .rank = run_.rank,
                               .stage_end = true});
  } catch (...) {
    return threw(run_, s, current_exception_message());
  }
  return {};
}

void AgreedCallbacks::all_filled(const JobCounts& job, double elapsed) const {
  if (!options_.progress) return;
  throw_if_any(run_, call_after(run_.plan.nstage(), job, 0.0, elapsed));
}

void AgreedCallbacks::settle() {
  if (agreement_ == MPI_REQUEST_NULL) return;
  checked_wait(agreement_);
  if (first_ < run_.size) throw CallbackError(broadcast_text(run_, first_, error_));
}

void AgreedCallbacks::stop(int s) const {
  const StopRequest* request = options_.stop;
  if (request == nullptr) return;
  const bool asked = request->asked.load(std::memory_order_acquire);
  // The minimum finds the lowest asking rank: of 4 processes with 2 and 3 asking, min(4, 4, 2, 3)
  // is 2; with none it is 4, the size.
  const int mine = asked ? run_.rank : run_.size;
  int first = 0;
  int ierr = 0;
  mpi_allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, run_.comm, ierr);
  if (first == run_.size) return;
  // The reason is read only where the acquire load saw the flag set.
  const std::string reason =
      asked ? (request->reason.empty() ? "no reason given" : request->reason) : std::string();
  throw Error(broadcast_text(run_, first,
                             "x2f::Evaluator::run: stage " + std::to_string(s) +
                                 ": the run was asked to stop on rank " + std::to_string(first) +
                                 ": " + reason));
}

}  // namespace x2f
