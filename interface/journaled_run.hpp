// A run with a journal: before the first stage, every process takes its part in opening the
// folder (the lock, the recovery of dead writers' files, the reading of every journal), fills
// the columns whose vectors have a successful record, and learns what is left on every
// process; the engine then runs on the columns left only, in a compact copy when some were
// filled, while each evaluating process records its evaluations.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "interface/evaluator_core.hpp"
#include "interface/run_checks.hpp"
#include "interface/running_stage.hpp"
#include "journal/recorder.hpp"
#include "journal/store.hpp"
#include "progress/live_progress.hpp"
#include "x2f/evaluator.hpp"

namespace x2f {

class JournaledRun {
 public:
  // Collective over the run's communicator; throws x2f::Error on every process when the
  // folder is refused. Marks the journaled columns in @p ledger.
  JournaledRun(const RunContext& run, const RunOptions& options, OutcomeLedger& ledger);

  journal::Recorder& recorder() { return *recorder_; }
  long long job_left() const { return job_left_; }
  // The job's counts before the stages: nothing left, the vectors, those failed for good.
  JobCounts job_filled() const {
    return {.left = 0, .total = job_total_, .prior_failed = job_failed_};
  }
  long long bad_records() const { return bad_; }
  // The columns filled here (succeeded, or failed for good under journal_keep_failed).
  const PriorCounts& prior() const { return prior_; }
  // The columns left here, 1-based, in order.
  const std::vector<int>& left() const { return left_; }
  // The map of every process's copy, when some process filled columns; null when every run
  // works on the caller's columns themselves.
  const ColumnMap* map() const { return map_ ? &*map_ : nullptr; }
  // The columns left, copied out (only when map() is set).
  Columns part(const Columns& xf);
  // Each column of the copy back where it came from.
  void put_back(const Columns& xf) const;
  void close() { recorder_->close(); }

 private:
  void open(const RunContext& run, const RunOptions& options);
  std::string resume(const RunContext& run, const RunOptions& options, OutcomeLedger& ledger);
  void agree_on_left(const RunContext& run);

  std::optional<journal::FolderLock> lock_;
  std::unique_ptr<journal::Recorder> recorder_;
  std::vector<int> left_;
  std::optional<ColumnMap> map_;
  std::vector<double> copy_;
  long long job_left_ = 0;
  long long job_total_ = 0;
  long long job_failed_ = 0;  // filled as failed for good
  long long bad_ = 0;
  PriorCounts prior_;
};

}  // namespace x2f
