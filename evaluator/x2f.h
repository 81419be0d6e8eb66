/* C interface of the parallel evaluator, also reached from Fortran through bind(C).
 *
 * x2f_mpi_c takes the same sixteen arguments as x2f::x2f_mpi, every scalar by address:
 * nx, nf, ldxf, nvec, xf (ldxf x nvec, column-major), iflag, iplan (nstage x ncol_i),
 * rplan (nstage x ncol_r), eval_mode, eval_param, nstage, ncol_i, ncol_r, fcn, grpfcn and
 * stats (X2F_NSTATS doubles). Communicators in iplan column 5 are integer handles: 0 is the
 * world communicator, any other value is what MPI_Comm_c2f returns (a Fortran communicator as
 * it stands). Every process of each stage communicator must call it with the same plan. */
#ifndef X2F_X2F_H
#define X2F_X2F_H

#ifdef __cplusplus
extern "C" {
#endif

enum {
  X2F_NSTATS = 100,      /* slots of the statistics array */
  X2F_NCOL_I_MIN = 7,    /* iplan columns that are read */
  X2F_DIRECTION_COL = 10 /* rplan columns 11..10+nx hold a strata direction */
};

/* Strategy numbers of iplan column 2. */
enum {
  X2F_NO_SHARING = 0,
  X2F_RANDOM = 1,
  X2F_LOCAL_LEVEL = 2,
  X2F_STRATIFIED = 3,
  X2F_PREFERRED = 4
};

/* Fill f[0..nout-1] from x[0..nin-1]. A failed evaluation leaves f = x except
 * f[iflag-1] = -x[iflag-1] <= 0; a successful one gives f[iflag-1] > 0. */
typedef void (*x2f_fcn_c)(const int* nout, const int* nin, const double* x, double* f,
                          const int* iflag, const int* eval_mode, const double* eval_param);
/* Sets the evaluation settings for the stages of group igroup. */
typedef void (*x2f_grpfcn_c)(const int* igroup, int* eval_mode, double* eval_param);

void x2f_mpi_c(const int* nx, const int* nf, const int* ldxf, const int* nvec, double* xf,
               const int* iflag, const int* iplan, const double* rplan, int* eval_mode,
               double* eval_param, const int* nstage, const int* ncol_i, const int* ncol_r,
               x2f_fcn_c fcn, x2f_grpfcn_c grpfcn, double* stats);

#ifdef __cplusplus
}
#endif

#endif
