/// @file
/// The parallel evaluator, C++ interface: every process of the stage communicators calls
/// x2f::x2f_mpi with its own vectors (columns of `xf`) and gets the results back in place, in
/// its own order.
#pragma once

#include "x2f.h"  // beside this header, in the source tree as where installed

/// The parallel evaluator and its stage-plan builder.
namespace x2f {

/// Strategy numbers of iplan column 2 (`mode_p`).
enum Strategy : int {
  kNoSharing = X2F_NO_SHARING,    ///< every process evaluates its own vectors; no message
  kRandom = X2F_RANDOM,           ///< even random spread over the processes
  kLocalLevel = X2F_LOCAL_LEVEL,  ///< levels the load, moving as few vectors as possible
  kStratified = X2F_STRATIFIED,   ///< bands of a projection on consecutive processes
  kPreferred = X2F_PREFERRED,     ///< attempts that steer failed vectors to untried processes
};

/// Evaluation callback. Every argument is passed by address, so C and Fortran procedures
/// (bind(C)) can be given as they are.
///
/// @param nout  rows of a column (`ldxf`): the length of both `x` and `f`
/// @param nin   components of the input vector (`nx`): x[0..nin-1]
/// @param x     the column to evaluate, `nout` doubles; the input is in the first `nin`
/// @param f     the result, `nout` doubles to fill; all of them are stored back as the column
/// @param iflag 1-based row of the success flag: f[iflag-1] > 0 reports a success
/// @param eval_mode  evaluation setting of the stage, as the group callback left it
/// @param eval_param evaluation setting of the stage, as the group callback left it
///
/// A failed evaluation must leave f equal to x except f[iflag-1] = -x[iflag-1], which must be
/// <= 0: the evaluator flips that sign back to restore the input and offers the vector again in
/// the next stage. A C++ exception that escapes the callback counts as such a failure.
using x2f_fcn = void (*)(const int* nout, const int* nin, const double* x, double* f,
                         const int* iflag, const int* eval_mode, const double* eval_param);

/// Stage-group callback: called with the group number (plan column 1) at the first stage of a
/// call and whenever the group changes from one stage to the next; sets `eval_mode` and
/// `eval_param` for the stages of that group. A C++ exception that escapes it stops the process
/// with a message.
using x2f_grpfcn = void (*)(const int* igroup, int* eval_mode, double* eval_param);

/// Evaluates `fcn` on every column of `xf`, sharing the work over the processes of each stage's
/// communicator, and returns each result in place in the caller's column order.
///
/// Collective: every process of each stage communicator must call it with the same stage plan
/// (the same `nstage` and the same rows); `nvec` and the vectors may differ from process to
/// process. Before any message every argument is checked, and the processes of the first stage
/// with messages compare their plans in one collective: a bad argument or differing plans
/// write a message and stop the process (exit status 1) on every one of them.
///
/// @param nx     components of an input vector (rows 1..nx of a column)
/// @param nf     components of a result (rows 1..nf) that come back in the caller's order
/// @param ldxf   rows of every column of `xf`; at least `nx` and `nf`; the length of the
///               result asked of `fcn`; every message carries whole columns
/// @param nvec   vectors (columns) held by this process; 0 is allowed
/// @param xf     `ldxf` x `nvec` doubles, column-major: on entry column i holds vector i in rows
///               1..nx; on return rows 1..nf of column i hold its result, or, for a vector that
///               failed in every stage, its input again
/// @param iflag  1-based row of the success flag in a result (see x2f_fcn)
/// @param iplan  integer stage plan, `nstage` x `ncol_i`, column-major, one row per stage:
///               1 group, 2 strategy, 3 strategy parameter, 4 strata per process, 5 communicator
///               handle (0 = world), 6 set-up (nonzero = set the strategy up again here),
///               7 statistics-file interval (> 0 = a record of every stage of every k-th call)
/// @param rplan  real stage plan, `nstage` x `ncol_r`; columns 11..10+nx hold the direction of
///               a stratified stage whose column 3 is 0
/// @param eval_mode  evaluation setting, written by `grpfcn`, passed to `fcn`
/// @param eval_param evaluation setting, written by `grpfcn`, passed to `fcn`
/// @param nstage number of stages; 0 or less evaluates nothing
/// @param ncol_i columns of `iplan`, at least 7
/// @param ncol_r columns of `rplan`
/// @param fcn    evaluation callback
/// @param grpfcn stage-group callback
/// @param stats  100 doubles, filled with the statistics of the call (times and counts)
///
/// State that outlives the call (per process): the latest set-up (its strategy, communicator
/// and strategy records) and the statistics file. A stage without a set-up reuses them, so a
/// call should set up its first stage.
void x2f_mpi(const int& nx, const int& nf, const int& ldxf, const int& nvec, double* xf,
             const int& iflag, const int* iplan, const double* rplan, int& eval_mode,
             double& eval_param, const int& nstage, const int& ncol_i, const int& ncol_r,
             x2f_fcn fcn, x2f_grpfcn grpfcn, double* stats);

}  // namespace x2f
