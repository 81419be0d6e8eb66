// The checks that StagePlan makes of each stage, on settings read from a Stage or from a row of
// an integer plan, so that both ways of giving a plan meet the same rules and messages.
#pragma once

#include <span>

namespace x2f {

// What the checks read of one stage; `direction` is empty unless one was given.
struct StageFields {
  bool dynamic = false;
  int strategy = 0;
  int param = 0;  // the attempt limit of a dynamic stage
  int strata_per_process = 0;
  std::span<const double> direction;
};

// Throws PlanError when `nx` < 1.
void check_plan_nx(int nx);

// Throws PlanError naming stage `s` when the stage does not fit vectors of `nx` components.
void check_stage(const StageFields& st, int nx, int s);

}  // namespace x2f
