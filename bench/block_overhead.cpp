// What the evaluator costs around a block callable that does nothing but say every column
// succeeded: one single-stage run of a strategy on trivial 4-row columns, the job's columns
// spread evenly over the processes. Per repetition the time of a run is the slowest process's;
// reported are the median and the minimum, and the median per column of one process.
//   mpiexec -n N block_overhead [--columns C] [--strategy S] [--reps R]
// Rank 0 prints one JSON object on standard output.
#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "x2f/evaluator.hpp"

namespace {

constexpr int kRows = 4;

struct Options {
  int columns = 125000;  // over the whole job
  int strategy = 0;
  int reps = 100;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const int v = std::atoi(argv[i + 1]);
    if (a == "--columns") o.columns = v;
    if (a == "--strategy") o.strategy = v;
    if (a == "--reps") o.reps = v;
  }
  return o;
}

double slowest(double seconds) {
  double out = 0.0;
  MPI_Allreduce(&seconds, &out, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return out;
}

// Seconds of one run on fresh columns.
double time_run(x2f::Evaluator& ev, const x2f::StagePlan& plan, int ncol) {
  std::vector<double> xf(static_cast<std::size_t>(kRows * ncol), 0.5);
  auto fn = [](const x2f::Block& b) { std::fill(b.ok.begin(), b.ok.end(), true); };
  MPI_Barrier(MPI_COMM_WORLD);
  const double t0 = MPI_Wtime();
  const x2f::Report r = ev.run(plan, x2f::Columns(xf, kRows, kRows, kRows), fn);
  const double t = slowest(MPI_Wtime() - t0);
  if (!r.all_succeeded()) std::fprintf(stderr, "block_overhead: a vector failed\n");
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0;
  int nproc = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &nproc);
  const Options o = parse(argc, argv);
  const int ncol = o.columns / nproc + (rank < o.columns % nproc ? 1 : 0);
  {
    x2f::StagePlan plan(kRows);
    plan.add(x2f::Stage::with_strategy(o.strategy).setup());
    x2f::Evaluator ev(MPI_COMM_WORLD);
    time_run(ev, plan, ncol);  // warm-up
    std::vector<double> s;
    for (int r = 0; r < o.reps; ++r) s.push_back(time_run(ev, plan, ncol));
    std::sort(s.begin(), s.end());
    const double median = s[s.size() / 2];
    const double per_process = static_cast<double>(o.columns) / nproc;
    if (rank == 0) {
      std::printf(
          "{\"bench\": \"block_overhead\", \"form\": \"c++\", \"nproc\": %d, \"columns\": %d, "
          "\"strategy\": %d, \"reps\": %d, \"run_s\": %.6e, \"run_min_s\": %.6e, "
          "\"ns_per_column\": %.2f}\n",
          nproc, o.columns, o.strategy, o.reps, median, s.front(), median / per_process * 1.0e9);
    }
  }
  MPI_Finalize();
  return 0;
}
