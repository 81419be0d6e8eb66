/*
 * Wraps memory holding doubles as NumPy arrays: the vector and block builders turn counts into a
 * shape and byte strides, and one shared routine hands these with the raw pointer to NumPy's C
 * API. ColumnView holds one such array and, while a check of reference count and layout passes,
 * moves it to another column by overwriting its data pointer. Otherwise it builds a new array.
 */
#include "views.hpp"

namespace py = pybind11;
using py::detail::npy_api;

namespace x2f_python {

Views::Views() : float64_(py::dtype::of<double>()) {}

py::object Views::vector(const double* p, std::ptrdiff_t n, bool writeable) const {
  const Py_intptr_t dims[1] = {n};
  const Py_intptr_t strides[1] = {static_cast<Py_intptr_t>(sizeof(double))};
  return make(p, 1, dims, strides, writeable);
}

py::object Views::block(const double* p, std::ptrdiff_t rows, std::ptrdiff_t cols,
                        std::ptrdiff_t ld, bool writeable) const {
  const Py_intptr_t dims[2] = {rows, cols};
  // With ld = 5 and 8-byte doubles, the strides are 8 and 40 bytes.
  const Py_intptr_t strides[2] = {
      static_cast<Py_intptr_t>(sizeof(double)),
      static_cast<Py_intptr_t>(ld) * static_cast<Py_intptr_t>(sizeof(double))};
  return make(p, 2, dims, strides, writeable);
}

// A view with no base object: NumPy neither frees nor keeps the memory, which outlives the
// callback that sees it.
py::object Views::make(const double* p, int nd, const Py_intptr_t* dims, const Py_intptr_t* strides,
                       bool writeable) const {
  const auto& api = npy_api::get();
  const int flags = writeable ? npy_api::NPY_ARRAY_WRITEABLE_ : 0;
  // NumPy steals a reference to the descriptor, so float64_ must gain one first to keep its own.
  PyObject* arr = api.PyArray_NewFromDescr_(api.PyArray_Type_, float64_.inc_ref().ptr(), nd, dims,
                                            strides, const_cast<double*>(p), flags, nullptr);
  if (arr == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(arr);
}

py::handle ColumnView::at(const double* p) {
  if (view_ && reusable()) {
    py::detail::array_proxy(view_.ptr())->data = reinterpret_cast<char*>(const_cast<double*>(p));
    return view_;
  }
  view_ = views_.vector(p, n_, writeable_);
  // Read back because NumPy adds bits, such as contiguity, to the requested flags.
  flags_ = py::detail::array_proxy(view_.ptr())->flags;
  return view_;
}

bool ColumnView::reusable() const {
  if (Py_REFCNT(view_.ptr()) != 1) return false;
  const auto* a = py::detail::array_proxy(view_.ptr());
  return a->nd == 1 && a->dimensions[0] == n_ &&
         a->strides[0] == static_cast<py::ssize_t>(sizeof(double)) &&
         a->descr == views_.float64_.ptr() && a->flags == flags_;
}

}  // namespace x2f_python
