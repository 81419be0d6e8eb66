// The engine: the stage loop of one call over the engine's state (EngineState), dispatching on
// the table of stage kinds and evaluating through a type-erased reference. x2f_mpi drives the
// process's default engine with its fcn under the sign rule; each x2f::Evaluator drives an
// engine of its own, with any callable and an outcome per vector travelling beside the blocks.
#pragma once

#include <string>
#include <vector>

#include "evaluator/evaluation.hpp"
#include "evaluator/exchange.hpp"
#include "evaluator/engine_state.hpp"
#include "dynamic/dynamic.hpp"
#include "runtime/view.hpp"

namespace x2f {

struct Call;

// What the caller of the engine adds to the stage loop.
class CallHooks {
 public:
  virtual ~CallHooks() = default;
  // The stage-group callback at stage s (at stage 1 and when the group changes).
  virtual void group(int s, int igroup, int& eval_mode, double& eval_param) = 0;
  // After the set-up decision of stage s: the stage's communicator, rank and size are known.
  virtual void stage_start(int /*s*/, const EngineState& /*es*/) {}
  // After the exchange of stage s, before the failure check: every placed column evaluated.
  virtual void evaluated(int /*s*/, const EngineState& /*es*/, const Call& /*c*/) {}
  // After dynamic stage s, before the failure check: how each of columns 1..nvec fared.
  virtual void evaluated_dynamic(int /*s*/, const Call& /*c*/, const DynamicOutcomes& /*out*/,
                                 const DynamicStats& /*stats*/) {}
  // After stage s, its statistics complete.
  virtual void stage_end(int /*s*/, const Call& /*c*/) {}
};

// The working data of one call.
struct Call {
  int nx;
  int nf;
  int ldxf;
  int iflag;  // the flag row of the sign rule; not read by a tracked call
  const int* iplan;
  Mat<const int> plan;
  Mat<const double> rplan;
  int nstage;
  int ncol_i;
  double* xf;
  int& eval_mode;
  double& eval_param;
  Vec<double> stats;
  int nvec_in;  // the caller's vectors
  int nvec;     // vectors still to do: columns 1..nvec
  // In the engine's working storage (call_arrays), written in full before they are read: pmap
  // at every stage, the other two at the start of the call.
  Vec<int> pmap;
  Vec<int> iorig;
  Vec<int> iperm;
  CallHooks& hooks;
  EvalRef eval;
  // Null under the sign rule. Otherwise each evaluation's status decides, whole columns move
  // in every sort and come back to the caller's order, and a stage whose communicator is not
  // the latest set-up's sets up anew.
  Tracking* track;
};

// pmap, iorig and iperm of a call of nvec vectors, in the state's working storage.
struct CallArrays {
  Vec<int> pmap;
  Vec<int> iorig;
  Vec<int> iperm;
};
CallArrays call_arrays(EngineState& es, int nvec);

// Whether the evaluation of column j (of 1..nvec) failed: by its status for a tracked call, whose
// failed columns were never overwritten, else by the sign rule, which also restores the input.
bool column_failed(Call& c, int j);

// Rows the sorts move: the inputs (x2f_mpi, whose evaluations overwrite the rest), or every
// row of a tracked call.
int first_sort_rows(const Call& c);
int restore_rows(const Call& c);

// Runs the stages of a call and restores the caller's order; false after an early return at
// an unknown strategy, which leaves the call counter and puts the vectors left in the count
// slot. An exception from a hook propagates once the caller's order is restored.
bool run_call(EngineState& es, Call& c);

}  // namespace x2f
