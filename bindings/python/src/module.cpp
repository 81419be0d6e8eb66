// The x2f._core extension module; the x2f package wraps it.
#include <pybind11/pybind11.h>

#include "bindings.hpp"
#include "comm.hpp"
#include "errors.hpp"

namespace py = pybind11;

PYBIND11_MODULE(_core, m) {
  x2f_python::import_mpi4py_api();
  m.doc() = "The compiled part of x2f; use the x2f package.";
  x2f_python::bind_errors(m);
  x2f_python::bind_plans(m);
  x2f_python::bind_evaluator(m);
}
