// Whole jobs through x2f_mpi with plans that mix local levelling and stratified stages with
// the other strategies and with failing groups, ending in a group that always succeeds. The
// results must equal a serial evaluation, every pending vector must be evaluated exactly once
// per stage somewhere in the job, and the per-stage counts must balance over the processes.
#include <gtest/gtest.h>
#include <mpi.h>

#include <random>
#include <string>
#include <vector>

#include "evaluator/contract.hpp"
#include "tests/strategies/strata_checks.hpp"
#include "tests/support/evaluator_call.hpp"
#include "tests/support/index.hpp"
#include "tests/support/plan_rows.hpp"

namespace x2f::test {
namespace {

// Each plan is run twice on the same input: serial_run works out locally what must happen to this
// process's own vectors, and the parallel call evaluates them through job_fcn and job_grpfcn. Both
// go through evaluate, so results can be compared exactly. The id in row 1 ties the two together:
// it decides which groups fail and indexes the evaluation counters. Those counters are shared
// between the callback and the checks, so they must be reset before each call and summed over the
// job afterwards. The checks contain collective calls, so all processes must walk the same plans
// and seeds in the same order.
constexpr int kNx = 3;
constexpr int kLdxf = 4;
constexpr int kIflag = 1;
constexpr int kIdsPerRank = 1000;
constexpr int kAlwaysSucceeds = 9;

// Failure depends only on the vector's id (row 1) and the group (eval_mode).
bool group_fails(int group, double id) {
  // Example: id 6 fails groups 1 and 2 and succeeds in group 3; id 30 fails groups 1 to 4 and is
  // only solved by group 9.
  const auto k = static_cast<long long>(id);
  switch (group) {
    case 1:
      return k % 3 == 0;
    case 2:
      return k % 2 == 0;
    case 3:
      return k % 5 == 0;
    case 4:
      return k % 7 != 0;
    default:
      return false;
  }
}

// Multiples of 0.25 are exact in binary, so job_fcn can compare the parameter with ==.
double group_param(int group) {
  return 0.25 * group;
}

void evaluate(int group, const double* x, double* f) {
  if (group_fails(group, x[0])) {
    // Row 1 doubles as the success flag. Ids start at 1, so -id is negative for a failure and id +
    // 0.5 is positive for a success.
    f[0] = -x[0];
    f[1] = x[1];
    f[2] = x[2];
    f[3] = x[3];
    return;
  }
  f[0] = x[0] + 0.5;
  f[1] = x[1] * x[2] + x[0];
  f[2] = x[1] - x[2];
  f[3] = group_param(group) * x[1];
}

// Evaluations made by this process in the current call, counted per vector id.
std::vector<int>& evaluations() {
  // The callback has no argument for user data, so the counters live in a static that the test and
  // job_fcn both reach.
  static std::vector<int> counts;
  return counts;
}

void job_fcn(const int* nout, const int* nin, const double* x, double* f, const int* iflag,
             const int* eval_mode, const double* eval_param) {
  EXPECT_EQ(*nout, kLdxf);
  EXPECT_EQ(*nin, kNx);
  EXPECT_EQ(*iflag, kIflag);
  EXPECT_EQ(*eval_param, group_param(*eval_mode));
  const auto id = static_cast<std::size_t>(x[0]);
  // The vector may belong to another process, so the table has to cover the ids of the whole job,
  // not just the local ones.
  if (id < evaluations().size()) ++evaluations()[id];
  evaluate(*eval_mode, x, f);
}

// Passing the group number on as eval_mode is what lets job_fcn choose the failure rule and check
// the parameter.
void job_grpfcn(const int* igroup, int* eval_mode, double* eval_param) {
  *eval_mode = *igroup;
  *eval_param = group_param(*igroup);
}

// The vectors of one process: ids rank * 1000 + i, values spread so that projections differ.
std::vector<double> make_vectors(int rank, int nvec, unsigned seed) {
  std::mt19937 gen(seed * 7919U + static_cast<unsigned>(rank));
  std::uniform_real_distribution<double> value(-20.0, 20.0);
  std::vector<double> xf(static_cast<std::size_t>(kLdxf * nvec));
  for (int i = 0; i < nvec; ++i) {
    // Rank 2 gets ids 2001, 2002 and so on. Ids stay unique as long as a process has at most
    // kIdsPerRank vectors; vectors_of gives at most 23.
    at(xf, kLdxf * i) = rank * kIdsPerRank + i + 1;
    at(xf, kLdxf * i + 1) = value(gen);
    at(xf, kLdxf * i + 2) = value(gen);
    at(xf, kLdxf * i + 3) = 0.0;
  }
  return xf;
}

// Serial evaluation stage by stage: the results, how many stages each vector was pending in,
// and the number pending at the start of each stage.
struct Serial {
  std::vector<double> xf;
  std::vector<int> pending_stages;
  std::vector<int> pending_at;
};

Serial serial_run(const std::vector<double>& input, const std::vector<PlanRow>& stages) {
  const int nvec = static_cast<int>(input.size()) / kLdxf;
  Serial r{input, std::vector<int>(static_cast<std::size_t>(nvec), 0), {}};
  std::vector<bool> done(static_cast<std::size_t>(nvec), false);
  for (const PlanRow& st : stages) {
    int pending = 0;
    for (int i = 0; i < nvec; ++i) {
      if (at(done, i)) continue;
      ++pending;
      ++at(r.pending_stages, i);
      double f[kLdxf];
      // Evaluates from the untouched input, since a failed vector must enter the next stage with
      // its original values.
      evaluate(st.group, &at(input, kLdxf * i), f);
      if (f[kIflag - 1] > 0) {
        // Only a success is stored; a vector that fails keeps its input column in the expected
        // result.
        std::copy(f, f + kLdxf, &at(r.xf, kLdxf * i));
        at(done, i) = true;
      }
    }
    // Pushed even when nothing is pending, so the list has one entry per stage on every process,
    // and the collective loop in expect_balanced_stages runs equally often everywhere.
    r.pending_at.push_back(pending);
  }
  return r;
}

struct JobPlan {
  std::string name;
  // Smallest job size the plan can run on; job_plans drops it for smaller jobs.
  int min_nproc;
  std::vector<PlanRow> stages;
};

PlanRow loclev(int group, int setup = 1) {
  return {.group = group, .mode_p = kLocalLevel, .setup = setup};
}
// Projects on coordinate k. nstrat counts bands per process: 3 in a job of 2 gives 6 bands. With
// setup 0 the stage relies on an earlier set-up.
PlanRow strata_coord(int group, int k, int nstrat, int setup = 1) {
  return {.group = group, .mode_p = kStratified, .param = k, .nstrat_proc = nstrat, .setup = setup};
}
PlanRow strata_dir(int group, int nstrat, std::vector<double> dir, int setup = 1) {
  return {.group = group,
          .mode_p = kStratified,
          .nstrat_proc = nstrat,
          .setup = setup,
          .direction = std::move(dir)};
}
PlanRow random_spread(int group, int setup = 1) {
  return {.group = group, .mode_p = kRandom, .setup = setup};
}
// setup has no default here: the first attempt of a phase passes 1 and the following attempts pass
// 0.
PlanRow pref(int group, int nolocal, int setup) {
  return {.group = group, .mode_p = kPreferred, .param = nolocal, .setup = setup};
}
PlanRow own_only(int group) {
  return {.group = group, .mode_p = kNoSharing, .setup = 1};
}

std::vector<JobPlan> job_plans(int nproc) {
  std::vector<JobPlan> plans = {
      {"levelling, strata, random",
       1,
       {loclev(1), strata_dir(2, 2, {0.6, 0.8, 0.0}), random_spread(3), loclev(kAlwaysSucceeds)}},
      {"strata reused without set-up, then levelling",
       1,
       {strata_coord(1, 2, 3), strata_coord(1, 2, 3, 0), loclev(2), strata_coord(3, 3, 1),
        strata_dir(kAlwaysSucceeds, 2, {0.0, 0.0, 1.0})}},
      {"levelling twice in one group, strata after own-only",
       1,
       {random_spread(1), loclev(2), loclev(2, 0), own_only(3), strata_coord(4, 2, 4), loclev(4),
        random_spread(kAlwaysSucceeds)}},
      {"one preferred attempt between strata and levelling",
       1,
       {strata_coord(1, 3, 2), pref(2, 0, 1), loclev(3), strata_coord(kAlwaysSucceeds, 1, 1)}},
      // Two attempts that exclude the own process need three processes.
      {"preferred attempts on other processes only",
       3,
       {loclev(1), pref(4, 1, 1), pref(4, 1, 0), strata_coord(2, 2, 2),
        pref(kAlwaysSucceeds, 1, 1)}},
      {"preferred phase after levelling, ends stratified",
       2,
       {strata_dir(4, 1, {0.6, 0.0, 0.8}), pref(1, 0, 1), pref(1, 0, 0), loclev(2),
        strata_coord(kAlwaysSucceeds, 2, 2)}},
  };
  std::vector<JobPlan> usable;
  for (JobPlan& p : plans) {
    // One process keeps four plans, two keep five, and three or more keep all six.
    if (nproc >= p.min_nproc) usable.push_back(std::move(p));
  }
  return usable;
}

int vectors_of(int rank, unsigned seed) {
  static const int counts[] = {7, 0, 23, 3, 15, 11, 1};
  // Seed 1 leaves rank 0 without vectors and seed 2 gives it 23, so an empty root is covered too.
  return counts[(rank + static_cast<int>(seed)) % 7];
}

void expect_balanced_stages(const Stats& stats, const Serial& serial) {
  const int nstage = static_cast<int>(serial.pending_at.size());
  for (int s = 1; s <= nstage && s <= slot::kStaged; ++s) {
    SCOPED_TRACE("stage " + std::to_string(s));
    const double todo = slot_value(stats, slot::to_do_of_stage(s));
    EXPECT_EQ(todo, serial.pending_at[static_cast<std::size_t>(s - 1)]);
    // Vectors move between processes, so kept plus received need not match to do locally; only the
    // sums over the job must agree.
    double local[2] = {
        slot_value(stats, slot::kept_of_stage(s)) + slot_value(stats, slot::received_of_stage(s)),
        todo};
    double global[2] = {0.0, 0.0};
    MPI_Allreduce(local, global, 2, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    EXPECT_EQ(global[0], global[1]) << "kept + received against to do, over all processes";
  }
  EXPECT_EQ(slot_value(stats, slot::kLeft), 0.0) << "vectors left after the last stage";
}

// Every vector must be evaluated once in each stage it was pending in, by some process.
void expect_each_vector_evaluated(const Serial& serial, int me) {
  std::vector<int> all(evaluations().size(), 0);
  // The reduction needs equal table lengths on all processes, which the size based on the job size
  // ensures.
  MPI_Allreduce(evaluations().data(), all.data(), static_cast<int>(all.size()), MPI_INT, MPI_SUM,
                MPI_COMM_WORLD);
  for (std::size_t i = 0; i < serial.pending_stages.size(); ++i) {
    const std::size_t id = static_cast<std::size_t>(me) * kIdsPerRank + i + 1;
    // Id 6 in a plan with groups 1, 2, 3, 9 is pending in three stages, so three evaluations are
    // expected.
    EXPECT_EQ(all[id], serial.pending_stages[i]) << "evaluations of vector " << id;
  }
}

TEST(StrataJobs, MixedPlansMatchSerialEvaluation) {
  const int n = world_size();
  const int me = world_rank();
  for (const JobPlan& plan : job_plans(n)) {
    for (const unsigned seed : {1U, 2U}) {
      SCOPED_TRACE(plan.name + ", seed " + std::to_string(seed));
      const int nvec = vectors_of(me, seed);
      const std::vector<double> input = make_vectors(me, nvec, seed);
      const Serial serial = serial_run(input, plan.stages);
      PlanRows sp(plan.stages);
      evaluations().assign(static_cast<std::size_t>(n) * kIdsPerRank + kIdsPerRank, 0);

      std::vector<double> xf = input;
      // The start values would fail the check in job_fcn if they reached it, since group_param(-1)
      // is -0.25 and not -1.0.
      EvaluatorCall call{.fcn = job_fcn,
                         .grpfcn = job_grpfcn,
                         .nx = kNx,
                         .nf = kLdxf,
                         .ldxf = kLdxf,
                         .iflag = kIflag,
                         .eval_mode = -1,
                         .eval_param = -1.0};
      call.stats.fill(-1.0);
      call.run(sp, nvec, xf);

      EXPECT_EQ(xf, serial.xf);
      expect_balanced_stages(call.stats, serial);
      expect_each_vector_evaluated(serial, me);
    }
  }
}

}  // namespace
}  // namespace x2f::test
