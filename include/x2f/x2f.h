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

/* ---- The evaluator entry: callbacks with user data, a status per vector, errors returned ---- */

/** Strategy number of iplan column 2 known to x2f_run_c only: a dynamic stage, where processes
 * that run out of work take waiting vectors from the others; column 3 is its attempt limit
 * (at least 1; at most one attempt per process of the stage's communicator is made).
 * x2f_mpi_c treats it as any unknown strategy. */
enum { X2F_DYNAMIC = 5 };

/** Results of x2f_run_c. */
enum {
  X2F_OK = 0,   /**< the plan ran */
  X2F_ERROR = 1 /**< every process refused the run, or ended it, with the same message */
};

/** One evaluation handed to an x2f_run_c callback, valid during the call only. */
typedef struct x2f_task {
  const double* x;   /**< the vector: nx doubles */
  double* f;         /**< ldxf doubles: the results in 1..nf, to be written (nothing defined on
                          entry); the rows below start as the column's. On success they become
                          the column, on failure they are discarded */
  int nx;            /**< components of the vector */
  int ldxf;          /**< doubles of f */
  int owner;         /**< rank, in the run's communicator, of the process that owns the vector */
  int column;        /**< 1-based column of the vector in the owner's xf, in the owner's order */
  int stage;         /**< 1-based stage */
  int group;         /**< the stage's group (iplan column 1) */
  int eval_mode;     /**< evaluation setting of the stage, as the group callback left it */
  double eval_param; /**< evaluation setting of the stage, as the group callback left it */
  int attempt;       /**< which evaluation of the vector in this run this is: 1 for the first,
                          2 for the first retry (in a later stage, or within a dynamic stage on
                          another process), and so on; attempts recorded in a journal by
                          earlier runs are not counted. Last in the struct, so that callers
                          built before it came work on */
} x2f_task;

/** Evaluates one task: returns nonzero for success, 0 for a failed evaluation. */
typedef int (*x2f_task_fcn_c)(const x2f_task* task, void* user_data);
/** Sets the evaluation settings for the stages of group igroup. */
typedef void (*x2f_group_fcn_c)(int igroup, int* eval_mode, double* eval_param, void* user_data);

/** How one vector fared after the last stage. */
typedef struct x2f_status {
  int succeeded; /**< 1: evaluated successfully, the column holds the result; 0: the input */
  int attempts;  /**< evaluations of the vector over all stages */
  int last_rank; /**< rank, in the run's communicator, that evaluated it last; -1 if none did */
  int journaled; /**< 1: filled from the journal (x2f_run_options.journal), not evaluated */
} x2f_status;

/** Runs the same stage plans as x2f_mpi_c through the evaluator of the C++ interface
 * (x2f/evaluator.hpp): the callback reports success by its return value (no sign convention),
 * every call gets the caller's user_data, and each vector's outcome comes back in status.
 * Before any stage runs, the arguments and the plan are checked and the processes agree on the
 * verdict with one collective: either every process runs the plan, or every process returns
 * X2F_ERROR with the same message. Nothing stops the process.
 *
 * comm is the integer handle of the run's communicator (MPI_Comm_c2f), 0 for the world; a plan
 * entry of 0 in column 5 means this communicator. xf holds nvec columns of ldxf doubles: rows
 * 1..nx in, rows 1..nf out, every column back in place with all its rows. iplan and rplan are
 * as for x2f_mpi_c (X2F_DYNAMIC allowed); eval_mode and eval_param are in/out as for
 * x2f_mpi_c. grpfcn may be NULL (the settings then stay as given). stats (X2F_NSTATS doubles),
 * status (nvec entries) and message (message_len chars, always NUL-terminated) may be NULL.
 * Each call starts afresh on comm: no set-up or stream outlives it.
 *
 * Returns X2F_OK, or X2F_ERROR on every process with the same reason in message: a bad argument
 * or plan (then no stage ran and xf is untouched), or a C++ exception out of grpfcn. A comm
 * handle that names no communicator this process can use (null, an intercommunicator, and where
 * the MPI library can tell, freed or made up) is refused on each process alone, before any
 * call on it. */
int x2f_run_c(int comm, int nx, int nf, int ldxf, int nvec, double* xf, const int* iplan,
              const double* rplan, int nstage, int ncol_i, int ncol_r, int* eval_mode,
              double* eval_param, x2f_task_fcn_c fcn, x2f_group_fcn_c grpfcn, void* user_data,
              double* stats, x2f_status* status, char* message, int message_len);

/** The state of a run handed to the progress callback of x2f_run_opts_c, as x2f::Progress of
 * the C++ interface holds it: counts of the whole job. */
typedef struct x2f_progress {
  int stage;           /**< the stage running, or just finished (1-based) */
  int nstage;          /**< stages in the plan */
  long long done;      /**< vectors evaluated successfully (or filled from the journal) */
  long long failed;    /**< vectors failed for good (failures of the last stage, and after it
                            every vector left) */
  long long left;      /**< vectors still to do: total - done - failed */
  long long total;     /**< vectors of the whole job */
  long long in_flight; /**< evaluations in progress over the job, as each process last told:
                            one per process busy evaluating; 0 after a stage */
  double seconds;      /**< wall time of the stage so far on this process */
  double elapsed;      /**< wall time of the run so far on this process */
  int rank;            /**< this process's rank in the run's communicator */
  int stage_end;       /**< 1 after a stage (on every process), 0 during one */
} x2f_progress;

/** Progress callback: gets the state and the run's user_data. */
typedef void (*x2f_progress_fcn_c)(const x2f_progress* progress, void* user_data);

/** What x2f_run_opts_c takes beyond the arguments of x2f_run_c; start from
 * x2f_run_options_default() so that fields added later keep their defaults. The strings are
 * read during the call only. */
typedef struct x2f_run_options {
  /** Folder of the journal of evaluations; NULL or "" for none. Each process records every
   * evaluation it makes in a file of its own there; a run given a folder that holds journals
   * fills every column whose vector has a successful record and evaluates only the rest. A
   * folder that cannot be written, journals of another nx, nf or name, or a folder that another
   * running job writes make every process return X2F_ERROR before any stage. */
  const char* journal;
  /** Name of the run, part of every vector's key; NULL for none. */
  const char* journal_name;
  /** Longest time, in milliseconds, between two commits of a journal (each stage's end commits
   * as well): a kill loses at most that much. */
  int journal_commit_ms;
  /** Nonzero: vectors whose recorded attempts all failed stay failed (journaled) instead of
   * being evaluated again. */
  int journal_keep_failed;
  /** Progress callback, NULL for none. It is called during each stage on process
   * progress_rank, about every progress_interval seconds, and after each stage on every
   * process. Its counts may lag behind by about one interval; they never go backwards, and
   * the call after the last stage holds the outcomes. Every process must set one or none. */
  x2f_progress_fcn_c progress;
  /** Rank, in the run's communicator, of the process called during stages; the same on every
   * process. */
  int progress_rank;
  /** Seconds between two calls during a stage, at least; 0 or less: after each stage only. */
  double progress_interval;
  /** Nonzero: the ready-made bar on standard error of process progress_rank (counts, failures,
   * rate, elapsed time and an estimate of the time left; one line redrawn on a terminal, plain
   * lines in a log), beside the callback if one is set. */
  int progress_bar;
} x2f_run_options;

/** The defaults: no journal, no name, commits every 1000 ms, failures evaluated again; no
 * progress callback and no bar, rank 0 called during stages every 0.5 s when there is one. */
x2f_run_options x2f_run_options_default(void);

/** x2f_run_c with options; options may be NULL (the defaults). */
int x2f_run_opts_c(int comm, int nx, int nf, int ldxf, int nvec, double* xf, const int* iplan,
                   const double* rplan, int nstage, int ncol_i, int ncol_r, int* eval_mode,
                   double* eval_param, x2f_task_fcn_c fcn, x2f_group_fcn_c grpfcn, void* user_data,
                   double* stats, x2f_status* status, char* message, int message_len,
                   const x2f_run_options* options);

#ifdef __cplusplus
}
#endif

#endif
