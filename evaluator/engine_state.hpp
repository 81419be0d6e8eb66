// What an engine keeps from call to call: the latest set-up, the per-process tables, the
// strategy records, the random stream, the statistics-file counters and the storage of the
// working arrays. x2f_mpi's is one copy per process; each x2f::Evaluator owns another.
#pragma once

#include <memory>
#include <vector>

#include "evaluator/callbacks.hpp"
#include "evaluator/exchange.hpp"
#include "evaluator/statistics.hpp"
#include "dynamic/dynamic_window.hpp"
#include "evaluator/strategies/pref.hpp"
#include "evaluator/strategies/strata.hpp"
#include "x2f/x2f.hpp"
#include "runtime/buffer.hpp"
#include "runtime/random.hpp"

namespace x2f {

// Storage of the working arrays of a call and of the receive buffer of a stage, kept from call to
// call and grown when a call needs more. Taken and given back at every call, these blocks would
// leave a hole in the heap after each return, and a small allocation made by anyone meanwhile can
// split it; the next call's last block then goes on top of the heap, one block more at the peak.
struct WorkArrays {
  Buffer<int> pmap;
  Buffer<int> iorig;
  Buffer<int> iperm;
  Buffer<double> rbuf;
};

struct EngineState {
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
  // The random stream of strategy 1: the process's for x2f_mpi, an engine's own otherwise.
  RandomState* random = &process_random_state();
  WorkArrays work;
  // The window of the dynamic stages on an engine's own communicator, kept between them; none
  // for x2f_mpi, which has no dynamic stage.
  std::unique_ptr<DynamicWindowCache> windows;
};

// x2f_mpi's state: the process's default engine.
EngineState& default_engine();

}  // namespace x2f
