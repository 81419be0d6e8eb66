// When a stage sets up anew: never before, another strategy than the latest set-up's, plan
// column 6 nonzero, or, for a per-column call only, a communicator other than the latest set-up's.
// The stage loop decides by it, and the checks before a call walk the plan by it, so that they
// see the set-ups the loop will make.
#pragma once

#include "evaluator/engine_state.hpp"

namespace x2f {

// The latest set-up as the rule sees it.
struct LatestSetup {
  bool done = false;
  int mode_p = 0;
  int icomm = 0;
};
LatestSetup latest_setup(const EngineState& es);

// Whether a stage of strategy mode_p with plan column 6 = plan_setup, on the communicator
// handle comm, sets up; comm is read for a per-column call only.
bool needs_setup(const LatestSetup& latest, int mode_p, int plan_setup, bool per_column, int comm);

// For a walk over the stages ahead of the loop: decides as needs_setup and, when the stage sets
// up, makes it the latest set-up (a stage of strategy 0 keeps the communicator).
bool walk_setup(LatestSetup& latest, int mode_p, int plan_setup, bool per_column, int comm);

}  // namespace x2f
