/*
 * Works on a three-field snapshot of the engine's state, so a walk over the plan advances its own
 * copy and leaves EngineState untouched.
 */
#include "evaluator/setup_rule.hpp"

#include "x2f/x2f.hpp"

namespace x2f {

LatestSetup latest_setup(const EngineState& es) {
  return {.done = es.setup_done, .mode_p = es.mode_p, .icomm = es.icomm};
}

bool needs_setup(const LatestSetup& latest, int mode_p, int plan_setup, bool per_column, int comm) {
  // Strategy 0 takes no communicator, so a different handle alone forces no set-up there.
  const bool new_comm = per_column && mode_p != kNoSharing && comm != latest.icomm;
  return !latest.done || mode_p != latest.mode_p || plan_setup != 0 || new_comm;
}

bool walk_setup(LatestSetup& latest, int mode_p, int plan_setup, bool per_column, int comm) {
  if (!needs_setup(latest, mode_p, plan_setup, per_column, comm)) return false;
  latest.done = true;
  latest.mode_p = mode_p;
  if (mode_p != kNoSharing) latest.icomm = comm;
  return true;
}

}  // namespace x2f
