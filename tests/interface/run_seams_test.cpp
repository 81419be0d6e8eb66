// Runs that would wait for ever or crash unless refused: processes that give different
// communicators for a stage, and a callable that runs its own evaluator again. Each ends in the
// same x2f::Error on every process that takes part.
#include <gtest/gtest.h>
#include <mpi.h>

#include <functional>
#include <string>
#include <vector>

#include "evaluator/engine_state.hpp"
#include "tests/support/world.hpp"
#include "x2f/evaluator.hpp"
#include "x2f/plan.hpp"
#include "x2f/x2f.hpp"

namespace x2f::test {
namespace {

constexpr int kNx = 2;
constexpr int kLd = 3;

bool half_result(const Task& t) {
  t.f[0] = 0.5 * t.x[0];
  return true;
}

// The world split in a lower and an upper half, freed with it.
struct Halves {
  MPI_Comm half = MPI_COMM_NULL;
  Halves() {
    const int rank = world_rank();
    MPI_Comm_split(MPI_COMM_WORLD, rank < world_size() / 2 ? 0 : 1, rank, &half);
  }
  ~Halves() { MPI_Comm_free(&half); }
  Halves(const Halves&) = delete;
  Halves& operator=(const Halves&) = delete;
};

std::string run_message(Evaluator& ev, const StagePlan& plan) {
  std::vector<double> xf(static_cast<std::size_t>(4 * kLd), 1.0);
  try {
    ev.run(plan, Columns(xf, kLd, kNx, 1), half_result);
  } catch (const x2f::Error& e) {
    return e.what();
  }
  return "(no error)";
}

// The communicator each process gives for the stage that differs.
struct MixedComms {
  const char* name;
  std::function<MPI_Comm(int rank, int nproc, MPI_Comm half, MPI_Comm evaluators)> comm;
  bool dynamic;
};

const std::vector<MixedComms> kMixed = {
    {"one process alone, the others on the world",
     [](int rank, int, MPI_Comm, MPI_Comm) { return rank == 0 ? MPI_COMM_SELF : MPI_COMM_WORLD; },
     false},
    {"the world on one process, halves on the others",
     [](int rank, int, MPI_Comm half, MPI_Comm) { return rank == 0 ? MPI_COMM_WORLD : half; },
     false},
    {"the lower half on the lower ranks, the evaluator's on the upper",
     [](int rank, int nproc, MPI_Comm half, MPI_Comm ev) { return rank < nproc / 2 ? half : ev; },
     false},
    {"a dynamic stage alone on one process, on the world on the others",
     [](int rank, int, MPI_Comm, MPI_Comm) { return rank == 0 ? MPI_COMM_SELF : MPI_COMM_WORLD; },
     true},
};

TEST(RunSeams, StageCommunicatorsThatDifferBetweenProcessesAreRefusedEverywhere) {
  const int rank = world_rank();
  const int nproc = world_size();
  ASSERT_GE(nproc, 2);
  Halves halves;
  Evaluator ev(MPI_COMM_WORLD);
  for (const MixedComms& row : kMixed) {
    StagePlan plan(kNx);
    const MPI_Comm c = row.comm(rank, nproc, halves.half, ev.comm());
    plan.add(Stage::random().setup());
    if (row.dynamic) {
      plan.add(Stage::dynamic(1).communicator(c));
    } else {
      plan.add(Stage::loclev().communicator(c).setup());
    }
    const std::string what = run_message(ev, plan);
    EXPECT_NE(what.find("stage 2: the processes do not all give the same communicator"),
              std::string::npos)
        << row.name << ": " << what;
    // The class of rank 0 is named first, with the size of its communicator.
    const bool names_rank_0 = what.find("; rank 0 gives one of ") != std::string::npos ||
                              what.find("; ranks 0, ") != std::string::npos;
    EXPECT_TRUE(names_rank_0) << row.name << ": " << what;
    EXPECT_TRUE(same_everywhere(what)) << row.name << ": " << what;
  }
  // Halves on every process are one consistent choice, and the evaluator is still usable.
  StagePlan plan(kNx);
  plan.add(Stage::random().communicator(halves.half).setup());
  EXPECT_EQ(run_message(ev, plan), "(no error)");
}

// A callable that runs its own evaluator again: the inner run throws before any message, the
// outer one sees a failed evaluation with that message, on a stage of each kind.
TEST(RunSeams, RunFromInsideTheCallableOfTheSameEvaluatorIsAFailedEvaluation) {
  Evaluator ev(MPI_COMM_WORLD);
  for (const bool dynamic : {false, true}) {
    StagePlan inner(kNx);
    inner.add(Stage::random().setup());
    auto fn = [&](const Task&) {
      std::vector<double> xf(kLd, 1.0);
      ev.run(inner, Columns(xf, kLd, kNx, 1), half_result);
      return true;
    };
    StagePlan plan(kNx);
    plan.add(dynamic ? Stage::dynamic(1) : Stage::random().setup());
    std::vector<double> xf(static_cast<std::size_t>(3 * kLd), 1.0);
    const Report r = ev.run(plan, Columns(xf, kLd, kNx, 1), fn);
    ASSERT_EQ(r.outcomes.size(), 3U);
    for (const Outcome& o : r.outcomes) {
      EXPECT_FALSE(o.succeeded);
      EXPECT_NE(o.error.find("use a second evaluator"), std::string::npos) << o.error;
    }
  }
  // Still usable afterwards.
  StagePlan plan(kNx);
  plan.add(Stage::random().setup());
  EXPECT_EQ(run_message(ev, plan), "(no error)");
}

void no_group(const int*, int*, double*) {}

// x2f_mpi on the columns with one stage of random spread.
void call_x2f_mpi(std::vector<double>& xf, x2f_fcn fcn) {
  StagePlan plan(1);
  plan.add(Stage::random().setup());
  int eval_mode = 0;
  double eval_param = 0.0;
  std::vector<double> stats(X2F_NSTATS);
  const int nvec = static_cast<int>(xf.size()) / 2;
  x2f_mpi(1, 1, 2, nvec, xf.data(), 2, plan.iplan(), plan.rplan(), eval_mode, eval_param,
          plan.nstage(), plan.ncol_i(), plan.ncol_r(), fcn, no_group, stats.data());
}

// Succeeds with x/2, flag row 2 positive.
void plain_fcn(const int*, const int*, const double* x, double* f, const int*, const int*,
               const double*) {
  f[0] = 0.5 * x[0];
  f[1] = 1.0;
}

void reentering_fcn(const int*, const int*, const double*, double*, const int*, const int*,
                    const double*) {
  std::vector<double> inner(2, 1.0);
  call_x2f_mpi(inner, plain_fcn);
}

// The same from inside x2f_mpi's callback: the inner call throws, the evaluation fails with
// what it said, and the outer call ends normally on every process.
TEST(RunSeams, X2fMpiFromInsideItsCallbackIsAFailedEvaluation) {
  std::vector<double> xf = {1.0, 1.0, 2.0, 1.0, 3.0, 1.0};
  call_x2f_mpi(xf, reentering_fcn);
  const std::vector<ThrownEvaluation>& errors = default_engine().callback_errors;
  int mine = static_cast<int>(errors.size());
  int all = 0;
  MPI_Allreduce(&mine, &all, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_EQ(all, 3 * world_size());
  for (const ThrownEvaluation& e : errors) {
    EXPECT_NE(e.message.find("x2f_mpi: called from inside its own callback"), std::string::npos)
        << e.message;
  }
  // Every column keeps its input.
  EXPECT_EQ(xf[0], 1.0);
  EXPECT_EQ(xf[2], 2.0);
  EXPECT_EQ(xf[4], 3.0);
  // And the engine is free again.
  call_x2f_mpi(xf, plain_fcn);
  EXPECT_EQ(xf[0], 0.5);
}

}  // namespace
}  // namespace x2f::test
