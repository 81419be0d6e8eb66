// The MPI side of the benchmark's workloads: the job, one configuration's columns and the spread
// its strategy gives them, and one timed x2f_mpi call.
#pragma once

#include <mpi.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_work.hpp"
#include "x2f/x2f.hpp"

namespace x2f_bench {

struct Job {
  int rank = 0;
  int nproc = 1;
};

// One configuration: the columns this process owns and the spread a stage gives them.
struct Config {
  Shape shape;
  int strategy;
  int nvec;
  long long total;
  std::vector<double> input;
  std::vector<int> nsend_to;    // per process, own entry included
  std::vector<int> nrecv_from;  // per process, own entry unused
};

inline std::size_t sz(long long n) {
  return static_cast<std::size_t>(n);
}

double reduce(double value, MPI_Op op);

// The counts the strategy itself computes for these vectors; the floor moves the same numbers.
void spread_counts(Config& c, const Job& job);

// What the spread means for this process: columns it evaluates, blocks it receives and sends.
struct Traffic {
  long long evaluations = 0;
  long long nrecv = 0;
  int nposted = 0;
  int nsends = 0;
};
Traffic traffic_of(const Config& c, const Job& job);

// One single-stage call of x2f_mpi on xf (c.nvec columns): the wall clock on this process after
// a barrier and at the return, and the statistics array. A traced call runs with traced_fcn and
// records its stamps (phase_probe.hpp); `evaluations` is then the count of traffic_of.
struct CallSample {
  double t0;
  double t1;
  std::vector<double> stats;
};
CallSample call_x2f(const Config& c, double* xf);
// The checks at entry of the same call alone (for a shared stage, the agreement collective among
// them): this process's seconds per check over a batch.
double entry_check_seconds(const Config& c, const double* xf);
CallSample call_x2f_traced(const Config& c, double* xf, long long evaluations);

// One JSON object on one line, printed on standard output and, when given, into a file.
class Record {
 public:
  void text(const std::string& key, const std::string& v);
  void field(const std::string& key, double v);
  void print(std::FILE* out);

 private:
  std::string line_;
};

}  // namespace x2f_bench
