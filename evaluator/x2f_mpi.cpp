// x2f_mpi: the process's default engine driven with the caller's fcn under the sign rule and
// the caller's grpfcn; its state lives from call to call for the whole process.
#include <algorithm>
#include <stdexcept>
#include <vector>

#include "evaluator/callbacks.hpp"
#include "evaluator/contract.hpp"
#include "evaluator/entry_checks.hpp"
#include "evaluator/stage_loop.hpp"
#include "runtime/column_copy.hpp"
#include "runtime/wait_check.hpp"
#include "x2f/x2f.hpp"

namespace x2f {

EngineState& default_engine() {
  static EngineState state;
  return state;
}

namespace {

// fcn on one column into the result buffer, then all ldxf values stored back as the column;
// the owner reads success or failure from the flag row. An exception is a failure of that
// vector only: its column keeps its input, marked failed, and what it said is kept for the call.
class SignRule final : public CallHooks {
 public:
  SignRule(const int& ldxf, const int& nx, const int& iflag, int& eval_mode, double& eval_param,
           x2f_fcn fcn, x2f_grpfcn grpfcn, std::vector<ThrownEvaluation>& errors)
      : CallHooks(Bookkeeping::sign_rule),
        ldxf_(ldxf),
        nx_(nx),
        iflag_(iflag),
        eval_mode_(eval_mode),
        eval_param_(eval_param),
        fcn_(fcn),
        grpfcn_(grpfcn),
        errors_(errors),
        fbuf_(extent(ldxf)) {}

  EvalStatus evaluate(double* column, const Origin& from, std::string& /*message*/) {
    try {
      fcn_(&ldxf_, &nx_, column, fbuf_.data(), &iflag_, &eval_mode_, &eval_param_);
    } catch (...) {
      mark_failed(nx_, iflag_, column);
      errors_.push_back({stage_, from.owner, from.position, current_exception_message()});
      return EvalStatus::done;
    }
    copy_column(fbuf_.data(), ldxf_, column);
    return EvalStatus::done;
  }

  void group(int s, int igroup, int& eval_mode, double& eval_param) override {
    call_grpfcn(grpfcn_, igroup, eval_mode, eval_param, s);
  }

  void stage_start(int s, const EngineState& /*es*/) override { stage_ = s; }

 private:
  const int& ldxf_;
  const int& nx_;
  const int& iflag_;
  const int& eval_mode_;
  const double& eval_param_;
  x2f_fcn fcn_;
  x2f_grpfcn grpfcn_;
  std::vector<ThrownEvaluation>& errors_;
  std::vector<double> fbuf_;
  int stage_ = 0;
};

}  // namespace

void x2f_mpi(const int& nx, const int& nf, const int& ldxf, const int& nvec, double* xf,
             const int& iflag, const int* iplan, const double* rplan, int& eval_mode,
             double& eval_param, const int& nstage, const int& ncol_i, const int& ncol_r,
             x2f_fcn fcn, x2f_grpfcn grpfcn, double* stats) {
  EngineState& es = default_engine();
  if (es.running) {
    throw std::runtime_error(
        "x2f_mpi: called from inside its own callback; the process's engine is busy with the "
        "call in progress (use an x2f::Evaluator for the inner run)");
  }
  const RunningCall busy(es);
  // Blocking waits whatever run's callable this call is inside: the other processes of its
  // communicator may call it directly.
  const WaitCheckScope blocking(nullptr, nullptr, false);
  check_entry({.nx = nx,
               .nf = nf,
               .ldxf = ldxf,
               .nvec = nvec,
               .xf = xf,
               .iflag = iflag,
               .iplan = iplan,
               .rplan = rplan,
               .nstage = nstage,
               .ncol_i = ncol_i,
               .ncol_r = ncol_r,
               .fcn = fcn,
               .grpfcn = grpfcn,
               .stats = stats},
              es);
  es.callback_errors.clear();
  const CallArrays arrays = call_arrays(es, nvec);
  SignRule rule(ldxf, nx, iflag, eval_mode, eval_param, fcn, grpfcn, es.callback_errors);
  Call c{.nx = nx,
         .nf = nf,
         .ldxf = ldxf,
         .iflag = iflag,
         .iplan = iplan,
         .plan = Mat<const int>(iplan, nstage, ncol_i),
         .rplan = Mat<const double>(rplan, nstage, ncol_r),
         .nstage = nstage,
         .ncol_i = ncol_i,
         .xf = xf,
         .eval_mode = eval_mode,
         .eval_param = eval_param,
         .stats = Vec<double>(stats, slot::kCount),
         .nvec_in = nvec,
         .nvec = nvec,
         .pmap = arrays.pmap,
         .iorig = arrays.iorig,
         .iperm = arrays.iperm,
         .hooks = rule,
         .eval = EvalRef(rule)};
  run_call(es, c);
}

}  // namespace x2f
