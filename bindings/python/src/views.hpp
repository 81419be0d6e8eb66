// NumPy arrays over memory the evaluator owns, made without a copy: the callbacks see the
// vectors and results where they are. Such a view is valid during the callback only.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>

namespace x2f_python {

class Views {
 public:
  Views();

  // n doubles from p.
  pybind11::object vector(const double* p, std::ptrdiff_t n, bool writeable) const;
  // rows x cols doubles from p, column-major with ld doubles from one column to the next.
  pybind11::object block(const double* p, std::ptrdiff_t rows, std::ptrdiff_t cols,
                         std::ptrdiff_t ld, bool writeable) const;

 private:
  friend class ColumnView;
  pybind11::object make(const double* p, int nd, const Py_intptr_t* dims,
                        const Py_intptr_t* strides, bool writeable) const;
  pybind11::dtype float64_;
};

// The view of one column, moved from column to column of a block: making a NumPy array costs
// more than a short callback's own work. It is made anew when the last callback kept a
// reference to it (a kept view never changes under its holder) or changed it in place (shape,
// strides, dtype or flags), so every call sees what a new view would show. The GIL is held.
class ColumnView {
 public:
  ColumnView(const Views& views, std::ptrdiff_t n, bool writeable)
      : views_(views), n_(n), writeable_(writeable) {}
  pybind11::handle at(const double* p);

 private:
  bool reusable() const;
  const Views& views_;
  std::ptrdiff_t n_;
  bool writeable_;
  pybind11::object view_;
  int flags_ = 0;
};

}  // namespace x2f_python
