// The report's statistics, stage by stage: the engine's slots as named fields, the stage's part
// of the wait summed over the call, and a dynamic stage's own counts.
#pragma once

#include <vector>

#include "dynamic/dynamic.hpp"
#include "interface/integer_plan.hpp"
#include "runtime/view.hpp"
#include "x2f/evaluator.hpp"

namespace x2f {

class StageRecorder {
 public:
  StageRecorder(const IntegerPlan& plan, Timing clock, std::vector<StageStats>& stages)
      : plan_(plan), clock_(clock), stages_(stages) {}

  // What the latest dynamic stage counted, for its statistics.
  void dynamic(const DynamicStats& stats) { dynamic_ = stats; }
  // After stage s, from the call's statistics slots: the stage's statistics, appended.
  const StageStats& end(int s, Vec<const double> stats);

 private:
  const IntegerPlan& plan_;
  Timing clock_;
  std::vector<StageStats>& stages_;
  double wait_before_ = 0.0;
  DynamicStats dynamic_;  // of the latest dynamic stage
};

}  // namespace x2f
