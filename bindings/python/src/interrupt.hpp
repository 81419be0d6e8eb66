// An exception that is not an Exception (KeyboardInterrupt, SystemExit, ...) out of a callback
// ends the run: it is kept here, the run's stop request is asked, and when the run is over the
// process raises it again; the other processes raise the run's error that names it.
//
// The run's waits for other processes call while_waiting(), which looks for a signal: a Ctrl-C
// there is kept as one out of a callback would be. The others end the run only once their
// share of the stage is done, which a long evaluation may put far off; so a process asked to
// stop that is still waiting kGrace seconds later ends the job (MPI_Abort), saying why on
// standard error.
#pragma once

#include <mpi.h>
#include <pybind11/pybind11.h>

#include "x2f/evaluator.hpp"

namespace x2f_python {

class Interrupt {
 public:
  static constexpr double kGrace = 3.0;

  // `comm`, `rank`: the evaluator's communicator, which a wait past the grace aborts.
  Interrupt(MPI_Comm comm, int rank) : comm_(comm), rank_(rank) {}

  x2f::StopRequest& request() { return request_; }
  bool asked() const { return request_.asked.load(std::memory_order_acquire); }

  // With the GIL: keeps @p e and asks the stop when @p e ends the run; false for an Exception.
  bool take(pybind11::error_already_set& e);
  // With the GIL: a signal that arrived while the run waited raises its exception here.
  void check_signals();
  // With the GIL, once the run is over: raises the kept exception, if there is one.
  void raise_if_taken();
  // Without the GIL, from the run's waits (RunOptions::while_waiting).
  void while_waiting();

 private:
  void keep(pybind11::object type, pybind11::object value, pybind11::object trace);
  [[noreturn]] void end_job() const;
  MPI_Comm comm_;
  int rank_;
  double asked_at_ = 0.0;
  x2f::StopRequest request_;
  pybind11::object type_;
  pybind11::object value_;
  pybind11::object trace_;
};

}  // namespace x2f_python
