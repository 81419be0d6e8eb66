// A journal folder that every process of the world names alike: made afresh by rank 0 under
// the temporary directory, removed with the object.
#pragma once

#include <mpi.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "tests/support/world.hpp"

namespace x2f::test {

class JournalFolder {
 public:
  // prefix: the start of the folder's name, for a test's leftovers to be told apart.
  explicit JournalFolder(const std::string& prefix = "x2f_journal") {
    std::string name;
    if (world_rank() == 0) {
      std::string pattern =
          (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
      name = ::mkdtemp(pattern.data()) != nullptr ? pattern : "";
    }
    int n = static_cast<int>(name.size());
    MPI_Bcast(&n, 1, MPI_INT, 0, MPI_COMM_WORLD);
    name.resize(static_cast<std::size_t>(n));
    MPI_Bcast(name.data(), n, MPI_CHAR, 0, MPI_COMM_WORLD);
    path_ = name + "/journal";
  }
  JournalFolder(const JournalFolder&) = delete;
  JournalFolder& operator=(const JournalFolder&) = delete;
  ~JournalFolder() {
    MPI_Barrier(MPI_COMM_WORLD);
    if (world_rank() == 0) std::filesystem::remove_all(std::filesystem::path(path_).parent_path());
  }
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

}  // namespace x2f::test
