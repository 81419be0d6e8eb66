// Whether the processes of each stage's communicator all give that communicator for the stage.
// The plans agree on the strategies but not on the communicators (a handle is each process's own
// name for one), and members that disagree would wait for each other for ever.
//
// The processes compare descriptions of their groups (runtime/group_words.hpp) over the
// evaluator's communicator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "evaluator/engine_state.hpp"
#include "interface/run_checks.hpp"

namespace x2f {

// Whether every stage with messages of this process runs on the evaluator's communicator itself.
bool stages_on_evaluator_comm(const RunContext& run, const EngineState& es);

// Collective over the evaluator's communicator: the fault, the same on every process, when the
// members of some stage's communicator do not all give it for that stage; empty when they do.
std::string stage_group_fault(const RunContext& run, const EngineState& es);

}  // namespace x2f
