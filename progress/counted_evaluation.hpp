// An evaluation that tells the live progress how its evaluations went: an evaluation that
// counts into it itself (in runs between two looks at the clock) does so; one of single
// columns, one by one; one that takes blocks whole, column by column when the block says so
// as it goes, else after the block.
#pragma once

#include <string>

#include "evaluator/evaluation.hpp"
#include "progress/live_progress.hpp"

namespace x2f {

template <class E>
class CountedEvaluation {
 public:
  CountedEvaluation(E& inner, LiveProgress& live) : inner_(inner), live_(live) {
    if constexpr (kCountsItself) {
      inner.count_into(&live);
    } else if constexpr (requires { inner.report_columns(&column_done, this); }) {
      inner.report_columns(&column_done, this);
    }
  }
  CountedEvaluation(const CountedEvaluation&) = delete;
  CountedEvaluation& operator=(const CountedEvaluation&) = delete;
  ~CountedEvaluation() {
    if constexpr (kCountsItself) inner_.count_into(nullptr);
  }

  EvalStatus evaluate(double* column, const Origin& from, std::string& message) requires
      requires(E& e) {
    e.evaluate(column, from, message);
  }
  {
    const EvalStatus status = inner_.evaluate(column, from, message);
    live_.evaluated(status);
    return status;
  }

  void evaluate_block(const BlockRun& b) requires requires(E& e) { e.evaluate_block(b); }
  {
    reported_ = 0;
    inner_.evaluate_block(b);
    if (kCountsItself || reported_ > 0) return;
    live_.block_unreported();
    long long ok = 0;
    for (int k = 0; k < b.ncol; ++k) ok += b.status[k] == EvalStatus::done ? 1 : 0;
    live_.evaluated(ok, b.ncol - ok);
  }

 private:
  static constexpr bool kCountsItself = requires(E & e, LiveProgress* l) { e.count_into(l); };

  static void column_done(void* self, bool ok) {
    auto* counted = static_cast<CountedEvaluation*>(self);
    counted->reported_ += 1;
    counted->live_.evaluated(ok ? EvalStatus::done : EvalStatus::failed);
  }

  E& inner_;
  LiveProgress& live_;
  int reported_ = 0;  // columns of the block in progress that it reported
};

}  // namespace x2f
