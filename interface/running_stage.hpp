// The stage being run, as every evaluation of it is told: set when the stage starts.
#pragma once

#include <vector>

#include "runtime/view.hpp"
#include "x2f/evaluator.hpp"

namespace x2f {

struct RunningStage {
  int stage = 0;
  int group = 0;
  int eval_mode = 0;
  double eval_param = 0.0;
  // This process's rank in the evaluator's communicator.
  int rank = 0;
  // Rank in the evaluator's communicator of each process (1-based index) of the stage's.
  std::vector<int> to_rank;
  // The run's stop request, if it has one: once asked, no more evaluations.
  const StopRequest* stop = nullptr;

  int rank_of(int owner) const { return to_rank[extent(owner - 1)]; }
  bool stopped() const { return stop != nullptr && stop->asked.load(std::memory_order_acquire); }
};

}  // namespace x2f
