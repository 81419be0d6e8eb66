// The stage-plan builder: the iplan/rplan layout x2f_mpi reads, and every check that must
// refuse a plan before it reaches the evaluator.
#include "x2f/plan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "evaluator/contract.hpp"

namespace x2f::test {
namespace {

// Builds short stage plans and checks them at two points. The layout tests read back the two
// arrays that adding stages fills, iplan and rplan, both by raw index and through the 1-based
// accessors. The refusal tests then cover what can be judged from a stage and nx alone, where add
// throws PlanError, and what depends on the number of processes, where check_processes throws it
// on a plan that add has accepted. Each plan is local to its test or table row, so no state passes
// between them.
TEST(PlanLayout, RowsAndColumnsAreColumnMajorOneRowPerStage) {
  StagePlan plan(2);
  plan.add(Stage::random().group(1).setup().stats_every(3))
      .add(Stage::strata(4, {0.6, 0.8}).group(2).comm(7))
      .add(Stage::pref(1).group(3).setup());
  ASSERT_EQ(plan.nstage(), 3);
  ASSERT_EQ(plan.ncol_i(), 10);
  ASSERT_EQ(plan.ncol_r(), 50);
  ASSERT_EQ(plan.iplan_array().size(), 30U);
  ASSERT_EQ(plan.rplan_array().size(), 150U);
  // Columns 1 to 7 hold group, strategy, parameter, strata per process, comm, set-up and
  // statistics interval. The parameter depends on the strategy: 0 in row 2 means strata along a
  // direction, 1 in row 3 is nolocal.
  const int rows[3][10] = {{1, 1, 0, 0, 0, 1, 3, 0, 0, 0},
                           {2, 3, 0, 4, 7, 0, 0, 0, 0, 0},
                           {3, 4, 1, 0, 0, 1, 0, 0, 0, 0}};
  for (int s = 1; s <= 3; ++s) {
    for (int c = 1; c <= 10; ++c) {
      // The stride is the stage count: stage 2, column 4 is at 1 + 3 * 3 = 10 and holds the 4
      // strata per process.
      EXPECT_EQ(plan.iplan()[(s - 1) + (c - 1) * 3], rows[s - 1][c - 1]) << s << "," << c;
    }
  }
  for (int s = 1; s <= 3; ++s) {
    for (int c = 1; c <= 50; ++c) {
      const double want = (s == 2 && c == col::kDirection + 1)   ? 0.6
                          : (s == 2 && c == col::kDirection + 2) ? 0.8
                                                                 : 0.0;
      EXPECT_EQ(plan.rplan()[(s - 1) + (c - 1) * 3], want) << s << "," << c;
    }
  }
  EXPECT_EQ(plan.iplan_at(2, col::kStrataPerProcess), 4);
  EXPECT_EQ(plan.rplan_at(2, col::kDirection + 2), 0.8);
}

TEST(PlanLayout, RplanWidensForALongDirectionAndRowsMoveWhenStagesAreAdded) {
  constexpr int nx = 45;
  std::vector<double> uset(nx, 0.0);
  // Only the last component is nonzero, so the check at kDirection + nx fails if the widened row
  // is cut short.
  uset[nx - 1] = 1.0;
  StagePlan plan(nx);
  plan.add(Stage::none().group(5));
  EXPECT_EQ(plan.ncol_r(), 50);
  // The direction follows the first 10 columns, so 45 components need 55, more than the minimum of
  // 50.
  plan.add(Stage::strata(1, uset).setup());
  EXPECT_EQ(plan.ncol_r(), 55);
  EXPECT_EQ(plan.iplan_at(1, col::kGroup), 5);
  EXPECT_EQ(plan.iplan_at(2, col::kStrategy), kStratified);
  EXPECT_EQ(plan.iplan_at(2, col::kSetup), 1);
  EXPECT_EQ(plan.rplan_at(2, col::kDirection + nx), 1.0);
  EXPECT_EQ(plan.rplan_at(1, col::kDirection + nx), 0.0);
  // Strata along a coordinate leave the direction columns empty.
  plan.add(Stage::strata(2, 3));
  EXPECT_EQ(plan.iplan_at(3, col::kParam), 3);
  EXPECT_EQ(plan.iplan_at(3, col::kStrataPerProcess), 2);
  for (int c = col::kDirection + 1; c <= col::kDirection + nx; ++c) {
    EXPECT_EQ(plan.rplan_at(3, c), 0.0);
  }
}

// One refused stage. The message is a fragment to find in the error text, and nx belongs to the
// row because coordinates and direction lengths are judged against it.
struct BadStage {
  const char* name;
  int nx;
  // A callable rather than a Stage, so that the stage is built inside the try block and the table
  // itself can't throw.
  std::function<Stage()> stage;
  const char* message;
};

TEST(PlanChecks, ABadStageIsRefusedWithAMessageAndLeavesThePlanAsItWas) {
  const double nan = std::nan("");
  const std::vector<BadStage> cases = {
      {"strategy above 4", 2, [] { return Stage::with_strategy(5); }, "strategy 5 is outside 0..4"},
      {"negative strategy", 2, [] { return Stage::with_strategy(-1); },
       "strategy -1 is outside 0..4"},
      {"no strata per process", 2, [] { return Stage::strata(0, 1); },
       "at least 1 stratum per process, got 0"},
      {"coordinate past nx", 2, [] { return Stage::strata(1, 3); }, "choice 3 is outside 0..nx"},
      {"negative coordinate", 2, [] { return Stage::strata(1, -1); }, "choice -1 is outside 0..nx"},
      {"direction too short", 3,
       [] {
         return Stage::strata(1, {1.0, 0.0});
       },
       "direction has 2 components, nx is 3"},
      {"direction too long", 1,
       [] {
         return Stage::strata(1, {1.0, 0.0});
       },
       "direction has 2 components, nx is 1"},
      {"no direction at all", 2, [] { return Stage::strata(1, 0); },
       "direction has 0 components, nx is 2"},
      {"zero direction", 2,
       [] {
         return Stage::strata(1, {0.0, 0.0});
       },
       "direction is zero"},
      {"direction not finite", 2,
       [nan] {
         return Stage::strata(1, {nan, 1.0});
       },
       "not finite"},
      {"direction beside a coordinate", 2,
       [] {
         // The direction has the right length for nx = 2, which leaves the clash with the
         // coordinate as the reason for refusal.
         return Stage::strata(1, 2).direction({1.0, 0.0});
       },
       "uses coordinate 2"},
      {"direction for another strategy", 2,
       [] {
         return Stage::random().direction({1.0, 0.0});
       },
       "direction is given for strategy 1"},
      {"nolocal not 0 or 1", 2, [] { return Stage::pref(2); }, "nolocal must be 0 or 1, got 2"},
  };
  for (const BadStage& c : cases) {
    SCOPED_TRACE(c.name);
    StagePlan plan(c.nx);
    // A valid first stage makes the bad one stage 2, and gives the plan a row that must survive
    // the refusal.
    plan.add(Stage::none());
    try {
      plan.add(c.stage());
      ADD_FAILURE() << "accepted";
    } catch (const PlanError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("stage 2: "), std::string::npos) << what;
      EXPECT_NE(what.find(c.message), std::string::npos) << what;
    }
    // One stage of 10 integer columns remains; a row appended before the checks would show here.
    EXPECT_EQ(plan.nstage(), 1);
    EXPECT_EQ(plan.iplan_array().size(), 10U);
  }
}

TEST(PlanChecks, NxBelowOneIsRefused) {
  EXPECT_THROW(StagePlan(0), PlanError);
  EXPECT_NO_THROW(StagePlan(1));
}

// A sequence of stages with the process count to check it against.
struct PrefRun {
  const char* name;
  std::vector<Stage> stages;
  int nproc;
  bool accepted;
};

Stage pref_stage(int nolocal, bool setup) {
  return Stage::pref(nolocal).setup(setup);
}

TEST(PlanChecks, PreferredAttemptsAreCheckedAgainstTheProcessCount) {
  // The digit is nolocal; a marks a stage that sets up and so begins a run, c one that continues
  // it.
  const Stage a0 = pref_stage(0, true), a1 = pref_stage(1, true);
  const Stage c0 = pref_stage(0, false), c1 = pref_stage(1, false);
  // The longest run decides: it needs one process per attempt, plus one more when nolocal is 1 and
  // the own process is left out. Four attempts thus need 4 or 5 processes. In the row with loclev
  // the runs are 1 and 3 long, and 3 exceeds 2.
  const std::vector<PrefRun> cases = {
      {"4 attempts on 4 processes", {a0, c0, c0, c0}, 4, true},
      {"4 attempts on 3 processes", {a0, c0, c0, c0}, 3, false},
      {"4 attempts without the own process on 4", {a1, c1, c1, c1}, 4, false},
      {"4 attempts without the own process on 5", {a1, c1, c1, c1}, 5, true},
      {"a set-up splits the run in two", {a0, c0, a0, c0}, 2, true},
      {"another strategy splits the run", {a0, c0, Stage::random(), c0, c0}, 2, true},
      {"the second run is the long one", {a0, Stage::loclev(), c0, c0, c0}, 2, false},
      {"a first stage without set-up still counts", {c0, c0, c0}, 2, false},
      {"no preferred stage", {Stage::random(), Stage::loclev()}, 1, true},
  };
  for (const PrefRun& c : cases) {
    SCOPED_TRACE(c.name);
    StagePlan plan(1);
    for (const Stage& st : c.stages) plan.add(st);
    if (c.accepted) {
      EXPECT_NO_THROW(plan.check_processes(c.nproc));
    } else {
      EXPECT_THROW(plan.check_processes(c.nproc), PlanError);
    }
  }
}

// With p strata per process on n processes, the total is p * n and the cells are p * n * n. 2^12
// on 256 gives 2^20 strata, just allowed, but 2^28 cells, so that row fails on the cells alone.
// (2^19 + 1) on 2 gives 2^20 + 2 strata, just too many.
TEST(PlanChecks, StrataBandsAreCheckedAgainstTheProcessCountAsTheRunBoundsThem) {
  struct Bands {
    int per_process;
    int nproc;
    bool accepted;
  };
  // At most 2^20 strata in all, and 2^26 cells (strata x processes) in the root's tables.
  const std::vector<Bands> cases = {
      {1 << 20, 1, true},    {1 << 20, 2, false}, {1 << 12, 64, true},
      {1 << 12, 256, false}, {1 << 19, 2, true},  {(1 << 19) + 1, 2, false},
  };
  for (const Bands& c : cases) {
    SCOPED_TRACE(std::to_string(c.per_process) + " per process on " + std::to_string(c.nproc));
    StagePlan plan(1);
    plan.add(Stage::random()).add(Stage::strata(c.per_process, 1).setup());
    if (c.accepted) {
      EXPECT_NO_THROW(plan.check_processes(c.nproc));
    } else {
      EXPECT_THROW(plan.check_processes(c.nproc), PlanError);
    }
  }
}

TEST(PlanChecks, TheAttemptMessageNamesTheStageAndTheCounts) {
  StagePlan plan(1);
  // The run covers stages 2 and 3, and the message names the stage where it starts. Two attempts
  // without the own process need 3 processes.
  plan.add(Stage::random()).add(pref_stage(1, true)).add(pref_stage(1, false));
  try {
    plan.check_processes(2);
    ADD_FAILURE() << "accepted";
  } catch (const PlanError& e) {
    EXPECT_STREQ(e.what(),
                 "stage plan, stage 2: the run of 2 preferred-processor attempts needs at least 3 "
                 "processes, the communicator has 2");
  }
}

}  // namespace
}  // namespace x2f::test
