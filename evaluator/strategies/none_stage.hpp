// Strategy 0, no sharing, as a stage of the engine: every process evaluates its own vectors;
// no message.
#pragma once

namespace x2f {

struct Call;
struct EngineState;

// Every vector to do stays on the process.
void none_distribute(EngineState& es, Call& c);

}  // namespace x2f
