/// @file
/// A readable way to build the stage plan that x2f::x2f_mpi reads. Each Stage names its strategy
/// and settings; StagePlan checks them and lays them out as the iplan (nstage x ncol_i ints) and
/// rplan (nstage x ncol_r doubles) arrays, column-major, one row per stage:
///
/// @code
///   x2f::StagePlan plan(nx);
///   plan.add(x2f::Stage::random().group(1).setup())
///       .add(x2f::Stage::loclev().group(2));
///   x2f::x2f_mpi(nx, nf, ldxf, nvec, xf, iflag, plan.iplan(), plan.rplan(), eval_mode,
///                eval_param, plan.nstage(), plan.ncol_i(), plan.ncol_r(), fcn, grpfcn, stats);
/// @endcode
///
/// Every check throws PlanError before any message-passing call is made.
///
/// The same plans drive x2f::Evaluator (evaluator.hpp), which also takes an MPI_Comm per stage
/// (Stage::communicator) and the dynamic stage kind (Stage::dynamic), which has no place in the
/// integer plan of x2f_mpi.
#pragma once

#include <mpi.h>

#include <string>
#include <vector>

#include "error.hpp"  // beside this header, in the source tree as where installed
#include "x2f.hpp"

namespace x2f {

/// One row of the stage plan: a strategy and its settings. The setters return the stage, so
/// settings chain: `Stage::random().group(2).setup()`.
class Stage {
 public:
  /// Strategy 0: no sharing.
  static Stage none() { return Stage(kNoSharing); }
  /// Strategy 1: random spread.
  static Stage random() { return Stage(kRandom); }
  /// Strategy 2: local levelling.
  static Stage loclev() { return Stage(kLocalLevel); }
  /// Strategy 3: `nstrat_proc` strata per process along coordinate `coordinate` (1..nx).
  static Stage strata(int nstrat_proc, int coordinate);
  /// Strategy 3: `nstrat_proc` strata per process along a direction of nx components (laid out
  /// in rplan columns 11..10+nx; the evaluator warns when it is not of unit length).
  static Stage strata(int nstrat_proc, std::vector<double> direction);
  /// Strategy 4: preferred-processor attempts; `nolocal` = 1 keeps every process from
  /// evaluating its own vectors, 0 allows it.
  static Stage pref(int nolocal);
  /// Any strategy number, checked when the stage is added to a plan.
  static Stage with_strategy(int mode_p) { return Stage(mode_p); }
  /// A dynamic stage, for x2f::Evaluator only: every process starts on its own vectors and one
  /// that runs out takes waiting vectors from the others; a failed vector is retried within the
  /// stage on a process that has not tried it, up to `max_attempts` evaluations in all (at
  /// least 1; never more than the processes of the stage's communicator). Its strategy() is
  /// X2F_DYNAMIC (x2f.h). A plan holding one has no integer layout (iplan() throws PlanError).
  static Stage dynamic(int max_attempts = 1);

  /// Stage-group number (column 1), handed to the group callback; 1 by default.
  Stage& group(int igroup);
  /// Strategy parameter (column 3): `nolocal` of strategy 4, the direction choice of strategy 3.
  Stage& param(int value);
  /// Strata per process (column 4) of strategy 3.
  Stage& strata_per_process(int nstrat_proc);
  /// Strata direction of strategy 3 (rplan columns 11..10+nx); needs param() 0.
  Stage& direction(std::vector<double> uset);
  /// Communicator handle (column 5): 0 is the world, else MPI_Comm_c2f of the communicator.
  /// Read only at a set-up.
  Stage& comm(int handle);
  /// The stage's communicator as an MPI_Comm (MPI_COMM_NULL: none of its own), for
  /// x2f::Evaluator. In the integer layout it becomes MPI_Comm_c2f(comm) in column 5.
  Stage& communicator(MPI_Comm comm);
  /// Set the strategy up at this stage (column 6 = 1). A set-up also happens at the first
  /// stage a process ever runs and whenever the strategy changes.
  Stage& setup(bool again = true);
  /// Statistics-file interval (column 7): > 0 writes a record of this stage in every call whose
  /// number is a multiple of `calls`; 0 (the default) or less writes none.
  Stage& stats_every(int calls);

  /// Strategy number (column 2).
  int strategy() const { return mode_p_; }
  /// Stage-group number (column 1).
  int group() const { return group_; }
  /// Strategy parameter (column 3).
  int param() const { return param_; }
  /// Strata per process (column 4).
  int strata_per_process() const { return nstrat_proc_; }
  /// Communicator handle (column 5).
  int comm() const { return comm_; }
  /// Whether the stage asks for a set-up (column 6).
  bool setup() const { return setup_; }
  /// Statistics-file interval (column 7).
  int stats_every() const { return interval_; }
  /// Strata direction; empty unless given.
  const std::vector<double>& direction() const { return direction_; }
  /// The communicator given by communicator(), or MPI_COMM_NULL.
  MPI_Comm communicator() const { return mpi_comm_; }
  /// Whether this is a dynamic stage.
  bool is_dynamic() const { return dynamic_; }
  /// The attempt limit of a dynamic stage; 0 for the others.
  int attempt_limit() const { return dynamic_ ? param_ : 0; }

 private:
  explicit Stage(int mode_p) : mode_p_(mode_p) {}
  int mode_p_;
  int group_ = 1;
  int param_ = 0;
  int nstrat_proc_ = 0;
  int comm_ = 0;
  bool setup_ = false;
  int interval_ = 0;
  bool dynamic_ = false;
  MPI_Comm mpi_comm_ = MPI_COMM_NULL;
  std::vector<double> direction_;
};

/// The stage plan: checked stages laid out as the iplan and rplan arrays of x2f::x2f_mpi.
class StagePlan {
 public:
  static constexpr int kNcolI = 10;     ///< columns of iplan
  static constexpr int kMinNcolR = 50;  ///< columns of rplan at least
  /// rplan columns kDirectionColumn + 1 .. kDirectionColumn + nx hold a direction.
  static constexpr int kDirectionColumn = X2F_DIRECTION_COL;
  static_assert(kNcolI >= X2F_NCOL_I_MIN);

  /// An empty plan for vectors of `nx` components (checks the strata settings); throws
  /// PlanError when `nx` < 1.
  explicit StagePlan(int nx);

  /// Checks the stage against nx and appends it as the next row; throws PlanError.
  StagePlan& add(const Stage& stage);
  /// Checks what depends on the process count of the stage communicators: a run of
  /// preferred-processor stages needs at least as many processes as attempts, one more with
  /// nolocal = 1. Throws PlanError.
  void check_processes(int nproc) const;

  /// Number of stages (rows).
  int nstage() const { return static_cast<int>(stages_.size()); }
  /// Columns of iplan: 10.
  int ncol_i() const { return kNcolI; }
  /// Columns of rplan: 50, or 10 + nx when a direction needs more.
  int ncol_r() const { return ncol_r_; }
  /// Components of the vectors.
  int nx() const { return nx_; }
  /// True when a stage is dynamic: the plan is then for x2f::Evaluator only.
  bool has_dynamic() const;
  /// The stages, in order.
  const std::vector<Stage>& stages() const { return stages_; }
  /// The iplan array, rebuilt on every add; the pointer stays valid until the next add. Like
  /// the accessors below, it throws PlanError for a plan that has a dynamic stage.
  const int* iplan() const { return iplan_array().data(); }
  /// The rplan array, rebuilt on every add; the pointer stays valid until the next add.
  const double* rplan() const { return rplan_array().data(); }
  /// The iplan array as a vector.
  const std::vector<int>& iplan_array() const;
  /// The rplan array as a vector.
  const std::vector<double>& rplan_array() const;
  /// iplan(s, c), 1-based, as x2f_mpi reads it.
  int iplan_at(int s, int c) const;
  /// rplan(s, c), 1-based, as x2f_mpi reads it.
  double rplan_at(int s, int c) const;

 private:
  void check(const Stage& stage, int s) const;
  void require_integer_layout() const;
  void lay_out();
  int nx_;
  int ncol_r_ = kMinNcolR;
  std::vector<Stage> stages_;
  std::vector<int> iplan_;
  std::vector<double> rplan_;
};

}  // namespace x2f
