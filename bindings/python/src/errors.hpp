// The library's errors as Python sees them: x2f.Error and its subclasses for the C++ error
// classes, with messages that name Python things, and a Python exception as a vector's error.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "x2f/error.hpp"

namespace x2f_python {

// A Python exception out of a callback: its class's qualified name, its text and its formatted
// traceback (this process's rank is the evaluator's to fill in).
x2f::VectorError python_error(pybind11::error_already_set& e);

// x2f.ArgumentError, as raised for a ValueError-kind fault of the binding's own checks.
[[noreturn]] void raise_argument_error(const std::string& text);

// x2f.Error, ArgumentError, PlanError, CallbackError and the translation of the C++ ones.
void bind_errors(pybind11::module_& m);

}  // namespace x2f_python
