// Evaluation callbacks for whole-job tests. A vector holds a unique id in row 1 (>= 1) and a
// value in row 2 (>= 0); eval_mode selects how evaluations fail, so that failures depend only on
// the vector and the group, never on which process evaluates.
#pragma once

#include <mpi.h>

#include <vector>

#include "tests/support/index.hpp"
#include "tests/support/world.hpp"

namespace x2f::test {

enum FailRule : int {
  kNeverFail = 0,
  kFailOdd = 1,      // ids 1, 3, 5, ...
  kFailOneMod4 = 2,  // ids 1, 5, 9, ...
  kFailAll = 3,
  kZeroFlag = 4,  // the flag comes back exactly 0
};

inline bool fails(int rule, double id) {
  const auto k = static_cast<long long>(id);
  switch (rule) {
    case kFailOdd:
      return k % 2 == 1;
    case kFailOneMod4:
      return k % 4 == 1;
    case kFailAll:
    case kZeroFlag:
      return true;
    default:
      return false;
  }
}

// The result of a successful evaluation of (x1, x2), rows 1..3.
inline void success(const double* x, double* f, int nout) {
  f[0] = x[1] + 1.0;
  f[1] = 2.0 * x[0];
  for (int k = 2; k < nout; ++k) f[k] = x[0] + x[1] + static_cast<double>(k);
}

inline void evaluate(const int* nout, const int* nin, const double* x, double* f, const int* iflag,
                     const int* eval_mode, const double* /*eval_param*/) {
  if (fails(*eval_mode, x[0])) {
    for (int k = 0; k < *nout; ++k) f[k] = k < *nin ? x[k] : 0.0;
    f[*iflag - 1] = *eval_mode == kZeroFlag ? 0.0 : -x[*iflag - 1];
    return;
  }
  success(x, f, *nout);
}

// Group g sets eval_mode to the failure rule g - 1 for groups 1..4, and kNeverFail otherwise.
inline void group_rule(const int* igroup, int* eval_mode, double* /*eval_param*/) {
  *eval_mode = (*igroup >= 1 && *igroup <= 4) ? *igroup - 1 : kNeverFail;
}

// nvec vectors of ldxf rows; ids are unique over the job (rank * 100000 + i).
inline std::vector<double> make_vectors(int nvec, int ldxf, int rank) {
  std::vector<double> xf(static_cast<std::size_t>(nvec * ldxf), -7.0);
  for (int i = 0; i < nvec; ++i) {
    xf[static_cast<std::size_t>(i * ldxf)] = rank * 100000.0 + i + 1;
    if (ldxf > 1) xf[static_cast<std::size_t>(i * ldxf + 1)] = 0.25 * i;
  }
  return xf;
}

// What a job must return: rows 1..nf of the successful result or, for a vector that still fails
// under `last_rule`, its input in rows 1..nx and the zeros its failed evaluation wrote below.
inline std::vector<double> serial_reference(const std::vector<double>& xin, int nvec, int ldxf,
                                            int nx, int nf, int last_rule) {
  std::vector<double> ref = xin;
  std::vector<double> f(static_cast<std::size_t>(ldxf));
  for (int i = 0; i < nvec; ++i) {
    const double* x = &xin[static_cast<std::size_t>(i * ldxf)];
    if (fails(last_rule, x[0])) {
      for (int k = nx; k < nf; ++k) ref[static_cast<std::size_t>(i * ldxf + k)] = 0.0;
      continue;
    }
    success(x, f.data(), ldxf);
    for (int k = 0; k < nf; ++k) ref[static_cast<std::size_t>(i * ldxf + k)] = at(f, k);
  }
  return ref;
}

}  // namespace x2f::test
