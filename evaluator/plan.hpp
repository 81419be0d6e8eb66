// A readable way to build the stage plan that x2f_mpi reads. Each Stage names its strategy and
// settings; StagePlan checks them and lays them out as the iplan (nstage x ncol_i ints) and
// rplan (nstage x ncol_r doubles) arrays, column-major, one row per stage:
//
//   x2f::StagePlan plan(nx);
//   plan.add(x2f::Stage::random().group(1).setup())
//       .add(x2f::Stage::loclev().group(2).setup());
//   x2f::x2f_mpi(nx, nf, ldxf, nvec, xf, iflag, plan.iplan(), plan.rplan(), eval_mode,
//                eval_param, plan.nstage(), plan.ncol_i(), plan.ncol_r(), fcn, grpfcn, stats);
//
// Every check throws PlanError before any message-passing call is made.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "x2f.hpp"  // beside this header, in the source tree as where installed

namespace x2f {

class PlanError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class Stage {
 public:
  static Stage none() { return Stage(kNoSharing); }
  static Stage random() { return Stage(kRandom); }
  static Stage loclev() { return Stage(kLocalLevel); }
  // Strata along coordinate k (1..nx).
  static Stage strata(int nstrat_proc, int coordinate);
  // Strata along a direction of nx components (rplan columns 11..10+nx).
  static Stage strata(int nstrat_proc, std::vector<double> direction);
  // nolocal = 1 keeps every process from evaluating its own vectors.
  static Stage pref(int nolocal);
  // Any strategy number, checked when the stage is added to a plan.
  static Stage with_strategy(int mode_p) { return Stage(mode_p); }

  Stage& group(int igroup);
  Stage& param(int value);  // iplan column 3
  Stage& strata_per_process(int nstrat_proc);
  Stage& direction(std::vector<double> uset);
  Stage& comm(int handle);  // integer communicator handle; 0 is the world
  Stage& setup(bool again = true);
  Stage& stats_every(int calls);  // > 0: a statistics-file record every that many calls

  int strategy() const { return mode_p_; }
  int group() const { return group_; }
  int param() const { return param_; }
  int strata_per_process() const { return nstrat_proc_; }
  int comm() const { return comm_; }
  bool setup() const { return setup_; }
  int stats_every() const { return interval_; }
  const std::vector<double>& direction() const { return direction_; }

 private:
  explicit Stage(int mode_p) : mode_p_(mode_p) {}
  int mode_p_;
  int group_ = 1;
  int param_ = 0;
  int nstrat_proc_ = 0;
  int comm_ = 0;
  bool setup_ = false;
  int interval_ = 0;
  std::vector<double> direction_;
};

class StagePlan {
 public:
  static constexpr int kNcolI = 10;
  static constexpr int kMinNcolR = 50;
  // rplan columns kDirectionColumn + 1 .. kDirectionColumn + nx hold a direction.
  static constexpr int kDirectionColumn = X2F_DIRECTION_COL;
  static_assert(kNcolI >= X2F_NCOL_I_MIN);

  // nx: components of the vectors the plan will evaluate (checks strata settings).
  explicit StagePlan(int nx);

  // Checks the stage against nx and appends it as the next row; throws PlanError.
  StagePlan& add(const Stage& stage);
  // Checks what depends on the process count of the stage communicators: a run of
  // preferred-processor stages needs more processes than attempts. Throws PlanError.
  void check_processes(int nproc) const;

  int nstage() const { return static_cast<int>(stages_.size()); }
  int ncol_i() const { return kNcolI; }
  int ncol_r() const { return ncol_r_; }
  int nx() const { return nx_; }
  // The arrays, rebuilt on every add; the pointers stay valid until the next add.
  const int* iplan() const { return iplan_.data(); }
  const double* rplan() const { return rplan_.data(); }
  const std::vector<int>& iplan_array() const { return iplan_; }
  const std::vector<double>& rplan_array() const { return rplan_; }
  // 1-based entries, as x2f_mpi reads them.
  int iplan_at(int s, int c) const;
  double rplan_at(int s, int c) const;

 private:
  void check(const Stage& stage, int s) const;
  void lay_out();
  int nx_;
  int ncol_r_ = kMinNcolR;
  std::vector<Stage> stages_;
  std::vector<int> iplan_;
  std::vector<double> rplan_;
};

}  // namespace x2f
