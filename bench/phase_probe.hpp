// Cuts one x2f_mpi call into its phases by wall clock without touching the library: while a call
// is recorded, the MPI calls it makes are stamped through the MPI profiling interface, and a
// traced callback stamps the first and the last evaluation of the process. Recording is off for
// the calls whose times are reported, so they carry no stamps.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace x2f_bench {

enum class Mark : unsigned char { barrier, collective, irecv, isend, waitany, eval };

struct Stamp {
  Mark mark;
  bool out;  // false when the call is entered (the first evaluation), true when it returned
             // (the last evaluation)
  double t;  // MPI_Wtime
};

// Records from now on; `evaluations` is the number of columns this process evaluates in the
// call, so that the traced callback knows which one is the last.
void probe_start(long long evaluations);
// Stops recording; the stamps of the call, in order.
const std::vector<Stamp>& probe_stop();

// bench_fcn with the first and the last evaluation stamped.
void traced_fcn(const int* nout, const int* nin, const double* x, double* f, const int* iflag,
                const int* eval_mode, const double* eval_param);

// The phases of a stage, cut at the stamps; together they cover the call from its start t0 to
// its return t1.
inline constexpr std::array<const char*, 10> kCutNames = {
    "entry",            // call start to the opening barrier: per-call arrays, set-up
    "opening_barrier",  //
    "distribution",     // to the last collective of the strategy
    "receive_buffer",   // counts, receive buffer, receives posted
    "first_sort",       // to the first send, or the first evaluation
    "exchange",         // sends, evaluations, serving, own results collected
    "failure_check",    // failure check and second sort
    "completion",       // result sends completed
    "closing_barrier",  //
    "exit",             // after the closing barrier: statistics, order restore
};
using PhaseCut = std::array<double, kCutNames.size()>;

// nposted: blocks this process receives (and serves); nsends: blocks it sends. Returns false
// when the stamps do not hold the two barriers of a stage.
bool cut_phases(const std::vector<Stamp>& log, double t0, double t1, int nposted, int nsends,
                PhaseCut& out);

}  // namespace x2f_bench
