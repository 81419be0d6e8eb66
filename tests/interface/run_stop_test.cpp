// A run asked to end through RunOptions::stop: the asking process calls the callable no more,
// and after the stage every process throws the same x2f::Error naming the rank that asked.
#include <gtest/gtest.h>
#include <mpi.h>

#include <string>
#include <vector>

#include "tests/support/world.hpp"
#include "x2f/evaluator.hpp"
#include "x2f/plan.hpp"
#include "x2f/x2f.hpp"

namespace x2f::test {
namespace {

constexpr int kNx = 2;
constexpr int kLd = 3;
constexpr int kNcol = 12;

// What the asking process saw of its callable.
struct Calls {
  bool asked_here = false;
  int after_ask = 0;
  int in_stage2 = 0;
};

// The process that evaluates column 1 of rank `owner` asks, whichever it is (a dynamic stage
// may hand that column to any process); an evaluation writes 2 x[0].
class Asker {
 public:
  Asker(StopRequest& stop, int owner, Calls& calls) : stop_(stop), owner_(owner), calls_(calls) {}
  void evaluated(int stage, int owner, int column) {
    if (stop_.asked.load()) calls_.after_ask += 1;
    if (stage == 2) calls_.in_stage2 += 1;
    if (owner != owner_ || column != 1) return;
    calls_.asked_here = true;
    stop_.ask("test asked");
  }

 private:
  StopRequest& stop_;
  int owner_;
  Calls& calls_;
};

enum class Form { task, block };

struct StopCase {
  const char* name;
  Form form;
  bool dynamic;
};

const std::vector<StopCase> kCases = {
    {"per vector, random", Form::task, false},
    {"by blocks, random", Form::block, false},
    {"per vector, dynamic", Form::task, true},
};

StagePlan two_stages(bool dynamic) {
  StagePlan plan(kNx);
  plan.add(dynamic ? Stage::dynamic().setup() : Stage::random().setup());
  plan.add(Stage::random().setup());
  return plan;
}

std::string run_case(const StopCase& c, std::vector<double>& xf, Calls& calls, int asker) {
  StopRequest stop;
  Asker a(stop, asker, calls);
  RunOptions options;
  options.stop = &stop;
  Evaluator ev(MPI_COMM_WORLD);
  const Columns cols(xf, kLd, kNx, 1);
  const auto task = [&](const Task& t) {
    a.evaluated(t.stage, t.owner, t.column);
    t.f[0] = 2.0 * t.x[0];
    return true;
  };
  const auto block = [&](const Block& b) {
    for (int k = 0; k < b.ncol; ++k) {
      a.evaluated(b.stage, b.owner, b.columns[static_cast<std::size_t>(k)]);
      b.f[static_cast<std::ptrdiff_t>(k) * b.ld] = 2.0 * b.x[static_cast<std::ptrdiff_t>(k) * b.ld];
      b.ok[static_cast<std::size_t>(k)] = true;
    }
  };
  try {
    if (c.form == Form::task) {
      ev.run(two_stages(c.dynamic), cols, task, options);
    } else {
      ev.run(two_stages(c.dynamic), cols, block, options);
    }
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(RunStop, AStopAskedOnOneProcessEndsTheRunOnEveryProcessAfterItsStage) {
  const int asker = world_size() - 1;  // whose column 1 makes its evaluator ask
  for (const StopCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<double> xf(static_cast<std::size_t>(kNcol * kLd));
    for (int j = 0; j < kNcol; ++j)
      xf[static_cast<std::size_t>(j * kLd)] = 100.0 * world_rank() + j;
    Calls calls;
    const std::string message = run_case(c, xf, calls, asker);
    const std::string prefix = "x2f::Evaluator::run: stage 1: the run was asked to stop on rank ";
    EXPECT_TRUE(same_everywhere(message)) << message;
    EXPECT_EQ(job_total(calls.asked_here ? 1 : 0), 1);
    if (calls.asked_here) {
      EXPECT_EQ(message, prefix + std::to_string(world_rank()) + ": test asked");
      // A block callable checks nothing itself: the rest of its block goes on.
      if (c.form == Form::task) {
        EXPECT_EQ(calls.after_ask, 0);
      }
    }
    EXPECT_EQ(calls.in_stage2, 0);
    // Every column is back in its place, holding its input or its result.
    for (int j = 0; j < kNcol; ++j) {
      const double in = 100.0 * world_rank() + j;
      const double got = xf[static_cast<std::size_t>(j * kLd)];
      EXPECT_TRUE(got == in || got == 2.0 * in) << "column " << j + 1 << ": " << got;
    }
  }
}

TEST(RunStop, AStopAskedBeforeTheRunEvaluatesNothing) {
  StopRequest stop;
  if (world_rank() == 0) stop.ask("early");
  RunOptions options;
  options.stop = &stop;
  Evaluator ev(MPI_COMM_WORLD);
  std::vector<double> xf(static_cast<std::size_t>(kNcol * kLd), 1.0);
  int calls = 0;
  std::string message = "(no error)";
  try {
    ev.run(
        two_stages(false), Columns(xf, kLd, kNx, 1),
        [&](const Task& t) {
          calls += 1;
          t.f[0] = 0.0;
          return true;
        },
        options);
  } catch (const Error& e) {
    message = e.what();
  }
  EXPECT_EQ(message, "x2f::Evaluator::run: stage 1: the run was asked to stop on rank 0: early");
  // The others finish their share of the stage; the process that asked calls nothing.
  if (world_rank() == 0) {
    EXPECT_EQ(calls, 0);
  }
}

TEST(RunStop, AStopRequestOnSomeProcessesOnlyIsRefusedBeforeAnyStage) {
  StopRequest stop;
  RunOptions options;
  if (world_rank() == 0) options.stop = &stop;
  Evaluator ev(MPI_COMM_WORLD);
  std::vector<double> xf(static_cast<std::size_t>(kNcol * kLd), 1.0);
  EXPECT_THROW(ev.run(
                   two_stages(false), Columns(xf, kLd, kNx, 1),
                   [](const Task& t) {
                     t.f[0] = 0.0;
                     return true;
                   },
                   options),
               PlanError);
}

// Rank 1's group callback holds stage 1 until rank 0's function to call while waiting has run,
// so rank 0 waits for rank 1 whatever the machine's pace; the function there asks the stop.
// Every process waits with polled collectives, rank 0 in its function's calls among them.
TEST(RunStop, AFunctionCalledWhileWaitingRunsInTheWaitsAndMayAskTheStop) {
  if (world_size() < 2) GTEST_SKIP() << "needs two processes";
  MPI_Comm side = MPI_COMM_NULL;
  MPI_Comm_dup(MPI_COMM_WORLD, &side);
  StopRequest stop;
  int calls = 0;
  RunOptions options;
  options.stop = &stop;
  options.while_waiting = [&] {
    calls += 1;
    if (world_rank() != 0 || stop.asked.load()) return;
    MPI_Send(nullptr, 0, MPI_INT, 1, 0, side);
    stop.ask("asked while waiting");
  };
  options.group = [&](int, int&, double&) {
    if (world_rank() == 1) MPI_Recv(nullptr, 0, MPI_INT, 0, 0, side, MPI_STATUS_IGNORE);
  };
  Evaluator ev(MPI_COMM_WORLD);
  std::vector<double> xf(static_cast<std::size_t>(kNcol * kLd), 1.0);
  std::string message = "(no error)";
  try {
    ev.run(
        two_stages(false), Columns(xf, kLd, kNx, 1),
        [](const Task& t) {
          t.f[0] = 2.0 * t.x[0];
          return true;
        },
        options);
  } catch (const Error& e) {
    message = e.what();
  }
  MPI_Comm_free(&side);
  EXPECT_EQ(message,
            "x2f::Evaluator::run: stage 1: the run was asked to stop on rank 0: asked while "
            "waiting");
  if (world_rank() == 0) {
    EXPECT_GE(calls, 1);
  }
  for (int j = 0; j < kNcol; ++j) {
    const double got = xf[static_cast<std::size_t>(j * kLd)];
    EXPECT_TRUE(got == 1.0 || got == 2.0) << "column " << j + 1 << ": " << got;
  }
}

TEST(RunStop, AFunctionCalledWhileWaitingOnSomeProcessesOnlyIsRefusedBeforeAnyStage) {
  RunOptions options;
  if (world_rank() == 0) options.while_waiting = [] {};
  Evaluator ev(MPI_COMM_WORLD);
  std::vector<double> xf(static_cast<std::size_t>(kNcol * kLd), 1.0);
  int calls = 0;
  EXPECT_THROW(ev.run(
                   two_stages(true), Columns(xf, kLd, kNx, 1),
                   [&](const Task& t) {
                     calls += 1;
                     t.f[0] = 0.0;
                     return true;
                   },
                   options),
               PlanError);
  EXPECT_EQ(calls, 0);
}

void no_group(const int*, int*, double*) {}

// Succeeds with x/2, flag row 2 positive.
void halving_fcn(const int*, const int*, const double* x, double* f, const int*, const int*,
                 const double*) {
  f[0] = 0.5 * x[0];
  f[1] = 1.0;
}

// Inner runs in a callable of a run with a wait check, on a communicator where the other
// processes call them directly: each waits as its own options say (x2f_mpi always blocks),
// since a non-blocking collective does not match the blocking one of the others.
TEST(RunStop, RunsNestedUnderAWaitCheckWaitAsTheirOwnOptionsSay) {
  std::vector<double> inner_xf(static_cast<std::size_t>(kNcol * kLd), 4.0);
  std::vector<double> direct_xf = {6.0, 1.0, 8.0, 1.0};
  auto inner_runs = [&] {
    Evaluator inner(MPI_COMM_WORLD);
    inner.run(two_stages(false), Columns(inner_xf, kLd, kNx, 1), [](const Task& t) {
      t.f[0] = 2.0 * t.x[0];
      return true;
    });
    StagePlan plan(1);
    plan.add(Stage::random().setup());
    int eval_mode = 0;
    double eval_param = 0.0;
    std::vector<double> stats(X2F_NSTATS);
    x2f_mpi(1, 1, 2, 2, direct_xf.data(), 2, plan.iplan(), plan.rplan(), eval_mode, eval_param,
            plan.nstage(), plan.ncol_i(), plan.ncol_r(), halving_fcn, no_group, stats.data());
  };
  if (world_rank() == 0) {
    RunOptions options;
    options.while_waiting = [] {};
    Evaluator outer(MPI_COMM_SELF);
    StagePlan plan(kNx);
    plan.add(Stage::random().setup());
    std::vector<double> xf(static_cast<std::size_t>(kLd), 1.0);
    auto nesting = [&](const Task& t) {
      inner_runs();
      t.f[0] = 3.0;
      return true;
    };
    const Report r = outer.run(plan, Columns(xf, kLd, kNx, 1), nesting, options);
    EXPECT_TRUE(r.all_succeeded()) << r.outcomes[0].error;
  } else {
    inner_runs();
  }
  for (int j = 0; j < kNcol; ++j) EXPECT_EQ(inner_xf[static_cast<std::size_t>(j * kLd)], 8.0);
  EXPECT_EQ(direct_xf, (std::vector<double>{3.0, 1.0, 4.0, 1.0}));
}

}  // namespace
}  // namespace x2f::test
