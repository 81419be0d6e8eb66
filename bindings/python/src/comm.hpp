// The bridge from mpi4py's communicator objects to MPI_Comm, through mpi4py's C API.
#pragma once

#include <mpi.h>
#include <pybind11/pybind11.h>

namespace x2f_python {

// Loads mpi4py's C API (importing mpi4py.MPI, which starts MPI); call once at module import.
// Throws pybind11::error_already_set when mpi4py cannot be imported.
void import_mpi4py_api();

// The MPI_Comm held by an mpi4py.MPI.Comm. Throws TypeError for anything else and ValueError
// for MPI.COMM_NULL. The handle stays valid as long as the Python object lives.
MPI_Comm comm_of(pybind11::handle comm);

}  // namespace x2f_python
