// Whether the processes of each stage's communicator all give that communicator for the stage.
// The plans agree on the strategies but not on the communicators (a handle is each process's own
// name for one), and members that disagree would wait for each other for ever.
//
// Each process describes its group of each stage by three words: a digest of its members as
// ranks of the evaluator's communicator in the group's order, a digest of the same ranks sorted,
// and their count. One allgather of these (3 x nstage words from each process) gives every
// process every description; the processes that give the same ordered digest form a class, and
// the groups are consistent when every class is exactly the members it names, that is when the
// sorted digest of the class's ranks is the one its members sent. Every process so reaches the
// same verdict from the same data. Two distinct communicators over the same processes in the
// same order cannot be told apart.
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
