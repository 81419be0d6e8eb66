/* Evaluates f(x) = (x1 - x2, x1 * x1 + x2) on 10 + 5 * rank vectors per process in two stages:
 * group 1 (random spread) fails every vector with an odd index, group 2 (local levelling)
 * evaluates the rest. The plan is laid out by hand, column-major. Prints the job's checksum
 * and exits with status 1 when a result differs from a serial evaluation. */
#include <mpi.h>
#include <stdio.h>
#include <stdlib.h>

#include "x2f/x2f.h"

enum { NX = 2, NF = 2, LDXF = 3, NSTAGE = 2, NCOL_I = 10, NCOL_R = 50 };

static void difference_and_square(const double* x, double* f) {
  f[0] = x[0] - x[1];
  f[1] = x[0] * x[0] + x[1];
  f[2] = 1.0; /* row 3 carries the success flag */
}

/* Row 3 holds the vector's index; eval_mode 1 fails the odd ones. */
static void evaluate(const int* nout, const int* nin, const double* x, double* f, const int* iflag,
                     const int* eval_mode, const double* eval_param) {
  (void)nin;
  (void)eval_param;
  if (*eval_mode == 1 && ((long)x[2]) % 2 == 1) {
    for (int k = 0; k < *nout; ++k) f[k] = x[k];
    f[*iflag - 1] = -x[*iflag - 1];
    return;
  }
  difference_and_square(x, f);
}

static void choose_group(const int* igroup, int* eval_mode, double* eval_param) {
  (void)eval_param;
  *eval_mode = *igroup == 1 ? 1 : 0;
}

static void set_plan(int* iplan, int s, int group, int mode_p) {
  iplan[(s - 1) + 0 * NSTAGE] = group;
  iplan[(s - 1) + 1 * NSTAGE] = mode_p;
  iplan[(s - 1) + 4 * NSTAGE] = 0;  /* world communicator */
  iplan[(s - 1) + 5 * NSTAGE] = 1;  /* set-up at this stage */
  iplan[(s - 1) + 6 * NSTAGE] = -1; /* no statistics file */
}

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);

  const int nx = NX, nf = NF, ldxf = LDXF, iflag = 3, nstage = NSTAGE;
  const int ncol_i = NCOL_I, ncol_r = NCOL_R;
  const int nvec = 10 + 5 * rank;
  int iplan[NSTAGE * NCOL_I] = {0};
  double rplan[NSTAGE * NCOL_R] = {0.0};
  set_plan(iplan, 1, 1, X2F_RANDOM);
  set_plan(iplan, 2, 2, X2F_LOCAL_LEVEL);

  double* xf = malloc(sizeof(double) * LDXF * (size_t)nvec);
  double* expected = malloc(sizeof(double) * LDXF * (size_t)nvec);
  for (int i = 0; i < nvec; ++i) {
    xf[LDXF * i] = 0.25 * i + rank;
    xf[LDXF * i + 1] = 2.0 - 0.125 * i;
    xf[LDXF * i + 2] = (double)(i + 1);
    difference_and_square(&xf[LDXF * i], &expected[LDXF * i]);
  }

  int eval_mode = 0;
  double eval_param = 0.0;
  double stats[X2F_NSTATS];
  x2f_mpi_c(&nx, &nf, &ldxf, &nvec, xf, &iflag, iplan, rplan, &eval_mode, &eval_param, &nstage,
            &ncol_i, &ncol_r, evaluate, choose_group, stats);

  int wrong = 0;
  double local_sum = 0.0;
  for (int i = 0; i < nvec; ++i) {
    for (int k = 0; k < NF; ++k) {
      if (xf[LDXF * i + k] != expected[LDXF * i + k]) ++wrong;
      local_sum += xf[LDXF * i + k];
    }
  }
  double checksum = 0.0;
  int wrong_all = 0;
  MPI_Allreduce(&local_sum, &checksum, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  MPI_Allreduce(&wrong, &wrong_all, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  if (rank == 0) printf("c example: checksum = %.6f, wrong results = %d\n", checksum, wrong_all);
  free(expected);
  free(xf);
  MPI_Finalize();
  return wrong_all == 0 ? 0 : 1;
}
