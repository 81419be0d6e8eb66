// A readable stage plan for tests: one PlanRow per stage, turned into the iplan/rplan arrays that
// x2f_mpi reads (column-major, nstage rows), as wide as the plan builder makes them unless a
// test asks for other widths.
#pragma once

#include <vector>

#include "evaluator/contract.hpp"
#include "runtime/view.hpp"
#include "x2f/plan.hpp"

namespace x2f::test {

struct PlanRow {
  int group = 1;
  int mode_p = kNoSharing;
  int param = 0;  // nolocal, or the strata direction choice
  int nstrat_proc = 0;
  int comm = 0;                        // 0: the world communicator
  int setup = 0;                       // 1: repeat the set-up at this stage
  int interval = -1;                   // statistics-file interval
  std::vector<double> direction = {};  // rplan columns col::kDirection + 1 .. of the row
};

struct PlanWidth {
  int ncol_i = x2f::StagePlan::kNcolI;
  int ncol_r = x2f::StagePlan::kMinNcolR;
};

struct PlanRows {
  int nstage = 0;
  int ncol_i = 0;
  int ncol_r = 0;
  std::vector<int> iplan;
  std::vector<double> rplan;

  explicit PlanRows(const std::vector<PlanRow>& stages, PlanWidth width = {})
      : nstage(as_count(stages.size())),
        ncol_i(width.ncol_i),
        ncol_r(width.ncol_r),
        iplan(extent(nstage) * extent(ncol_i), 0),
        rplan(extent(nstage) * extent(ncol_r), 0.0) {
    const Mat<int> plan = view(iplan, nstage);
    const Mat<double> real = view(rplan, nstage);
    for (int s = 1; s <= nstage; ++s) {
      const PlanRow& st = stages[extent(s - 1)];
      plan(s, col::kGroup) = st.group;
      plan(s, col::kStrategy) = st.mode_p;
      plan(s, col::kParam) = st.param;
      plan(s, col::kStrataPerProcess) = st.nstrat_proc;
      plan(s, col::kComm) = st.comm;
      plan(s, col::kSetup) = st.setup;
      plan(s, col::kStatsInterval) = st.interval;
      const Vec<const double> direction = view(st.direction);
      for (int k = 1; k <= direction.size(); ++k) real(s, col::kDirection + k) = direction(k);
    }
  }
};

}  // namespace x2f::test
