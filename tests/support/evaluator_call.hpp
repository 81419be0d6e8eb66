// One call of x2f_mpi as the tests make it: the shape of the vectors, the callbacks, the
// settings the callbacks see and the statistics array, handed over with a stage plan and the
// vectors.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "evaluator/contract.hpp"
#include "tests/support/plan_rows.hpp"
#include "tests/support/x2f_call.hpp"
#include "x2f/x2f.hpp"

namespace x2f::test {

using Stats = std::array<double, slot::kCount>;

// Slot k (1-based) of a statistics array.
inline double slot_value(const Stats& stats, int k) {
  return stats[static_cast<std::size_t>(k - 1)];
}

struct EvaluatorCall {
  x2f_fcn fcn = nullptr;
  x2f_grpfcn grpfcn = nullptr;
  int nx = 2;
  int nf = 3;
  int ldxf = 3;
  int iflag = 1;
  int eval_mode = 0;
  double eval_param = 0.0;
  Stats stats{};

  // x2f_mpi on the first nvec columns of xf.
  void run(const PlanRows& plan, int nvec, std::vector<double>& xf) {
    X2fArgs a{.nx = nx,
              .nf = nf,
              .ldxf = ldxf,
              .nvec = nvec,
              .xf = xf.data(),
              .iflag = iflag,
              .iplan = plan.iplan.data(),
              .rplan = plan.rplan.data(),
              .eval_mode = eval_mode,
              .eval_param = eval_param,
              .nstage = plan.nstage,
              .ncol_i = plan.ncol_i,
              .ncol_r = plan.ncol_r,
              .fcn = fcn,
              .grpfcn = grpfcn,
              .stats = stats.data()};
    call_x2f_mpi(a);
    eval_mode = a.eval_mode;
    eval_param = a.eval_param;
  }
};

}  // namespace x2f::test
