// Workloads of the MPI benchmark: which vectors each process owns and what evaluating one costs.
// A vector holds its 1-based global id in row 1 and its cost in microseconds in row 2, so the
// callback needs no state and any process can evaluate any vector.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/x2f_call.hpp"
#include "x2f/x2f.hpp"

namespace x2f_bench {

constexpr int kNx = 4;
constexpr int kLdxf = 4;
constexpr int kFlagRow = 1;  // row 1 (the id, >= 1) comes back positive: a success

// A plan of one stage of `strategy` (set up, no statistics file), and the statistics array of
// a call of it.
struct OneStage {
  std::array<int, 10> iplan;
  std::vector<double> rplan = std::vector<double>(50, 0.0);
  std::vector<double> stats = std::vector<double>(100, 0.0);

  explicit OneStage(int strategy) : iplan{1, strategy, 0, 0, 0, 1, -1, 0, 0, 0} {}

  // An x2f_mpi call of the plan on ncol columns of the benchmark's shape.
  x2f::test::X2fArgs call(int ncol, double* xf, x2f::x2f_fcn fcn, x2f::x2f_grpfcn grpfcn) {
    return {.nx = kNx,
            .nf = kLdxf,
            .ldxf = kLdxf,
            .nvec = ncol,
            .xf = xf,
            .iflag = kFlagRow,
            .iplan = iplan.data(),
            .rplan = rplan.data(),
            .nstage = 1,
            .ncol_i = static_cast<int>(iplan.size()),
            .ncol_r = static_cast<int>(rplan.size()),
            .fcn = fcn,
            .grpfcn = grpfcn,
            .stats = stats.data()};
  }
};

// Spins for `micros` microseconds of wall time: a fixed cost that does not depend on the data.
inline void busy_wait(double micros) {
  using clock = std::chrono::steady_clock;
  const auto end = clock::now() + std::chrono::duration<double, std::micro>(micros);
  while (clock::now() < end) {
  }
}

// The result of a vector, without its cost: row 1 keeps the id (positive, a success) so the
// caller can check that every column came back in its own place.
inline void bench_result(int nout, int nin, const double* x, double* f) {
  f[0] = x[0];
  for (int k = 1; k < nout; ++k) f[k] = 0.5 * x[k % nin] + k;
}

// The evaluation callback: the cost in row 2, then the result. Defined out of line, so that the
// library and the reference loops below reach it the same way, through a function pointer.
void bench_fcn(const int* nout, const int* nin, const double* x, double* f, const int* iflag,
               const int* eval_mode, const double* eval_param);
void bench_grp(const int* igroup, int* eval_mode, double* eval_param);

// The bare evaluation loop of the floor and the ideal: fcn on each of `ncols` consecutive
// columns of kLdxf rows, each result copied back over its column, as x2f_mpi does.
void evaluate_columns(x2f::x2f_fcn fcn, double* xf, long long ncols, double* fbuf);

// The workloads: trivial callback with the vectors spread evenly over the owners; a fixed cost;
// uneven owners (owner_unit * (rank + 1) vectors each) at a fixed cost; and uneven costs, a
// ramp over the global ids whose mean is the nominal cost, with even owners.
enum class Workload { trivial, fixed, owners, costs };

Workload parse_workload(const std::string& name);
std::string workload_name(Workload w);

struct Shape {
  Workload workload;
  long long size;  // total vectors (trivial only)
  double cost_us;  // nominal cost per vector
  double work_ms;  // per-process work budget that sizes the fixed and uneven-cost workloads
  int owner_unit;  // vectors per rank step for uneven owners
};

// The number of vectors process `rank` of `nproc` owns, and the total over all processes.
long long vectors_of(const Shape& s, int rank, int nproc);
long long total_vectors(const Shape& s, int nproc);
// Cost in microseconds of the vector with 0-based global index g.
double cost_of(const Shape& s, long long g, long long total);

// The columns a process owns, in order of their global ids; fill_columns writes them into xf,
// which must hold vectors_of(s, rank, nproc) columns.
std::vector<double> make_columns(const Shape& s, int rank, int nproc);
void fill_columns(const Shape& s, int rank, int nproc, double* xf);

}  // namespace x2f_bench
