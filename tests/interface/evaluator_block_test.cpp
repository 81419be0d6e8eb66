// The block form of the evaluator: one call per contiguous block of columns (the own share of a
// stage, each block received from one owner), the same results and outcomes as the per-vector
// form, and failures with per-column messages.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "tests/support/vector_ids.hpp"
#include "tests/support/world.hpp"
#include "x2f/evaluator.hpp"

namespace x2f::test {
namespace {

// A vector holds its job-wide id in row 1 (owner and column), a value in row 2, and a marker of
// the vector in its rows below nf.
constexpr int kNx = 2;
constexpr int kNf = 3;
constexpr int kLd = 4;

std::vector<double> make_columns(int ncol, int rank) {
  std::vector<double> xf(static_cast<std::size_t>(ncol * kLd));
  Columns c(xf, kLd, kNx, kNf);
  for (int j = 1; j <= ncol; ++j) {
    c(1, j) = id_of(rank, j);
    c(2, j) = 0.5 * j - rank;
    c(4, j) = -id_of(rank, j);
  }
  return xf;
}

void result_of(const double* x, double* f) {
  f[0] = x[0] + x[1];
  f[1] = 2.0 * x[1];
  f[2] = x[0] * x[1] - 1.0;
}

int nvec_of(int rank) {
  return 6 + 5 * rank;
}

StagePlan moving_plan(int nproc) {
  StagePlan plan(kNx);
  plan.add(Stage::random().group(1).setup()).add(Stage::loclev().group(2).setup());
  plan.add(Stage::pref(0).group(3).setup());
  if (nproc > 1) plan.add(Stage::pref(0).group(3));
  return plan;
}

// Failures in stages 1 and 2 for every third vector, so the later stages move blocks too.
bool fails_in(const Block& b, int k) {
  return column_of(b.x[k * b.ld]) % 3 == 0 && b.stage <= 2;
}

// What every block call must see: one owner, its columns in place, contiguous columns.
int wrong_in(const Block& b) {
  int wrong = 0;
  for (int k = 0; k < b.ncol; ++k) {
    const double id = b.x[k * b.ld];
    if (owner_of(id) != b.owner || column_of(id) != b.columns[static_cast<std::size_t>(k)]) {
      wrong += 1;
    }
    if (b.f[k * b.ld + 3] != -id || b.ok[static_cast<std::size_t>(k)]) wrong += 1;
  }
  return wrong + (b.nx != kNx || b.ld != kLd || b.ncol < 1 ? 1 : 0);
}

TEST(EvaluatorBlocks, GiveTheResultsAndOutcomesOfThePerVectorForm) {
  const int rank = world_rank();
  const int nvec = nvec_of(rank);
  const StagePlan plan = moving_plan(world_size());
  std::vector<double> by_block = make_columns(nvec, rank);
  std::vector<double> by_task = by_block;
  Evaluator ev(MPI_COMM_WORLD);

  int wrong = 0;
  auto fn_block = [&](const Block& b) {
    wrong += wrong_in(b);
    for (int k = 0; k < b.ncol; ++k) {
      result_of(b.x + k * b.ld, b.f + k * b.ld);
      b.ok[static_cast<std::size_t>(k)] = !fails_in(b, k);
    }
  };
  auto fn_task = [&](const Task& t) {
    result_of(t.x.data(), t.f.data());
    return !(column_of(t.x[0]) % 3 == 0 && t.stage <= 2);
  };
  const Report rb = ev.run(plan, Columns(by_block, kLd, kNx, kNf), fn_block);
  const Report rt = ev.run(plan, Columns(by_task, kLd, kNx, kNf), fn_task);

  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(by_block, by_task);
  ASSERT_EQ(rb.outcomes.size(), rt.outcomes.size());
  for (std::size_t j = 0; j < rb.outcomes.size(); ++j) {
    EXPECT_TRUE(rb.outcomes[j].succeeded);
    EXPECT_EQ(rb.outcomes[j].attempts, rt.outcomes[j].attempts) << "column " << j + 1;
    EXPECT_EQ(rb.outcomes[j].attempts, (j + 1) % 3 == 0 ? 3 : 1) << "column " << j + 1;
  }
}

TEST(EvaluatorBlocks, OneCallForTheOwnShareAndOnePerSendingProcess) {
  const int rank = world_rank();
  const int nproc = world_size();
  const int nvec = nvec_of(rank);
  std::vector<double> xf = make_columns(nvec, rank);
  Evaluator ev(MPI_COMM_WORLD);
  std::vector<int> calls_by_owner(static_cast<std::size_t>(nproc), 0);
  int columns = 0;
  auto fn = [&](const Block& b) {
    calls_by_owner[static_cast<std::size_t>(b.owner)] += 1;
    columns += b.ncol;
    std::fill_n(b.ok.begin(), b.ncol, true);
  };
  StagePlan none(kNx);
  none.add(Stage::none());
  ev.run(none, Columns(xf, kLd, kNx, kNf), fn);
  EXPECT_EQ(calls_by_owner[static_cast<std::size_t>(rank)], 1);
  EXPECT_EQ(columns, nvec);

  std::fill(calls_by_owner.begin(), calls_by_owner.end(), 0);
  columns = 0;
  StagePlan random(kNx);
  random.add(Stage::random().setup());
  const Report r = ev.run(random, Columns(xf, kLd, kNx, kNf), fn);
  for (int c : calls_by_owner) EXPECT_LE(c, 1);
  const StageStats& s = r.stages.front();
  EXPECT_EQ(calls_by_owner[static_cast<std::size_t>(rank)], s.kept > 0 ? 1 : 0);
  EXPECT_EQ(columns, s.kept + s.received);
}

// Odd columns succeed; even ones fail, every fourth with a message of its own.
TEST(EvaluatorBlocks, MessagesOfFailedColumnsAreKept) {
  const int rank = world_rank();
  const int nvec = nvec_of(rank);
  std::vector<double> xf = make_columns(nvec, rank);
  const std::vector<double> xin = xf;
  Evaluator ev(MPI_COMM_WORLD);
  StagePlan none(kNx);
  none.add(Stage::none());
  auto partial = [](const Block& b) {
    for (int k = 0; k < b.ncol; ++k) {
      const int column = b.columns[static_cast<std::size_t>(k)];
      result_of(b.x + k * b.ld, b.f + k * b.ld);
      b.ok[static_cast<std::size_t>(k)] = column % 2 == 1;
      if (column % 4 == 0) b.errors->emplace_back(k, "column " + std::to_string(column));
    }
  };
  const Report p = ev.run(none, Columns(xf, kLd, kNx, kNf), partial);
  for (int j = 1; j <= nvec; ++j) {
    const Outcome& o = p.outcomes[static_cast<std::size_t>(j - 1)];
    EXPECT_EQ(o.succeeded, j % 2 == 1) << "column " << j;
    EXPECT_EQ(o.error, j % 4 == 0 ? "column " + std::to_string(j) : "") << "column " << j;
    const auto col = std::span(xf).subspan(static_cast<std::size_t>((j - 1) * kLd), kLd);
    const auto in = std::span(xin).subspan(static_cast<std::size_t>((j - 1) * kLd), kLd);
    EXPECT_EQ(col[3], in[3]) << "column " << j;  // below nf: the column's own
    EXPECT_EQ(col[0] == in[0], j % 2 == 0) << "column " << j;
  }
}

// Blocks whose columns succeed in runs of every length, at either end or not at all: whatever
// the callable wrote into a column that did not succeed is gone, all ld rows of it.
TEST(EvaluatorBlocks, ColumnsThatDoNotSucceedGetTheirWholeInputBack) {
  const int rank = world_rank();
  const int nvec = nvec_of(rank);
  struct Case {
    const char* name;
    bool (*ok)(int j, int nvec);
  };
  const Case cases[] = {
      {"every column", [](int, int) { return true; }},
      {"none", [](int, int) { return false; }},
      {"the first half", [](int j, int n) { return 2 * j <= n; }},
      {"all but the last", [](int j, int n) { return j < n; }},
      {"all but the first", [](int j, int) { return j > 1; }},
  };
  StagePlan none(kNx);
  none.add(Stage::none());
  Evaluator ev(MPI_COMM_WORLD);
  for (const Case& c : cases) {
    std::vector<double> xf = make_columns(nvec, rank);
    const std::vector<double> xin = xf;
    auto fn = [&](const Block& b) {
      for (int k = 0; k < b.ncol; ++k) {
        std::fill_n(b.f + k * b.ld, b.ld, 7.0);  // below nf too: dropped on failure only
        result_of(b.x + k * b.ld, b.f + k * b.ld);
        b.ok[static_cast<std::size_t>(k)] = c.ok(b.columns[static_cast<std::size_t>(k)], nvec);
      }
    };
    const Report r = ev.run(none, Columns(xf, kLd, kNx, kNf), fn);
    std::vector<double> expect = xin;
    Columns e(expect, kLd, kNx, kNf);
    int nfail = 0;
    for (int j = 1; j <= nvec; ++j) {
      const bool ok = c.ok(j, nvec);
      EXPECT_EQ(r.outcomes[static_cast<std::size_t>(j - 1)].succeeded, ok) << c.name << " " << j;
      nfail += ok ? 0 : 1;
      if (!ok) continue;
      result_of(&xin[static_cast<std::size_t>((j - 1) * kLd)], &e(1, j));
      e(4, j) = 7.0;
    }
    EXPECT_EQ(xf, expect) << c.name;
    EXPECT_EQ(r.failed(), nfail) << c.name;
  }
}

}  // namespace
}  // namespace x2f::test
