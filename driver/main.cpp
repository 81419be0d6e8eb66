// The self-test program: every process of the job checks twenty runs of x2f_mpi.
#include "driver/driver.hpp"

int main() {
  return x2f::run_selftest();
}
