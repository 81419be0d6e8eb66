// Exceptions that escape the evaluation callback: each is a failed evaluation of its vector,
// whose input comes back for the next stage, and the call goes on normally on every process;
// what the exception said is kept, one entry per evaluation, on the process that ran it.
#include <gtest/gtest.h>
#include <mpi.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "evaluator/contract.hpp"
#include "evaluator/engine_state.hpp"
#include "tests/support/evaluator_call.hpp"
#include "tests/support/index.hpp"
#include "tests/support/stage_plan.hpp"
#include "tests/support/test_callbacks.hpp"
#include "tests/support/world.hpp"

namespace x2f::test {
namespace {

constexpr int kNx = 2;
constexpr int kLdxf = 3;

// Which evaluations throw, and how many did on this process.
// kReenter: every such evaluation calls x2f_mpi again, from inside its callback.
enum Thrower : int { kOddIds, kOnFirstProcess, kAlways, kReenter };
Thrower g_thrower = kOddIds;
int g_thrown = 0;

// A call of x2f_mpi on one vector of this process with a one-stage plan of random spread.
void reenter() {
  const StagePlan plan({{.group = 1, .mode_p = kRandom, .setup = 1}});
  EvaluatorCall inner{
      .fcn = evaluate, .grpfcn = group_rule, .nx = kNx, .nf = kLdxf, .ldxf = kLdxf, .iflag = 1};
  std::vector<double> xf(kLdxf, 1.0);
  inner.run(plan, 1, xf);
}

// Groups 2 and 3 throw by the rule above; any other group evaluates as the test callback does.
void throwing_fcn(const int* nout, const int* nin, const double* x, double* f, const int* iflag,
                  const int* eval_mode, const double* eval_param) {
  const bool odd = static_cast<long long>(x[0]) % 2 == 1;
  const bool rule = g_thrower == kAlways || g_thrower == kReenter ||
                    (g_thrower == kOddIds && odd) ||
                    (g_thrower == kOnFirstProcess && world_rank() == 0);
  if (rule && (*eval_mode == kFailOdd || *eval_mode == kFailOneMod4)) {
    f[*iflag - 1] = 12345.0;  // half-written results must not reach the column
    ++g_thrown;
    if (g_thrower == kAlways) throw 7;
    if (g_thrower == kReenter) reenter();
    throw std::runtime_error("refused id " + std::to_string(static_cast<long long>(x[0])));
  }
  const int never = kNeverFail;
  evaluate(nout, nin, x, f, iflag, &never, eval_param);
}

struct Outcome {
  std::vector<double> xin;
  std::vector<double> xf;
  EvaluatorCall call;
  double slot(int k) const { return slot_value(call.stats, k); }
};

Outcome run(const StagePlan& plan, int nvec, int iflag = 1) {
  Outcome o;
  o.xin = make_vectors(nvec, kLdxf, world_rank());
  o.xf = o.xin;
  o.call = {.fcn = throwing_fcn,
            .grpfcn = group_rule,
            .nx = kNx,
            .nf = kLdxf,
            .ldxf = kLdxf,
            .iflag = iflag};
  g_thrown = 0;
  o.call.run(plan, nvec, o.xf);
  return o;
}

int job_sum(int v) {
  int all = 0;
  MPI_Allreduce(&v, &all, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  return all;
}

const std::vector<CallbackError>& kept() {
  return default_engine().callback_errors;
}

// Own stage: every odd id throws in column order, and the entries say where each one was.
TEST(CallbackErrors, AreKeptPerEvaluationWithTheirPlace) {
  const int nvec = 7;
  g_thrower = kOddIds;
  const Outcome o = run(StagePlan({{.group = 2, .mode_p = kNoSharing, .setup = 1}}), nvec);
  const int base = 100000 * world_rank();
  ASSERT_EQ(kept().size(), 4U);
  for (int k = 0; k < 4; ++k) {
    const CallbackError& e = at(kept(), k);
    const int column = 2 * k + 1;
    EXPECT_EQ(e.stage, 1);
    EXPECT_EQ(e.owner, 1);
    EXPECT_EQ(e.position, column);
    EXPECT_EQ(e.message, "refused id " + std::to_string(base + column));
  }
  EXPECT_EQ(o.slot(slot::kLeft), 4) << "the vectors that threw are still to do";
}

// The vectors that throw (odd ids at every stage of groups 2 and 3, or everything the first
// process evaluates there) are retried on the other processes and end right; nothing hangs.
TEST(CallbackErrors, FailuresAreRetriedAndEveryResultIsRight) {
  const int n = world_size();
  const int nvec = 5 + 3 * world_rank();
  for (const Thrower t : {kOddIds, kOnFirstProcess}) {
    g_thrower = t;
    std::vector<Stage> stages = {{.group = 2, .mode_p = kRandom, .setup = 1}};
    for (int k = 1; k < n; ++k) {
      stages.push_back({.group = 3, .mode_p = kPreferred, .setup = k == 1 ? 1 : 0});
    }
    stages.push_back({.group = 5, .mode_p = kLocalLevel, .setup = 1});
    const Outcome o = run(StagePlan(stages), nvec);
    EXPECT_EQ(o.xf, serial_reference(o.xin, nvec, kLdxf, kNx, kLdxf, kNeverFail)) << "rule " << t;
    EXPECT_EQ(o.slot(slot::kLeft), 0) << "rule " << t;
    EXPECT_EQ(static_cast<int>(kept().size()), g_thrown) << "rule " << t;
    // At least every odd id threw once, at stage 1.
    if (t == kOddIds) {
      EXPECT_GE(job_sum(g_thrown), job_sum((nvec + 1) / 2));
    }
    for (const CallbackError& e : kept()) {
      EXPECT_GE(e.owner, 1);
      EXPECT_LE(e.owner, n);
      EXPECT_GE(e.position, 1);
      EXPECT_EQ(e.message.rfind("refused id ", 0), 0U) << e.message;
    }
  }
}

// When every evaluation throws, whatever its kind, each column comes back with its input: the
// flag row is an input row (iflag 1) or lies below them (iflag 3).
TEST(CallbackErrors, VectorsThatAlwaysThrowComeBackWithTheirInput) {
  const int nvec = 4 + world_rank();
  g_thrower = kAlways;
  for (const int iflag : {1, 3}) {
    const Outcome o = run(StagePlan({{.group = 2, .mode_p = kRandom, .setup = 1},
                                     {.group = 3, .mode_p = kLocalLevel, .setup = 1}}),
                          nvec, iflag);
    for (int j = 0; j < nvec; ++j) {
      for (int k = 0; k < kNx; ++k) {
        EXPECT_EQ(at(o.xf, j * kLdxf + k), at(o.xin, j * kLdxf + k))
            << "iflag " << iflag << " column " << j + 1;
      }
    }
    EXPECT_EQ(o.slot(slot::kLeft), nvec) << "iflag " << iflag;
    ASSERT_EQ(static_cast<int>(kept().size()), g_thrown);
    for (const CallbackError& e : kept()) EXPECT_EQ(e.message, "unknown exception");
  }
}

// A callback that calls x2f_mpi again is refused before any message: its vectors fail with the
// refusal, retried elsewhere, and the call in progress ends right on every process.
TEST(CallbackErrors, CallFromInsideTheCallbackIsRefusedAsAFailedEvaluation) {
  const int nvec = 3 + world_rank();
  g_thrower = kReenter;
  const Outcome o = run(StagePlan({{.group = 2, .mode_p = kRandom, .setup = 1},
                                   {.group = 5, .mode_p = kLocalLevel, .setup = 1}}),
                        nvec);
  EXPECT_EQ(o.xf, serial_reference(o.xin, nvec, kLdxf, kNx, kLdxf, kNeverFail));
  ASSERT_EQ(static_cast<int>(kept().size()), g_thrown);
  for (const CallbackError& e : kept()) {
    EXPECT_NE(e.message.find("x2f_mpi: called from inside its own callback"), std::string::npos)
        << e.message;
  }
  EXPECT_EQ(job_sum(g_thrown), job_sum(nvec));
}

}  // namespace
}  // namespace x2f::test
