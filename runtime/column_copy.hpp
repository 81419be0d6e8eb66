// Copies of columns. The columns of this system are short (a vector of a few components), and
// for those a copy whose size is known at compile time is a few register moves, where a call
// into the C library's memmove costs more than the data it moves.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace x2f {

// The longest column copied by fixed-size moves.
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

template <std::size_t N>
void copy_short_column(const double* from, double* to) {
  ColumnValue<N> c;
  c.load(from);
  c.store(to);
}

// to(1..n) = from(1..n), two distinct columns.
inline void copy_column(const double* from, int n, double* to) {
  switch (n) {
    case 1:
      return copy_short_column<1>(from, to);
    case 2:
      return copy_short_column<2>(from, to);
    case 3:
      return copy_short_column<3>(from, to);
    case 4:
      return copy_short_column<4>(from, to);
    case 5:
      return copy_short_column<5>(from, to);
    case 6:
      return copy_short_column<6>(from, to);
    case 7:
      return copy_short_column<7>(from, to);
    case 8:
      return copy_short_column<8>(from, to);
    default:
      std::copy_n(from, n, to);
  }
}

}  // namespace x2f
