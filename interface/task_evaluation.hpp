// The per-vector form of the evaluation: the callable on each task of a block in one loop
// compiled for it, each task's result written straight into its column, its input read from a
// copy of the column; a column that does not succeed gets its input back from the copy.
#pragma once

#include <cstddef>
#include <exception>
#include <vector>

#include "evaluator/evaluation.hpp"
#include "interface/running_stage.hpp"
#include "progress/live_progress.hpp"
#include "x2f/evaluator.hpp"

namespace x2f {

class TaskEvaluation {
 public:
  // `saved` is the storage of a column's input, kept by the caller from run to run.
  TaskEvaluation(const TaskRef& fn, const Columns& xf, const RunningStage& stage,
                 std::vector<double>& saved);

  void evaluate_block(const BlockRun& b);
  // Where the verdicts go as they come (null: nowhere): a block is then evaluated in runs of
  // as many columns as the count takes between two looks at its clock.
  void count_into(LiveProgress* live) { live_ = live; }

 private:
  void evaluate_run(const BlockRun& b, detail::TaskRun& run);
  void evaluate_counted(const BlockRun& b, detail::TaskRun& run);
  void evaluate_journaled(const BlockRun& b, detail::TaskRun& run);
  const int* columns_of(const BlockRun& b);
  void start_block(const BlockRun& b);
  void keep_thrown(const BlockRun& b, int k, const std::exception_ptr& e);

  const TaskRef& fn_;
  const RunningStage& stage_;
  int nx_;
  std::vector<double>& saved_;
  std::vector<int> threw_;   // the block's columns whose call threw, in order
  std::vector<int> mapped_;  // the block's columns as their owner numbers them
  Task task_;
  LiveProgress* live_ = nullptr;
};

}  // namespace x2f
