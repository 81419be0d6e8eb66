// The stage kinds, one row each in one table: the number of plan column 2, how a stage of the
// kind sets up, how it runs, what is checked at entry and whether it opens and closes with
// barriers. The stage loop and the entry checks dispatch through the table; a number without a
// row (or a row of the evaluator object's calls, in a call of x2f_mpi) is an unknown strategy,
// at which the stage loop returns.
#pragma once

#include <span>

#include "evaluator/engine_state.hpp"
#include "evaluator/entry_checks.hpp"

namespace x2f {

struct Call;

// How a stage runs from its distribution on: through the exchange (the distribution, the
// first sort, the blocks and the failure check), or as a dynamic stage.
enum class StageBody { exchange, dynamic };

struct StageKind {
  int number;
  const char* name;
  // A kind of the evaluator object's (per-column) calls only.
  bool object_only;
  // The set-up takes the stage's communicator, this process's rank in it and its size;
  // without messages the process works alone. Then the kind's own set-up runs, if it has one.
  bool messages;
  void (*set_up)(EngineState& es, const Call& c, int s);
  // Entry checks of a set-up at stage s: whether plan column 3 = 0 makes it read the strata
  // direction from rplan, and the settings' check against a communicator of nproc processes.
  bool reads_direction;
  void (*check_setup)(const EntryArgs& a, int s, int nproc);
  StageBody body;
  // Of an exchange stage: the distribution (pmap and the send and receive counts), what
  // follows the first sort, and the failure check with the second sort, which gives the
  // failures' count; with none, the failed columns move to the front.
  void (*distribute)(EngineState& es, Call& c);
  void (*sorted)(EngineState& es, Call& c);
  int (*failures)(EngineState& es, Call& c, int nplaced, std::span<const EvalStatus> status);
  // The stage opens and closes with a barrier on its communicator; its wall time runs between.
  bool barriers;
};

// The row of mode_p for a per-column call or not; null when there is none.
const StageKind* find_stage_kind(int mode_p, bool per_column);

}  // namespace x2f
