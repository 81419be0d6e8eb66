// x2f_run_c: the C entry point of the evaluator object, an integer plan checked as a StagePlan
// checks its stages and run through the object's engine.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "evaluator/contract.hpp"
#include "interface/evaluator_core.hpp"
#include "interface/integer_plan.hpp"
#include "interface/plan_checks.hpp"
#include "runtime/mpi_layer.hpp"
#include "runtime/view.hpp"
#include "x2f/evaluator.hpp"
#include "x2f/x2f.h"
#include "x2f/x2f.hpp"

namespace {

using x2f::as_count;
using x2f::extent;

struct PlanArrays {
  int nx;
  const int* iplan;
  const double* rplan;
  int nstage;
  int ncol_i;
  int ncol_r;
};

// What the arrays themselves must be before their rows can be read.
std::string array_fault(const PlanArrays& a) {
  if (a.nstage < 0) return "nstage = " + std::to_string(a.nstage) + " is negative";
  if (a.nstage == 0) return {};
  if (a.iplan == nullptr) return "iplan is null";
  if (a.ncol_i < X2F_NCOL_I_MIN) {
    return "ncol_i = " + std::to_string(a.ncol_i) + " is below " + std::to_string(X2F_NCOL_I_MIN);
  }
  return {};
}

// The direction of strata stage s as given: rplan row s, columns kDirection + 1 .. + nx.
std::vector<double> given_direction(const PlanArrays& a, int s) {
  namespace col = x2f::col;
  if (a.rplan == nullptr || a.ncol_r < col::kDirection + a.nx) {
    throw x2f::PlanError("stage plan, stage " + std::to_string(s) +
                         ": the strata direction needs rplan with ncol_r >= " +
                         std::to_string(col::kDirection + a.nx));
  }
  const x2f::Mat<const double> rplan(a.rplan, a.nstage, a.ncol_r);
  std::vector<double> u(extent(a.nx));
  for (int k = 1; k <= a.nx; ++k) u[extent(k - 1)] = rplan(s, col::kDirection + k);
  return u;
}

// Row s of the arrays, checked as a stage of a StagePlan is, into row s of the plan; a stage
// without a communicator of its own runs on `comm`.
void take_row(const PlanArrays& a, int s, int comm, x2f::IntegerPlan& plan) {
  namespace col = x2f::col;
  const x2f::Mat<const int> iplan(a.iplan, a.nstage, a.ncol_i);
  const int mode_p = iplan(s, col::kStrategy);
  const bool strata_direction = mode_p == x2f::kStratified && iplan(s, col::kParam) == 0;
  const std::vector<double> u = strata_direction ? given_direction(a, s) : std::vector<double>{};
  x2f::check_stage({.dynamic = mode_p == X2F_DYNAMIC,
                    .strategy = mode_p,
                    .param = iplan(s, col::kParam),
                    .strata_per_process = iplan(s, col::kStrataPerProcess),
                    .direction = u},
                   a.nx, s);
  const x2f::Mat<int> row = plan.rows();
  for (const int c :
       {col::kGroup, col::kStrategy, col::kParam, col::kStrataPerProcess, col::kStatsInterval}) {
    row(s, c) = iplan(s, c);
  }
  row(s, col::kComm) = iplan(s, col::kComm) != 0 ? iplan(s, col::kComm) : comm;
  row(s, col::kSetup) = iplan(s, col::kSetup) == 1 ? 1 : 0;
  for (int k = 1; k <= as_count(u.size()); ++k)
    plan.reals()(s, col::kDirection + k) = u[extent(k - 1)];
}

// The arrays as the plan the engine runs; a fault goes to `fault`, to be agreed on with the
// run's checks.
x2f::IntegerPlan plan_of(const PlanArrays& a, int comm, x2f::Fault& fault) {
  fault = {x2f::Fault::Kind::plan, array_fault(a)};
  x2f::IntegerPlan none(std::max(a.nx, 1), 0);
  if (!fault.text.empty()) return none;
  try {
    x2f::check_plan_nx(a.nx);
    x2f::IntegerPlan plan(a.nx, a.nstage);
    for (int s = 1; s <= a.nstage; ++s) take_row(a, s, comm, plan);
    return plan;
  } catch (const x2f::PlanError& e) {
    fault.text = e.what();
  }
  return none;
}

void put_message(char* message, int message_len, const std::string& text) {
  if (message == nullptr || message_len <= 0) return;
  std::snprintf(message, extent(message_len), "%s", text.c_str());
}

void put_results(const x2f::Report& r, double* stats, x2f_status* status) {
  if (stats != nullptr) {
    const auto slots = r.stats();
    std::copy(slots.begin(), slots.end(), stats);
  }
  if (status == nullptr) return;
  const auto succeeded = r.outcomes.succeeded();
  const auto attempts = r.outcomes.attempts();
  const auto last_rank = r.outcomes.last_rank();
  const auto journaled = r.outcomes.journaled();
  for (std::size_t j = 0; j < r.outcomes.size(); ++j) {
    status[j] = x2f_status{succeeded[j], attempts[j], last_rank[j], journaled[j]};
  }
}

// The options of the C++ interface that the C caller's struct names.
void take_options(const x2f_run_options* c, x2f::RunOptions& options) {
  if (c == nullptr) return;
  if (c->journal != nullptr) options.journal = c->journal;
  if (c->journal_name != nullptr) options.journal_name = c->journal_name;
  options.journal_commit_ms = c->journal_commit_ms;
  options.journal_keep_failed = c->journal_keep_failed != 0;
}

// A handle that names no communicator would end the job inside MPI at the first call on it.
// The handle is the same on every process, so each finds this alone, without a collective.
std::string comm_handle_fault(int handle) {
  bool usable = false;
  int size = 0;
  x2f::mpi_comm_probe(handle, usable, size);
  if (usable) return {};
  return "x2f_run_c: comm = " + std::to_string(handle) +
         " is not a communicator this process can use";
}

// What only this process can tell of its columns, named by its rank for the others.
void count_fault(const x2f::EngineCore& core, int nvec, x2f::Fault& fault) {
  if (!fault.text.empty() || nvec >= 0) return;
  fault = {x2f::Fault::Kind::argument, "x2f_run_c: rank " + std::to_string(core.rank) +
                                           ": nvec = " + std::to_string(nvec) + " is negative"};
}

x2f_progress progress_of(const x2f::Progress& p) {
  return {p.stage,   p.nstage,  p.done, p.failed,           p.left, p.total, p.in_flight,
          p.seconds, p.elapsed, p.rank, p.stage_end ? 1 : 0};
}

// The C caller's progress callback and bar, as one progress function.
void take_progress(const x2f_run_options* c, void* user_data, x2f::RunOptions& options) {
  if (c == nullptr) return;
  options.progress_rank = c->progress_rank;
  options.progress_interval = c->progress_interval;
  const x2f_progress_fcn_c fn = c->progress;
  if (fn == nullptr && c->progress_bar == 0) return;
  x2f::ProgressFunction bar;
  if (c->progress_bar != 0) bar = x2f::progress_bar(c->progress_rank);
  options.progress = [fn, user_data, bar](const x2f::Progress& p) {
    if (bar) bar(p);
    if (fn == nullptr) return;
    const x2f_progress state = progress_of(p);
    fn(&state, user_data);
  };
}

}  // namespace

extern "C" x2f_run_options x2f_run_options_default(void) {
  const x2f::RunOptions d;
  return {nullptr, nullptr,         d.journal_commit_ms, d.journal_keep_failed ? 1 : 0,
          nullptr, d.progress_rank, d.progress_interval, 0};
}

extern "C" int x2f_run_c(int comm, int nx, int nf, int ldxf, int nvec, double* xf, const int* iplan,
                         const double* rplan, int nstage, int ncol_i, int ncol_r, int* eval_mode,
                         double* eval_param, x2f_task_fcn_c fcn, x2f_group_fcn_c grpfcn,
                         void* user_data, double* stats, x2f_status* status, char* message,
                         int message_len) {
  return x2f_run_opts_c(comm, nx, nf, ldxf, nvec, xf, iplan, rplan, nstage, ncol_i, ncol_r,
                        eval_mode, eval_param, fcn, grpfcn, user_data, stats, status, message,
                        message_len, nullptr);
}

// Every call starts a fresh engine on the caller's communicator, so that no state outlives a
// call: the first stage of each strategy sets up.
extern "C" int x2f_run_opts_c(int comm, int nx, int nf, int ldxf, int nvec, double* xf,
                              const int* iplan, const double* rplan, int nstage, int ncol_i,
                              int ncol_r, int* eval_mode, double* eval_param, x2f_task_fcn_c fcn,
                              x2f_group_fcn_c grpfcn, void* user_data, double* stats,
                              x2f_status* status, char* message, int message_len,
                              const x2f_run_options* run_options) {
  const int handle = x2f::stage_comm_handle(comm);
  const std::string unusable = comm_handle_fault(handle);
  if (!unusable.empty()) {
    put_message(message, message_len, unusable);
    return X2F_ERROR;
  }
  x2f::EngineCore core(handle);
  x2f::Fault fault;
  x2f::IntegerPlan plan = plan_of({nx, iplan, rplan, nstage, ncol_i, ncol_r}, core.comm, fault);
  if (fault.text.empty() && fcn == nullptr) fault = {x2f::Fault::Kind::argument, "fcn is null"};
  if (fault.text.empty() && (eval_mode == nullptr || eval_param == nullptr)) {
    fault = {x2f::Fault::Kind::argument, "eval_mode or eval_param is null"};
  }
  if (!fault.text.empty()) fault.text = "x2f_run_c: " + fault.text;
  count_fault(core, nvec, fault);
  auto task_fn = [&](const x2f::Task& t) {
    const x2f_task task{.x = t.x.data(),
                        .f = t.f.data(),
                        .nx = nx,
                        .ldxf = ldxf,
                        .owner = t.owner,
                        .column = t.column,
                        .stage = t.stage,
                        .group = t.group,
                        .eval_mode = t.eval_mode,
                        .eval_param = t.eval_param,
                        .attempt = t.attempt};
    return fcn(&task, user_data) != 0;
  };
  x2f::RunOptions options;
  // The statistics array holds processor time, as x2f_mpi_c's does.
  options.timing = x2f::Timing::processor;
  options.eval_mode = eval_mode != nullptr ? *eval_mode : 0;
  options.eval_param = eval_param != nullptr ? *eval_param : 0.0;
  if (grpfcn != nullptr) {
    options.group = [&](int igroup, int& mode, double& param) {
      grpfcn(igroup, &mode, &param, user_data);
    };
  }
  take_options(run_options, options);
  take_progress(run_options, user_data, options);
  try {
    const x2f::Report r =
        x2f::run_engine(core, std::move(plan), x2f::Columns(xf, ldxf, std::max(nvec, 0), nx, nf),
                        task_fn, options, fault);
    put_results(r, stats, status);
    *eval_mode = r.eval_mode;
    *eval_param = r.eval_param;
  } catch (const x2f::Error& e) {
    put_message(message, message_len, e.what());
    return X2F_ERROR;
  }
  put_message(message, message_len, "");
  return X2F_OK;
}
