// The checks of run's arguments that only the binding can make (the array's type, layout and
// shape, the callables), agreed among the processes, so that a bad argument on any process
// raises the same exception on every process instead of leaving the others in a collective.
// The verdicts ride the run's own agreement on its checks, so they cost no collective.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <exception>
#include <string>

namespace x2f_python {

struct Verdict {
  enum Kind { kOk = 0, kType = 1, kValue = 2 };
  Kind kind = kOk;
  std::string message;
};

// fn callable, nf >= 1, and xf a writeable, Fortran-ordered float64 ndarray of shape
// (ldxf, nvec) with ldxf >= nx and nf.
Verdict check_run(pybind11::handle xf, pybind11::handle fn, int nx, int nf);

// The verdict of process `rank` as a fault for the run's own checks, which agree on it in
// their collective: empty when it is kOk, else its kind, "process <rank>: " and its message.
std::string fault_of(const Verdict& mine, int rank);

// Raises the TypeError or ValueError of an agreed fault; returns when e is another error.
void raise_fault(const std::exception& e);

}  // namespace x2f_python
