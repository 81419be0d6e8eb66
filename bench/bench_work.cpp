#include "bench/bench_work.hpp"

#include <algorithm>
#include <stdexcept>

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
  return std::max(1LL, static_cast<long long>(s.work_ms * 1000.0 / s.cost_us));
}

}  // namespace

long long vectors_of(const Shape& s, int rank, int nproc) {
  switch (s.workload) {
    case Workload::trivial:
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
      return s.cost_us * 2.0 * (static_cast<double>(g) + 0.5) / static_cast<double>(total);
    case Workload::fixed:
    case Workload::owners:
      return s.cost_us;
  }
  return 0.0;
}

std::vector<double> make_columns(const Shape& s, int rank, int nproc) {
  long long first = 0;
  for (int r = 0; r < rank; ++r) first += vectors_of(s, r, nproc);
  const long long n = vectors_of(s, rank, nproc);
  const long long total = total_vectors(s, nproc);
  std::vector<double> xf(static_cast<std::size_t>(n) * kLdxf);
  for (long long i = 0; i < n; ++i) {
    double* col = &xf[static_cast<std::size_t>(i) * kLdxf];
    col[0] = static_cast<double>(first + i + 1);
    col[1] = cost_of(s, first + i, total);
    for (int k = 2; k < kLdxf; ++k) col[k] = 0.25 * static_cast<double>(k + i % 7);
  }
  return xf;
}

}  // namespace x2f_bench
