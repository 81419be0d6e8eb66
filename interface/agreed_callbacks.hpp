// The caller's group and progress callbacks: whether one threw on some process is agreed on
// before the run goes on, so that every process goes on or every process throws the same
// x2f::Error.
#pragma once

#include <mpi.h>

#include <string>

#include "interface/run_checks.hpp"
#include "progress/live_progress.hpp"
#include "x2f/evaluator.hpp"

namespace x2f {

class AgreedCallbacks {
 public:
  AgreedCallbacks(const RunContext& run, const RunOptions& options)
      : run_(run), options_(options) {}

  // The group callback at stage s, if there is one.
  void group(int s, int igroup, int& eval_mode, double& eval_param) const;
  // After stage s, with `left` of this process's vectors still to do: the end of the live
  // sums, whose last brings the job's counts (without live sums, one sum of them), then the
  // progress callback, if there is one; an exception from a live call of it is reported here.
  // After the plan's last stage, unless a stop request follows, the agreement on whether it
  // threw is only started, so that it goes on while the caller's order comes back.
  void progress(int s, int left, double seconds, LiveProgress& live);
  // Ends the agreement that progress() left open, if any, throwing as it would have.
  void settle();
  // A run whose every vector the journal filled: the call after the plan's last stage, with
  // the job's counts, `elapsed` seconds into the run.
  void all_filled(const JobCounts& job, double elapsed) const;
  // After stage s, when the run has a stop request: whether some process asked it.
  void stop(int s) const;

 private:
  // The call after stage s on this process; what it threw, named.
  std::string call_after(int s, const JobCounts& job, double seconds, double elapsed) const;

  const RunContext& run_;
  const RunOptions& options_;
  // The open agreement: this process's error, the lowest rank with one (the size when none).
  // Nothing between its start and settle() throws, so no run leaves it open.
  MPI_Request agreement_ = MPI_REQUEST_NULL;
  std::string error_;
  int mine_ = 0;
  int first_ = 0;
};

}  // namespace x2f
