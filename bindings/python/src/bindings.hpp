// The parts of the x2f._core module, each adding its classes and functions.
#pragma once

#include <pybind11/pybind11.h>

namespace x2f_python {

void bind_plans(pybind11::module_& m);
void bind_evaluator(pybind11::module_& m);

}  // namespace x2f_python
