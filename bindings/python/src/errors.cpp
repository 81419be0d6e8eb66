/*
 * Creates the Python exception classes and carries errors across the language border both ways.
 * bind_errors builds the classes, keeps them in file-wide pointers and registers translate, which
 * maps an x2f error leaving a binding to one of them. python_error goes the other way and flattens
 * a Python exception into the strings of an x2f::VectorError. The pointers are null until
 * bind_errors has run, so it has to come before anything that raises through them.
 */
#include "errors.hpp"

#include <array>
#include <exception>
#include <string_view>
#include <utility>

#include "messages.hpp"

namespace py = pybind11;

namespace x2f_python {

namespace {

// Made once at import and never released: they live as long as the interpreter.
PyObject* error_type = nullptr;
PyObject* argument_error_type = nullptr;
PyObject* plan_error_type = nullptr;
PyObject* callback_error_type = nullptr;

// add_object takes a reference of its own for the module, so the one PyErr_NewExceptionWithDoc
// returned stays with the pointer handed back.
PyObject* new_class(py::module_& m, const char* name, PyObject* bases, const char* doc) {
  const std::string qualified = std::string("x2f._core.") + name;
  PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases, nullptr);
  if (type == nullptr) throw py::error_already_set();
  m.add_object(name, py::handle(type));
  return type;
}

// Error and another Python base.
PyObject* bases_with(PyObject* other) {
  // error_type must already be set. It stands first, so the new class looks up its attributes in
  // Error before the other base.
  PyObject* bases = PyTuple_Pack(2, error_type, other);
  if (bases == nullptr) throw py::error_already_set();
  return bases;
}

void set_error(PyObject* type, const char* text) {
  PyErr_SetString(type, python_names(text).c_str());
}

// Runs as a pybind11 translator: an exception that matches no handler here leaves through the
// rethrow, and pybind11 offers it to the next translator. x2f::Error comes last, as the general
// case.
void translate(std::exception_ptr p) {
  try {
    if (p) std::rethrow_exception(p);
  } catch (const x2f::ArgumentError& e) {
    set_error(argument_error_type, e.what());
  } catch (const x2f::PlanError& e) {
    set_error(plan_error_type, e.what());
  } catch (const x2f::CallbackError& e) {
    set_error(callback_error_type, e.what());
  } catch (const x2f::Error& e) {
    set_error(error_type, e.what());
  }
}

// A built-in class gives "ValueError"; a class Bad nested in Outer of module jobs gives
// "jobs.Outer.Bad".
std::string qualified_name(py::handle type) {
  const std::string module = py::str(type.attr("__module__"));
  const std::string name = py::str(type.attr("__qualname__"));
  return module == "builtins" ? name : module + "." + name;
}

}  // namespace

// Needs the GIL, since it reads Python objects and calls into the traceback module.
x2f::VectorError python_error(py::error_already_set& e) {
  x2f::VectorError out;
  out.type = qualified_name(e.type());
  out.message = py::str(e.value());
  // An exception set from C++ (a wrong answer) has no traceback.
  const py::handle trace = e.trace() ? e.trace() : py::none();
  const py::object lines =
      py::module_::import("traceback").attr("format_exception")(e.type(), e.value(), trace);
  // format_exception returns strings that carry their own newlines, so they are joined with
  // nothing between them.
  out.traceback = py::str("").attr("join")(lines).cast<std::string>();
  return out;
}

// Takes text as it stands, without python_names. The error has to be set first, because
// error_already_set picks up the pending Python error when it is constructed.
void raise_argument_error(const std::string& text) {
  PyErr_SetString(argument_error_type, text.c_str());
  throw py::error_already_set();
}

void bind_errors(py::module_& m) {
  // Error is made first because the three classes after it use error_type as a base.
  error_type = new_class(m, "Error", PyExc_RuntimeError,
                         "An error of the evaluator, raised on every process alike.");
  argument_error_type = new_class(m, "ArgumentError", bases_with(PyExc_ValueError),
                                  "A bad argument to Evaluator.run (a ValueError too).");
  plan_error_type = new_class(m, "PlanError", bases_with(PyExc_ValueError),
                              "A stage or plan the evaluator refuses (a ValueError too).");
  callback_error_type = new_class(m, "CallbackError", error_type,
                                  "A group or progress callback raised, which ended the run.");
  py::register_exception_translator(&translate);
}

}  // namespace x2f_python
