/*
 * Turns a Shape into vector counts, filled columns and the callback that spends each column's
 * cost. Every process computes the other ranks' counts by the same formula, so global ids run on
 * without gaps and without communication, provided all use the same Shape and nproc. The cost
 * travels inside the column, from fill_columns to bench_fcn.
 */
#include "bench/bench_work.hpp"

#include <algorithm>
#include <stdexcept>

#include "runtime/column_copy.hpp"

namespace x2f_bench {

Workload parse_workload(const std::string& name) {
  if (name == "trivial") return Workload::trivial;
  if (name == "fixed") return Workload::fixed;
  if (name == "owners") return Workload::owners;
  if (name == "costs") return Workload::costs;
  throw std::invalid_argument("unknown workload: " + name);
}

std::string workload_name(Workload w) {
  switch (w) {
    case Workload::trivial:
      return "trivial";
    case Workload::fixed:
      return "fixed";
    case Workload::owners:
      return "owners";
    case Workload::costs:
      return "costs";
  }
  return "?";
}

namespace {

long long budget_vectors(const Shape& s) {
  // The budget is converted to microseconds: 200 ms at 100 us gives 2000 vectors. A cost above the
  // whole budget truncates to 0, which the maximum raises to 1.
  return std::max(1LL, static_cast<long long>(s.work_ms * 1000.0 / s.cost_us));
}

}  // namespace

long long vectors_of(const Shape& s, int rank, int nproc) {
  switch (s.workload) {
    case Workload::trivial:
      // The first ranks take the remainder: 10 vectors over 4 processes give 3, 3, 2, 2.
      return s.size / nproc + (rank < s.size % nproc ? 1 : 0);
    case Workload::owners:
      return static_cast<long long>(s.owner_unit) * (rank + 1);
    case Workload::fixed:
    case Workload::costs:
      return budget_vectors(s);
  }
  return 0;
}

long long total_vectors(const Shape& s, int nproc) {
  long long total = 0;
  for (int r = 0; r < nproc; ++r) total += vectors_of(s, r, nproc);
  return total;
}

double cost_of(const Shape& s, long long g, long long total) {
  switch (s.workload) {
    case Workload::trivial:
      return 0.0;
    case Workload::costs:
      // The half step centres the ramp on the nominal cost: 4 vectors at 100 us cost 25, 75, 125
      // and 175, mean 100.
      return s.cost_us * 2.0 * (static_cast<double>(g) + 0.5) / static_cast<double>(total);
    case Workload::fixed:
    case Workload::owners:
      return s.cost_us;
  }
  return 0.0;
}

void bench_fcn(const int* nout, const int* nin, const double* x, double* f, const int* /*iflag*/,
               const int* /*eval_mode*/, const double* /*eval_param*/) {
  if (x[1] > 0.0) busy_wait(x[1]);
  bench_result(*nout, *nin, x, f);
}

void bench_grp(const int* /*igroup*/, int* /*eval_mode*/, double* /*eval_param*/) {}

void evaluate_columns(x2f::x2f_fcn fcn, double* xf, long long ncols, double* fbuf) {
  const int nout = kLdxf;
  const int nin = kNx;
  const int iflag = kFlagRow;
  const int mode = 0;
  const double param = 0.0;
  for (long long j = 0; j < ncols; ++j) {
    double* col = xf + j * kLdxf;
    fcn(&nout, &nin, col, fbuf, &iflag, &mode, &param);
    // This overwrites the cost row too: with bench_fcn a cost of 0 becomes 1, so refill the
    // columns before another pass.
    x2f::copy_column(fbuf, kLdxf, col);
  }
}

std::vector<double> make_columns(const Shape& s, int rank, int nproc) {
  std::vector<double> xf(static_cast<std::size_t>(vectors_of(s, rank, nproc)) * kLdxf);
  fill_columns(s, rank, nproc, xf.data());
  return xf;
}

void fill_columns(const Shape& s, int rank, int nproc, double* xf) {
  long long first = 0;
  // Ids start after all lower ranks' vectors: with owner_unit 10, rank 2 skips 10 + 20 and its
  // first id is 31.
  for (int r = 0; r < rank; ++r) first += vectors_of(s, r, nproc);
  const long long n = vectors_of(s, rank, nproc);
  const long long total = total_vectors(s, nproc);
  for (long long i = 0; i < n; ++i) {
    double* col = xf + i * kLdxf;
    col[0] = static_cast<double>(first + i + 1);
    col[1] = cost_of(s, first + i, total);
    for (int k = 2; k < kLdxf; ++k) col[k] = 0.25 * static_cast<double>(k + i % 7);
  }
}

}  // namespace x2f_bench
