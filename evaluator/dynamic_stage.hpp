// The dynamic stage kind in the engine's stage loop: the columns still to do go to the
// dynamic stage (strategies/dynamic.hpp) as they lie, with the caller's columns as their ids,
// and the engine's own evaluation evaluates them wherever they are taken.
#pragma once

#include "evaluator/stage_loop.hpp"

namespace x2f {

// Stage s, a dynamic stage of a tracked call on the set-up's communicator: evaluates columns
// 1..nvec, fills the count slots, leaves each column's status and the messages of the
// failures that threw in the call's tracking for the failure check, and tells the hooks.
void run_dynamic(EngineState& es, Call& c, int s);

}  // namespace x2f
