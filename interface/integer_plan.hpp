// A stage plan in the integer layout that the engine reads, as the evaluator object runs it:
// X2F_NCOL_I_MIN columns of iplan and kDirection + nx of rplan, each stage's communicator a
// handle (its own, or the evaluator's), a strata direction only where a stage takes one.
#pragma once

#include <cstddef>
#include <vector>

#include "evaluator/contract.hpp"
#include "runtime/view.hpp"
#include "x2f/plan.hpp"

namespace x2f {

class IntegerPlan {
 public:
  // nstage rows of zeros for vectors of nx components.
  IntegerPlan(int nx, int nstage)
      : nx_(nx),
        nstage_(nstage),
        ncol_r_(col::kDirection + nx),
        iplan_(extent(nstage) * extent(kNcolI), 0),
        rplan_(extent(nstage) * extent(ncol_r_), 0.0) {}

  int nx() const { return nx_; }
  int nstage() const { return nstage_; }
  int ncol_i() const { return kNcolI; }
  int ncol_r() const { return ncol_r_; }
  Mat<int> rows() { return {iplan_.data(), nstage_, kNcolI}; }
  Mat<const int> rows() const { return {iplan_.data(), nstage_, kNcolI}; }
  Mat<double> reals() { return {rplan_.data(), nstage_, ncol_r_}; }
  Mat<const double> reals() const { return {rplan_.data(), nstage_, ncol_r_}; }
  // iplan(s, c), 1-based.
  int at(int s, int c) const { return rows()(s, c); }
  bool dynamic(int s) const { return at(s, col::kStrategy) == X2F_DYNAMIC; }
  // A strata stage along a direction of its own rather than a coordinate.
  bool has_direction(int s) const {
    return at(s, col::kStrategy) == kStratified && at(s, col::kParam) == 0;
  }

 private:
  static constexpr int kNcolI = X2F_NCOL_I_MIN;
  int nx_;
  int nstage_;
  int ncol_r_;
  std::vector<int> iplan_;
  std::vector<double> rplan_;
};

// The plan's stages; a stage without a communicator of its own runs on `comm`.
IntegerPlan integer_plan(const StagePlan& plan, int comm);

// The direction of stage s (nx values) as its set-up takes it: of unit length, scaled when it
// is not.
std::vector<double> unit_direction(const IntegerPlan& ip, int s);

// Every direction of the plan scaled as unit_direction gives it.
void make_directions_unit(IntegerPlan& ip);

}  // namespace x2f
