// What the watch tests share: a folder every process knows, to which a process sends its
// standard error and from which another reads it.
#pragma once

#include <mpi.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/world.hpp"

namespace x2f::test {

// A folder of rank 0's under /tmp, named from `prefix`, known to every process.
inline std::string shared_folder(const std::string& prefix) {
  std::vector<char> path(256, '\0');
  if (world_rank() == 0) {
    std::string templ = "/tmp/" + prefix + "_XXXXXX";
    if (mkdtemp(templ.data()) != nullptr)
      std::snprintf(path.data(), path.size(), "%s", templ.c_str());
  }
  MPI_Bcast(path.data(), static_cast<int>(path.size()), MPI_CHAR, 0, MPI_COMM_WORLD);
  return path.data();
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Standard error of this process into a file, for the life of the object.
class ErrToFile {
 public:
  explicit ErrToFile(const std::string& path) {
    std::fflush(stderr);
    saved_ = dup(2);
    std::FILE* f = std::fopen(path.c_str(), "w");
    dup2(fileno(f), 2);
    std::fclose(f);
  }
  ~ErrToFile() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
  }
  ErrToFile(const ErrToFile&) = delete;
  ErrToFile& operator=(const ErrToFile&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace x2f::test
