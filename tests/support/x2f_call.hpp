// The sixteen arguments of one x2f_mpi call, in their order, and the call through the C++ entry
// or the C one. Every test and benchmark that calls the routine does it here, so that the order
// of the arguments is written once.
#pragma once

#include "x2f/x2f.h"
#include "x2f/x2f.hpp"

namespace x2f::test {

struct X2fArgs {
  int nx = 0;
  int nf = 0;
  int ldxf = 0;
  int nvec = 0;
  double* xf = nullptr;
  int iflag = 0;
  const int* iplan = nullptr;
  const double* rplan = nullptr;
  int eval_mode = 0;  // in and out: the group callback sets it
  double eval_param = 0.0;
  int nstage = 0;
  int ncol_i = 0;
  int ncol_r = 0;
  x2f_fcn fcn = nullptr;
  x2f_grpfcn grpfcn = nullptr;
  double* stats = nullptr;
};

enum class Entry { cxx, c };

inline void call_x2f_mpi(X2fArgs& a, Entry entry = Entry::cxx) {
  if (entry == Entry::c) {
    x2f_mpi_c(&a.nx, &a.nf, &a.ldxf, &a.nvec, a.xf, &a.iflag, a.iplan, a.rplan, &a.eval_mode,
              &a.eval_param, &a.nstage, &a.ncol_i, &a.ncol_r, a.fcn, a.grpfcn, a.stats);
    return;
  }
  x2f_mpi(a.nx, a.nf, a.ldxf, a.nvec, a.xf, a.iflag, a.iplan, a.rplan, a.eval_mode, a.eval_param,
          a.nstage, a.ncol_i, a.ncol_r, a.fcn, a.grpfcn, a.stats);
}

}  // namespace x2f::test
