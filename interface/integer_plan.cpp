#include "interface/integer_plan.hpp"

#include <algorithm>

#include "runtime/mpi_layer.hpp"

namespace x2f {

namespace {

int stage_handle(const x2f::Stage& st, int comm) {
  if (st.communicator() != MPI_COMM_NULL) return comm_handle(st.communicator());
  return st.comm() != 0 ? st.comm() : comm;
}

}  // namespace

IntegerPlan integer_plan(const StagePlan& plan, int comm) {
  IntegerPlan ip(plan.nx(), plan.nstage());
  const Mat<int> iplan = ip.rows();
  const Mat<double> rplan = ip.reals();
  for (int s = 1; s <= plan.nstage(); ++s) {
    const x2f::Stage& st = plan.stages()[extent(s - 1)];
    iplan(s, col::kGroup) = st.group();
    iplan(s, col::kStrategy) = st.strategy();
    iplan(s, col::kParam) = st.param();
    iplan(s, col::kStrataPerProcess) = st.strata_per_process();
    iplan(s, col::kComm) = stage_handle(st, comm);
    iplan(s, col::kSetup) = st.setup() ? 1 : 0;
    iplan(s, col::kStatsInterval) = st.stats_every();
    const std::vector<double>& u = st.direction();
    for (int k = 1; k <= std::min(as_count(u.size()), plan.nx()); ++k) {
      rplan(s, col::kDirection + k) = u[extent(k - 1)];
    }
  }
  return ip;
}

}  // namespace x2f
