// The stage loop through x2f_mpi on whole jobs: early returns, group callbacks, the failure
// rule, results against the serial evaluation, and the count slots of the statistics array.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "evaluator/x2f.hpp"
#include "tests/support/stage_plan.hpp"
#include "tests/support/test_callbacks.hpp"

namespace {

using x2f_test::Stage;
using x2f_test::StagePlan;

constexpr int kNx = 2;
constexpr int kNf = 3;
constexpr int kLdxf = 3;
constexpr int kIflag = 1;

struct Job {
  std::vector<double> xf;
  std::array<double, 100> stats{};
  int eval_mode = 0;
  double eval_param = 0.0;
};

void run(Job& job, const StagePlan& plan, int nvec, x2f::x2f_fcn fcn = x2f_test::evaluate,
         x2f::x2f_grpfcn grp = x2f_test::group_rule) {
  x2f::x2f_mpi(kNx, kNf, kLdxf, nvec, job.xf.data(), kIflag, plan.iplan.data(), plan.rplan.data(),
               job.eval_mode, job.eval_param, plan.nstage, StagePlan::ncol_i, StagePlan::ncol_r,
               fcn, grp, job.stats.data());
}

Job make_job(int nvec) {
  Job job;
  job.xf = x2f_test::make_vectors(nvec, kLdxf, x2f_test::world_rank());
  return job;
}

std::vector<int> g_groups;
void record_group(const int* igroup, int* eval_mode, double* eval_param) {
  g_groups.push_back(*igroup);
  x2f_test::group_rule(igroup, eval_mode, eval_param);
}

std::vector<double> g_evaluated_ids;
void record_evaluation(const int* nout, const int* nin, const double* x, double* f,
                       const int* iflag, const int* eval_mode, const double* eval_param) {
  g_evaluated_ids.push_back(x[0]);
  x2f_test::evaluate(nout, nin, x, f, iflag, eval_mode, eval_param);
}

TEST(StageLoop, NoStageLeavesTheVectorsAsTheyAre) {
  const int nvec = 5;
  Job job = make_job(nvec);
  const std::vector<double> before = job.xf;
  run(job, StagePlan({}), nvec);
  EXPECT_EQ(job.xf, before);
}

TEST(StageLoop, OwnStageEvaluatesEveryColumnInOrderAndKeepsThemAll) {
  const int nvec = 6;
  Job job = make_job(nvec);
  const std::vector<double> xin = job.xf;
  g_evaluated_ids.clear();
  run(job, StagePlan({{.group = 5, .mode_p = 0, .setup = 1}}), nvec, record_evaluation);
  std::vector<double> ids;
  for (int i = 0; i < nvec; ++i) ids.push_back(xin[static_cast<std::size_t>(i * kLdxf)]);
  EXPECT_EQ(g_evaluated_ids, ids);
  EXPECT_EQ(job.xf, x2f_test::serial_reference(xin, nvec, kLdxf, kNx, kNf, x2f_test::kNeverFail));
  EXPECT_EQ(job.stats[30], nvec);  // kept
  EXPECT_EQ(job.stats[31], 0);     // received
  EXPECT_EQ(job.stats[32], 0);     // still to do
  EXPECT_EQ(job.stats[33], nvec);  // to do at the start
}

TEST(StageLoop, GroupCallbackRunsWhenTheGroupChanges) {
  const int nvec = 3;
  Job job = make_job(nvec);
  g_groups.clear();
  run(job, StagePlan({{.group = 1}, {.group = 1}, {.group = 2}}), nvec, x2f_test::evaluate,
      record_group);
  EXPECT_EQ(g_groups, (std::vector<int>{1, 2}));
}

TEST(StageLoop, AZeroFlagIsAFailure) {
  const int nvec = 4;
  Job job = make_job(nvec);
  run(job, StagePlan({{.group = 5, .mode_p = 0, .setup = 1}}), nvec,
      [](const int* nout, const int* nin, const double* x, double* f, const int* iflag, const int*,
         const double* p) {
        const int zero = x2f_test::kZeroFlag;
        x2f_test::evaluate(nout, nin, x, f, iflag, &zero, p);
      });
  EXPECT_EQ(job.stats[32], nvec);
}

struct UnknownCase {
  int mode_p;
  const char* line;
};

class UnknownStrategy : public ::testing::TestWithParam<UnknownCase> {};

TEST_P(UnknownStrategy, IsReportedAndTheCallReturnsAtOnce) {
  const int nvec = 4;
  const std::string expected = std::string(GetParam().line) + "\n";
  for (int setup : {1, 0}) {  // the second call would otherwise skip the set-up and its check
    Job job = make_job(nvec);
    const std::vector<double> before = job.xf;
    testing::internal::CaptureStderr();
    run(job, StagePlan({{.group = 5, .mode_p = GetParam().mode_p, .setup = setup}}), nvec);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected) << "setup " << setup;
    EXPECT_EQ(job.xf, before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, UnknownStrategy,
    ::testing::Values(UnknownCase{5, " x2f_mpi: not yet coded for mode_p =            5"},
                      UnknownCase{-1, " x2f_mpi: not yet coded for mode_p =           -1"}));

TEST(StageLoop, UnknownStrategyAfterEvaluationsLeavesSortedResults) {
  const int nvec = 6;
  Job job = make_job(nvec);
  const std::vector<double> xin = job.xf;
  testing::internal::CaptureStderr();
  run(job, StagePlan({{.group = 2, .mode_p = 0, .setup = 1}, {.group = 2, .mode_p = 7}}), nvec);
  testing::internal::GetCapturedStderr();
  // The odd ids failed and were moved to the front with their input restored; the results of
  // the others follow, not put back in the caller's order.
  for (int j = 0; j < 3; ++j) {
    const double id = job.xf[static_cast<std::size_t>(j * kLdxf)];
    EXPECT_TRUE(x2f_test::fails(x2f_test::kFailOdd, id)) << "column " << j + 1;
  }
  EXPECT_NE(job.xf, xin);
}

TEST(StageLoop, FailingGroupsThenASucceedingGroupEqualTheSerialEvaluation) {
  const int rank = x2f_test::world_rank();
  const int nvec = 7 * (rank + 1) + (rank % 2);
  for (int mode_p : {0, 1}) {
    Job job = make_job(nvec);
    const std::vector<double> xin = job.xf;
    const StagePlan plan({{.group = 2, .mode_p = mode_p, .setup = 1},
                          {.group = 3, .mode_p = mode_p},
                          {.group = 3, .mode_p = mode_p},
                          {.group = 1, .mode_p = 1, .setup = 1}});
    run(job, plan, nvec);
    EXPECT_EQ(job.xf, x2f_test::serial_reference(xin, nvec, kLdxf, kNx, kNf, x2f_test::kNeverFail))
        << "mode_p " << mode_p;
    EXPECT_EQ(job.stats[32], 0);
  }
}

TEST(StageLoop, VectorsThatKeepFailingComeBackWithTheirInput) {
  const int nvec = 5;
  Job job = make_job(nvec);
  const std::vector<double> xin = job.xf;
  // The even ids succeed at stage 1; the odd ones fail at both stages.
  run(job, StagePlan({{.group = 2, .mode_p = 1, .setup = 1}, {.group = 4, .mode_p = 1}}), nvec);
  EXPECT_EQ(job.xf, x2f_test::serial_reference(xin, nvec, kLdxf, kNx, kNf, x2f_test::kFailOdd));
  EXPECT_EQ(job.stats[32], 3);
}

// 8 n vectors on each of n processes; group 2 fails the odd ids, group 3 the ids 1 mod 4, and a
// final own stage succeeds. Random spread keeps ntogo / n and receives ntogo (n - 1) / n.
TEST(StageLoop, CountSlotsOfAMultiStagePlan) {
  const int n = x2f_test::world_size();
  const int nvec = 8 * n;
  Job job = make_job(nvec);
  run(job,
      StagePlan({{.group = 2, .mode_p = 1, .setup = 1},
                 {.group = 3, .mode_p = 1},
                 {.group = 5, .mode_p = 0, .setup = 1}}),
      nvec);
  std::array<double, 100> expected{};
  auto slot = [&expected](int k) -> double& { return expected[static_cast<std::size_t>(k - 1)]; };
  slot(31) = 2 * n;
  slot(32) = 0;
  slot(33) = 0;
  slot(34) = 2 * n;
  const int todo[] = {8 * n, 4 * n, 2 * n};
  const int kept[] = {8, 4, 2 * n};
  const int received[] = {8 * (n - 1), 4 * (n - 1), 0};
  for (int s = 1; s <= 3; ++s) {
    slot(60 + s) = todo[s - 1];
    slot(70 + s) = received[s - 1];
    slot(80 + s) = kept[s - 1];
  }
  for (int k : {31, 32, 33, 34, 61, 62, 63, 64, 65, 66, 67, 68, 71, 72,
                73, 74, 75, 76, 77, 78, 81, 82, 83, 84, 85, 86, 87, 88}) {
    EXPECT_EQ(job.stats[static_cast<std::size_t>(k - 1)], slot(k)) << "slot " << k;
  }
}

TEST(StageLoop, SummingSlotsOfOneStageAndOfTen) {
  const int nvec = 3;
  Job one = make_job(nvec);
  run(one, StagePlan({{.group = 5, .mode_p = 1, .setup = 1}}), nvec);
  EXPECT_EQ(one.stats[39], 0.0);
  EXPECT_EQ(one.stats[49], 0.0);
  EXPECT_EQ(one.stats[40], one.stats[41]);
  EXPECT_EQ(one.stats[50], one.stats[51]);

  Job ten = make_job(nvec);
  run(ten, StagePlan(std::vector<Stage>(10, Stage{.group = 4, .mode_p = 1})), nvec);  // all fail
  EXPECT_EQ(ten.stats[40], ten.stats[0]);   // slot 41: the last stage
  EXPECT_EQ(ten.stats[50], ten.stats[20]);  // slot 51
  double wall_1_to_8 = 0.0;
  for (int s = 1; s <= 8; ++s) {
    EXPECT_EQ(ten.stats[static_cast<std::size_t>(60 + s - 1)], nvec) << "stage " << s;
    wall_1_to_8 += ten.stats[static_cast<std::size_t>(51 + s - 1)];
  }
  EXPECT_GE(ten.stats[49] + 1e-12, wall_1_to_8);  // slot 50 also holds stage 9
}

}  // namespace
