// The self-test of x2f_mpi: test vectors and their serial reference results, the two test
// callbacks, the test cases, the stage plans built from them, and the program that runs twenty
// checked runs on every process of the job.
#pragma once

#include "x2f/x2f.hpp"

namespace x2f {

// Evaluation callback (an x2f_fcn): eval_mode 2 always succeeds, eval_mode 0 succeeds with
// probability eval_param (one draw of the process's generator), any other mode gives zeros.
// Success: f = (x(2), x(1), x(1) + 1, ...); failure: f = x with f(iflag) = -x(iflag).
void testfcn(const int* nout, const int* nin, const double* x, double* f, const int* iflag,
             const int* eval_mode, const double* eval_param);

// Stage-group callback (an x2f_grpfcn): groups 1 and 2 fail at random (success about 0.3 and
// 0.6), group 3 always succeeds, other groups leave the settings alone.
void testgrp(const int* igroup, int* eval_mode, double* eval_param);

// Group table of a test case: the strategy and the number of stages of each of the three
// groups. A negative attempt count (nolocal above the world size, or a negative npref_b in
// case 5) is counted as 0, so nstage always equals the number of plan rows. npref is the
// attempt cap of case 4 as given (iopt(2)); values of 0 or less mean 8.
// Returns false for a mode outside 1..5 and leaves the table untouched then.
bool select_case(int mode, int world_size, int nolocal, int npref, int npref_b, int* gstrat,
                 int* nattempt);

// Expands the group table into the stage plan: iplan is nstage x ncol_i, rplan nstage x ncol_r
// (column-major); nstage must be the sum of the positive attempt counts. Resets eval_param to
// 0.0 and eval_mode to nattempt(2); testgrp sets both at the first stage.
void build_plan(const int* gstrat, const int* nattempt, const int& ngroup, const int& nstage,
                const int& col7, const int& ncol_i, const int& ncol_r, const int& nolocal,
                int* iplan, double* rplan, int& eval_mode, double& eval_param);

// Runs one test case through x2f_mpi on the columns of xf. The first call fixes the test case
// (mode, npref_b, iopt(1..2)) and prints the set-up lines; later calls ignore those arguments.
// An unknown mode on the first call prints a message and stops the process.
void run_case(const int& nx, const int& nf, const int& ldxf, const int& nvec, double* xf,
              const int& mode, const int& npref_b, const int* iopt, const int& run);

// The test vectors of a process: xin(1, i) = i, xin(2, i) = the i-th draw of the generator,
// rows 3..ldxf zero.
void fill_inputs(const int& ldxf, const int& nvec, double* xin);
// Serial reference results: testfcn(nf, nx, xin(., i), fref(., i), 1, 2, 0.0) per column.
void reference_results(const int& nx, const int& nf, const int& ldxf, const int& nvec,
                       const double* xin, double* fref);

// Applied to the reference results right after they are computed; lets a test program make a
// reference wrong. The program itself passes none.
using reference_hook = void (*)(int ldxf, int nvec, double* fref);

// The whole self-test on this process, from MPI_Init to MPI_Finalize; returns the exit status.
// A failed run prints its report and stops the process instead of returning.
int run_selftest(reference_hook hook = nullptr);

}  // namespace x2f
