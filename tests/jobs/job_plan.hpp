// Random stage plans and job shapes for whole-job tests. Every process draws the same plan from
// the common seed and iteration; only the vector counts depend on the rank.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/jobs/job_rng.hpp"
#include "tests/support/plan_rows.hpp"

namespace x2f::test {

// Group numbers 1..kFailingGroups may fail; kSafeGroup never does.
constexpr int kFailingGroups = 5;
constexpr int kSafeGroup = 6;

struct JobConfig {
  std::uint64_t seed = 20261222;
  int iters = 40;
  int max_vec = 2000;
  int fixed_vec = -1;  // >= 0: every process holds exactly this many vectors
  int max_stage = 12;
  bool mixed = false;  // one stage of every strategy, in a fixed mixed order
  int eval_us = 0;     // > 0: every evaluation busy-waits this many microseconds
  int nproc = 1;
  int self_handle = 0;  // handle of a one-process communicator for column 5
};

// Rows and flag of the vectors of one call; the id of a vector sits in row idrow.
struct JobShape {
  int nx = 1;
  int nf = 1;
  int ldxf = 1;
  int iflag = 1;
  int idrow = 1;
};

struct JobPlan {
  JobShape shape;
  std::vector<PlanRow> stages;
  std::array<double, kSafeGroup + 1> pfail{};  // failure probability of each group number
  bool final_success = true;
  // Per stage: whether it runs on the one-process communicator. A stage without a set-up keeps
  // the communicator of the latest set-up, whatever its own column 5 says.
  std::vector<char> on_self;
  PlanRows arrays() const { return PlanRows(stages); }
  std::string describe() const;
};

// Where a stage starts a preferred-processor phase, and the phase's nolocal.
bool starts_pref_phase(const JobPlan& plan, int s);

// Draws plans call after call; remembers the latest set-up across calls, because a call whose
// first stage continues the latest set-up inherits its strategy state.
class Planner {
 public:
  explicit Planner(const JobConfig& cfg) : cfg_(cfg) {}
  JobPlan draw(int iteration);
  int vector_count(int iteration, int rank) const;

 private:
  void draw_shape(JobPlan& plan, JobRng& rng) const;
  void draw_modes(JobPlan& plan, JobRng& rng) const;
  void draw_groups(JobPlan& plan, JobRng& rng) const;
  void fix_phases(JobPlan& plan, JobRng& rng) const;
  void fix_inherited_setup(JobPlan& plan);
  void draw_strata(JobPlan& plan, JobRng& rng) const;
  void draw_intervals(JobPlan& plan, JobRng& rng) const;
  void draw_comms(JobPlan& plan, JobRng& rng) const;

  JobConfig cfg_;
  bool any_setup_ = false;
  int last_mode_ = -1;
  int last_strata_nx_ = -1;
  bool last_on_self_ = false;
};

}  // namespace x2f::test
