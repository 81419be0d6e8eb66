// Run statistics: readings of the processor-time clock, the slots of the statistics array, and
// the per-process statistics file with its open and call counters.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "runtime/view.hpp"

namespace x2f {

// One reading of the processor-time clock. Where one timed phase ends and the next begins with
// nothing in between, one reading is the end of the one and the start of the other.
float cpu_reading();
// Seconds from reading t0 to the later reading t1.
double cpu_between(float t0, float t1);

// What a call's time slots hold: processor time and the counting clock (x2f_mpi's), the steady
// clock in place of processor time, or nothing (every time slot 0, no clock read).
enum class StageTiming : std::uint8_t { processor, steady, none };

// The clocks of one call's statistics. A steady reading is seconds since the clock was made,
// so that a single-precision reading keeps microseconds over a call of hours.
class StageClock {
 public:
  explicit StageClock(StageTiming timing = StageTiming::processor)
      : timing_(timing), start_(std::chrono::steady_clock::now()) {}
  // The reading that the processor-time slots take.
  float reading() const;
  // The count that the wall-time slots take, as wall_seconds reads it.
  int count() const;

 private:
  StageTiming timing_;
  std::chrono::steady_clock::time_point start_;
};

// The count and stage-time slots of stage s, and their copies for the first stages.
void stats_stage_start(Vec<double> stats, int s, int ntodo);
void stats_stage_counts(Vec<double> stats, int s, int kept, int received);
void stats_stage_end(Vec<double> stats, int s, int nstage, double cpu, double wall);

// Name of a per-process file: prefix, "_k1" if k1 >= 0, "_k2" if k2 >= 0, "." suffix; every piece
// stripped of blanks, the whole blank-padded to 30 characters.
void stats_file_name(const std::string& prefix, const int& k1, const int& k2,
                     const std::string& suffix, std::string& name);

// The counters of one engine's statistics records. The file itself is the process's: opened at
// most once, by the first engine whose plan asks for it, and kept open until the program ends;
// every engine of the process appends its records to it.
struct StatsFile {
  int nopen = 1;  // raised at the end of every stage with a positive interval
  int ncall = 1;  // raised at the end of every completed call
};

// At the start of a stage with interval k (column 7 of the plan).
void stats_file_stage_start(StatsFile& sf, int k);
// At the end of a stage: a record of stage s when the call number is a multiple of k.
void stats_file_stage_end(StatsFile& sf, int k, int s, Vec<const double> stats);

}  // namespace x2f
