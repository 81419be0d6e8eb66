// Job-wide ids of vectors, kept in row 1 by tests that follow vectors from process to process:
// the id names the owner and the 1-based column, so a vector that lands elsewhere is seen.
#pragma once

namespace x2f::test {

constexpr int kIdBase = 10000;

inline int id_of(int rank, int column) {
  return (rank + 1) * kIdBase + column;
}
inline int owner_of(double id) {
  return static_cast<int>(id) / kIdBase - 1;
}
inline int column_of(double id) {
  return static_cast<int>(id) % kIdBase;
}

}  // namespace x2f::test
