// Lists of strings as one byte string (each with its length in front), and the collectives that
// move them: a broadcast from one process, a gather to one process.
#pragma once

#include <mpi.h>

#include <string>
#include <vector>

namespace x2f::farm {

std::string pack_strings(const std::vector<std::string>& items);
// Throws std::runtime_error on bytes that pack_strings did not make.
std::vector<std::string> unpack_strings(const std::string& bytes);

// @p bytes of @p root on every process of @p comm.
void broadcast(std::string& bytes, int root, MPI_Comm comm);
// Every process's @p bytes at @p root, in rank order (empty elsewhere).
std::vector<std::string> gather(const std::string& bytes, int root, MPI_Comm comm);

}  // namespace x2f::farm
