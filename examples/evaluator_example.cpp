// The evaluator object: finds the square root of each process's numbers by Newton's method,
// with an iteration budget captured by the lambda. Stage group 1 (random spread) allows few
// iterations, so the far-off starts fail there; group 2 (preferred processors, never the
// owner) raises the budget and retries them elsewhere. Negative numbers throw, and come back
// as failed with the exception's message. Prints a progress bar on rank 0, the outcomes, and
// exits with status 1 when a result or an outcome is wrong.
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "x2f/evaluator.hpp"

namespace {

constexpr int kNx = 1;  // row 1: the number
constexpr int kNf = 2;  // rows 1..2: the root and the iterations it took
constexpr int kLd = 2;

// The number of column j: powers of ten from 0.01 to 10^6, and one negative number.
double number(int j) {
  return j == 7 ? -1.0 : std::pow(10.0, (j % 9) - 2.0);
}

x2f::StagePlan make_plan(int nproc) {
  x2f::StagePlan plan(kNx);
  plan.add(x2f::Stage::random().group(1).setup());
  for (int a = 1; a <= nproc - 1; ++a) plan.add(x2f::Stage::pref(1).group(2).setup(a == 1));
  if (nproc == 1) plan.add(x2f::Stage::none().group(2));
  return plan;
}

// Columns whose result or outcome is not what it should be.
int count_wrong(const x2f::Report& report, const x2f::Columns& cols) {
  int wrong = 0;
  for (int j = 1; j <= cols.ncol; ++j) {
    const x2f::Outcome o = report.outcomes[static_cast<std::size_t>(j - 1)];
    const double a = number(j);
    if (a < 0.0) {
      wrong += (o.succeeded || o.error.empty() || cols(1, j) != a) ? 1 : 0;
    } else {
      wrong += (!o.succeeded || std::abs(cols(1, j) - std::sqrt(a)) > 1e-9 * std::sqrt(a)) ? 1 : 0;
    }
  }
  return wrong;
}

int run(int rank, int nproc) {
  std::vector<double> xf(static_cast<std::size_t>(kLd * (20 + 4 * rank)));
  const x2f::Columns cols(xf, kLd, kNx, kNf);
  for (int j = 1; j <= cols.ncol; ++j) cols(1, j) = number(j);

  int budget = 0;
  x2f::RunOptions options;
  options.group = [&](int igroup, int&, double&) { budget = igroup == 1 ? 6 : 60; };
  options.progress = x2f::progress_bar(0);
  auto newton = [&](const x2f::Task& t) {
    const double a = t.x[0];
    if (a < 0.0) throw std::domain_error("no real root of " + std::to_string(a));
    double r = a > 1.0 ? a : 1.0;
    for (int it = 1; it <= budget; ++it) {
      r = 0.5 * (r + a / r);
      if (std::abs(r * r - a) <= 1e-12 * a) {
        t.f[0] = r;
        t.f[1] = it;
        return true;
      }
    }
    return false;
  };

  x2f::Evaluator ev(MPI_COMM_WORLD);
  const x2f::Report report = ev.run(make_plan(nproc), cols, newton, options);

  if (rank == 0) {
    const x2f::Outcome o = report.outcomes[6];
    std::printf("evaluator example: column 7 failed after %d attempt(s), last on rank %d: %s\n",
                o.attempts, o.last_rank, o.error.c_str());
  }
  const int mine[2] = {count_wrong(report, cols), report.failed()};
  int all[2] = {0, 0};
  MPI_Allreduce(mine, all, 2, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  if (rank == 0) {
    std::printf("evaluator example: %d vectors failed, wrong outcomes = %d\n", all[1], all[0]);
  }
  return all[0] == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0;
  int nproc = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &nproc);
  int status = 1;
  try {
    status = run(rank, nproc);
  } catch (const x2f::Error& e) {  // arrives on every process alike
    std::fprintf(stderr, "evaluator example: %s\n", e.what());
  }
  MPI_Finalize();
  return status;
}
