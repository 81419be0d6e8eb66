#include "interface/task_evaluation.hpp"

#include <algorithm>
#include <string>

#include "interface/vector_error.hpp"
#include "journal/recorder.hpp"
#include "runtime/outcome.hpp"

namespace x2f {

// The callable's verdicts are written straight into the block's statuses.
static_assert(static_cast<unsigned char>(EvalStatus::done) == 0 &&
              static_cast<unsigned char>(EvalStatus::failed) == 1);

TaskEvaluation::TaskEvaluation(const TaskRef& fn, const Columns& xf, const RunningStage& stage,
                               std::vector<double>& saved)
    : fn_(fn), stage_(stage), nx_(xf.nx), saved_(saved) {}

// Each column is copied while it is in cache, just before its call; one that succeeds costs no
// copy back.
void TaskEvaluation::evaluate_block(const BlockRun& b) {
  start_block(b);
  detail::TaskRun run{.task = task_,
                      .f = b.first,
                      .saved = saved_.data(),
                      .ld = extent(b.ldxf),
                      .nx = extent(nx_),
                      .columns = columns_of(b),
                      .failed = reinterpret_cast<unsigned char*>(b.status),
                      .next = 0,
                      .ncol = b.ncol,
                      .stop = stage_.stop != nullptr ? &stage_.stop->asked : nullptr};
  if (stage_.journal != nullptr) {
    evaluate_journaled(b, run);
  } else if (live_ != nullptr) {
    evaluate_counted(b, run);
  } else {
    evaluate_run(b, run);
  }
  for (const int k : threw_) b.status[k] = EvalStatus::threw;
}

// Columns run.next .. run.ncol - 1 in the callable's loop, resumed past each one that threw.
void TaskEvaluation::evaluate_run(const BlockRun& b, detail::TaskRun& run) {
  for (std::exception_ptr e = fn_.each(run); e; e = fn_.each(run)) {
    keep_thrown(b, run.next, e);
    run.next += 1;
  }
}

// With a live count: the block in runs of the length it asks for, each counted at its end, so
// that the clock is looked at rarely while evaluations are cheap and after each dear one.
void TaskEvaluation::evaluate_counted(const BlockRun& b, detail::TaskRun& run) {
  const int ncol = run.ncol;
  while (run.next < ncol) {
    const int start = run.next;
    run.ncol = std::min(ncol, start + live_->run_length());
    evaluate_run(b, run);
    const auto ok = std::count(b.status + start, b.status + run.ncol, EvalStatus::done);
    live_->evaluated(ok, run.ncol - start - ok);
  }
  run.ncol = ncol;
}

// With a journal, one column at a time: each evaluation is recorded (and counted) as it ends,
// with its input (the copy the callable read) and its result (the column).
void TaskEvaluation::evaluate_journaled(const BlockRun& b, detail::TaskRun& run) {
  const int ncol = run.ncol;
  for (int k = 0; k < ncol; ++k) {
    run.next = k;
    run.ncol = k + 1;
    // A vector left by a stop is not evaluated, so nothing of it is recorded.
    if (stage_.stopped()) {
      b.status[k] = EvalStatus::failed;
      continue;
    }
    const double start = journal::wall_now();
    EvalStatus status = EvalStatus::failed;
    VectorError thrown;
    if (const std::exception_ptr e = fn_.each(run)) {
      keep_thrown(b, k, e);
      status = EvalStatus::threw;
      thrown = decode_vector_error(b.messages->back().second);
    } else if (b.status[k] == EvalStatus::done) {
      status = EvalStatus::done;
    }
    const double* column = b.first + extent(k) * extent(b.ldxf);
    stage_.journal->record(saved_.data(), task_.owner, task_.column, task_.stage, task_.attempt,
                           start, journal_result(status), journal_thrown(thrown), column);
    if (live_ != nullptr) live_->evaluated(status);
  }
  run.ncol = ncol;
}

// The owner's numbers of the block's columns: as they came, or, in a run of the columns the
// journal left, as the owner numbers them in its whole array.
const int* TaskEvaluation::columns_of(const BlockRun& b) {
  if (b.columns == nullptr || stage_.columns == nullptr) return b.columns;
  const int owner = stage_.rank_of(b.owner);
  mapped_.resize(extent(b.ncol));
  for (int k = 0; k < b.ncol; ++k) mapped_[extent(k)] = stage_.original(owner, b.columns[k]);
  return mapped_.data();
}

void TaskEvaluation::start_block(const BlockRun& b) {
  saved_.resize(extent(b.ldxf));
  threw_.clear();
  task_.owner = stage_.rank_of(b.owner);
  task_.stage = stage_.stage;
  task_.group = stage_.group;
  task_.eval_mode = stage_.eval_mode;
  task_.eval_param = stage_.eval_param;
  task_.attempt = stage_.attempt_of(b);
}

void TaskEvaluation::keep_thrown(const BlockRun& b, int k, const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (...) {
    VectorError ve = current_vector_error();
    ve.rank = stage_.rank;
    b.messages->emplace_back(k, encode_vector_error(ve));
  }
  threw_.push_back(k);
}

}  // namespace x2f
