// The dynamic stage through the evaluator object and the C entry: beside static stages in one
// plan, with the outcomes, statistics and progress a model of the plan predicts; failures
// that depend on the process retried elsewhere within the stage; stages on part
// of the processes.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/index.hpp"
#include "tests/support/vector_ids.hpp"
#include "tests/support/world.hpp"
#include "x2f/evaluator.hpp"
#include "x2f/x2f.h"

namespace x2f::test {
namespace {

// A vector: its job-wide id in row 1, a value in row 2, markers below nf that must stay.
constexpr int kNx = 2;
constexpr int kNf = 3;
constexpr int kLd = 5;

std::vector<double> make_columns(int ncol, int rank) {
  std::vector<double> xf(static_cast<std::size_t>(ncol * kLd));
  Columns c(xf, kLd, kNx, kNf);
  for (int j = 1; j <= ncol; ++j) {
    c(1, j) = id_of(rank, j);
    c(2, j) = 0.5 * j - rank;
    for (int i = 3; i <= kLd; ++i) c(i, j) = 1.0e6 + 10.0 * id_of(rank, j) + i;
  }
  return xf;
}

void result_of(std::span<const double> x, std::span<double> f) {
  f[0] = x[0] + x[1];
  f[1] = 3.0 * x[1];
  f[2] = x[0] - x[1];
}

// Column j after a run: the result over rows 1..nf, the markers below, or the input.
std::vector<double> expected_column(const std::vector<double>& xin, int j, bool succeeded) {
  std::vector<double> col(xin.begin() + (j - 1) * kLd, xin.begin() + j * kLd);
  if (succeeded) {
    const std::vector<double> x(col.begin(), col.begin() + kNx);
    result_of(x, col);
  }
  return col;
}

std::vector<double> column(const std::vector<double>& xf, int j) {
  return {xf.begin() + (j - 1) * kLd, xf.begin() + j * kLd};
}

// Uneven counts, and none on the last of three or more processes.
int nvec_of(int rank, int nproc) {
  return nproc >= 3 && rank == nproc - 1 ? 0 : 9 + 7 * rank;
}

// Which evaluations fail, by group: a function of the vector alone.
bool fails_in(int group, int id) {
  switch (group) {
    case 1:
      return id % 3 == 0;
    case 2:
      return id % 5 == 0;
    default:
      return id % 7 == 0;
  }
}

// Stage 1 dynamic (one attempt), stage 2 a random spread, stage 3 dynamic with an attempt per
// process; what the plan must give a vector, stage by stage.
struct Expected {
  bool succeeded = false;
  int attempts = 0;
  int done_after = 0;  // stage after which it is done; 0: never
};
Expected model(int id, int nproc) {
  if (!fails_in(1, id)) return {true, 1, 1};
  if (!fails_in(2, id)) return {true, 2, 2};
  if (!fails_in(3, id)) return {true, 3, 3};
  return {false, 2 + nproc, 0};
}

StagePlan mixed_plan(int nproc) {
  StagePlan plan(kNx);
  plan.add(Stage::dynamic(1).group(1))
      .add(Stage::random().group(2).setup())
      .add(Stage::dynamic(nproc + 2).group(3));  // more than the processes: one each
  return plan;
}

// The named statistics of the three stages: vectors left, evaluations counted over the job,
// work taken and given away matching.
void check_stage_stats(const Report& r, const std::vector<long long>& left,
                       const std::vector<long long>& evals) {
  ASSERT_EQ(r.stages.size(), 3U);
  for (int s = 1; s <= 3; ++s) {
    SCOPED_TRACE("stage " + std::to_string(s));
    const StageStats& st = r.stages[static_cast<std::size_t>(s - 1)];
    EXPECT_EQ(st.strategy, s == 2 ? static_cast<int>(X2F_RANDOM) : static_cast<int>(X2F_DYNAMIC));
    EXPECT_EQ(st.left, at(left, s));
    EXPECT_EQ(job_total(st.kept + st.received), job_total(at(evals, s)));
    EXPECT_EQ(job_total(st.evaluated_for_others), job_total(st.taken_by_others));
    if (s == 2) {
      EXPECT_EQ(st.chunks, 0);
    }
  }
}

TEST(EvaluatorDynamic, BesideStaticStagesOutcomesStatisticsAndProgressFollowThePlan) {
  const int rank = world_rank();
  const int nproc = world_size();
  const int nvec = nvec_of(rank, nproc);
  std::vector<double> xf = make_columns(nvec, rank);
  const std::vector<double> xin = xf;
  std::vector<long long> evals(4, 0);
  int wrong_task = 0;
  auto fn = [&](const Task& t) {
    const int id = static_cast<int>(t.x[0]);
    at(evals, t.stage) += 1;
    const bool right = t.owner == owner_of(id) && t.column == id % kIdBase && t.group == t.stage &&
                       t.eval_mode == 100 * t.group;
    wrong_task += right ? 0 : 1;
    if (fails_in(t.group, id)) return false;
    result_of(t.x, t.f);
    return true;
  };
  std::vector<long long> left_seen;
  RunOptions opt;
  opt.group = [](int igroup, int& eval_mode, double&) { eval_mode = 100 * igroup; };
  // Vectors not done after each stage: still to do, or failed for good after the last.
  opt.progress = [&](const Progress& p) {
    if (p.stage_end) left_seen.push_back(p.left + p.failed);
  };
  Evaluator ev(MPI_COMM_WORLD);
  const Report r = ev.run(mixed_plan(nproc), Columns(xf, kLd, kNx, kNf), fn, opt);

  EXPECT_EQ(wrong_task, 0);
  std::vector<long long> left(4, 0);
  for (int j = 1; j <= nvec; ++j) {
    const Expected e = model(id_of(rank, j), nproc);
    const Outcome o = r.outcomes[static_cast<std::size_t>(j - 1)];
    EXPECT_EQ(o.succeeded, e.succeeded) << "column " << j;
    EXPECT_EQ(o.attempts, e.attempts) << "column " << j;
    EXPECT_GE(o.last_rank, 0);
    EXPECT_LT(o.last_rank, nproc);
    EXPECT_TRUE(o.error.empty());
    EXPECT_EQ(column(xf, j), expected_column(xin, j, e.succeeded)) << "column " << j;
    for (int s = 1; s <= 3; ++s) at(left, s) += e.done_after == 0 || e.done_after > s ? 1 : 0;
  }
  check_stage_stats(r, left, evals);
  ASSERT_EQ(left_seen.size(), 3U);
  for (int s = 1; s <= 3; ++s) EXPECT_EQ(at(left_seen, s - 1), job_total(at(left, s)));
}

// A process that cannot evaluate its own vectors: a dynamic stage of two attempts moves every
// failure to another process within the stage.
TEST(EvaluatorDynamic, FailuresOnTheOwnerSucceedElsewhereInTheSameStage) {
  const int rank = world_rank();
  const int nproc = world_size();
  const int nvec = nvec_of(rank, nproc);
  std::vector<double> xf = make_columns(nvec, rank);
  const std::vector<double> xin = xf;
  auto fn = [rank](const Task& t) {
    if (t.owner == rank) return false;
    result_of(t.x, t.f);
    return true;
  };
  StagePlan plan(kNx);
  plan.add(Stage::dynamic(2));
  Evaluator ev(MPI_COMM_WORLD);
  const Report r = ev.run(plan, Columns(xf, kLd, kNx, kNf), fn);
  for (int j = 1; j <= nvec; ++j) {
    const Outcome o = r.outcomes[static_cast<std::size_t>(j - 1)];
    SCOPED_TRACE("column " + std::to_string(j));
    if (nproc == 1) {  // no other process: one attempt, which fails
      EXPECT_FALSE(o.succeeded);
      EXPECT_EQ(o.attempts, 1);
      continue;
    }
    EXPECT_TRUE(o.succeeded);
    EXPECT_NE(o.last_rank, rank);
    EXPECT_LE(o.attempts, 2);
    EXPECT_EQ(column(xf, j), expected_column(xin, j, true));
  }
}

// The block form of the evaluation in a dynamic stage: each call gets consecutive columns of
// one owner, whichever process holds them; ok and the kept messages decide the outcomes.
TEST(EvaluatorDynamic, BlockCallablesGetBlocksOfOneOwner) {
  const int rank = world_rank();
  const int nproc = world_size();
  const int nvec = nvec_of(rank, nproc);
  std::vector<double> xf = make_columns(nvec, rank);
  const std::vector<double> xin = xf;
  int wrong = 0;
  auto fn = [&](const Block& b) {
    for (int k = 0; k < b.ncol; ++k) {
      const double* x = b.x + static_cast<std::ptrdiff_t>(k) * b.ld;
      double* f = b.f + static_cast<std::ptrdiff_t>(k) * b.ld;
      const int id = static_cast<int>(x[0]);
      wrong += owner_of(x[0]) == b.owner && at(b.columns, k) == id % kIdBase ? 0 : 1;
      if (id % 6 == 0) b.errors->emplace_back(k, "six");
      if (id % 3 == 0) continue;
      result_of({x, kNx}, {f, kLd});
      at(b.ok, k) = true;
    }
  };
  StagePlan plan(kNx);
  plan.add(Stage::dynamic(nproc));
  Evaluator ev(MPI_COMM_WORLD);
  const Report r = ev.run(plan, Columns(xf, kLd, kNx, kNf), fn);
  EXPECT_EQ(wrong, 0);
  for (int j = 1; j <= nvec; ++j) {
    const int id = id_of(rank, j);
    const Outcome o = r.outcomes[static_cast<std::size_t>(j - 1)];
    SCOPED_TRACE("column " + std::to_string(j));
    EXPECT_EQ(o.succeeded, id % 3 != 0);
    EXPECT_EQ(o.attempts, id % 3 != 0 ? 1 : nproc);
    EXPECT_EQ(o.error, id % 6 == 0 ? "six" : "");
    EXPECT_EQ(column(xf, j), expected_column(xin, j, id % 3 != 0));
  }
}

// A dynamic stage on each half of the processes, then one on each process alone: work moves
// within a stage's communicator only, and outcomes name ranks of the evaluator's.
TEST(EvaluatorDynamic, StagesOnPartOfTheProcessesKeepTheirWorkAmongThem) {
  const int rank = world_rank();
  const int nproc = world_size();
  MPI_Comm half = MPI_COMM_NULL;
  MPI_Comm_split(MPI_COMM_WORLD, rank % 2, rank, &half);
  const int nvec = nvec_of(rank, nproc);
  std::vector<double> xf = make_columns(nvec, rank);
  const std::vector<double> xin = xf;
  int crossed = 0;
  auto fn = [&](const Task& t) {
    crossed += owner_of(t.x[0]) % 2 == rank % 2 ? 0 : 1;
    if (t.group == 1 && t.owner == rank) return false;
    result_of(t.x, t.f);
    return true;
  };
  StagePlan plan(kNx);
  plan.add(Stage::dynamic(2).group(1).communicator(half))
      .add(Stage::dynamic(1).group(2).communicator(MPI_COMM_SELF));
  {
    Evaluator ev(MPI_COMM_WORLD);
    const Report r = ev.run(plan, Columns(xf, kLd, kNx, kNf), fn);
    EXPECT_EQ(crossed, 0);
    for (int j = 1; j <= nvec; ++j) {
      const Outcome o = r.outcomes[static_cast<std::size_t>(j - 1)];
      EXPECT_TRUE(o.succeeded);
      EXPECT_EQ(o.last_rank % 2, rank % 2) << "column " << j;
      EXPECT_EQ(column(xf, j), expected_column(xin, j, true));
    }
  }
  MPI_Comm_free(&half);
}

// The C entry runs a dynamic stage from the integer plan: strategy X2F_DYNAMIC in column 2,
// the attempt limit in column 3; a status per vector comes back.
int c_task(const x2f_task* t, void* user_data) {
  const int rank = *static_cast<const int*>(user_data);
  if (t->owner == rank) return 0;
  t->f[0] = t->x[0] + t->x[1];
  t->f[1] = 3.0 * t->x[1];
  t->f[2] = t->x[0] - t->x[1];
  return 1;
}

TEST(EvaluatorDynamic, TheCEntryRunsADynamicStageFromTheIntegerPlan) {
  const int rank = world_rank();
  const int nproc = world_size();
  const int nvec = nvec_of(rank, nproc);
  std::vector<double> xf = make_columns(nvec, rank);
  const std::vector<double> xin = xf;
  constexpr int kNcolI = X2F_NCOL_I_MIN;
  constexpr int kNcolR = 10 + kNx;
  std::vector<int> iplan(kNcolI, 0);
  iplan[0] = 1;            // group
  iplan[1] = X2F_DYNAMIC;  // strategy
  iplan[2] = 2;            // attempts
  const std::vector<double> rplan(kNcolR, 0.0);
  std::vector<x2f_status> status(static_cast<std::size_t>(nvec));
  int eval_mode = 0;
  double eval_param = 0.0;
  char message[256] = {};
  int user = rank;
  const int rc = x2f_run_c(0, kNx, kNf, kLd, nvec, xf.data(), iplan.data(), rplan.data(), 1, kNcolI,
                           kNcolR, &eval_mode, &eval_param, c_task, nullptr, &user, nullptr,
                           status.data(), message, sizeof message);
  ASSERT_EQ(rc, X2F_OK) << message;
  for (int j = 1; j <= nvec; ++j) {
    const x2f_status& s = status[static_cast<std::size_t>(j - 1)];
    SCOPED_TRACE("column " + std::to_string(j));
    if (nproc == 1) {  // no other process: one attempt, at home, which fails
      EXPECT_EQ(s.succeeded, 0);
      EXPECT_EQ(s.attempts, 1);
      EXPECT_EQ(s.last_rank, 0);
    } else {
      EXPECT_EQ(s.succeeded, 1);
      EXPECT_NE(s.last_rank, rank);
      EXPECT_GE(s.attempts, 1);
      EXPECT_LE(s.attempts, 2);
    }
    EXPECT_EQ(column(xf, j), expected_column(xin, j, nproc > 1));
  }
}

}  // namespace
}  // namespace x2f::test
