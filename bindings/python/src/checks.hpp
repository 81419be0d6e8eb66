// The checks of run's arguments that only the binding can make (the array's type, layout and
// shape, the callables), agreed among the processes, so that a bad argument on any process
// raises the same exception on every process instead of leaving the others in a collective.
#pragma once

#include <mpi.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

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

// Collective over comm, without the GIL: when some process's verdict is not kOk, every process
// raises the exception of the lowest such rank, its message prefixed with that rank.
void agree(MPI_Comm comm, const Verdict& mine);

}  // namespace x2f_python
