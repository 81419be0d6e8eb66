// The numbers that x2f_mpi shares with its callers and with its peers, by name: the columns of
// the stage plan, the strategy numbers, the slots of the statistics array and the message tags.
// What callers see as well (the strategy numbers, the slot count, the columns read, the
// direction's place) takes its value from the public headers, so the two cannot drift apart.
#pragma once

#include "x2f/x2f.h"
#include "x2f/x2f.hpp"

namespace x2f {

// Columns of iplan (1-based) that x2f_mpi reads, one row per stage.
namespace col {
inline constexpr int kGroup = 1;             // stage group; grpfcn runs when it changes
inline constexpr int kStrategy = 2;          // mode_p
inline constexpr int kParam = 3;             // strata direction choice (3), nolocal (4)
inline constexpr int kStrataPerProcess = 4;  // strata per process (3)
inline constexpr int kComm = 5;              // communicator handle; 0 is the world
inline constexpr int kSetup = 6;             // 1: the strategy's set-up runs again here
inline constexpr int kStatsInterval = 7;     // > 0: a statistics record every that many calls
inline constexpr int kLast = kStatsInterval;
// rplan columns kDirection + 1 .. kDirection + nx hold the direction of a strata stage.
inline constexpr int kDirection = X2F_DIRECTION_COL;
}  // namespace col
static_assert(col::kLast == X2F_NCOL_I_MIN);

inline constexpr bool is_strategy(int mode_p) {
  return mode_p >= kNoSharing && mode_p <= kPreferred;
}

// Slots of the statistics array (1-based). Times are in seconds: cpu from the processor-time
// clock, wall from the counting clock, each over one phase of the stage.
namespace slot {
inline constexpr int kCount = X2F_NSTATS;
inline constexpr int kCpuStage = 1;           // opening barrier to completed result sends
inline constexpr int kCpuServe = 2;           // evaluating other processes' blocks
inline constexpr int kCpuOwnShare = 3;        // evaluating the own share
inline constexpr int kCpuDistribute = 4;      // the strategy's distribution
inline constexpr int kCpuFirstSort = 5;       // grouping by target process
inline constexpr int kCpuFailures = 6;        // failure check and second sort
inline constexpr int kCpuWaitVectors = 9;     // waits for vector blocks, summed over the call
inline constexpr int kCpuCollect = 10;        // waits for the own results
inline constexpr int kCpuCompleteSends = 11;  // waits for the result sends
inline constexpr int kWallStage = 21;         // opening barrier to closing barrier
inline constexpr int kWallServe = 22;
inline constexpr int kWallDistribute = 24;
inline constexpr int kWallFirstSort = 25;
inline constexpr int kWallFailures = 26;
inline constexpr int kKept = 31;           // own vectors evaluated here
inline constexpr int kReceived = 32;       // other processes' vectors evaluated here
inline constexpr int kLeft = 33;           // vectors still to do after the stage
inline constexpr int kToDo = 34;           // vectors to do at the start of the stage
inline constexpr int kRecorded = kLeft;    // a statistics-file record holds slots 1..kRecorded
inline constexpr int kCpuAllButLast = 40;  // sum of kCpuStage over all stages but the last
inline constexpr int kCpuLast = 41;        // kCpuStage of the last stage
inline constexpr int kWallAllButLast = 50;
inline constexpr int kWallLast = 51;
// Copies for the first kStaged stages, in ranges of slots: the slot of stage s.
inline constexpr int kStaged = 8;
inline constexpr int cpu_of_stage(int s) {
  return kCpuLast + s;
}
inline constexpr int wall_of_stage(int s) {
  return kWallLast + s;
}
inline constexpr int to_do_of_stage(int s) {
  return 60 + s;
}
inline constexpr int received_of_stage(int s) {
  return 70 + s;
}
inline constexpr int kept_of_stage(int s) {
  return 80 + s;
}
}  // namespace slot

// Message tags. Rank 0 of a strata stage sends each other rank its tables; the exchange tags a
// block by its sender's rank r in the stage communicator, so a receive that names its source
// and tag tells the phase apart as well.
namespace tag {
inline constexpr int kStrataTable = 101;   // stratum-to-process table
inline constexpr int kStrataCounts = 102;  // receive counts, after the table
inline constexpr int vector_block(int r) {
  return 201 + r;
}
inline constexpr int result_block(int r) {
  return 301 + r;
}
// Only when the caller keeps an outcome per vector (the evaluator object): ahead of a vector
// block the owner's columns of its vectors; a result block of which some evaluation failed
// goes with a tag of its own, followed by a status per column and, when some evaluation
// threw, what the exceptions said.
inline constexpr int vector_columns(int r) {
  return 401 + r;
}
inline constexpr int result_status(int r) {
  return 501 + r;
}
inline constexpr int error_text(int r) {
  return 601 + r;
}
inline constexpr int failed_result_block(int r) {
  return 701 + r;
}
}  // namespace tag

}  // namespace x2f
