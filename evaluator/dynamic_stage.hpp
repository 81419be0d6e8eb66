// The dynamic stage kind in the engine's stage loop: the columns still to do go to the
// dynamic stage (dynamic/dynamic.hpp) as they lie, with the caller's columns as their ids,
// and the engine's own evaluation evaluates them wherever they are taken.
#pragma once

#include "evaluator/stage_loop.hpp"

namespace x2f {

// Stage s, a dynamic stage of a per-column call on the set-up's communicator: evaluates
// columns 1..nvec, fills the count slots, tells the hooks, and gives how each column fared
// for the failure check.
DynamicOutcomes run_dynamic(EngineState& es, Call& c, int s);

}  // namespace x2f
