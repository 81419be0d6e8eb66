#include "interface/block_evaluation.hpp"

#include <algorithm>

#include "interface/vector_error.hpp"
#include "runtime/column_copy.hpp"
#include "runtime/outcome.hpp"

namespace x2f {

BlockEvaluation::BlockEvaluation(const BlockRef& fn, const Columns& xf, const RunningStage& stage,
                                 std::vector<double>& copy)
    : fn_(fn), stage_(stage), nx_(xf.nx), copy_(copy) {}

// A block that succeeds whole costs no copy back.
void BlockEvaluation::evaluate_block(const BlockRun& b) {
  const std::size_t n = extent(b.ncol);
  // Asked to stop: the block fails as it is, its columns untouched.
  if (stage_.stopped()) {
    std::fill_n(b.status, n, EvalStatus::failed);
    return;
  }
  copy_.assign(b.first, b.first + n * extent(b.ldxf));
  bool* ok = ok_of(n);
  errors_.clear();
  failures_.clear();
  const double start = stage_.journal != nullptr ? journal::wall_now() : 0.0;
  const std::size_t first_message = b.messages->size();
  try {
    fn_(block_of(b, {ok, n}));
  } catch (...) {
    std::fill_n(ok, n, false);
    give_back(b, ok, EvalStatus::threw);
    VectorError e = current_vector_error();
    e.rank = stage_.rank;
    const std::string message = encode_vector_error(e);
    for (int k = 0; k < b.ncol; ++k) b.messages->emplace_back(k, message);
    record(b, start, first_message);
    return;
  }
  give_back(b, ok, EvalStatus::failed);
  for (auto& [k, message] : errors_) {
    VectorError e;
    e.message = std::move(message);
    e.rank = stage_.rank;
    keep(b, ok, k, encode_vector_error(e));
  }
  for (auto& [k, e] : failures_) {
    if (e.rank < 0) e.rank = stage_.rank;
    keep(b, ok, k, encode_vector_error(e));
  }
  record(b, start, first_message);
}

// Each column of the block as it came back, its input from the copy.
void BlockEvaluation::record(const BlockRun& b, double start, std::size_t first_message) {
  if (stage_.journal == nullptr) return;
  const int owner = stage_.rank_of(b.owner);
  const auto from = b.messages->begin() + static_cast<std::ptrdiff_t>(first_message);
  for (int k = 0; k < b.ncol; ++k) {
    const std::size_t at = extent(k) * extent(b.ldxf);
    const auto m =
        std::find_if(from, b.messages->end(), [&](const auto& e) { return e.first == k; });
    const VectorError thrown =
        m != b.messages->end() ? decode_vector_error(m->second) : VectorError{};
    stage_.journal->record(copy_.data() + at, owner, stage_.original(owner, b.origin(k).column),
                           stage_.stage, stage_.attempt_of(b), start, journal_result(b.status[k]),
                           journal_thrown(thrown), b.first + at);
  }
}

std::span<const int> BlockEvaluation::columns_of(const BlockRun& b, int owner) {
  const std::size_t n = b.columns != nullptr ? extent(b.ncol) : 0;
  if (stage_.columns == nullptr || n == 0) return {b.columns, n};
  mapped_.resize(n);
  for (std::size_t k = 0; k < n; ++k) mapped_[k] = stage_.columns->original(owner, b.columns[k]);
  return mapped_;
}

// Only a failed column of the block keeps an error.
void BlockEvaluation::keep(const BlockRun& b, const bool* ok, int k, std::string message) {
  if (k < 0 || k >= b.ncol || ok[extent(k)]) return;
  b.status[k] = EvalStatus::threw;
  b.messages->emplace_back(k, std::move(message));
}

// n values false, in storage grown to the largest block of the run (not a Buffer: a vector
// of bool has no contiguous bools for the block's span).
bool* BlockEvaluation::ok_of(std::size_t n) {
  if (ok_size_ < n) {
    ok_ = std::make_unique_for_overwrite<bool[]>(n);
    ok_size_ = n;
  }
  std::fill_n(ok_.get(), n, false);
  return ok_.get();
}

Block BlockEvaluation::block_of(const BlockRun& b, std::span<bool> ok) {
  const int owner = stage_.rank_of(b.owner);
  return {.x = copy_.data(),
          .f = b.first,
          .ld = b.ldxf,
          .nx = nx_,
          .ncol = b.ncol,
          .owner = owner,
          .columns = columns_of(b, owner),
          .stage = stage_.stage,
          .group = stage_.group,
          .eval_mode = stage_.eval_mode,
          .eval_param = stage_.eval_param,
          .attempt = stage_.attempt_of(b),
          .ok = ok,
          .errors = &errors_,
          .failures = &failures_,
          .report = report_,
          .report_to = report_arg_};
}

// Each run of columns that share an ok gets its statuses at once; a run that failed gets its
// input back from the copy in one piece.
void BlockEvaluation::give_back(const BlockRun& b, const bool* ok, EvalStatus failed) {
  const std::size_t n = extent(b.ncol);
  const std::size_t ld = extent(b.ldxf);
  for (std::size_t k = 0; k < n;) {
    const bool done = ok[k];
    const auto end = static_cast<std::size_t>(std::find(ok + k, ok + n, !done) - ok);
    std::fill(b.status + k, b.status + end, done ? EvalStatus::done : failed);
    if (!done) copy_column(copy_.data() + k * ld, as_count((end - k) * ld), b.first + k * ld);
    k = end;
  }
}

}  // namespace x2f
