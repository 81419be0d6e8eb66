// Copies of columns. The columns of this system are short (a vector of a few components), and
// for those a few register moves do, where a call into the C library's memmove costs more than
// the data it moves.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace x2f {

// The longest column copied by register moves.
inline constexpr int kShortColumn = 8;

// A column of N doubles, held in registers while it travels.
template <std::size_t N>
struct ColumnValue {
  double v[N];
  void load(const double* from) { std::memcpy(v, from, sizeof v); }
  void store(double* to) const { std::memcpy(to, v, sizeof v); }
};

template <>
struct ColumnValue<0> {
  void load(const double* /*from*/) {}
  void store(double* /*to*/) const {}
};

// to(1..n) = from(1..n), two distinct columns. A short column goes one double at a time: the
// evaluations copy results that a callback stored one value at a time a moment ago, and a wider
// read spanning two of those stores would wait until both reach the cache, which costs more
// than the copy (the volatile keeps the compiler from widening the reads). A long column goes
// by the library's copy.
inline void copy_column(const double* from, int n, double* to) {
  if (n > kShortColumn) {
    std::copy_n(from, n, to);
    return;
  }
  const volatile double* f = from;
  for (int i = 0; i < n; ++i) to[i] = f[i];
}

}  // namespace x2f
