// What the watch over the starts of stages after the first costs when every process arrives:
// evaluator runs of the same trivial work with the watch off (wait_report = 0), on (the
// default) and on with a limit (a second barrier), taking turns run by run, on a plan of one
// stage (the small call, where nothing is watched) and of two stages of the same strategy (the
// second gets the vectors that failed the first: none, so it is all overhead). Per run the time
// is the slowest process's; reported are the medians and their ratios to the watch off.
//   mpiexec -n N stage_watch_bench [--vectors-per-process V] [--strategy S] [--reps R]
// Rank 0 prints one JSON object per plan on standard output.
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "x2f/evaluator.hpp"
#include "x2f/plan.hpp"

namespace {

constexpr int kNx = 2;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double slowest_run(x2f::Evaluator& ev, const x2f::StagePlan& plan, std::vector<double>& xf,
                   const x2f::RunOptions& opt) {
  MPI_Barrier(MPI_COMM_WORLD);
  const double t0 = MPI_Wtime();
  const x2f::Report r = ev.run(
      plan, x2f::Columns(xf, kNx, kNx, kNx),
      [](const x2f::Task& t) {
        t.f[0] = t.x[0] + 1.0;
        return true;
      },
      opt);
  double t = MPI_Wtime() - t0;
  MPI_Allreduce(MPI_IN_PLACE, &t, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  if (!r.all_succeeded()) std::abort();
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int per_process = 125;
  int strategy = 1;
  int reps = 3000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const int v = std::atoi(argv[i + 1]);
    if (a == "--vectors-per-process") per_process = v;
    if (a == "--strategy") strategy = v;
    if (a == "--reps") reps = v;
  }
  int rank = 0;
  int nproc = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &nproc);
  {
    x2f::Evaluator ev(MPI_COMM_WORLD);
    std::array<x2f::RunOptions, 3> opts;
    opts[0].wait_report = 0.0;   // off
    opts[2].wait_limit = 600.0;  // on, with a limit
    for (const int nstage : {1, 2}) {
      x2f::StagePlan plan(kNx);
      for (int s = 0; s < nstage; ++s) plan.add(x2f::Stage::with_strategy(strategy));
      std::array<std::vector<double>, 3> times;
      std::vector<double> xf(static_cast<std::size_t>(kNx * per_process), 1.0);
      for (int r = 0; r <= reps; ++r) {
        for (std::size_t k = 0; k < opts.size(); ++k) {
          const double t = slowest_run(ev, plan, xf, opts[k]);
          if (r > 0) times[k].push_back(t);  // repetition 0 warms up
        }
      }
      if (rank == 0) {
        const double off = median(times[0]);
        const double on = median(times[1]);
        const double limit = median(times[2]);
        std::printf(
            "{\"nproc\": %d, \"vectors\": %d, \"strategy\": %d, \"stages\": %d, \"reps\": %d, "
            "\"off_us\": %.2f, \"on_us\": %.2f, \"limit_us\": %.2f, \"on_ratio\": %.4f, "
            "\"limit_ratio\": %.4f}\n",
            nproc, per_process * nproc, strategy, nstage, reps, off * 1e6, on * 1e6, limit * 1e6,
            on / off, limit / off);
        std::fflush(stdout);
      }
    }
  }
  MPI_Finalize();
  return 0;
}
