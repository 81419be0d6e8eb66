/*
 * Passes the engine's call to the local-levelling routines, which write the process map and the
 * exchange counts in place.
 */
#include "evaluator/strategies/loclev_stage.hpp"

#include "evaluator/engine_state.hpp"
#include "evaluator/stage_loop.hpp"
#include "evaluator/strategies/loclev.hpp"

namespace x2f {

void loclev_set_up(EngineState& /*es*/, const Call& /*c*/, int /*s*/) {
  x2f_loclev_init();
}

// The map must arrive with -1 in the entries to assign, since x2f_loclev_p fills no others.
void loclev_distribute(EngineState& es, Call& c) {
  ExchangeTables& t = es.tables;
  const int ntogo = c.nvec;
  x2f_loclev_p(es.nproc, es.icomm, es.myrank, ntogo, c.nvec, c.pmap.data(), t.nrecv_from.data(),
               t.nsend_to.data());
}

}  // namespace x2f
