// What the evaluator keeps from call to call, one copy per process: the latest set-up, the
// per-process tables, the strategy records and the statistics-file counters.
#pragma once

#include <vector>

#include "evaluator/callbacks.hpp"
#include "evaluator/exchange.hpp"
#include "evaluator/statistics.hpp"
#include "evaluator/strategies/pref.hpp"
#include "evaluator/strategies/strata.hpp"
#include "evaluator/x2f.hpp"

namespace x2f {

struct EvaluatorState {
  bool setup_done = false;
  int mode_p = kNoSharing;  // strategy of the latest set-up
  int icomm = 0;
  int myrank = 0;
  int nproc = 1;
  ExchangeTables tables;
  StrataRecord strata;
  PrefRecord pref;
  // Attempts of the current preferred-processor phase; kept with the PREF record, whose
  // `tried` lists have one row per attempt.
  int iattempt = 0;
  StatsFile stats_file;
  // Evaluations of the latest call whose fcn threw; cleared at the start of every call.
  std::vector<CallbackError> callback_errors;
};

EvaluatorState& evaluator_state();

}  // namespace x2f
