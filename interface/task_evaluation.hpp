// The per-vector form of the evaluation: the callable on one task at a time, its result
// written back to the column only on success.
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
  TaskEvaluation(const TaskRef& fn, const Columns& xf, const RunningStage& stage);

  EvalStatus evaluate(double* column, const Origin& from, std::string& message);

 private:
  const TaskRef& fn_;
  const RunningStage& stage_;
  int nx_;
  std::vector<double> fbuf_;  // the task's result, ld values
  std::size_t below_;         // rows below nf
  Task task_;
};

}  // namespace x2f
