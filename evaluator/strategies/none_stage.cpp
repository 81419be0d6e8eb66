/*
 * Sends every vector to destination 1 and sets the first send and receive counts to the same nvec,
 * so map and counts agree.
 */
#include "evaluator/strategies/none_stage.hpp"

#include <algorithm>

#include "evaluator/engine_state.hpp"
#include "evaluator/stage_loop.hpp"

namespace x2f {

void none_distribute(EngineState& es, Call& c) {
  std::fill_n(c.pmap.data(), c.nvec, 1);
  es.tables.nsend_to.front() = c.nvec;
  es.tables.nrecv_from.front() = c.nvec;
}

}  // namespace x2f
