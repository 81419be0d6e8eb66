// Progress while a stage runs: static and dynamic stages of sleeping tasks, some of which fail
// in every stage. The chosen process's callback is called during each stage, its counts never
// go backwards and add up to the job's, and its last call holds the outcomes; the others see
// only the calls after each stage.
#include <gtest/gtest.h>
#include <mpi.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/progress/progress_checks.hpp"
#include "tests/support/journal_folder.hpp"
#include "tests/support/world.hpp"
#include "x2f/evaluator.hpp"

namespace {

using x2f::test::expect_progress;
using x2f::test::job_total;
using x2f::test::JournalFolder;
using x2f::test::saw_in_flight;
using x2f::test::world_rank;
using x2f::test::world_size;

constexpr int kNx = 2;
constexpr int kLd = 2;
constexpr int kPerProcess = 60;
constexpr auto kTaskTime = std::chrono::milliseconds(8);
constexpr double kInterval = 0.01;  // a stage lasts about 50 intervals

// Ids 0, 1, ... over the job; every third fails wherever and whenever it is evaluated. Only
// those are left after the first stage, so later stages' tasks take longer, for those stages
// to last many intervals too.
bool fails(double id) {
  return static_cast<int>(id) % 3 == 1;
}

bool sleeping_task(const x2f::Task& t) {
  std::this_thread::sleep_for(t.stage == 1 ? kTaskTime : 3 * kTaskTime);
  if (fails(t.x[0])) return false;
  t.f[0] = 2.0 * t.x[0];
  return true;
}

struct Case {
  const char* name;
  x2f::StagePlan plan;
  int progress_rank;  // -1: the last
};

std::vector<Case> cases() {
  std::vector<Case> out;
  out.push_back({"one static stage", x2f::StagePlan(kNx), 0});
  out.back().plan.add(x2f::Stage::random().group(1).setup());
  out.push_back({"static then static, the last rank", x2f::StagePlan(kNx), -1});
  out.back()
      .plan.add(x2f::Stage::random().group(1).setup())
      .add(x2f::Stage::loclev().group(2).setup());
  out.push_back({"dynamic, one attempt", x2f::StagePlan(kNx), 0});
  out.back().plan.add(x2f::Stage::dynamic(1).group(1));
  out.push_back({"static then dynamic retrying", x2f::StagePlan(kNx), -1});
  out.back().plan.add(x2f::Stage::random().group(1).setup()).add(x2f::Stage::dynamic(3).group(2));
  return out;
}

TEST(Progress, DuringEveryStageKindOnTheChosenProcessCountsOnlyGrowAndEndAtTheOutcomes) {
  const int rank = world_rank();
  const int nproc = world_size();
  for (Case& c : cases()) {
    std::vector<double> xf(kLd * kPerProcess);
    for (int j = 0; j < kPerProcess; ++j)
      xf[static_cast<std::size_t>(j * kLd)] = rank * kPerProcess + j;
    const int chosen = c.progress_rank < 0 ? nproc - 1 : c.progress_rank;
    std::vector<x2f::Progress> seen;
    x2f::RunOptions opt;
    opt.progress = [&](const x2f::Progress& p) { seen.push_back(p); };
    opt.progress_rank = chosen;
    opt.progress_interval = kInterval;
    x2f::Evaluator ev(MPI_COMM_WORLD);
    const x2f::Report r = ev.run(c.plan, x2f::Columns(xf, kLd, kNx, 1), sleeping_task, opt);
    const long long failed = job_total(r.failed());
    EXPECT_GT(failed, 0) << c.name;
    expect_progress(seen,
                    {.total = static_cast<long long>(kPerProcess) * nproc,
                     .failed = failed,
                     .nstage = c.plan.nstage(),
                     .nproc = nproc,
                     .chosen = rank == chosen},
                    c.name);
    // The chosen process sums while it evaluates: it counts itself busy at least.
    if (rank == chosen) {
      EXPECT_TRUE(saw_in_flight(seen)) << c.name;
    }
  }
}

// A run resumed from a journal counts what the journal filled: the whole job is its total and
// its done start there. The first run leaves every third vector failed; the second evaluates
// those alone (and fails them again), the third keeps them failed from the journal and
// evaluates the vectors added since; the fourth finds every vector in the journal, evaluates
// none and still gets the call after the last stage, at 100 %.
TEST(Progress, AResumedRunCountsTheColumnsTheJournalFilled) {
  const int rank = world_rank();
  const int nproc = world_size();
  const JournalFolder folder("x2f_progress");
  x2f::StagePlan plan(kNx);
  plan.add(x2f::Stage::random().group(1).setup());
  const int more = 4;  // vectors of each process that only the third run has
  for (int run = 1; run <= 4; ++run) {
    const int nvec = run < 3 ? kPerProcess : kPerProcess + more;
    std::vector<double> xf(static_cast<std::size_t>(kLd * nvec));
    for (int j = 0; j < nvec; ++j)
      xf[static_cast<std::size_t>(j * kLd)] =
          j < kPerProcess ? rank * kPerProcess + j : -1 - (rank * more + j - kPerProcess);
    std::vector<x2f::Progress> seen;
    x2f::RunOptions opt;
    opt.progress = [&](const x2f::Progress& p) { seen.push_back(p); };
    opt.progress_interval = kInterval;
    opt.journal = folder.path();
    opt.journal_keep_failed = run >= 3;
    x2f::Evaluator ev(MPI_COMM_WORLD);
    int evaluations = 0;
    const auto counted = [&evaluations](const x2f::Task& t) {
      evaluations += 1;
      return sleeping_task(t);
    };
    const x2f::Report r = ev.run(plan, x2f::Columns(xf, kLd, kNx, 1), counted, opt);
    const std::string name = "run " + std::to_string(run);
    const long long total = static_cast<long long>(nvec) * nproc;
    long long journaled = 0;
    for (const x2f::Outcome& o : r.outcomes) journaled += o.journaled ? 1 : 0;
    const long long failing = kPerProcess / 3 * nproc;  // the new ones never fail
    const long long first_done = static_cast<long long>(kPerProcess) * nproc - failing;
    EXPECT_EQ(job_total(journaled), run == 1   ? 0
                                    : run == 2 ? first_done
                                    : run == 3 ? first_done + failing
                                               : total)
        << name;
    ASSERT_FALSE(seen.empty()) << name;
    const long long failed = job_total(r.failed());
    EXPECT_EQ(failed, failing) << name;
    for (const x2f::Progress& p : seen) {
      EXPECT_EQ(p.total, total) << name;
      // What the journal filled was done (or failed for good) from the first call on.
      EXPECT_GE(p.done, run == 1 ? 0 : first_done) << name;
      if (run >= 3) {
        EXPECT_EQ(p.failed, failing) << name;
      }
    }
    if (run == 4) {
      EXPECT_EQ(job_total(evaluations), 0) << name;
      ASSERT_EQ(seen.size(), 1U) << name;
      EXPECT_TRUE(seen[0].stage_end) << name;
      EXPECT_EQ(seen[0].stage, seen[0].nstage) << name;
      EXPECT_EQ(seen[0].rank, rank) << name;
      // That call's exception ends the run on every process, as after a stage.
      opt.progress = [nproc, rank](const x2f::Progress&) {
        if (rank == nproc - 1) throw std::runtime_error("bar broke");
      };
      std::string what;
      try {
        ev.run(plan, x2f::Columns(xf, kLd, kNx, 1), counted, opt);
      } catch (const x2f::CallbackError& e) {
        what = e.what();
      }
      EXPECT_EQ(what, "x2f::Evaluator::run: stage 1: the progress callback threw on rank " +
                          std::to_string(nproc - 1) + ": bar broke");
    }
    const x2f::Progress& last = seen.back();
    EXPECT_EQ(last.failed, failed) << name;
    EXPECT_EQ(last.done, total - failed) << name;
    EXPECT_EQ(last.left, 0) << name;
  }
}

// A block callable that says when each column is over is followed within its blocks: at one
// process the stage is a single block.
TEST(Progress, FollowsABlockColumnByColumnWhenItSaysSo) {
  const int rank = world_rank();
  std::vector<double> xf(kLd * kPerProcess);
  for (int j = 0; j < kPerProcess; ++j)
    xf[static_cast<std::size_t>(j * kLd)] = rank * kPerProcess + j;
  x2f::StagePlan plan(kNx);
  plan.add(x2f::Stage::random().group(1).setup());
  std::vector<x2f::Progress> seen;
  x2f::RunOptions opt;
  opt.progress = [&](const x2f::Progress& p) { seen.push_back(p); };
  opt.progress_interval = kInterval;
  const auto blockwise = [](const x2f::Block& b) {
    for (int k = 0; k < b.ncol; ++k) {
      std::this_thread::sleep_for(kTaskTime);
      b.ok[static_cast<std::size_t>(k)] = !fails(b.x[k * b.ld]);
      b.evaluated(k);
    }
  };
  x2f::Evaluator ev(MPI_COMM_WORLD);
  const x2f::Report r = ev.run(plan, x2f::Columns(xf, kLd, kNx, 1), blockwise, opt);
  expect_progress(seen,
                  {.total = static_cast<long long>(kPerProcess) * world_size(),
                   .failed = job_total(r.failed()),
                   .nstage = 1,
                   .nproc = world_size(),
                   .chosen = rank == 0},
                  "block");
}

// The calls during a stage are the chosen process's alone, so the check refuses a rank that
// the evaluator's communicator does not have, on every process.
TEST(Progress, ARankOutsideTheCommunicatorIsRefused) {
  x2f::StagePlan plan(kNx);
  plan.add(x2f::Stage::random().group(1).setup());
  std::vector<double> xf(kLd * 2, 1.0);
  x2f::RunOptions opt;
  opt.progress = [](const x2f::Progress&) {};
  opt.progress_rank = world_size();
  x2f::Evaluator ev(MPI_COMM_WORLD);
  EXPECT_THROW(ev.run(plan, x2f::Columns(xf, kLd, kNx, 1), sleeping_task, opt), x2f::ArgumentError);
  opt.progress_interval = 0.0;  // no calls during stages: no rank to check
  EXPECT_NO_THROW(ev.run(plan, x2f::Columns(xf, kLd, kNx, 1), sleeping_task, opt));
}

}  // namespace
