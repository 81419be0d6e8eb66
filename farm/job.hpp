// One run of x2f-farm over a communicator: the checks every process agrees on before any task,
// the tasks through x2f::Evaluator, and the outputs written by rank 0.
#pragma once

#include <mpi.h>

namespace x2f::farm {

// Collective over @p comm; returns the exit status (the same on every process): 0 when every
// task succeeded, 1 when some failed, 2 when nothing ran (help, a bad command line or input).
int run_farm(int argc, char** argv, MPI_Comm comm);

}  // namespace x2f::farm
