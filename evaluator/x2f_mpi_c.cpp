// x2f_mpi_c: the same call as x2f::x2f_mpi with every scalar passed by address.
#include "x2f/x2f.h"
#include "x2f/x2f.hpp"

extern "C" void x2f_mpi_c(const int* nx, const int* nf, const int* ldxf, const int* nvec,
                          double* xf, const int* iflag, const int* iplan, const double* rplan,
                          int* eval_mode, double* eval_param, const int* nstage, const int* ncol_i,
                          const int* ncol_r, x2f_fcn_c fcn, x2f_grpfcn_c grpfcn, double* stats) {
  x2f::x2f_mpi(*nx, *nf, *ldxf, *nvec, xf, *iflag, iplan, rplan, *eval_mode, *eval_param, *nstage,
               *ncol_i, *ncol_r, fcn, grpfcn, stats);
}
