// Strategy 4, preferred-processor attempts, as a stage of the engine: the steps that the table
// of stage kinds names, over the engine's state and the call. Kept apart from the strategy's
// routines, so that the engine reaches those by calls across files, which a test's linker can
// wrap.
#pragma once

#include <span>

#include "runtime/outcome.hpp"

namespace x2f {

struct Call;
struct EngineState;
struct EntryArgs;

// The set-up starts a phase, whose attempts the engine counts.
void pref_set_up(EngineState& es, const Call& c, int s);
// One attempt's placement; a process outside the communicator is a fault that stops.
void pref_distribute(EngineState& es, Call& c);
// The bucket numbers follow their columns through the first sort.
void pref_sorted(EngineState& es, Call& c);
// The failure check: after it the columns still to do lie bucket after bucket.
int pref_failures(EngineState& es, Call& c, int nplaced, std::span<const EvalStatus> status);
// The phase check of a set-up at entry.
void pref_check_setup(const EntryArgs& a, int s, int nproc);

}  // namespace x2f
