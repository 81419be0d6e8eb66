// The uneven-work scenarios: a fixed number of busy-wait tasks spread evenly over the owners
// (task g belongs to process g * P / ntask), with costs that are even, tied to their owner,
// random with a heavy tail, a few giants among small tasks, or even costs on a job where one
// process runs everything slower; and two of uneven counts or stalls: one owner holding a few
// expensive tasks among many trivial ones elsewhere, and one process that sleeps in every
// evaluation it makes. Costs come from a fixed seed, so every process and the pool
// peer (which reads them from a file) see the same tasks.
#pragma once

#include <string>
#include <vector>

namespace x2f_bench {

struct Scenario {
  std::string name;
  std::vector<double> cost_us;  // per task, in order of the global ids
  int slow_rank = -1;           // the process that runs every task slow_factor times longer
  double slow_factor = 1.0;
  double slow_sleep_us = 0.0;    // and sleeps this long in each evaluation it makes
  std::vector<int> owner_first;  // first task of each process, then ntask; empty: even blocks
};

// The scenario names, in the order of the table.
const std::vector<std::string>& scenario_names();

// `scale` multiplies every cost (1: about 2 s per process with 16,000 tasks on 8 processes).
// Throws std::invalid_argument for an unknown name.
Scenario make_scenario(const std::string& name, int ntask, int nproc, double scale);

// First global task of process `rank`: owners hold consecutive, nearly equal blocks.
int first_task(int ntask, int nproc, int rank);
// First global task of process `rank` in the scenario (rank nproc: one past the last task).
int first_task(const Scenario& s, int nproc, int rank);

// The best any placement can do: the total work over the processes' combined speed, or the
// largest task on a process of full speed when that is longer.
double ideal_seconds(const Scenario& s, int nproc);

// Where any greedy list schedule on `nproc` processes of full speed ends at the latest: the
// total work over the processes plus (1 - 1/nproc) of the largest task (it may start last).
double list_bound_seconds(const Scenario& s, int nproc);

}  // namespace x2f_bench
