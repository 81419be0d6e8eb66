#include "interface/task_evaluation.hpp"

#include "interface/vector_error.hpp"
#include "runtime/column_copy.hpp"
#include "runtime/outcome.hpp"

namespace x2f {

TaskEvaluation::TaskEvaluation(const TaskRef& fn, const Columns& xf, const RunningStage& stage,
                               std::vector<double>& copy)
    : fn_(fn), stage_(stage), nx_(xf.nx), copy_(copy) {}

// One copy of the block's inputs in one piece; a task that succeeds costs no copy back.
void TaskEvaluation::evaluate_block(const BlockRun& b) {
  const std::size_t ld = extent(b.ldxf);
  copy_.assign(b.first, b.first + extent(b.ncol) * ld);
  task_.owner = stage_.rank_of(b.owner);
  task_.stage = stage_.stage;
  task_.group = stage_.group;
  task_.eval_mode = stage_.eval_mode;
  task_.eval_param = stage_.eval_param;
  std::string message;
  for (int k = 0; k < b.ncol; ++k) {
    b.status[k] = evaluate(b, k, message);
    if (b.status[k] == EvalStatus::threw) b.messages->emplace_back(k, std::move(message));
    if (b.status[k] == EvalStatus::done) continue;
    const std::size_t at = extent(k) * ld;
    copy_column(copy_.data() + at, b.ldxf, b.first + at);
  }
}

EvalStatus TaskEvaluation::evaluate(const BlockRun& b, int k, std::string& message) {
  const std::size_t at = extent(k) * extent(b.ldxf);
  task_.x = {copy_.data() + at, extent(nx_)};
  task_.f = {b.first + at, extent(b.ldxf)};
  task_.column = b.columns != nullptr ? b.columns[k] : 0;
  try {
    return fn_(task_) ? EvalStatus::done : EvalStatus::failed;
  } catch (...) {
    VectorError e = current_vector_error();
    e.rank = stage_.rank;
    message = encode_vector_error(e);
    return EvalStatus::threw;
  }
}

}  // namespace x2f
