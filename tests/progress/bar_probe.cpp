// A run of sleeping tasks, every fifth failing in both stages, with the ready-made bar on rank 0
// and calls during stages every 10 ms: bar_probe LOG_EVERY (seconds between log lines during
// a stage when standard error is not a terminal).
#include <mpi.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "x2f/evaluator.hpp"

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  constexpr int kPerProcess = 20;
  std::vector<double> xf(kPerProcess);
  for (int j = 0; j < kPerProcess; ++j) xf[static_cast<std::size_t>(j)] = rank * kPerProcess + j;
  x2f::StagePlan plan(1);
  plan.add(x2f::Stage::random().group(1).setup()).add(x2f::Stage::dynamic(1).group(2));
  x2f::RunOptions opt;
  opt.progress = x2f::progress_bar(0, argc > 1 ? std::atof(argv[1]) : 10.0);
  opt.progress_interval = 0.01;
  const auto task = [](const x2f::Task& t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(t.stage == 1 ? 10 : 60));
    t.f[0] = t.x[0];
    return static_cast<int>(t.x[0]) % 5 != 2;
  };
  {
    x2f::Evaluator ev(MPI_COMM_WORLD);
    ev.run(plan, x2f::Columns(xf, 1, 1, 1), task, opt);
  }
  MPI_Finalize();
  return 0;
}
