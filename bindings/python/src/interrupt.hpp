// An exception that is not an Exception (KeyboardInterrupt, SystemExit, ...) out of a callback
// ends the run: it is kept here, the run's stop request is asked, and when the run is over the
// process raises it again; the other processes raise the run's error that names it.
#pragma once

#include <pybind11/pybind11.h>

#include "x2f/evaluator.hpp"

namespace x2f_python {

class Interrupt {
 public:
  x2f::StopRequest& request() { return request_; }
  bool asked() const { return request_.asked.load(std::memory_order_acquire); }

  // With the GIL: keeps @p e and asks the stop when @p e ends the run; false for an Exception.
  bool take(pybind11::error_already_set& e);
  // With the GIL: a signal that arrived while the run waited raises its exception here.
  void check_signals();
  // With the GIL, once the run is over: raises the kept exception, if there is one.
  void raise_if_taken();

 private:
  void keep(pybind11::object type, pybind11::object value, pybind11::object trace);
  x2f::StopRequest request_;
  pybind11::object type_;
  pybind11::object value_;
  pybind11::object trace_;
};

}  // namespace x2f_python
