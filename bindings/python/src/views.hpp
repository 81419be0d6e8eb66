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
  pybind11::object make(const double* p, int nd, const Py_intptr_t* dims,
                        const Py_intptr_t* strides, bool writeable) const;
  pybind11::dtype float64_;
};

}  // namespace x2f_python
