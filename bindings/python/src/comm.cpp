/*
 * Turns mpi4py communicators into MPI handles; import_mpi4py_api must run first, because it fills
 * the pointers through which the type and the getter are reached.
 */
#include "comm.hpp"

#include <mpi4py/mpi4py.h>

#include <string>

namespace py = pybind11;

namespace x2f_python {

void import_mpi4py_api() {
  if (import_mpi4py() < 0) throw py::error_already_set();
}

MPI_Comm comm_of(py::handle comm) {
  // Subclasses such as Intracomm pass as well.
  if (!PyObject_TypeCheck(comm.ptr(), &PyMPIComm_Type)) {
    throw py::type_error("expected an mpi4py.MPI.Comm, got " +
                         std::string(py::str(py::type::handle_of(comm).attr("__name__"))));
  }
  MPI_Comm* handle = PyMPIComm_Get(comm.ptr());
  if (handle == nullptr) throw py::error_already_set();
  if (*handle == MPI_COMM_NULL) throw py::value_error("the communicator is MPI.COMM_NULL");
  return *handle;
}

}  // namespace x2f_python
