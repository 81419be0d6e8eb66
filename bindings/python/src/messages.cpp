#include "messages.hpp"

#include <cctype>
#include <exception>
#include <string_view>

#include "x2f/evaluator.hpp"
#include "x2f/plan.hpp"

namespace py = pybind11;

namespace x2f_python {

namespace {

// The module's exception types, alive as long as the interpreter.
py::handle error_type;
py::handle plan_error_type;

bool in_name(const std::string& text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  return std::isalnum(c) != 0 || c == '_';
}

void translate(std::exception_ptr p) {
  try {
    if (p) std::rethrow_exception(p);
  } catch (const x2f::PlanError& e) {
    PyErr_SetString(plan_error_type.ptr(), python_names(e.what()).c_str());
  } catch (const x2f::Error& e) {
    PyErr_SetString(error_type.ptr(), python_names(e.what()).c_str());
  }
}

}  // namespace

std::string python_names(std::string text) {
  constexpr std::string_view kScope = "x2f::";
  std::size_t at = text.find(kScope);
  while (at != std::string::npos) {
    text.erase(at, kScope.size());
    while (at < text.size() && (in_name(text, at) || text.compare(at, 2, "::") == 0)) {
      if (text.compare(at, 2, "::") == 0) text.replace(at, 2, ".");
      ++at;
    }
    at = text.find(kScope, at);
  }
  return text;
}

void translate_errors(py::module_& m) {
  error_type = py::object(m.attr("Error")).release();
  plan_error_type = py::object(m.attr("PlanError")).release();
  // Tried before the translators that made the types, which pass the text as it is.
  py::register_exception_translator(&translate);
}

}  // namespace x2f_python
