// The parallel evaluator: every process of the stage communicators calls x2f_mpi with its own
// vectors (columns of xf) and gets the results back in place, in its own order.
#pragma once

#include "x2f.h"  // beside this header, in the source tree as where installed

namespace x2f {

// Strategy numbers of iplan column 2 (mode_p).
enum Strategy : int {
  kNoSharing = X2F_NO_SHARING,
  kRandom = X2F_RANDOM,
  kLocalLevel = X2F_LOCAL_LEVEL,
  kStratified = X2F_STRATIFIED,
  kPreferred = X2F_PREFERRED,
};

// Evaluation callback, arguments by reference (C and Fortran callers can supply one):
// fill f(1..nout) from x(1..nin); a failure leaves f = x except f(iflag) = -x(iflag) <= 0.
using x2f_fcn = void (*)(const int* nout, const int* nin, const double* x, double* f,
                         const int* iflag, const int* eval_mode, const double* eval_param);
// Stage-group callback: sets the evaluation settings for the stages of group igroup.
using x2f_grpfcn = void (*)(const int* igroup, int* eval_mode, double* eval_param);

// iplan is nstage x ncol_i and rplan nstage x ncol_r, column-major; stats has X2F_NSTATS slots.
void x2f_mpi(const int& nx, const int& nf, const int& ldxf, const int& nvec, double* xf,
             const int& iflag, const int* iplan, const double* rplan, int& eval_mode,
             double& eval_param, const int& nstage, const int& ncol_i, const int& ncol_r,
             x2f_fcn fcn, x2f_grpfcn grpfcn, double* stats);

}  // namespace x2f
