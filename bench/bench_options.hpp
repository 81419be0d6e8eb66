// Command line of the MPI benchmark. Lists are comma-separated; --tiny selects a run of about a
// second for the test suite. The memory workload is not in the default list: it wants a launch
// of its own, since what earlier workloads freed stays in the resident set.
#pragma once

#include <string>
#include <vector>

namespace x2f_bench {

struct Options {
  std::vector<std::string> workloads = {"trivial", "fixed", "owners", "costs"};
  std::vector<long long> sizes = {1000, 10000, 100000, 1000000};  // trivial: total vectors
  std::vector<double> costs = {10.0, 100.0, 1000.0};              // microseconds per vector
  std::vector<int> strategies = {1, 2};
  int reps = 5;            // at least
  double min_time = 0.5;   // seconds per configuration, reached with more repetitions
  double work_ms = 200.0;  // work per process for the fixed and uneven-cost workloads
  int owner_unit = 10;
  int phase_reps = 30;  // traced calls per trivial configuration of strategy 1 or 2; 0: none
  std::vector<long long> memory_sizes = {10000, 100000, 1000000};  // memory: vectors per process
  int memory_calls = 4;                                            // memory: calls per size
  std::string out;  // also write the records to this file when not empty
};

inline constexpr const char* kUsage =
    "usage: x2f_mpi_bench [--workloads trivial,fixed,owners,costs,memory] [--sizes N,...]\n"
    "                     [--costs US,...] [--strategies 0,1,2,4] [--reps R]\n"
    "                     [--min-time S] [--work-ms MS] [--owner-unit U] [--phase-reps R]\n"
    "                     [--memory-sizes N,...] [--memory-calls C] [--out FILE] [--tiny]\n";

// Throws std::invalid_argument on an unknown option or a malformed value.
Options parse_options(int argc, char** argv);

}  // namespace x2f_bench
