// x2f_run_c: the C entry point of the evaluator object, an integer plan run through the
// object's engine.
#include <algorithm>
#include <cstdio>
#include <string>

#include "evaluator/contract.hpp"
#include "interface/evaluator_core.hpp"
#include "x2f/x2f.h"
#include "x2f/x2f.hpp"
#include "runtime/mpi_layer.hpp"
#include "runtime/view.hpp"

namespace {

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

x2f::Stage stage_of(const PlanArrays& a, int s) {
  namespace col = x2f::col;
  const x2f::Mat<const int> iplan(a.iplan, a.nstage, a.ncol_i);
  const int mode_p = iplan(s, col::kStrategy);
  x2f::Stage st = mode_p == X2F_DYNAMIC
                      ? x2f::Stage::dynamic(iplan(s, col::kParam))
                      : x2f::Stage::with_strategy(mode_p).param(iplan(s, col::kParam));
  st.group(iplan(s, col::kGroup))
      .strata_per_process(iplan(s, col::kStrataPerProcess))
      .comm(iplan(s, col::kComm))
      .setup(iplan(s, col::kSetup) != 0)
      .stats_every(iplan(s, col::kStatsInterval));
  if (mode_p != x2f::kStratified || iplan(s, col::kParam) != 0) return st;
  if (a.rplan == nullptr || a.ncol_r < col::kDirection + a.nx) {
    throw x2f::PlanError("stage plan, stage " + std::to_string(s) +
                         ": the strata direction needs rplan with ncol_r >= " +
                         std::to_string(col::kDirection + a.nx));
  }
  const x2f::Mat<const double> rplan(a.rplan, a.nstage, a.ncol_r);
  std::vector<double> u(extent(a.nx));
  for (int k = 1; k <= a.nx; ++k) u[extent(k - 1)] = rplan(s, col::kDirection + k);
  return st.direction(u);
}

// The arrays as a plan; a fault goes to `fault`, to be agreed on with the run's checks.
x2f::StagePlan plan_of(const PlanArrays& a, std::string& fault) {
  fault = array_fault(a);
  x2f::StagePlan plan(std::max(a.nx, 1));
  if (!fault.empty()) return plan;
  try {
    x2f::StagePlan built(a.nx);
    for (int s = 1; s <= a.nstage; ++s) built.add(stage_of(a, s));
    return built;
  } catch (const x2f::PlanError& e) {
    fault = e.what();
  }
  return plan;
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
  for (std::size_t j = 0; j < r.outcomes.size(); ++j) {
    status[j] = x2f_status{succeeded[j], attempts[j], last_rank[j]};
  }
}

}  // namespace

// Every call starts a fresh engine on the caller's communicator, so that no state outlives a
// call: the first stage of each strategy sets up.
extern "C" int x2f_run_c(int comm, int nx, int nf, int ldxf, int nvec, double* xf, const int* iplan,
                         const double* rplan, int nstage, int ncol_i, int ncol_r, int* eval_mode,
                         double* eval_param, x2f_task_fcn_c fcn, x2f_group_fcn_c grpfcn,
                         void* user_data, double* stats, x2f_status* status, char* message,
                         int message_len) {
  std::string fault;
  const x2f::StagePlan plan = plan_of({nx, iplan, rplan, nstage, ncol_i, ncol_r}, fault);
  if (fault.empty() && fcn == nullptr) fault = "fcn is null";
  if (fault.empty() && (eval_mode == nullptr || eval_param == nullptr)) {
    fault = "eval_mode or eval_param is null";
  }
  if (!fault.empty()) fault = "x2f_run_c: " + fault;
  auto task_fn = [&](const x2f::Task& t) {
    const x2f_task task{t.x.data(), t.f.data(), nx,      ldxf,        t.owner,
                        t.column,   t.stage,    t.group, t.eval_mode, t.eval_param};
    return fcn(&task, user_data) != 0;
  };
  x2f::RunOptions options;
  options.eval_mode = eval_mode != nullptr ? *eval_mode : 0;
  options.eval_param = eval_param != nullptr ? *eval_param : 0.0;
  if (grpfcn != nullptr) {
    options.group = [&](int igroup, int& mode, double& param) {
      grpfcn(igroup, &mode, &param, user_data);
    };
  }
  x2f::EngineCore core(x2f::stage_comm_handle(comm));
  try {
    const x2f::Report r = x2f::run_engine(
        core, plan, x2f::Columns(xf, ldxf, std::max(nvec, 0), nx, nf), task_fn, options, fault);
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
