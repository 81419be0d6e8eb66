/* The evaluator entry from C: evaluates f(x) = (x1 * x2, x1 - x2) on 12 + 2 * rank vectors per
 * process, in a random stage and a levelling stage. The callback reads a threshold through its
 * user data and fails every vector whose x1 is below it; the group callback lowers the
 * threshold to nothing for group 2, so every vector succeeds there. Checks the status of every
 * vector and a plan refused on every process with the same message, prints a checksum, and
 * exits with status 1 when anything is wrong. */
#include <mpi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "x2f/x2f.h"

enum { NX = 2, NF = 2, LDXF = 2, NSTAGE = 2, NCOL_I = 10, NCOL_R = 50 };

struct settings {
  double threshold;
  int calls; /* evaluations made by this process */
};

static int evaluate(const x2f_task* task, void* user_data) {
  struct settings* s = user_data;
  s->calls += 1;
  if (task->x[0] < s->threshold) return 0;
  task->f[0] = task->x[0] * task->x[1];
  task->f[1] = task->x[0] - task->x[1];
  return 1;
}

static void choose_group(int igroup, int* eval_mode, double* eval_param, void* user_data) {
  struct settings* s = user_data;
  s->threshold = igroup == 1 ? 0.5 : -1.0;
  *eval_mode = igroup;
  (void)eval_param;
}

static void set_stage(int* iplan, int s, int group, int mode_p) {
  iplan[(s - 1) + 0 * NSTAGE] = group;
  iplan[(s - 1) + 1 * NSTAGE] = mode_p;
  iplan[(s - 1) + 5 * NSTAGE] = 1; /* set-up at this stage */
}

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  const int comm = (int)MPI_Comm_c2f(MPI_COMM_WORLD);

  const int nvec = 12 + 2 * rank;
  int iplan[NSTAGE * NCOL_I] = {0};
  double rplan[NSTAGE * NCOL_R] = {0.0};
  set_stage(iplan, 1, 1, X2F_RANDOM);
  set_stage(iplan, 2, 2, X2F_LOCAL_LEVEL);

  double* xf = malloc(sizeof(double) * LDXF * (size_t)nvec);
  x2f_status* status = malloc(sizeof(x2f_status) * (size_t)nvec);
  for (int i = 0; i < nvec; ++i) {
    xf[LDXF * i] = 0.1 * (i % 10);
    xf[LDXF * i + 1] = 1.0 + rank;
  }

  struct settings s = {0.0, 0};
  int eval_mode = 0;
  double eval_param = 0.0;
  double stats[X2F_NSTATS];
  char message[256];
  int rc = x2f_run_c(comm, NX, NF, LDXF, nvec, xf, iplan, rplan, NSTAGE, NCOL_I, NCOL_R,
                     &eval_mode, &eval_param, evaluate, choose_group, &s, stats, status, message,
                     (int)sizeof message);

  int wrong = rc == X2F_OK ? 0 : 1;
  double local_sum = 0.0;
  for (int i = 0; i < nvec && rc == X2F_OK; ++i) {
    const double x1 = 0.1 * (i % 10), x2 = 1.0 + rank;
    const int retried = x1 < 0.5;
    if (!status[i].succeeded || status[i].attempts != (retried ? 2 : 1)) ++wrong;
    if (xf[LDXF * i] != x1 * x2 || xf[LDXF * i + 1] != x1 - x2) ++wrong;
    local_sum += xf[LDXF * i] + xf[LDXF * i + 1];
  }

  /* A strategy number that does not exist is refused on every process, nothing evaluated. */
  iplan[1 * NSTAGE] = 9;
  rc = x2f_run_c(comm, NX, NF, LDXF, nvec, xf, iplan, rplan, NSTAGE, NCOL_I, NCOL_R, &eval_mode,
                 &eval_param, evaluate, choose_group, &s, NULL, status, message,
                 (int)sizeof message);
  if (rc != X2F_ERROR || strstr(message, "stage 1") == NULL) ++wrong;
  if (rank == 0) printf("run_c example: refused: %s\n", message);

  double checksum = 0.0;
  int wrong_all = 0;
  MPI_Allreduce(&local_sum, &checksum, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  MPI_Allreduce(&wrong, &wrong_all, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  if (rank == 0) printf("run_c example: checksum = %.6f, wrong = %d\n", checksum, wrong_all);
  free(status);
  free(xf);
  MPI_Finalize();
  return wrong_all == 0 ? 0 : 1;
}
