#include "tests/jobs/job_plan.hpp"

#include <cmath>
#include <sstream>

namespace x2f::test {

namespace {

constexpr std::array<double, 6> kFailChoices = {0.0, 0.05, 0.2, 0.5, 0.8, 1.0};

// Keys that keep the streams of one iteration apart.
enum StreamKey : std::uint64_t { kPlanKey = 1, kCountKey = 2 };

// One row of every strategy, two preferred-processor phases among them, and a last stage that
// always succeeds.
std::vector<PlanRow> mixed_rows(int nx) {
  return {{.group = 1, .mode_p = kNoSharing},
          {.group = 2, .mode_p = kRandom, .setup = 1},
          {.group = 3, .mode_p = kPreferred, .param = 0, .setup = 1},
          {.group = 3, .mode_p = kPreferred},
          {.group = 4, .mode_p = kPreferred},
          {.group = 5, .mode_p = kLocalLevel},
          {.group = 1, .mode_p = kStratified, .param = nx, .nstrat_proc = 3, .setup = 1},
          {.group = 2, .mode_p = kPreferred, .param = 1, .setup = 1},
          {.group = 2, .mode_p = kPreferred},
          {.group = 3, .mode_p = kStratified, .param = 0, .nstrat_proc = 1, .setup = 1},
          {.group = kSafeGroup, .mode_p = kRandom}};
}

std::vector<double> unit_direction(int nx, JobRng& rng) {
  std::vector<double> u(static_cast<std::size_t>(nx));
  double norm2 = 0.0;
  for (double& v : u) {
    v = rng.unit() * 2.0 - 1.0;
    norm2 += v * v;
  }
  if (norm2 == 0.0) u[0] = norm2 = 1.0;
  for (double& v : u) v /= std::sqrt(norm2);
  return u;
}

}  // namespace

bool starts_pref_phase(const JobPlan& plan, int s) {
  const PlanRow& st = plan.stages[static_cast<std::size_t>(s - 1)];
  if (st.mode_p != kPreferred) return false;
  return s == 1 || plan.stages[static_cast<std::size_t>(s - 2)].mode_p != kPreferred ||
         st.setup == 1;
}

std::string JobPlan::describe() const {
  std::ostringstream os;
  os << "nx=" << shape.nx << " nf=" << shape.nf << " ldxf=" << shape.ldxf
     << " iflag=" << shape.iflag << " idrow=" << shape.idrow << " stages (group mode param nstrat"
     << " setup interval comm):";
  for (const PlanRow& st : stages) {
    os << " [" << st.group << " " << st.mode_p << " " << st.param << " " << st.nstrat_proc << " "
       << st.setup << " " << st.interval << " " << st.comm << "]";
  }
  os << " pfail:";
  for (int g = 1; g <= kSafeGroup; ++g) os << " " << pfail[static_cast<std::size_t>(g)];
  return os.str();
}

JobPlan Planner::draw(int iteration) {
  JobRng rng(cfg_.seed, kPlanKey, static_cast<std::uint64_t>(iteration));
  JobPlan plan;
  draw_shape(plan, rng);
  if (cfg_.mixed) {
    plan.stages = mixed_rows(plan.shape.nx);
    for (int g = 1; g <= kFailingGroups; ++g) plan.pfail[static_cast<std::size_t>(g)] = 0.3;
  } else {
    draw_modes(plan, rng);
    draw_groups(plan, rng);
    draw_comms(plan, rng);
  }
  fix_phases(plan, rng);
  draw_strata(plan, rng);
  draw_intervals(plan, rng);
  fix_inherited_setup(plan);
  return plan;
}

int Planner::vector_count(int iteration, int rank) const {
  if (cfg_.fixed_vec >= 0) return cfg_.fixed_vec;
  JobRng rng(cfg_.seed, kCountKey + 16 * static_cast<std::uint64_t>(iteration),
             static_cast<std::uint64_t>(rank));
  const double r = rng.unit();
  if (r < 0.1) return 0;
  if (r < 0.2) return rng.between(1, 3);
  if (r < 0.3) return cfg_.max_vec;
  return rng.between(1, cfg_.max_vec);
}

void Planner::draw_shape(JobPlan& plan, JobRng& rng) const {
  JobShape& sh = plan.shape;
  sh.ldxf = rng.between(1, 8);
  sh.nx = rng.between(1, sh.ldxf);
  sh.nf = rng.between(1, sh.ldxf);
  sh.iflag = (sh.nx == sh.ldxf || rng.chance(0.7)) ? rng.between(1, sh.nx)
                                                   : rng.between(sh.nx + 1, sh.ldxf);
  sh.idrow = rng.between(1, sh.nx);
}

void Planner::draw_modes(JobPlan& plan, JobRng& rng) const {
  const int nstage = rng.between(1, cfg_.max_stage);
  for (int s = 1; s <= nstage; ++s) {
    PlanRow st;
    st.mode_p = rng.between(kNoSharing, kPreferred);
    st.setup = rng.chance(0.3) ? 1 : 0;
    st.param = rng.between(0, 9);  // read only where the strategy's set-up reads it
    st.nstrat_proc = rng.between(0, 9);
    plan.stages.push_back(st);
  }
}

// Groups change at random between stages; a plan that must end well ends with the safe group.
void Planner::draw_groups(JobPlan& plan, JobRng& rng) const {
  for (int g = 1; g <= kFailingGroups; ++g) {
    plan.pfail[static_cast<std::size_t>(g)] =
        kFailChoices[static_cast<std::size_t>(rng.between(0, kFailChoices.size() - 1))];
  }
  plan.final_success = rng.chance(0.8);
  int group = rng.between(1, kFailingGroups);
  for (PlanRow& st : plan.stages) {
    if (rng.chance(0.5)) {
      const int other = rng.between(1, kFailingGroups - 1);
      group = other >= group ? other + 1 : other;
    }
    st.group = group;
  }
  if (plan.final_success) plan.stages.back().group = kSafeGroup;
}

// A phase of k preferred-processor stages needs k <= nproc, or k <= nproc - 1 with nolocal 1;
// a stage that would break the limit starts a new phase instead.
void Planner::fix_phases(JobPlan& plan, JobRng& rng) const {
  int length = 0;
  int limit = 0;
  for (int s = 1; s <= static_cast<int>(plan.stages.size()); ++s) {
    PlanRow& st = plan.stages[static_cast<std::size_t>(s - 1)];
    if (st.mode_p != kPreferred) continue;
    if (!starts_pref_phase(plan, s) && length + 1 > limit) st.setup = 1;
    if (starts_pref_phase(plan, s)) {
      const int nproc = st.comm == 0 ? cfg_.nproc : 1;
      if (!cfg_.mixed) st.param = (nproc >= 2 && rng.chance(0.5)) ? 1 : 0;
      if (st.param == 1 && nproc < 2) st.param = 0;
      limit = nproc - st.param;
      length = 1;
    } else {
      length += 1;
    }
  }
}

void Planner::draw_strata(JobPlan& plan, JobRng& rng) const {
  const int nx = plan.shape.nx;
  for (PlanRow& st : plan.stages) {
    if (st.mode_p != kStratified) continue;
    if (!cfg_.mixed) {
      st.nstrat_proc = rng.between(1, 4);
      st.param = rng.chance(0.5) ? rng.between(1, nx) : 0;
    }
    if (st.param != 0) continue;
    st.direction = unit_direction(nx, rng);
    // Directions as given: now and then one off unit length, which both interfaces take as it
    // is, with the set-up's warning.
    if (!rng.chance(0.3)) continue;
    const double scale = rng.chance(0.5) ? 0.5 + 0.4 * rng.unit() : 1.1 + 0.9 * rng.unit();
    for (double& v : st.direction) v *= scale;
  }
}

// Now and then a stage runs on a communicator of one process: each process alone.
void Planner::draw_comms(JobPlan& plan, JobRng& rng) const {
  for (PlanRow& st : plan.stages) st.comm = rng.chance(0.15) ? cfg_.self_handle : 0;
}

void Planner::draw_intervals(JobPlan& plan, JobRng& rng) const {
  const bool file = rng.chance(0.5);
  for (PlanRow& st : plan.stages) st.interval = file ? rng.between(-1, 3) : -1;
}

// The first stage of a call inherits the latest set-up unless it asks for one: a
// preferred-processor record never fits new vectors, and a strata record fits only the nx it
// was made for.
void Planner::fix_inherited_setup(JobPlan& plan) {
  for (PlanRow& st : plan.stages) {
    const bool inherits = any_setup_ && st.mode_p == last_mode_ && st.setup != 1;
    if (&st == &plan.stages.front() && inherits &&
        (st.mode_p == kPreferred ||
         (st.mode_p == kStratified && last_strata_nx_ != plan.shape.nx))) {
      st.setup = 1;
    }
    if (!any_setup_ || st.mode_p != last_mode_ || st.setup == 1) {
      any_setup_ = true;
      last_mode_ = st.mode_p;
      if (st.mode_p == kStratified) last_strata_nx_ = plan.shape.nx;
      // Strategy 0 sets up without a communicator; none of its stages sends a message.
      last_on_self_ = st.mode_p == kNoSharing || st.comm != 0;
    }
    plan.on_self.push_back(last_on_self_ ? 1 : 0);
  }
}

}  // namespace x2f::test
