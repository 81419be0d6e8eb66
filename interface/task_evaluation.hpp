// The per-vector form of the evaluation: the callable on one task at a time, each task's result
// written straight into its column, its input read from a copy of the block; a column that does
// not succeed gets its input back from the copy.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "evaluator/evaluation.hpp"
#include "interface/running_stage.hpp"
#include "x2f/evaluator.hpp"

namespace x2f {

class TaskEvaluation {
 public:
  // `copy` is the storage of a block's inputs, kept by the caller from run to run.
  TaskEvaluation(const TaskRef& fn, const Columns& xf, const RunningStage& stage,
                 std::vector<double>& copy);

  void evaluate_block(const BlockRun& b);

 private:
  EvalStatus evaluate(const BlockRun& b, int k, std::string& message);

  const TaskRef& fn_;
  const RunningStage& stage_;
  int nx_;
  std::vector<double>& copy_;
  Task task_;
};

}  // namespace x2f
