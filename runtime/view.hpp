// 1-based, column-major views over caller-owned storage, so that routines read like their
// index formulas: a(i, j) is row i of column j, v(i) is element i. A view knows its extent, and
// the sanitizer build checks every index against it.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <numeric>
#include <type_traits>
#include <vector>

#include "runtime/assert.hpp"

namespace x2f {

// Elements held by a count that may be zero or negative.
inline std::size_t extent(int n) {
  return static_cast<std::size_t>(std::max(n, 0));
}

// A size that the contract keeps within a 32-bit count (an MPI count, a column count).
inline int as_count(std::size_t n) {
  X2F_ASSERT(n <= static_cast<std::size_t>(INT_MAX));
  return static_cast<int>(n);
}

// Sum of elements 1..n of v.
inline int sum_first(const std::vector<int>& v, int n) {
  X2F_ASSERT(extent(n) <= v.size());
  return std::accumulate(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(extent(n)), 0);
}

template <class T>
class Mat {
 public:
  // ld rows (the leading dimension) by ncol columns.
  Mat(T* base, int ld, int ncol) : base_(base), ld_(ld), ncol_(std::max(ncol, 0)) {}
  // A view of T is also a view of const T.
  template <class U>
  requires std::is_same_v<const U, T> Mat(const Mat<U>& m)
      : base_(m.data()), ld_(m.ld()), ncol_(m.ncol()) {}  // NOLINT
  T& operator()(int i, int j) const {
    X2F_ASSERT(i >= 1 && i <= ld_ && j >= 1 && j <= ncol_);
    return base_[offset(i, j)];
  }
  // Start of the columns j .. j + count - 1: a block that is copied or sent from there.
  T* col(int j, int count = 1) const {
    X2F_ASSERT(j >= 1 && count >= 0 && j - 1 + count <= ncol_);
    return base_ + offset(1, j);
  }
  int ld() const { return ld_; }
  int ncol() const { return ncol_; }
  T* data() const { return base_; }

 private:
  std::ptrdiff_t offset(int i, int j) const {
    return static_cast<std::ptrdiff_t>(i - 1) +
           static_cast<std::ptrdiff_t>(j - 1) * static_cast<std::ptrdiff_t>(ld_);
  }
  T* base_;
  int ld_;
  int ncol_;
};

template <class T>
class Vec {
 public:
  Vec(T* base, int n) : base_(base), n_(std::max(n, 0)) {}
  template <class U>
  requires std::is_same_v<const U, T> Vec(const Vec<U>& v)
      : base_(v.data()), n_(v.size()) {}  // NOLINT
  T& operator()(int i) const {
    X2F_ASSERT(i >= 1 && i <= n_);
    return base_[i - 1];
  }
  // Start of the elements i .. i + count - 1.
  T* at(int i, int count = 1) const {
    X2F_ASSERT(i >= 1 && count >= 0 && i - 1 + count <= n_);
    return base_ + (i - 1);
  }
  int size() const { return n_; }
  T* data() const { return base_; }

 private:
  T* base_;
  int n_;
};

// Views of a whole vector: as a list, or as columns of ld rows.
template <class T, class A>
Vec<T> view(std::vector<T, A>& v) {
  return Vec<T>(v.data(), as_count(v.size()));
}
template <class T, class A>
Vec<const T> view(const std::vector<T, A>& v) {
  return Vec<const T>(v.data(), as_count(v.size()));
}
template <class T, class A>
Mat<T> view(std::vector<T, A>& v, int ld) {
  return Mat<T>(v.data(), ld, ld > 0 ? as_count(v.size() / extent(ld)) : 0);
}
template <class T, class A>
Mat<const T> view(const std::vector<T, A>& v, int ld) {
  return Mat<const T>(v.data(), ld, ld > 0 ? as_count(v.size() / extent(ld)) : 0);
}

}  // namespace x2f
