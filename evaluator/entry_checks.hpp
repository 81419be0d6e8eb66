// Checks at the entry of x2f_mpi, made before any message and before xf is touched: every
// argument and plan entry that the call will read, the communicators of its stages, and one
// collective by which the processes of the first stage with messages agree that they run the
// same plan. A fault writes one list record on standard error and stops the process.
#pragma once

#include "evaluator/engine_state.hpp"
#include "x2f/x2f.hpp"

namespace x2f {

// The arguments of a call as the checks read them; eval_mode and eval_param may hold anything.
struct EntryArgs {
  int nx = 0;
  int nf = 0;
  int ldxf = 0;
  int nvec = 0;
  const double* xf = nullptr;
  int iflag = 0;
  const int* iplan = nullptr;
  const double* rplan = nullptr;
  int nstage = 0;
  int ncol_i = 0;
  int ncol_r = 0;
  x2f_fcn fcn = nullptr;
  x2f_grpfcn grpfcn = nullptr;
  const double* stats = nullptr;
};

// Returns when the call may go on; otherwise the process has stopped. A plan whose stages are all
// of strategy 0 is checked without any call of the message-passing library.
void check_entry(const EntryArgs& a, const EngineState& es);

}  // namespace x2f
