// Strategy 3, stratified, as a stage of the engine: the steps that the table of stage kinds
// names, over the engine's state and the call. Kept apart from the strategy's routines, so that
// the engine reaches those by calls across files, which a test's linker can wrap.
#pragma once

namespace x2f {

struct Call;
struct EngineState;
struct EntryArgs;

// The set-up on the stage's communicator, with the direction of plan row s when column 3 is 0.
void strata_set_up(EngineState& es, const Call& c, int s);
void strata_distribute(EngineState& es, Call& c);
// The settings' check of a set-up at entry.
void strata_check_setup(const EntryArgs& a, int s, int nproc);

}  // namespace x2f
