// x2f-farm: runs a command once per row of a table, on every process of an MPI job.
#include <mpi.h>

#include "job.hpp"

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  const int status = x2f::farm::run_farm(argc, argv, MPI_COMM_WORLD);
  MPI_Finalize();
  return status;
}
