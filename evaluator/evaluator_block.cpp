// The block form of Evaluator::run, on top of the per-vector form: every vector is a block of
// one column.
#include <stdexcept>
#include <string>

#include "evaluator/evaluator.hpp"

namespace x2f {

Report Evaluator::run(const StagePlan& plan, Columns xf, BlockRef fn, const RunOptions& options) {
  auto one_column = [&fn](const Task& task) {
    const int column = task.column;
    bool ok = false;
    std::string error;
    Block block;
    block.x = task.x.data();
    block.f = task.f.data();
    block.ld = static_cast<int>(task.f.size());
    block.nx = static_cast<int>(task.x.size());
    block.ncol = 1;
    block.owner = task.owner;
    block.columns = {&column, 1};
    block.stage = task.stage;
    block.group = task.group;
    block.eval_mode = task.eval_mode;
    block.eval_param = task.eval_param;
    block.ok = {&ok, 1};
    block.errors = {&error, 1};
    fn(block);
    if (!ok && !error.empty()) throw std::runtime_error(error);
    return ok;
  };
  return run(plan, xf, one_column, options);
}

}  // namespace x2f
