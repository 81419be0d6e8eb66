// What each phase of a stage would cost at the least on this machine, measured in the same run
// as the calls: the smallest work a phase has to do, done the plainest way (no bookkeeping, no
// spare copies), timed on the process's own data sizes.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace x2f_bench {

// The sizes of one process's stage.
struct StageSize {
  long long nvec;   // own vectors
  long long nrecv;  // vectors received from others
  int nx;           // rows moved by the first sort
  int nf;           // rows moved by the restore
  int ldxf;         // rows of every column
  int strategy;     // 1 draws one number per vector and gathers twice; 2 gathers once
};

inline constexpr std::array<const char*, 8> kBoundNames = {
    "per_call_arrays",  // three index arrays of nvec ints allocated and set once
    "draws",            // nvec serial steps of the uniform generator
    "collectives",      // the strategy's collectives on their own
    "receive_buffer",   // the receive buffer allocated, not touched
    "grouping",         // nvec columns of nx rows and their tags moved once, by a permutation
    "flag_scan",        // the failure flags of nvec columns read, the map written
    "barrier",          // one barrier after the processes are aligned
    "restore",          // nvec columns of nf rows moved once, by a permutation
};
using BoundSet = std::array<double, kBoundNames.size()>;

// Scratch for the bound measurements of one configuration, sized once.
class BoundProbe {
 public:
  explicit BoundProbe(const StageSize& s);
  // Every bound once, in seconds. Collective: every process of the world calls it.
  BoundSet measure();
  // Bytes per second of a plain copy of the stage's columns (nvec x ldxf doubles).
  double copy_bandwidth();
  // Seconds of one reading of the library's processor-time clock, which the stage reads around
  // its phases.
  static double cpu_read();

 private:
  double per_call_arrays() const;
  double collectives() const;
  double grouping();
  double flag_scan();

  StageSize s_;
  std::vector<double> from_;
  std::vector<double> to_;
  std::vector<int> perm_;
  std::vector<int> tags_;
  std::vector<int> tags_to_;
};

}  // namespace x2f_bench
