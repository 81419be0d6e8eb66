#include "interface/agreed_callbacks.hpp"

#include <array>
#include <string>

#include "runtime/mpi_layer.hpp"
#include "runtime/outcome.hpp"

namespace x2f {

namespace {

// Sums over the evaluator's communicator.
std::array<long long, 3> job_sums(const RunContext& run, const std::array<long long, 3>& mine) {
  std::array<long long, 3> all{};
  int ierr = 0;
  mpi_allreduce(mine.data(), all.data(), 3, MPI_LONG_LONG, MPI_SUM, run.comm, ierr);
  return all;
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

void AgreedCallbacks::progress(int s, int left, double seconds, LiveProgress& live) const {
  if (!options_.progress) return;
  live.finish_stage();
  // Left, all the job's vectors (those the journal filled as well), failed in the journal.
  const PriorCounts& prior = live.prior();
  const std::array<long long, 3> all =
      job_sums(run_, {left, run_.xf.ncol + prior.done + prior.failed, prior.failed});
  const bool last = s == run_.plan.nstage();
  std::string error = live.error().empty() ? "" : threw(run_, s, live.error());
  try {
    if (error.empty()) {
      options_.progress(Progress{.stage = s,
                                 .nstage = run_.plan.nstage(),
                                 .done = all[1] - all[0] - all[2],
                                 .failed = all[2] + (last ? all[0] : 0),
                                 .left = last ? 0 : all[0],
                                 .total = all[1],
                                 .seconds = seconds,
                                 .elapsed = live.elapsed(),
                                 .rank = run_.rank,
                                 .stage_end = true});
    }
  } catch (...) {
    error = threw(run_, s, current_exception_message());
  }
  throw_if_any(run_, error);
}

void AgreedCallbacks::stop(int s) const {
  const StopRequest* request = options_.stop;
  if (request == nullptr) return;
  const bool asked = request->asked.load(std::memory_order_acquire);
  const int mine = asked ? run_.rank : run_.size;
  int first = 0;
  int ierr = 0;
  mpi_allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, run_.comm, ierr);
  if (first == run_.size) return;
  const std::string reason =
      asked ? (request->reason.empty() ? "no reason given" : request->reason) : std::string();
  throw Error(broadcast_text(run_, first,
                             "x2f::Evaluator::run: stage " + std::to_string(s) +
                                 ": the run was asked to stop on rank " + std::to_string(first) +
                                 ": " + reason));
}

}  // namespace x2f
