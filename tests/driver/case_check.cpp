// Runs one test case through run_case twenty times on the driver's vectors and reports, per
// run, whether every result equals the serial reference bit for bit. Later calls pass other
// arguments, which run_case must ignore.
//   case_check MODE NPREF_B NOLOCAL NPREF
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/driver.hpp"
#include "runtime/mpi_layer.hpp"

namespace x2f::test {
namespace {

constexpr int nx = 2;
constexpr int nf = 3;
constexpr int ldxf = 3;

// The first differing element as "column i row k", or an empty text.
std::string first_difference(const std::vector<double>& got, const std::vector<double>& want) {
  for (std::size_t e = 0; e < got.size(); ++e) {
    if (std::bit_cast<std::uint64_t>(got[e]) != std::bit_cast<std::uint64_t>(want[e])) {
      return "column " + std::to_string(e / ldxf + 1) + " row " + std::to_string(e % ldxf + 1);
    }
  }
  return {};
}

void check_runs(int myid, int mode, int npref_b, std::array<int, 10> iopt) {
  const int nvec = 10 * (myid + 1);
  std::vector<double> xin(static_cast<std::size_t>(ldxf * nvec));
  std::vector<double> fref(xin.size());
  x2f::fill_inputs(ldxf, nvec, xin.data());
  x2f::reference_results(nx, nf, ldxf, nvec, xin.data(), fref.data());
  for (int run = 1; run <= 20; ++run) {
    std::vector<double> xf = xin;
    x2f::run_case(nx, nf, ldxf, nvec, xf.data(), mode, npref_b, iopt.data(), run);
    const std::string diff = first_difference(xf, fref);
    if (diff.empty()) {
      std::printf("run %d: equal\n", run);
    } else {
      std::printf("run %d: differs at %s\n", run, diff.c_str());
    }
    std::fflush(stdout);
    // Settings a later call must not pick up.
    mode = 6;
    npref_b = -5;
    iopt[0] = 1000;
    iopt[1] = 1;
  }
}

}  // namespace
}  // namespace x2f::test

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s MODE NPREF_B NOLOCAL NPREF\n", argv[0]);
    return 2;
  }
  std::array<int, 10> iopt{};
  iopt[0] = std::atoi(argv[3]);
  iopt[1] = std::atoi(argv[4]);
  int ierr = 0;
  x2f::mpi_init(ierr);
  int myid = 0;
  x2f::mpi_comm_rank(x2f::world_comm_handle(), myid, ierr);
  x2f::test::check_runs(myid, std::atoi(argv[1]), std::atoi(argv[2]), iopt);
  x2f::mpi_finalize(ierr);
  return 0;
}
