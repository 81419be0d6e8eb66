#include "interface/task_evaluation.hpp"

#include "interface/vector_error.hpp"
#include "runtime/column_copy.hpp"
#include "runtime/outcome.hpp"

namespace x2f {

TaskEvaluation::TaskEvaluation(const TaskRef& fn, const Columns& xf, const RunningStage& stage)
    : fn_(fn), stage_(stage), nx_(xf.nx), fbuf_(extent(xf.ld)), below_(extent(xf.ld - xf.nf)) {
  task_.f = fbuf_;
}

// Rows 1..nf of the result are the callable's to write; the rows below start as the column's.
EvalStatus TaskEvaluation::evaluate(double* column, const Origin& from, std::string& message) {
  const std::size_t first_below = fbuf_.size() - below_;
  if (below_ != 0) copy_column(column + first_below, as_count(below_), fbuf_.data() + first_below);
  task_.x = {column, extent(nx_)};
  task_.owner = stage_.rank_of(from.owner);
  task_.column = stage_.original(task_.owner, from.column);
  task_.stage = stage_.stage;
  task_.group = stage_.group;
  task_.eval_mode = stage_.eval_mode;
  task_.eval_param = stage_.eval_param;
  const double start = stage_.journal != nullptr ? journal::wall_now() : 0.0;
  EvalStatus status = EvalStatus::threw;
  try {
    status = fn_(task_) ? EvalStatus::done : EvalStatus::failed;
  } catch (...) {
    VectorError e = current_vector_error();
    e.rank = stage_.rank;
    message = encode_vector_error(e);
  }
  if (stage_.journal != nullptr) {
    stage_.journal->record(column, task_.owner, task_.column, task_.stage, start,
                           journal_result(status), decode_vector_error(message).message,
                           fbuf_.data());
  }
  if (status == EvalStatus::done) copy_column(fbuf_.data(), as_count(fbuf_.size()), column);
  return status;
}

}  // namespace x2f
