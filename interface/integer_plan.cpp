/*
 * Copies a StagePlan, stage by stage, into the integer and real tables the engine reads, and
 * scales strata directions to unit length. integer_plan stores each direction as given;
 * make_directions_unit can then rewrite those rows in place through unit_direction, which itself
 * only reads the plan. Stages and columns count from 1 here, while the vectors behind them count
 * from 0.
 */
#include "interface/integer_plan.hpp"

#include <algorithm>
#include <cmath>

#include "runtime/mpi_layer.hpp"

namespace x2f {

namespace {

constexpr double kNormTolerance = 1.0e-5;

// A stage's MPI communicator wins over its integer handle, and `comm` serves only when the stage
// has neither, a handle of 0 meaning none.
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
    // Bounded by nx because a row has room for just nx components after kDirection; a shorter
    // direction leaves the rest at 0.
    for (int k = 1; k <= std::min(as_count(u.size()), plan.nx()); ++k) {
      rplan(s, col::kDirection + k) = u[extent(k - 1)];
    }
  }
  return ip;
}

std::vector<double> unit_direction(const IntegerPlan& ip, int s) {
  std::vector<double> u(extent(ip.nx()));
  double norm2 = 0.0;
  for (int k = 1; k <= ip.nx(); ++k) {
    u[extent(k - 1)] = ip.reals()(s, col::kDirection + k);
    norm2 += u[extent(k - 1)] * u[extent(k - 1)];
  }
  // The set-up expects a unit direction; one that is not comes scaled to unit length.
  if (norm2 > 0.0 && std::isfinite(norm2) && std::abs(norm2 - 1.0) > kNormTolerance) {
    // (3, 4) has norm2 25 and becomes (0.6, 0.8), while (1, 0.001) lies within the tolerance and
    // keeps its exact values. A zero vector never gets here, where it would turn into NaN.
    const double norm = std::sqrt(norm2);
    for (double& v : u) v /= norm;
  }
  return u;
}

void make_directions_unit(IntegerPlan& ip) {
  const Mat<double> rplan = ip.reals();
  for (int s = 1; s <= ip.nstage(); ++s) {
    if (!ip.has_direction(s)) continue;
    const std::vector<double> u = unit_direction(ip, s);
    for (int k = 1; k <= ip.nx(); ++k) rplan(s, col::kDirection + k) = u[extent(k - 1)];
  }
}

}  // namespace x2f
