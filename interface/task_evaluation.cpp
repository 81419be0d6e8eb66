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
  if (stage_.stopped()) return EvalStatus::failed;
  const std::size_t first_below = fbuf_.size() - below_;
  if (below_ != 0) copy_column(column + first_below, as_count(below_), fbuf_.data() + first_below);
  task_.x = {column, extent(nx_)};
  task_.owner = stage_.rank_of(from.owner);
  task_.column = from.column;
  task_.stage = stage_.stage;
  task_.group = stage_.group;
  task_.eval_mode = stage_.eval_mode;
  task_.eval_param = stage_.eval_param;
  bool ok = false;
  try {
    ok = fn_(task_);
  } catch (...) {
    VectorError e = current_vector_error();
    e.rank = stage_.rank;
    message = encode_vector_error(e);
    return EvalStatus::threw;
  }
  if (!ok) return EvalStatus::failed;
  copy_column(fbuf_.data(), as_count(fbuf_.size()), column);
  return EvalStatus::done;
}

}  // namespace x2f
