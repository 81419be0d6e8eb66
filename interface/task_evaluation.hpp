// The per-vector form of the evaluation: the callable on each task of a block in one loop
// compiled for it, each task's result written straight into its column, its input read from a
// copy of the column; a column that does not succeed gets its input back from the copy.
#pragma once

#include <cstddef>
#include <exception>
#include <vector>

#include "evaluator/evaluation.hpp"
#include "interface/running_stage.hpp"
#include "x2f/evaluator.hpp"

namespace x2f {

class TaskEvaluation {
 public:
  // `saved` is the storage of a column's input, kept by the caller from run to run.
  TaskEvaluation(const TaskRef& fn, const Columns& xf, const RunningStage& stage,
                 std::vector<double>& saved);

  void evaluate_block(const BlockRun& b);
  // Where each column's verdict goes as it ends: fn(arg, ok); the block is then evaluated one
  // column at a time.
  void report_columns(void (*fn)(void*, bool), void* arg) {
    report_ = fn;
    report_arg_ = arg;
  }

 private:
  void evaluate_one_by_one(const BlockRun& b, detail::TaskRun& run);
  EvalStatus evaluate_one(const BlockRun& b, detail::TaskRun& run, int k);
  const int* columns_of(const BlockRun& b);
  void start_block(const BlockRun& b);
  void keep_thrown(const BlockRun& b, int k, const std::exception_ptr& e);
  void set_statuses(const BlockRun& b);

  const TaskRef& fn_;
  const RunningStage& stage_;
  int nx_;
  std::vector<double>& saved_;
  std::vector<unsigned char> ok_;  // per column of the block: the callable's verdict
  std::vector<int> threw_;         // the block's columns whose call threw, in order
  std::vector<int> mapped_;        // the block's columns as their owner numbers them
  Task task_;
  void (*report_)(void*, bool) = nullptr;
  void* report_arg_ = nullptr;
};

}  // namespace x2f
