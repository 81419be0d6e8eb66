#include "runtime/clocks.hpp"

#include <sys/resource.h>
#include <time.h>

#include <ctime>

namespace x2f {

namespace {

constexpr int ticks_per_second = 10000;
constexpr int max_count = 2147483647;
constexpr std::int64_t wrap_seconds = 214748;

// The fallback when the process times are not available: the processor clock in milliseconds.
float processor_clock_seconds() {
  const std::clock_t ticks = std::clock();
  const long long millis = static_cast<long long>(ticks) * 1000 / CLOCKS_PER_SEC;
  return static_cast<float>(static_cast<double>(millis) / 1000.0);
}

long long hundred_ns(const timeval& tv) {
  return static_cast<long long>(tv.tv_sec) * 10000000LL + static_cast<long long>(tv.tv_usec) * 10;
}

}  // namespace

void cpu_seconds(float& t) {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) {
    t = processor_clock_seconds();
    return;
  }
  const long long total = hundred_ns(usage.ru_utime) + hundred_ns(usage.ru_stime);
  t = static_cast<float>(static_cast<long double>(total) / 10000000.0L);
}

// The widths are all read as the 4-byte form, the only one the system uses.
int clock_count(const int& /*width*/) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // Local now less the epoch taken to local time: the offset cancels, leaving the seconds since
  // 1970 UTC, so a zone or daylight-saving change never shifts an interval.
  return clock_count_at(static_cast<std::int64_t>(now.tv_sec),
                        static_cast<int>(now.tv_nsec / 1000000));
}

int clock_rate(const int& /*width*/) {
  return ticks_per_second;
}

int clock_max(const int& /*width*/) {
  return max_count;
}

int clock_count_at(std::int64_t seconds, int millis) {
  const std::int64_t s = ((seconds % wrap_seconds) + wrap_seconds) % wrap_seconds;
  return static_cast<int>(s * ticks_per_second + millis * 10);
}

// The wrap is undone by adding the maximum count, in 64 bits so the sum cannot overflow.
double wall_seconds(int c0, int c1) {
  std::int64_t counts = static_cast<std::int64_t>(c1) - c0;
  if (c1 < c0) counts += max_count;
  return static_cast<double>(counts) / static_cast<double>(ticks_per_second);
}

}  // namespace x2f
