// Strategy 1, random spread, as a stage of the engine, with the engine's random stream: the
// steps that the table of stage kinds names. Kept apart from the strategy's routines, so that
// the engine reaches those by calls across files, which a test's linker can wrap.
#pragma once

namespace x2f {

struct Call;
struct EngineState;

void random_set_up(EngineState& es, const Call& c, int s);
void random_distribute(EngineState& es, Call& c);

}  // namespace x2f
