/*
 * Judges a run's arguments on this process and lets the result travel through the run as plain
 * text. check_run looks at the callable, then nf, then the array, and stops at the first failure,
 * which becomes the Verdict. fault_of turns a bad Verdict into a string whose first character
 * encodes the kind. raise_fault reads that character back from a caught exception's text and
 * raises the matching Python exception.
 */
#include "checks.hpp"

#include <climits>
#include <vector>

#include "errors.hpp"

namespace py = pybind11;

namespace x2f_python {

namespace {

// The first character of a fault names the exception: no message of the run's own starts
// with a control character.
constexpr char kTypeTag = '\x01';
constexpr char kValueTag = '\x02';

Verdict type_error(std::string text) {
  return {Verdict::kType, std::move(text)};
}

Verdict value_error(std::string text) {
  return {Verdict::kValue, std::move(text)};
}

// Written as Python prints a tuple: 3 by 4 gives "(3, 4)", and a single dimension of 5 gives
// "(5,)" with its trailing comma.
std::string shape_of(const py::array& a) {
  std::string s = "(";
  for (py::ssize_t d = 0; d < a.ndim(); ++d) {
    s += (d > 0 ? ", " : "") + std::to_string(a.shape(d));
  }
  return s + (a.ndim() == 1 ? ",)" : ")");
}

Verdict check_array(py::handle xf, int nx, int nf) {
  if (!py::isinstance<py::array>(xf)) {
    return type_error("xf must be a numpy.ndarray, got " +
                      std::string(py::str(py::type::handle_of(xf).attr("__name__"))));
  }
  const auto a = py::reinterpret_borrow<py::array>(xf);
  // Compares by identity with NumPy's native float64 descriptor, so a float64 of swapped byte
  // order is refused too.
  if (!a.dtype().is(py::dtype::of<double>())) {
    return type_error("xf must have dtype float64, got " + std::string(py::str(a.dtype())));
  }
  // Must precede the checks below, which read shape and strides of axes 0 and 1.
  if (a.ndim() != 2) {
    return value_error("xf must be 2-D, (ldxf, nvec), got shape " + shape_of(a));
  }
  const bool fortran = (a.flags() & py::array::f_style) != 0;
  if (!fortran) {
    // The strides only choose the wording: a C-ordered 3 by 4 array has strides (32, 8) and is
    // called C-ordered, while the first rows of a 10-row Fortran array have (8, 80) and are called
    // strided.
    return value_error("xf must be Fortran-ordered (order='F'), one vector per column; got " +
                       std::string(a.strides(1) < a.strides(0) ? "a C-ordered" : "a strided") +
                       " array of shape " + shape_of(a));
  }
  if (!a.writeable()) return value_error("xf must be writeable: results come back in place");
  if (a.shape(0) < nx || a.shape(0) < nf) {
    return value_error("xf has " + std::to_string(a.shape(0)) + " rows, fewer than nx = " +
                       std::to_string(nx) + " or nf = " + std::to_string(nf));
  }
  // columns_of narrows both extents to int, so anything larger has to stop here.
  if (a.shape(0) > INT_MAX || a.shape(1) > INT_MAX) {
    return value_error("xf of shape " + shape_of(a) +
                       " is too large: at most 2**31 - 1 rows "
                       "and columns");
  }
  return {};
}

}  // namespace

Verdict check_run(py::handle xf, py::handle fn, int nx, int nf) {
  if (!PyCallable_Check(fn.ptr())) {
    return type_error("fn must be callable, got " +
                      std::string(py::str(py::type::handle_of(fn).attr("__name__"))));
  }
  if (nf < 1) return value_error("nf must be at least 1, got " + std::to_string(nf));
  return check_array(xf, nx, nf);
}

std::string fault_of(const Verdict& mine, int rank) {
  if (mine.kind == Verdict::kOk) return {};
  const char tag = mine.kind == Verdict::kType ? kTypeTag : kValueTag;
  // For rank 2 and nf = 0 this gives the value tag followed by "process 2: nf must be at least 1,
  // got 0".
  return tag + ("process " + std::to_string(rank) + ": " + mine.message);
}

// Text without a tag, empty text included, matches neither test, so the function returns and the
// caller rethrows its own exception. The + 1 drops the tag from what Python sees.
void raise_fault(const std::exception& e) {
  const char* text = e.what();
  if (text[0] == kTypeTag) throw py::type_error(text + 1);
  if (text[0] == kValueTag) raise_argument_error(text + 1);
}

}  // namespace x2f_python
