// The stage loop through x2f_mpi on whole jobs: early returns, group callbacks, the failure
// rule, results against the serial evaluation, and the count slots of the statistics array.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "evaluator/contract.hpp"
#include "tests/support/evaluator_call.hpp"
#include "tests/support/plan_rows.hpp"
#include "tests/support/test_callbacks.hpp"

namespace x2f::test {
namespace {

constexpr int kNx = 2;
constexpr int kNf = 3;
constexpr int kLdxf = 3;
constexpr int kIflag = 1;

struct Job {
  std::vector<double> xf;
  EvaluatorCall call;
  double slot(int k) const { return slot_value(call.stats, k); }
};

void run(Job& job, const PlanRows& plan, int nvec, x2f_fcn fcn = evaluate,
         x2f_grpfcn grp = group_rule) {
  job.call.fcn = fcn;
  job.call.grpfcn = grp;
  job.call.run(plan, nvec, job.xf);
}

Job make_job(int nvec) {
  Job job;
  job.xf = make_vectors(nvec, kLdxf, world_rank());
  job.call = {.nx = kNx, .nf = kNf, .ldxf = kLdxf, .iflag = kIflag};
  return job;
}

std::vector<int> g_groups;
void record_group(const int* igroup, int* eval_mode, double* eval_param) {
  g_groups.push_back(*igroup);
  group_rule(igroup, eval_mode, eval_param);
}

std::vector<double> g_evaluated_ids;
void record_evaluation(const int* nout, const int* nin, const double* x, double* f,
                       const int* iflag, const int* eval_mode, const double* eval_param) {
  g_evaluated_ids.push_back(x[0]);
  evaluate(nout, nin, x, f, iflag, eval_mode, eval_param);
}

TEST(StageLoop, NoStageLeavesTheVectorsAsTheyAre) {
  const int nvec = 5;
  Job job = make_job(nvec);
  const std::vector<double> before = job.xf;
  run(job, PlanRows({}), nvec);
  EXPECT_EQ(job.xf, before);
}

TEST(StageLoop, OwnStageEvaluatesEveryColumnInOrderAndKeepsThemAll) {
  const int nvec = 6;
  Job job = make_job(nvec);
  const std::vector<double> xin = job.xf;
  g_evaluated_ids.clear();
  run(job, PlanRows({{.group = 5, .mode_p = kNoSharing, .setup = 1}}), nvec, record_evaluation);
  std::vector<double> ids;
  for (int i = 0; i < nvec; ++i) ids.push_back(xin[static_cast<std::size_t>(i * kLdxf)]);
  EXPECT_EQ(g_evaluated_ids, ids);
  EXPECT_EQ(job.xf, serial_reference(xin, nvec, kLdxf, kNx, kNf, kNeverFail));
  EXPECT_EQ(job.slot(slot::kKept), nvec);
  EXPECT_EQ(job.slot(slot::kReceived), 0);
  EXPECT_EQ(job.slot(slot::kLeft), 0);
  EXPECT_EQ(job.slot(slot::kToDo), nvec);
}

TEST(StageLoop, GroupCallbackRunsWhenTheGroupChanges) {
  const int nvec = 3;
  Job job = make_job(nvec);
  g_groups.clear();
  run(job, PlanRows({{.group = 1}, {.group = 1}, {.group = 2}}), nvec, evaluate, record_group);
  EXPECT_EQ(g_groups, (std::vector<int>{1, 2}));
}

TEST(StageLoop, AZeroFlagIsAFailure) {
  const int nvec = 4;
  Job job = make_job(nvec);
  run(job, PlanRows({{.group = 5, .mode_p = kNoSharing, .setup = 1}}), nvec,
      [](const int* nout, const int* nin, const double* x, double* f, const int* iflag, const int*,
         const double* p) {
        const int zero = kZeroFlag;
        evaluate(nout, nin, x, f, iflag, &zero, p);
      });
  EXPECT_EQ(job.slot(slot::kLeft), nvec);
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
    run(job, PlanRows({{.group = 5, .mode_p = GetParam().mode_p, .setup = setup}}), nvec);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected) << "setup " << setup;
    EXPECT_EQ(job.xf, before);
    EXPECT_EQ(job.slot(slot::kLeft), nvec) << "every vector is still to do";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, UnknownStrategy,
    ::testing::Values(UnknownCase{5, " x2f_mpi: not yet coded for mode_p =            5"},
                      UnknownCase{-1, " x2f_mpi: not yet coded for mode_p =           -1"}));

// The odd ids fail at stage 1 and move to the front; the early return at stage 2 still puts
// every column back in the caller's order and counts the vectors left.
TEST(StageLoop, UnknownStrategyAfterEvaluationsKeepsTheCallersOrder) {
  const int nvec = 6 + world_rank();
  Job job = make_job(nvec);
  const std::vector<double> xin = job.xf;
  testing::internal::CaptureStderr();
  run(job, PlanRows({{.group = 2, .mode_p = kRandom, .setup = 1}, {.group = 2, .mode_p = 7}}),
      nvec);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            " x2f_mpi: not yet coded for mode_p =            7\n");
  EXPECT_EQ(job.xf, serial_reference(xin, nvec, kLdxf, kNx, kNf, kFailOdd));
  EXPECT_EQ(job.slot(slot::kLeft), (nvec + 1) / 2);
}

TEST(StageLoop, FailingGroupsThenASucceedingGroupEqualTheSerialEvaluation) {
  const int rank = world_rank();
  const int nvec = 7 * (rank + 1) + (rank % 2);
  for (int mode_p : {kNoSharing, kRandom}) {
    Job job = make_job(nvec);
    const std::vector<double> xin = job.xf;
    const PlanRows plan({{.group = 2, .mode_p = mode_p, .setup = 1},
                         {.group = 3, .mode_p = mode_p},
                         {.group = 3, .mode_p = mode_p},
                         {.group = 1, .mode_p = kRandom, .setup = 1}});
    run(job, plan, nvec);
    EXPECT_EQ(job.xf, serial_reference(xin, nvec, kLdxf, kNx, kNf, kNeverFail))
        << "mode_p " << mode_p;
    EXPECT_EQ(job.slot(slot::kLeft), 0);
  }
}

TEST(StageLoop, VectorsThatKeepFailingComeBackWithTheirInput) {
  const int nvec = 5;
  Job job = make_job(nvec);
  const std::vector<double> xin = job.xf;
  // The even ids succeed at stage 1; the odd ones fail at both stages.
  run(job, PlanRows({{.group = 2, .mode_p = kRandom, .setup = 1}, {.group = 4, .mode_p = kRandom}}),
      nvec);
  EXPECT_EQ(job.xf, serial_reference(xin, nvec, kLdxf, kNx, kNf, kFailOdd));
  EXPECT_EQ(job.slot(slot::kLeft), 3);
}

// 8 n vectors on each of n processes; group 2 fails the odd ids, group 3 the ids 1 mod 4, and a
// final own stage succeeds. Random spread keeps ntogo / n and receives ntogo (n - 1) / n.
TEST(StageLoop, CountSlotsOfAMultiStagePlan) {
  const int n = world_size();
  const int nvec = 8 * n;
  Job job = make_job(nvec);
  run(job,
      PlanRows({{.group = 2, .mode_p = kRandom, .setup = 1},
                {.group = 3, .mode_p = kRandom},
                {.group = 5, .mode_p = kNoSharing, .setup = 1}}),
      nvec);
  Stats expected{};
  auto want = [&expected](int k) -> double& { return expected[static_cast<std::size_t>(k - 1)]; };
  want(slot::kKept) = 2 * n;
  want(slot::kReceived) = 0;
  want(slot::kLeft) = 0;
  want(slot::kToDo) = 2 * n;
  const int todo[] = {8 * n, 4 * n, 2 * n};
  const int kept[] = {8, 4, 2 * n};
  const int received[] = {8 * (n - 1), 4 * (n - 1), 0};
  for (int s = 1; s <= 3; ++s) {
    want(slot::to_do_of_stage(s)) = todo[s - 1];
    want(slot::received_of_stage(s)) = received[s - 1];
    want(slot::kept_of_stage(s)) = kept[s - 1];
  }
  std::vector<int> checked = {slot::kKept, slot::kReceived, slot::kLeft, slot::kToDo};
  for (int s = 1; s <= slot::kStaged; ++s) {
    checked.insert(checked.end(),
                   {slot::to_do_of_stage(s), slot::received_of_stage(s), slot::kept_of_stage(s)});
  }
  for (int k : checked) EXPECT_EQ(job.slot(k), want(k)) << "slot " << k;
}

TEST(StageLoop, SummingSlotsOfOneStageAndOfTen) {
  const int nvec = 3;
  Job one = make_job(nvec);
  run(one, PlanRows({{.group = 5, .mode_p = kRandom, .setup = 1}}), nvec);
  EXPECT_EQ(one.slot(slot::kCpuAllButLast), 0.0);
  EXPECT_EQ(one.slot(slot::kWallAllButLast), 0.0);
  EXPECT_EQ(one.slot(slot::kCpuLast), one.slot(slot::cpu_of_stage(1)));
  EXPECT_EQ(one.slot(slot::kWallLast), one.slot(slot::wall_of_stage(1)));

  Job ten = make_job(nvec);
  run(ten, PlanRows(std::vector<PlanRow>(10, PlanRow{.group = 4, .mode_p = kRandom})),
      nvec);  // all fail
  EXPECT_EQ(ten.slot(slot::kCpuLast), ten.slot(slot::kCpuStage));
  EXPECT_EQ(ten.slot(slot::kWallLast), ten.slot(slot::kWallStage));
  double wall_1_to_8 = 0.0;
  for (int s = 1; s <= slot::kStaged; ++s) {
    EXPECT_EQ(ten.slot(slot::to_do_of_stage(s)), nvec) << "stage " << s;
    wall_1_to_8 += ten.slot(slot::wall_of_stage(s));
  }
  // The sum of all stages but the last also holds stage 9.
  EXPECT_GE(ten.slot(slot::kWallAllButLast) + 1e-12, wall_1_to_8);
}

// The timed phases are disjoint parts of their stage, read on one processor-time clock, so
// together they never exceed the stage, and the waits for vector blocks lie inside serving.
TEST(StageLoop, EveryTimedPhaseLiesInsideItsStage) {
  const int nvec = 300;
  const std::array<int, 5> phases = {slot::kCpuServe, slot::kCpuOwnShare, slot::kCpuDistribute,
                                     slot::kCpuFirstSort, slot::kCpuFailures};
  for (const int mode_p : {kNoSharing, kRandom, kLocalLevel, kPreferred}) {
    SCOPED_TRACE(testing::Message() << "strategy " << mode_p);
    Job job = make_job(nvec);
    run(job, PlanRows({{.group = 3, .mode_p = mode_p, .setup = 1}}), nvec);
    double inside = job.slot(slot::kCpuCollect) + job.slot(slot::kCpuCompleteSends);
    for (const int k : phases) inside += job.slot(k);
    for (const int k :
         {slot::kCpuStage, slot::kCpuWaitVectors, slot::kCpuCollect, slot::kCpuCompleteSends}) {
      EXPECT_GE(job.slot(k), 0.0) << "slot " << k;
    }
    for (const int k : phases) EXPECT_GE(job.slot(k), 0.0) << "slot " << k;
    EXPECT_LE(inside, job.slot(slot::kCpuStage));
    EXPECT_LE(job.slot(slot::kCpuWaitVectors), job.slot(slot::kCpuServe));
  }
}

// The working arrays are kept from call to call and grown when needed: calls that shrink and
// grow in turn, with failures to sort, still equal the serial evaluation every time.
TEST(StageLoop, CallsOfChangingSizesEqualTheSerialEvaluation) {
  const int rank = world_rank();
  for (const int base : {40, 3, 0, 90, 11}) {
    const int nvec = base + 5 * rank;
    Job job = make_job(nvec);
    const std::vector<double> xin = job.xf;
    run(job,
        PlanRows({{.group = 2, .mode_p = kRandom, .setup = 1}, {.group = 1, .mode_p = kRandom}}),
        nvec);
    EXPECT_EQ(job.xf, serial_reference(xin, nvec, kLdxf, kNx, kNf, kNeverFail))
        << "call of " << nvec << " vectors";
  }
}

}  // namespace
}  // namespace x2f::test
