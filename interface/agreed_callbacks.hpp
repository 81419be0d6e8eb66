// The caller's group and progress callbacks: whether one threw on some process is agreed on
// before the run goes on, so that every process goes on or every process throws the same
// x2f::Error.
#pragma once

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
  // sums, the job's counts, then the progress callback, if there is one; an exception from a
  // live call of it is reported here.
  void progress(int s, int left, double seconds, LiveProgress& live) const;
  // After stage s, when the run has a stop request: whether some process asked it.
  void stop(int s) const;

 private:
  const RunContext& run_;
  const RunOptions& options_;
};

}  // namespace x2f
