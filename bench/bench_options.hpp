// Command line of the MPI benchmark. Lists are comma-separated; --tiny selects a run of about a
// second for the test suite.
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
  std::string out;  // also write the records to this file when not empty
};

inline constexpr const char* kUsage =
    "usage: x2f_mpi_bench [--workloads trivial,fixed,owners,costs] [--sizes N,...]\n"
    "                     [--costs US,...] [--strategies 0,1,2,4] [--reps R]\n"
    "                     [--min-time S]"
    " [--work-ms MS] [--owner-unit U] [--out FILE] [--tiny]\n";

// Throws std::invalid_argument on an unknown option or a malformed value.
Options parse_options(int argc, char** argv);

}  // namespace x2f_bench
