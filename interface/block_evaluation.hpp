// The block form of the evaluation: the callable on a whole block of one owner's columns,
// which it writes in place, reading its inputs from a copy; a column that does not succeed
// gets its input back from the copy, as a task's result becomes its column only on success.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "evaluator/evaluation.hpp"
#include "interface/running_stage.hpp"
#include "x2f/evaluator.hpp"

namespace x2f {

class BlockEvaluation {
 public:
  // `copy` is the storage of a block's inputs, kept by the caller from run to run.
  BlockEvaluation(const BlockRef& fn, const Columns& xf, const RunningStage& stage,
                  std::vector<double>& copy);

  void evaluate_block(const BlockRun& b);
  // Where Block::evaluated reports each column: fn(arg, ok).
  void report_columns(void (*fn)(void*, bool), void* arg) {
    report_ = fn;
    report_arg_ = arg;
  }

 private:
  bool* ok_of(std::size_t n);
  Block block_of(const BlockRun& b, std::span<bool> ok);
  void give_back(const BlockRun& b, const bool* ok, EvalStatus failed);
  static void keep(const BlockRun& b, const bool* ok, int k, std::string message);
  std::span<const int> columns_of(const BlockRun& b, int owner);
  void record(const BlockRun& b, double start, std::size_t first_message);

  const BlockRef& fn_;
  const RunningStage& stage_;
  int nx_;
  std::vector<double>& copy_;
  std::unique_ptr<bool[]> ok_;  // a block's ok
  std::size_t ok_size_ = 0;
  std::vector<std::pair<int, std::string>> errors_;    // a block's messages
  std::vector<std::pair<int, VectorError>> failures_;  // a block's typed errors
  std::vector<int> mapped_;  // a block's columns as its owner numbers them
  void (*report_)(void*, bool) = nullptr;
  void* report_arg_ = nullptr;
};

}  // namespace x2f
