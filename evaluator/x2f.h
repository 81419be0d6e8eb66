/** @file
 * C interface of the parallel evaluator, also reached from Fortran through bind(C).
 *
 * x2f_mpi_c takes the same sixteen arguments as x2f::x2f_mpi, every scalar by address.
 * Communicators in iplan column 5 are integer handles: 0 is the world communicator, any other
 * value is what MPI_Comm_c2f returns (a Fortran communicator as it stands). Every process of
 * each stage communicator must call it with the same plan. */
#ifndef X2F_X2F_H
#define X2F_X2F_H

#include "x2f/mpi_family.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Sizes of the contract. */
enum {
  X2F_NSTATS = 100,      /**< slots of the statistics array */
  X2F_NCOL_I_MIN = 7,    /**< iplan columns that are read */
  X2F_DIRECTION_COL = 10 /**< rplan columns 11..10+nx hold a strata direction */
};

/** Strategy numbers of iplan column 2. */
enum {
  X2F_NO_SHARING = 0,  /**< every process evaluates its own vectors; no message */
  X2F_RANDOM = 1,      /**< even random spread over the processes */
  X2F_LOCAL_LEVEL = 2, /**< levels the load, moving as few vectors as possible */
  X2F_STRATIFIED = 3,  /**< bands of a projection, consecutive bands on consecutive processes */
  X2F_PREFERRED = 4    /**< attempts that steer failed vectors to processes not yet tried */
};

/** Evaluation callback: fill f[0..nout-1] from x[0..nin-1]. A failed evaluation leaves f = x
 * except f[iflag-1] = -x[iflag-1] <= 0; a successful one gives f[iflag-1] > 0. */
typedef void (*x2f_fcn_c)(const int* nout, const int* nin, const double* x, double* f,
                          const int* iflag, const int* eval_mode, const double* eval_param);
/** Stage-group callback: sets the evaluation settings for the stages of group igroup. */
typedef void (*x2f_grpfcn_c)(const int* igroup, int* eval_mode, double* eval_param);

/** The evaluator: the arguments of x2f::x2f_mpi, in the same order, every scalar by address.
 * xf is ldxf x nvec doubles, iplan nstage x ncol_i ints and rplan nstage x ncol_r doubles, all
 * column-major; stats receives X2F_NSTATS doubles. */
void x2f_mpi_c(const int* nx, const int* nf, const int* ldxf, const int* nvec, double* xf,
               const int* iflag, const int* iplan, const double* rplan, int* eval_mode,
               double* eval_param, const int* nstage, const int* ncol_i, const int* ncol_r,
               x2f_fcn_c fcn, x2f_grpfcn_c grpfcn, double* stats);

#ifdef __cplusplus
}
#endif

#endif
