/*
 * Feeds the stratified strategy from plan and call: the set-up sizes the record's tables and fixes
 * direction and communicator, which later distributions read, so it must run first.
 */
#include "evaluator/strategies/strata_stage.hpp"

#include <vector>

#include "evaluator/contract.hpp"
#include "evaluator/engine_state.hpp"
#include "evaluator/entry_checks.hpp"
#include "evaluator/stage_loop.hpp"
#include "evaluator/strategies/strata.hpp"
#include "runtime/view.hpp"

namespace x2f {

void strata_set_up(EngineState& es, const Call& c, int s) {
  std::vector<float> uset_store(extent(c.nx), 0.0F);
  // A mode from 1 to nx picks a coordinate axis instead, and the zeros are then not read.
  if (c.plan(s, col::kParam) == 0) {
    const Vec<float> uset_in = view(uset_store);
    for (int k = 1; k <= c.nx; ++k) {
      uset_in(k) = static_cast<float>(c.rplan(s, col::kDirection + k));
    }
  }
  x2f_strata_init(c.nx, c.plan(s, col::kStrataPerProcess), es.icomm, es.myrank, es.nproc,
                  c.plan(s, col::kParam), uset_store.data(), es.strata);
}

void strata_distribute(EngineState& es, Call& c) {
  ExchangeTables& t = es.tables;
  // With ntogo equal to nvec, every pmap entry must still be -1; otherwise the strategy writes a
  // message and returns before filling the tables.
  const int ntogo = c.nvec;
  x2f_strata_p(es.strata, c.nx, c.ldxf, c.xf, ntogo, c.nvec, c.pmap.data(), t.nrecv_from.data(),
               t.nsend_to.data());
}

void strata_check_setup(const EntryArgs& a, int s, int nproc) {
  const Mat<const int> plan(a.iplan, a.nstage, a.ncol_i);
  x2f_strata_check(a.nx, plan(s, col::kStrataPerProcess), nproc, plan(s, col::kParam));
}

}  // namespace x2f
