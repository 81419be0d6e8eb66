// Runs one output or stop case so that a script can check the process's own output and exit
// status. Only the "mpi-stop" case starts the message-passing layer; the others run without it
// so they can be started directly and their status read without a launcher in between.
#include <mpi.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/mpi_layer.hpp"
#include "runtime/records.hpp"

namespace x2f::test {
namespace {

void lines_in_order() {
  x2f::write_list(Dest::out, {"succeed in mode=", 3, 20});
  x2f::write_list(Dest::err, {"bucket_sort: can't move into bucket", 4});
  x2f::write_line(Dest::out, x2f::setup_record("mode=", {3}));
  x2f::write_list(Dest::out, {"Test Failed!"});
}

void record_file_then_stop(const std::string& path) {
  std::FILE* f = x2f::open_record_file(path);
  x2f::write_file_record(f, x2f::exponent_field(-1.5));
  x2f::write_file_record(f, "last");
  x2f::stop("p_sl error");
}

// The stop leaves the library initialised; every process of the job writes its own stderr.
void mpi_stop(const std::string& dir) {
  int ierr = 0;
  x2f::mpi_init(ierr);
  int rank = -1;
  x2f::mpi_comm_rank(x2f::world_comm_handle(), rank, ierr);
  x2f::mpi_barrier(x2f::world_comm_handle(), ierr);
  const std::string err = dir + "/stderr." + std::to_string(rank);
  if (std::freopen(err.c_str(), "w", stderr) == nullptr) std::_Exit(3);
  x2f::stop("p(ip) error");
}

}  // namespace
}  // namespace x2f::test

int main(int argc, char** argv) {
  if (argc < 2) return 3;
  const std::string what = argv[1];
  const std::string arg = argc > 2 ? argv[2] : "";
  if (what == "stop-empty") x2f::stop();
  if (what == "stop-text")
    x2f::stop("Err: The number of PREF attempts is larger than processor involved!");
  if (what == "lines") {
    x2f::test::lines_in_order();
    x2f::stop();
  }
  if (what == "file-stop") x2f::test::record_file_then_stop(arg);
  if (what == "write-out") {
    x2f::write_list(x2f::Dest::out, {"Test Failed!"});
    x2f::stop();
  }
  if (what == "write-file") {
    std::FILE* f = x2f::open_record_file(arg);
    x2f::write_file_record(f, std::string(560, 'x'));
    x2f::stop();
  }
  if (what == "open-file") {
    x2f::open_record_file(arg);
    x2f::stop();
  }
  if (what == "mpi-stop") x2f::test::mpi_stop(arg);
  return 3;
}
