#include "checks.hpp"

#include <climits>
#include <vector>

namespace py = pybind11;

namespace x2f_python {

namespace {

Verdict type_error(std::string text) {
  return {Verdict::kType, std::move(text)};
}

Verdict value_error(std::string text) {
  return {Verdict::kValue, std::move(text)};
}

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
  if (!a.dtype().is(py::dtype::of<double>())) {
    return type_error("xf must have dtype float64, got " + std::string(py::str(a.dtype())));
  }
  if (a.ndim() != 2) {
    return value_error("xf must be 2-D, (ldxf, nvec), got shape " + shape_of(a));
  }
  const bool fortran = (a.flags() & py::array::f_style) != 0;
  if (!fortran) {
    return value_error("xf must be Fortran-ordered (order='F'), one vector per column; got " +
                       std::string(a.strides(1) < a.strides(0) ? "a C-ordered" : "a strided") +
                       " array of shape " + shape_of(a));
  }
  if (!a.writeable()) return value_error("xf must be writeable: results come back in place");
  if (a.shape(0) < nx || a.shape(0) < nf) {
    return value_error("xf has " + std::to_string(a.shape(0)) + " rows, fewer than nx = " +
                       std::to_string(nx) + " or nf = " + std::to_string(nf));
  }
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

void agree(MPI_Comm comm, const Verdict& mine) {
  int rank = 0;
  int size = 0;
  int kind = mine.kind;
  std::string text = mine.message;
  {
    py::gil_scoped_release nogil;
    MPI_Comm_rank(comm, &rank);
    MPI_Comm_size(comm, &size);
    int first = kind == Verdict::kOk ? size : rank;
    MPI_Allreduce(MPI_IN_PLACE, &first, 1, MPI_INT, MPI_MIN, comm);
    if (first == size) return;
    int length = static_cast<int>(text.size());
    MPI_Bcast(&kind, 1, MPI_INT, first, comm);
    MPI_Bcast(&length, 1, MPI_INT, first, comm);
    text.resize(static_cast<std::size_t>(length));
    MPI_Bcast(text.data(), length, MPI_CHAR, first, comm);
    text = "process " + std::to_string(first) + ": " + text;
  }
  if (kind == Verdict::kType) throw py::type_error(text);
  throw py::value_error(text);
}

}  // namespace x2f_python
