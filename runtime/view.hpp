// 1-based, column-major views over caller-owned storage, so that routines read like their
// index formulas: a(i, j) is row i of column j, v(i) is element i.
#pragma once

#include <cstddef>

namespace x2f {

template <class T>
class Mat {
 public:
  Mat(T* base, int ld) : base_(base), ld_(ld) {}
  T& operator()(int i, int j) const {
    return base_[static_cast<std::ptrdiff_t>(i - 1) +
                 static_cast<std::ptrdiff_t>(j - 1) * static_cast<std::ptrdiff_t>(ld_)];
  }
  // Start of column j: the address that a block of columns j, j+1, ... is sent from.
  T* col(int j) const { return base_ + static_cast<std::ptrdiff_t>(j - 1) * ld_; }
  int ld() const { return ld_; }

 private:
  T* base_;
  int ld_;
};

template <class T>
class Vec {
 public:
  explicit Vec(T* base) : base_(base) {}
  T& operator()(int i) const { return base_[i - 1]; }
  T* at(int i) const { return base_ + (i - 1); }

 private:
  T* base_;
};

}  // namespace x2f
