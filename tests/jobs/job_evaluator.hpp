// The evaluator object beside x2f_mpi in whole-job tests: the call's plan run again through an
// x2f::Evaluator on the same inputs, with the same evaluation wrapped as a callable, must give
// the same results, the same evaluations on the same processes, the same counts, and outcomes
// that match what x2f_mpi's evaluations show.
#pragma once

#include <mpi.h>

#include <string>
#include <vector>

#include "x2f/evaluator.hpp"
#include "tests/jobs/job_check.hpp"
#include "tests/jobs/job_eval.hpp"
#include "tests/jobs/job_plan.hpp"

namespace x2f::test {

// The call's plan for the evaluator: the same stages, each on the communicator that x2f_mpi
// actually used for it, without statistics-file records.
x2f::StagePlan evaluator_plan(const JobPlan& plan);

// What the evaluator's run left on this process.
struct ObjectRun {
  std::vector<double> xf;
  x2f::Report report;
  std::vector<EvalRecord> log;
  std::vector<int> groups_called;
  int wrong_origin = 0;  // tasks whose owner or column did not match the vector's id
  int bad_settings = 0;
};

// Runs the plan on a copy of xin; the evaluation context is left as x2f_mpi's call left it.
ObjectRun run_evaluator(x2f::Evaluator& ev, const JobPlan& plan, int nvec,
                        const std::vector<double>& xin);

// This process's side: results (every row of the evaluator's columns), the count slots, the
// evaluations it made and the group calls, against x2f_mpi's call of the same plan.
void compare_local(const JobPlan& plan, int nvec, const std::vector<double>& xin,
                   const std::vector<double>& xf_mpi, const Stats& stats_mpi,
                   const EvalContext& ctx_mpi, const ObjectRun& call, Errors& errors);

// The call's plan with dynamic stages in place of the static ones: every run of consecutive
// stages of one group on one communicator becomes one dynamic stage of as many attempts (as
// many as the communicator's processes at most, another dynamic stage taking the rest).
x2f::StagePlan dynamic_twin(const JobPlan& plan, int nproc);

// The call's plan through `ev`, its first stage set up (so that nothing depends on earlier
// calls), and then its dynamic twin, with an evaluation whose failures depend on the vector and
// the group only: both must leave the same columns, every row, and the same outcomes but for
// the evaluating processes.
void compare_dynamic_twin(x2f::Evaluator& ev, const JobPlan& plan, int nvec,
                          const std::vector<double>& xin, int nproc, Errors& errors);

// The evaluator's outcomes as the job report carries them: succeeded, attempts, last rank.
std::vector<int> outcome_words(const x2f::Report& report);

// The outcomes of every process's vectors against x2f_mpi's evaluation logs and failures (on
// the process that holds the job report).
void compare_outcomes(const JobReport& report, Errors& errors);

}  // namespace x2f::test
