/* A plugin: a shared library that carries libx2f inside (or links it) and evaluates the
 * squares of its caller's numbers on the world communicator. Built, not loaded: the link is the
 * test, since a static libx2f that is not position independent cannot be linked into it. */
#include "x2f/x2f.h"

static void square(const int* nout, const int* nin, const double* x, double* f, const int* iflag,
                   const int* eval_mode, const double* eval_param) {
  (void)nout;
  (void)nin;
  (void)eval_mode;
  (void)eval_param;
  f[0] = x[0] * x[0];
  f[*iflag - 1] = 1.0;
}

static void no_groups(const int* igroup, int* eval_mode, double* eval_param) {
  (void)igroup;
  (void)eval_mode;
  (void)eval_param;
}

void plugin_squares(double* xf, int nvec) {
  const int nx = 1, nf = 1, ldxf = 2, iflag = 2, nstage = 1, ncol_i = 10, ncol_r = 50;
  int iplan[10] = {1, X2F_RANDOM, 0, 0, 0, 1, 0, 0, 0, 0};
  double rplan[50] = {0.0};
  int eval_mode = 0;
  double eval_param = 0.0;
  double stats[X2F_NSTATS];
  x2f_mpi_c(&nx, &nf, &ldxf, &nvec, xf, &iflag, iplan, rplan, &eval_mode, &eval_param, &nstage,
            &ncol_i, &ncol_r, square, no_groups, stats);
}
