// Strategy 2, local levelling, as a stage of the engine: the steps that the table of stage
// kinds names. Kept apart from the strategy's routines, so that the engine reaches those by
// calls across files, which a test's linker can wrap.
#pragma once

namespace x2f {

struct Call;
struct EngineState;

void loclev_set_up(EngineState& es, const Call& c, int s);
void loclev_distribute(EngineState& es, Call& c);

}  // namespace x2f
