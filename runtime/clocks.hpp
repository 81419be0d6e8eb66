// The processor-time clock and the counting clock (time of day in 100-microsecond ticks that
// wraps every 214748 seconds), and the rule that turns two counts into seconds.
#pragma once

#include <cstdint>

namespace x2f {

// The width of the counting clock that the system reads, in bytes.
inline constexpr int kClockWidth = 4;

// Processor time used by the process so far, in seconds, as a single-precision number.
void cpu_seconds(float& t);
// Counting clock of `width` bytes; the system uses kClockWidth only.
int clock_count(const int& width);
int clock_rate(const int& width);
int clock_max(const int& width);
// The count for S whole seconds since 1970 UTC and `millis` milliseconds into the second.
int clock_count_at(std::int64_t seconds, int millis);
// Seconds from count c0 to the later count c1, across at most one wrap.
double wall_seconds(int c0, int c1);

}  // namespace x2f
