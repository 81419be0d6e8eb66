// Columns for whole-job tests of the evaluator: a vector's job-wide id in row 1, a value in
// row 2, and markers of the vector and the row in rows 3..kLd, so that a row that lands in
// another column is seen.
#pragma once

#include <cstddef>
#include <vector>

#include "tests/support/vector_ids.hpp"

namespace x2f::test {

constexpr int kNx = 2;
constexpr int kNf = 3;
constexpr int kLd = 5;

inline double marker(int id, int row) {
  return 1.0e6 + 10.0 * id + row;
}

inline std::vector<double> make_columns(int ncol, int rank) {
  std::vector<double> xf(static_cast<std::size_t>(ncol * kLd));
  for (int j = 1; j <= ncol; ++j) {
    double* c = &xf[static_cast<std::size_t>((j - 1) * kLd)];
    c[0] = id_of(rank, j);
    c[1] = 0.25 * j - rank;
    for (int row = 3; row <= kLd; ++row) c[row - 1] = marker(id_of(rank, j), row);
  }
  return xf;
}

}  // namespace x2f::test
