// The stage being run, as every evaluation of it is told: set when the stage starts.
#pragma once

#include <vector>

#include "evaluator/evaluation.hpp"
#include "journal/recorder.hpp"
#include "runtime/view.hpp"
#include "x2f/error.hpp"
#include "x2f/evaluator.hpp"

namespace x2f {

// Column k + 1 of the compact copy that process r runs is column of_rank[r][k] of its own
// array (a resumed run evaluates only the columns the journal did not fill).
struct ColumnMap {
  std::vector<std::vector<int>> of_rank;
  int original(int rank, int column) const { return of_rank[extent(rank)][extent(column - 1)]; }
};

struct RunningStage {
  int stage = 0;
  int group = 0;
  int eval_mode = 0;
  double eval_param = 0.0;
  // Task::attempt of a vector's first evaluation in this stage.
  int first_attempt = 1;
  // This process's rank in the evaluator's communicator.
  int rank = 0;
  // Rank in the evaluator's communicator of each process (1-based index) of the stage's.
  std::vector<int> to_rank;
  // The run's stop request, if it has one: once asked, no more evaluations.
  const StopRequest* stop = nullptr;

  // Where every evaluation is recorded; none without a journal.
  journal::Recorder* journal = nullptr;
  // The columns of each process's copy; none when the runs work on the callers' columns.
  const ColumnMap* columns = nullptr;

  int rank_of(int owner) const { return to_rank[extent(owner - 1)]; }
  int attempt_of(const BlockRun& b) const { return first_attempt + b.round - 1; }
  // A column as its owner (a rank) numbers it.
  int original(int owner_rank, int column) const {
    return columns != nullptr && column > 0 ? columns->original(owner_rank, column) : column;
  }
  bool stopped() const { return stop != nullptr && stop->asked.load(std::memory_order_acquire); }
};

// A vector's error as the journal records it (the rank is the record's own).
inline journal::Thrown journal_thrown(const VectorError& e) {
  return {.type = e.type, .message = e.message, .traceback = e.traceback};
}

inline journal::Result journal_result(EvalStatus s) {
  if (s == EvalStatus::done) return journal::Result::succeeded;
  return s == EvalStatus::threw ? journal::Result::threw : journal::Result::failed;
}

}  // namespace x2f
