// A journal folder for a test on MPI_COMM_WORLD: every process names it alike; rank 0 makes
// it afresh and removes it at the end.
#pragma once

#include <mpi.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "tests/support/world.hpp"

namespace x2f::test {

class JournalFolder {
 public:
  JournalFolder() {
    std::string name;
    if (world_rank() == 0) {
      std::string pattern =
          (std::filesystem::temp_directory_path() / "x2f_journal_XXXXXX").string();
      name = ::mkdtemp(pattern.data()) != nullptr ? pattern : "";
    }
    int n = static_cast<int>(name.size());
    MPI_Bcast(&n, 1, MPI_INT, 0, MPI_COMM_WORLD);
    name.resize(static_cast<std::size_t>(n));
    MPI_Bcast(name.data(), n, MPI_CHAR, 0, MPI_COMM_WORLD);
    path_ = name + "/journal";
  }
  ~JournalFolder() {
    MPI_Barrier(MPI_COMM_WORLD);
    if (world_rank() == 0) std::filesystem::remove_all(std::filesystem::path(path_).parent_path());
  }
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

}  // namespace x2f::test
