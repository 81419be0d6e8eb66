/*
 * Builds stage plans and refuses those that cannot run. The Stage factories and setters only store
 * values and return the stage for chaining; StagePlan::add checks the finished stage, appends it
 * and rebuilds the integer and real tables. What depends on the number of processes waits for
 * check_processes, which must look at neighbouring stages too. The table accessors refuse a plan
 * that holds a dynamic stage.
 */
#include "x2f/plan.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

#include "evaluator/contract.hpp"
#include "evaluator/strategies/strata.hpp"
#include "interface/plan_checks.hpp"
#include "runtime/view.hpp"
#include "x2f/x2f.h"

namespace x2f {

namespace {

[[noreturn]] void fail(int s, const std::string& what) {
  throw PlanError("stage plan, stage " + std::to_string(s) + ": " + what);
}

void check_direction(std::span<const double> uset, int nx, int s) {
  if (static_cast<int>(uset.size()) != nx) {
    fail(s, "strata direction has " + std::to_string(uset.size()) + " components, nx is " +
                std::to_string(nx));
  }
  double norm2 = 0.0;
  for (double u : uset) {
    // Tested before the sum, because a NaN would make norm2 NaN and slip past the comparison with
    // zero below.
    if (!std::isfinite(u)) fail(s, "strata direction has a component that is not finite");
    norm2 += u * u;
  }
  // Also catches components so small that their squares vanish: a direction of 1e-200 alone sums
  // to 0 and could not be scaled.
  if (norm2 == 0.0) fail(s, "strata direction is zero");
}

// param chooses between two forms: 1..nx names a coordinate and allows no direction, 0 demands a
// direction of exactly nx finite components. With nx = 3, a param of 4 is refused, and so is a
// param of 2 with a direction beside it.
void check_strata(const StageFields& st, int nx, int s) {
  if (st.strata_per_process < 1) {
    fail(s, "strategy 3 needs at least 1 stratum per process, got " +
                std::to_string(st.strata_per_process));
  }
  if (st.param < 0 || st.param > nx) {
    fail(s, "strategy 3 direction choice " + std::to_string(st.param) +
                " is outside 0..nx (nx = " + std::to_string(nx) + ")");
  }
  if (st.param == 0) {
    check_direction(st.direction, nx, s);
  } else if (!st.direction.empty()) {
    fail(s,
         "a strata direction is given but the stage uses coordinate " + std::to_string(st.param));
  }
}

}  // namespace

Stage Stage::strata(int nstrat_proc, int coordinate) {
  Stage st(kStratified);
  st.nstrat_proc_ = nstrat_proc;
  st.param_ = coordinate;
  return st;
}

// Leaves param_ as the constructor set it; check_strata accepts the direction only when param is
// 0.
Stage Stage::strata(int nstrat_proc, std::vector<double> direction) {
  Stage st(kStratified);
  st.nstrat_proc_ = nstrat_proc;
  st.direction_ = std::move(direction);
  return st;
}

// The attempt limit travels in param_, the field that holds a coordinate for strata and nolocal
// for preferred stages.
Stage Stage::dynamic(int max_attempts) {
  Stage st(X2F_DYNAMIC);
  st.dynamic_ = true;
  st.param_ = max_attempts;
  return st;
}

Stage Stage::pref(int nolocal) {
  Stage st(kPreferred);
  st.param_ = nolocal;
  return st;
}

Stage& Stage::group(int igroup) {
  group_ = igroup;
  return *this;
}

// What the value means depends on the strategy, and nothing is checked until the stage is added:
// param(3) on a stage built with a direction is refused only then.
Stage& Stage::param(int value) {
  param_ = value;
  return *this;
}

Stage& Stage::strata_per_process(int nstrat_proc) {
  nstrat_proc_ = nstrat_proc;
  return *this;
}

Stage& Stage::direction(std::vector<double> uset) {
  direction_ = std::move(uset);
  return *this;
}

Stage& Stage::comm(int handle) {
  comm_ = handle;
  return *this;
}

Stage& Stage::communicator(MPI_Comm comm) {
  mpi_comm_ = comm;
  return *this;
}

Stage& Stage::setup(bool again) {
  setup_ = again;
  return *this;
}

Stage& Stage::stats_every(int calls) {
  interval_ = calls;
  return *this;
}

void check_plan_nx(int nx) {
  if (nx < 1) throw PlanError("stage plan: nx must be at least 1, got " + std::to_string(nx));
}

// Dynamic stages are settled first and return, so their strategy number never meets is_strategy
// and their param is judged as an attempt limit. After that, only a stratified stage may carry a
// direction.
void check_stage(const StageFields& st, int nx, int s) {
  if (st.dynamic) {
    if (st.param < 1) {
      fail(s,
           "a dynamic stage needs an attempt limit of at least 1, got " + std::to_string(st.param));
    }
    if (!st.direction.empty()) fail(s, "a strata direction is given for a dynamic stage");
    return;
  }
  if (!is_strategy(st.strategy)) {
    fail(s, "strategy " + std::to_string(st.strategy) + " is outside 0..4");
  }
  if (st.strategy == kStratified) {
    check_strata(st, nx, s);
    return;
  }
  if (!st.direction.empty())
    fail(s, "a strata direction is given for strategy " + std::to_string(st.strategy));
  if (st.strategy == kPreferred && st.param != 0 && st.param != 1) {
    fail(s, "strategy 4 nolocal must be 0 or 1, got " + std::to_string(st.param));
  }
}

StagePlan::StagePlan(int nx) : nx_(nx) {
  check_plan_nx(nx);
}

// Passes the stage as plain fields, so the rules in check_stage depend on neither Stage nor
// StagePlan.
void StagePlan::check(const Stage& st, int s) const {
  check_stage({.dynamic = st.is_dynamic(),
               .strategy = st.strategy(),
               .param = st.param(),
               .strata_per_process = st.strata_per_process(),
               .direction = st.direction()},
              nx_, s);
}

StagePlan& StagePlan::add(const Stage& stage) {
  // Checked before it is stored, under the number it would get, so a refused stage leaves the plan
  // as it was.
  check(stage, nstage() + 1);
  stages_.push_back(stage);
  lay_out();
  return *this;
}

// Rebuilds both tables from stages_ instead of appending a row: they are stored column by column,
// so one more stage moves nearly every element, and a longer direction widens rplan_.
void StagePlan::lay_out() {
  const int n = nstage();
  ncol_r_ = kMinNcolR;
  for (const Stage& st : stages_) {
    ncol_r_ = std::max(ncol_r_, kDirectionColumn + as_count(st.direction().size()));
  }
  iplan_.assign(extent(n) * extent(kNcolI), 0);
  rplan_.assign(extent(n) * extent(ncol_r_), 0.0);
  const Mat<int> iplan = view(iplan_, n);
  const Mat<double> rplan = view(rplan_, n);
  for (int s = 1; s <= n; ++s) {
    const Stage& st = stages_[extent(s - 1)];
    iplan(s, col::kGroup) = st.group();
    iplan(s, col::kStrategy) = st.strategy();
    iplan(s, col::kParam) = st.param();
    iplan(s, col::kStrataPerProcess) = st.strata_per_process();
    // A stage without a communicator keeps its integer handle here, even 0, since no default
    // communicator is known at this point.
    iplan(s, col::kComm) =
        st.communicator() == MPI_COMM_NULL ? st.comm() : MPI_Comm_c2f(st.communicator());
    iplan(s, col::kSetup) = st.setup() ? 1 : 0;
    iplan(s, col::kStatsInterval) = st.stats_every();
    const Vec<const double> uset = view(st.direction());
    for (int k = 1; k <= uset.size(); ++k) rplan(s, kDirectionColumn + k) = uset(k);
  }
}

// Preferred stages that follow each other form one run, whose size decides how many processes it
// needs. Each run is counted once, from its first stage.
void StagePlan::check_processes(int nproc) const {
  for (int s = 1; s <= nstage(); ++s) {
    const Stage& st = stages_[static_cast<std::size_t>(s - 1)];
    // The bands of a strata set-up, as the run bounds them.
    if (st.strategy() == kStratified && !strata_bands_fit(st.strata_per_process(), nproc)) {
      fail(s, "strata: " + std::to_string(st.strata_per_process()) + " strata per process on " +
                  std::to_string(nproc) +
                  " processes make more bands than the strata tables allow");
    }
    // A run begins at the first stage, at a stage with set-up, or after a stage of another
    // strategy. The test for s == 1 must come first, as stage 1 has no predecessor to index.
    const bool starts_run =
        st.strategy() == kPreferred &&
        (s == 1 || st.setup() || stages_[static_cast<std::size_t>(s - 2)].strategy() != kPreferred);
    if (!starts_run) continue;
    int npref = 1;
    // Three preferred stages, the third with set-up, make a run of 2 at stage 1 and a run of 1 at
    // stage 3.
    while (s + npref <= nstage()) {
      const Stage& next = stages_[static_cast<std::size_t>(s + npref - 1)];
      if (next.strategy() != kPreferred || next.setup()) break;
      ++npref;
    }
    // The nolocal of the run's first stage decides for the whole run: a value of 1 asks for one
    // process more, so a run of 2 needs 3.
    const int needed = st.param() == 1 ? npref + 1 : npref;
    if (nproc < needed) {
      fail(s, "the run of " + std::to_string(npref) +
                  " preferred-processor attempts needs at least " + std::to_string(needed) +
                  " processes, the communicator has " + std::to_string(nproc));
    }
  }
}

bool StagePlan::has_dynamic() const {
  return std::any_of(stages_.begin(), stages_.end(),
                     [](const Stage& st) { return st.is_dynamic(); });
}

// One dynamic stage bars the whole plan, even when the caller asks about another stage. lay_out
// still writes a row for it, which the accessors therefore never give out.
void StagePlan::require_integer_layout() const {
  for (int s = 1; s <= nstage(); ++s) {
    if (stages_[extent(s - 1)].is_dynamic()) {
      fail(s,
           "a dynamic stage runs only through x2f::Evaluator; x2f_mpi has no integer plan for it");
    }
  }
}

const std::vector<int>& StagePlan::iplan_array() const {
  require_integer_layout();
  return iplan_;
}

const std::vector<double>& StagePlan::rplan_array() const {
  require_integer_layout();
  return rplan_;
}

int StagePlan::iplan_at(int s, int c) const {
  require_integer_layout();
  // Both numbers count from 1 and columns lie one after another: with 4 stages, s = 2 and c = 3
  // give 1 + 2 * 4 = 9. The caller must keep s and c within the table.
  return iplan_[static_cast<std::size_t>((s - 1) + (c - 1) * nstage())];
}

double StagePlan::rplan_at(int s, int c) const {
  require_integer_layout();
  return rplan_[static_cast<std::size_t>((s - 1) + (c - 1) * nstage())];
}

}  // namespace x2f
