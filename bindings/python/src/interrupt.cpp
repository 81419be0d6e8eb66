/*
 * Holds the exception that ends a run until the run is over, then raises it. take and
 * check_signals both pass through keep, which stores the exception and asks the run to stop;
 * raise_if_taken hands it back to Python. while_waiting polls for signals and aborts the MPI job
 * when the stop has been pending too long.
 */
#include "interrupt.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace py = pybind11;

namespace x2f_python {

void Interrupt::keep(py::object type, py::object value, py::object trace) {
  if (type_) return;  // the first one ends the run
  const std::string name = py::str(type.attr("__qualname__"));
  type_ = std::move(type);
  value_ = std::move(value);
  trace_ = std::move(trace);
  // Set before the request is asked, because while_waiting reads it as soon as asked() is true.
  asked_at_ = MPI_Wtime();
  request_.ask(name);
}

bool Interrupt::take(py::error_already_set& e) {
  if (PyErr_GivenExceptionMatches(e.type().ptr(), PyExc_Exception)) return false;
  keep(e.type(), e.value(), e.trace());
  return true;
}

void Interrupt::check_signals() {
  if (PyErr_CheckSignals() == 0) return;
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* trace = nullptr;
  PyErr_Fetch(&type, &value, &trace);
  // Makes sure value is an exception instance, which PyException_SetTraceback needs.
  PyErr_NormalizeException(&type, &value, &trace);
  if (trace != nullptr) PyException_SetTraceback(value, trace);
  keep(py::reinterpret_steal<py::object>(type), py::reinterpret_steal<py::object>(value),
       trace != nullptr ? py::reinterpret_steal<py::object>(trace) : py::object(py::none()));
}

void Interrupt::raise_if_taken() {
  check_signals();
  if (!type_) return;
  // PyErr_Restore steals its references, so each object is released to it, which also leaves type_
  // empty.
  PyObject* trace = !trace_ || trace_.is_none() ? nullptr : trace_.release().ptr();
  PyErr_Restore(type_.release().ptr(), value_.release().ptr(), trace);
  throw py::error_already_set();
}

void Interrupt::while_waiting() {
  if (!asked()) {
    const py::gil_scoped_acquire gil;
    check_signals();
  }
  // With kGrace at 3 s, a stop asked at 10.0 lets a poll at 12.9 go on waiting and ends the job at
  // 13.0.
  if (asked() && MPI_Wtime() - asked_at_ >= kGrace) end_job();
}

void Interrupt::end_job() const {
  std::fprintf(stderr,
               "x2f.Evaluator.run: rank %d: %s; the other processes have not ended the run "
               "within %g s of it, so this process ends the job\n",
               rank_, request_.reason.c_str(), kGrace);
  std::fflush(stderr);
  MPI_Abort(comm_, 1);
  // Keeps the [[noreturn]] promise should MPI_Abort come back.
  std::_Exit(1);
}

}  // namespace x2f_python
