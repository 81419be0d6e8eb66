// An evaluation that tells the live progress how each of its evaluations went, one by one for
// an evaluation of single columns, after each block for one that takes blocks whole.
#pragma once

#include <string>

#include "evaluator/evaluation.hpp"
#include "progress/live_progress.hpp"

namespace x2f {

template <class E>
class CountedEvaluation {
 public:
  CountedEvaluation(E& inner, LiveProgress& live) : inner_(inner), live_(live) {}

  EvalStatus evaluate(double* column, const Origin& from, std::string& message)
    requires requires(E& e) { e.evaluate(column, from, message); }
  {
    const EvalStatus status = inner_.evaluate(column, from, message);
    live_.evaluated(status);
    return status;
  }

  void evaluate_block(const BlockRun& b)
    requires requires(E& e) { e.evaluate_block(b); }
  {
    inner_.evaluate_block(b);
    for (int k = 0; k < b.ncol; ++k) live_.evaluated(b.status[k]);
  }

 private:
  E& inner_;
  LiveProgress& live_;
};

}  // namespace x2f
