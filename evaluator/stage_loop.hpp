// The engine: the stage loop of one call over the engine's state (EngineState), dispatching on
// the table of stage kinds and evaluating through a type-erased reference. x2f_mpi drives the
// process's default engine with its fcn under the sign rule; each x2f::Evaluator drives an
// engine of its own, with any callable and an outcome per vector travelling beside the blocks.
#pragma once

#include <cstdint>
#include <span>

#include "dynamic/dynamic.hpp"
#include "evaluator/engine_state.hpp"
#include "evaluator/evaluation.hpp"
#include "evaluator/exchange.hpp"
#include "evaluator/statistics.hpp"
#include "runtime/view.hpp"

namespace x2f {

struct Call;

// How a call keeps account of its columns, fixed for the call.
enum class Bookkeeping : std::uint8_t {
  // x2f_mpi: the flag row of each column tells a failure, which the owner's sign flip undoes;
  // the first sort moves only the inputs, as the evaluations overwrite the rest; nothing
  // travels beside the blocks.
  sign_rule,
  // Each evaluation's status tells, and a failed column was never overwritten: whole columns
  // move in every sort and come back to the caller's order, the owner's column of each vector
  // and the statuses of the evaluations travel beside the blocks, a stage whose communicator
  // is not the latest set-up's sets up anew, and dynamic stages may run.
  per_column,
};

// How the evaluations of a stage went, under Bookkeeping::per_column: the status of each of
// columns 1..nvec (status[j - 1] of column j) and (column, message) of those that threw.
struct StageOutcome {
  std::span<const EvalStatus> status;
  const Messages& messages;
};

// What the caller of the engine adds to the stage loop: the one way the engine learns what its
// caller wants and tells it how the stages went. The engine reads the bookkeeping once per
// stage (or block), never per column.
class CallHooks {
 public:
  // polls: the engine waits for messages by testing them, calling between_evaluations() in
  // between, instead of blocking (x2f_mpi blocks).
  explicit CallHooks(Bookkeeping book, bool polls = false) : book_(book), polls_(polls) {}
  virtual ~CallHooks() = default;
  Bookkeeping book() const { return book_; }
  bool polls() const { return polls_; }
  // While the engine waits for a message, when polls() (evaluations call their caller back
  // between them through the evaluation itself).
  virtual void between_evaluations() {}
  // At the start of stage s, before anything of it.
  virtual void stage_begin(int /*s*/) {}
  // The stage-group callback at stage s (at stage 1 and when the group changes).
  virtual void group(int s, int igroup, int& eval_mode, double& eval_param) = 0;
  // After the set-up decision of stage s: the stage's communicator, rank and size are known.
  virtual void stage_start(int /*s*/, const EngineState& /*es*/) {}
  // After the exchange of stage s of a per-column call, before the failure check: how every
  // placed column fared.
  virtual void evaluated(int /*s*/, const EngineState& /*es*/, const Call& /*c*/,
                         const StageOutcome& /*out*/) {}
  // After dynamic stage s, before the failure check: how each of columns 1..nvec fared.
  virtual void evaluated_dynamic(int /*s*/, const Call& /*c*/, const DynamicOutcomes& /*out*/,
                                 const DynamicStats& /*stats*/) {}
  // After stage s, its statistics complete.
  virtual void stage_end(int /*s*/, const Call& /*c*/) {}

 private:
  Bookkeeping book_;
  bool polls_;
};

// The working data of one call.
struct Call {
  int nx;
  int nf;
  int ldxf;
  int iflag;  // the flag row of the sign rule; not read by a per-column call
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
  // Per column: whether the owner's column of each vector travels with it (Origin::column 0
  // for a vector evaluated elsewhere otherwise).
  bool columns_travel = true;
  // The readings of the time slots, and whether the stages that time with barriers take them.
  StageClock clock{};
  bool barriers = true;
};

inline bool per_column(const Call& c) {
  return c.hooks.book() == Bookkeeping::per_column;
}

// pmap, iorig and iperm of a call of nvec vectors, in the state's working storage.
struct CallArrays {
  Vec<int> pmap;
  Vec<int> iorig;
  Vec<int> iperm;
};
CallArrays call_arrays(EngineState& es, int nvec);

// A non-positive (or not-a-number) flag marks a failure; flipping its sign restores the input.
inline bool restore_if_failed(double& flag) {
  if (flag > 0.0) return false;
  flag = -flag;
  return true;
}

// Calls f with the stage's failure test of column j, chosen once for the stage: the column's
// status for a per-column call, whose failed columns were never overwritten, else the sign
// rule, which also restores the input.
template <class F>
auto with_failure_test(const Call& c, std::span<const EvalStatus> status, const F& f) {
  if (per_column(c)) {
    return f([status](int j) { return status[extent(j - 1)] != EvalStatus::done; });
  }
  const Mat<double> xf(c.xf, c.ldxf, c.nvec);
  return f([xf, iflag = c.iflag](int j) { return restore_if_failed(xf(iflag, j)); });
}

// Rows the sorts move: the inputs under the sign rule, every row of a per-column call.
int first_sort_rows(const Call& c);
int restore_rows(const Call& c);

// Runs the stages of a call and restores the caller's order; false after an early return at
// an unknown strategy, which leaves the call counter and puts the vectors left in the count
// slot. An exception from a hook propagates once the caller's order is restored.
bool run_call(EngineState& es, Call& c);

}  // namespace x2f
