// The self-test program with a wrong or odd reference, chosen by name: shows how the verdict
// treats a single differing bit and an error sum that is not a number.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string_view>

#include "driver/driver.hpp"

namespace x2f::test {
namespace {

// Flips the lowest mantissa bit of fref(row, column).
void flip_bit(int ldxf, double* fref, int row, int column) {
  double& v = fref[(row - 1) + (column - 1) * ldxf];
  v = std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) ^ 1U);
}

void set_nan(int ldxf, double* fref, int row, int column) {
  fref[(row - 1) + (column - 1) * ldxf] = std::numeric_limits<double>::quiet_NaN();
}

void none(int, int, double*) {}
void bit_row1_last(int ldxf, int nvec, double* fref) {
  flip_bit(ldxf, fref, 1, nvec);
}
void bit_row2_first(int ldxf, int, double* fref) {
  flip_bit(ldxf, fref, 2, 1);
}
void bit_row3_last(int ldxf, int nvec, double* fref) {
  flip_bit(ldxf, fref, 3, nvec);
}
void nan_row1(int ldxf, int, double* fref) {
  set_nan(ldxf, fref, 1, 1);
}
void nan_all_rows(int ldxf, int nvec, double* fref) {
  for (int k = 1; k <= 3; ++k) set_nan(ldxf, fref, k, nvec);
}
void nan_row1_bit_row3(int ldxf, int nvec, double* fref) {
  set_nan(ldxf, fref, 1, 1);
  flip_bit(ldxf, fref, 3, nvec);
}

// An error sum that is not a number must not hide the error of an earlier row.
void bit_row1_nan_row3(int ldxf, int nvec, double* fref) {
  flip_bit(ldxf, fref, 1, nvec);
  set_nan(ldxf, fref, 3, 1);
}

struct Named {
  std::string_view name;
  reference_hook hook;
};

constexpr Named hooks[] = {{"none", none},
                           {"bit_row1_last", bit_row1_last},
                           {"bit_row2_first", bit_row2_first},
                           {"bit_row3_last", bit_row3_last},
                           {"nan_row1", nan_row1},
                           {"nan_all_rows", nan_all_rows},
                           {"nan_row1_bit_row3", nan_row1_bit_row3},
                           {"bit_row1_nan_row3", bit_row1_nan_row3}};

}  // namespace
}  // namespace x2f::test

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s HOOK\n", argv[0]);
    return 2;
  }
  for (const x2f::test::Named& h : x2f::test::hooks) {
    if (h.name == argv[1]) return x2f::run_selftest(h.hook);
  }
  std::fprintf(stderr, "unknown hook %s\n", argv[1]);
  return 2;
}
