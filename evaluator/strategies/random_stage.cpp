/*
 * Ties the random spread to the engine's own stream: a set-up seeds it from the rank, and later
 * distributions draw on from where the last one stopped.
 */
#include "evaluator/strategies/random_stage.hpp"

#include "evaluator/engine_state.hpp"
#include "evaluator/stage_loop.hpp"
#include "evaluator/strategies/random.hpp"

namespace x2f {

void random_set_up(EngineState& es, const Call& /*c*/, int /*s*/) {
  x2f_random_init(es.myrank, *es.random);
}

void random_distribute(EngineState& es, Call& c) {
  ExchangeTables& t = es.tables;
  // All nvec columns count as to go, so the send quotas add up to nvec.
  const int ntogo = c.nvec;
  x2f_random_p(es.nproc, es.icomm, es.myrank, ntogo, c.nvec, c.pmap.data(), t.nrecv_from.data(),
               t.nsend_to.data(), *es.random);
}

}  // namespace x2f
