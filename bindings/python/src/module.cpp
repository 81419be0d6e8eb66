// The x2f._core extension module.
#include <mpi.h>
#include <pybind11/pybind11.h>

#include <utility>

#include "comm.hpp"

namespace py = pybind11;

namespace {

// Rank and size of the communicator as the C side sees it.
std::pair<int, int> comm_info(py::handle comm) {
  const MPI_Comm c = x2f_python::comm_of(comm);
  int rank = 0;
  int size = 0;
  MPI_Comm_rank(c, &rank);
  MPI_Comm_size(c, &size);
  return {rank, size};
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  x2f_python::import_mpi4py_api();
  m.doc() = "The compiled part of x2f; use the x2f package.";
  m.def("_comm_info", &comm_info, py::arg("comm"),
        "(rank, size) of an mpi4py communicator, read through its MPI_Comm.");
}
