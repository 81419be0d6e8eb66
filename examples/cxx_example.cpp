// Evaluates f(x) = (x1 * x2, x1 + x2) on 25 vectors per process in two stages: group 1 (random
// spread) fails every vector whose x1 is below 0.5, group 2 (local levelling) evaluates the
// rest. Prints the job's checksum and exits with status 1 when a result differs from a serial
// evaluation. With --stats every process also writes a statistics record per stage
// (x2fstats_<rank>.out in the working folder).
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "x2f/plan.hpp"
#include "x2f/x2f.hpp"

namespace {

constexpr int kNx = 2;
constexpr int kNf = 2;
constexpr int kLdxf = 2;
constexpr int kIflag = 2;
constexpr int kNvec = 25;

void product_and_sum(const double* x, double* f) {
  f[0] = x[0] * x[1];
  f[1] = x[0] + x[1];
}

// eval_mode 1: vectors with x1 < 0.5 fail, leaving their input with x2 negated.
void evaluate(const int* nout, const int* /*nin*/, const double* x, double* f, const int* iflag,
              const int* eval_mode, const double* /*eval_param*/) {
  if (*eval_mode == 1 && x[0] < 0.5) {
    for (int k = 0; k < *nout; ++k) f[k] = x[k];
    f[*iflag - 1] = -x[*iflag - 1];
    return;
  }
  product_and_sum(x, f);
}

void choose_group(const int* igroup, int* eval_mode, double* /*eval_param*/) {
  *eval_mode = *igroup == 1 ? 1 : 0;
}

std::vector<double> make_vectors(int rank) {
  std::vector<double> xf(kLdxf * kNvec);
  for (int i = 0; i < kNvec; ++i) {
    double* x = &xf[static_cast<std::size_t>(kLdxf * i)];
    x[0] = (i % 10) * 0.1;        // x1 in [0, 1)
    x[1] = 1.0 + rank + 0.5 * i;  // x2 > 0
  }
  return xf;
}

int run(int rank, int stats_interval) {
  x2f::StagePlan plan(kNx);
  plan.add(x2f::Stage::random().group(1).setup().stats_every(stats_interval))
      .add(x2f::Stage::loclev().group(2).setup().stats_every(stats_interval));

  std::vector<double> xf = make_vectors(rank);
  std::vector<double> expected(xf.size());
  for (int i = 0; i < kNvec; ++i) {
    const auto col = static_cast<std::size_t>(kLdxf * i);
    product_and_sum(&xf[col], &expected[col]);
  }

  int eval_mode = 0;
  double eval_param = 0.0;
  std::vector<double> stats(X2F_NSTATS);
  x2f::x2f_mpi(kNx, kNf, kLdxf, kNvec, xf.data(), kIflag, plan.iplan(), plan.rplan(), eval_mode,
               eval_param, plan.nstage(), plan.ncol_i(), plan.ncol_r(), evaluate, choose_group,
               stats.data());

  int wrong = 0;
  double local_sum = 0.0;
  for (std::size_t k = 0; k < xf.size(); ++k) {
    if (xf[k] != expected[k]) ++wrong;
    local_sum += xf[k];
  }
  double checksum = 0.0;
  int wrong_all = 0;
  MPI_Allreduce(&local_sum, &checksum, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  MPI_Allreduce(&wrong, &wrong_all, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  if (rank == 0)
    std::printf("cxx example: checksum = %.6f, wrong results = %d\n", checksum, wrong_all);
  return wrong_all == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  const int stats_interval = argc > 1 && std::string(argv[1]) == "--stats" ? 1 : 0;
  int status = 1;
  try {
    status = run(rank, stats_interval);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cxx example: %s\n", e.what());
  }
  MPI_Finalize();
  return status;
}
