// The counting clock's arithmetic, including the wrap, and the processor-time clock.
#include "runtime/clocks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace x2f::test {
namespace {

TEST(Clocks, RateAndMaximum) {
  const int w = 4;
  EXPECT_EQ(clock_rate(w), 10000);
  EXPECT_EQ(clock_max(w), 2147483647);
}

TEST(Clocks, CountFromSecondsAndMilliseconds) {
  struct Case {
    std::int64_t s;
    int millis;
    int count;
  };
  const std::vector<Case> cases = {
      {1200000000, 123, 2029241230},
      {0, 0, 0},
      {214747, 999, 2147479990},  // the highest count
      {214748, 0, 0},             // wraps back to 0
      {214748 + 5, 1, 50010},
      {2147483647, 500, (2147483647 % 214748) * 10000 + 5000},
      {4102444800, 7, (4102444800 % 214748) * 10000 + 70},  // past 2038
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s);
    EXPECT_EQ(clock_count_at(c.s, c.millis), c.count);
  }
}

TEST(Clocks, IntervalsIncludingTheWrap) {
  struct Case {
    int c0, c1;
    double seconds;
  };
  const std::vector<Case> cases = {
      {2147479990, 10, 0.3667},  // across the wrap: 20 counts plus the 3647 never reached
      {100, 100, 0.0},
      {100, 10100, 1.0},
      {0, 2147479999, 214747.9999},
      {2147483647, 0, 0.0},  // c1 + max - c0 with the largest c0
      {1, 0, (2147483647.0 - 1.0) / 10000.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.c0 << " -> " << c.c1);
    EXPECT_EQ(wall_seconds(c.c0, c.c1), c.seconds);
  }
}

TEST(Clocks, CountIsInRangeAndInStepsOfTen) {
  const int w = 4;
  const int c = clock_count(w);
  EXPECT_GE(c, 0);
  EXPECT_LE(c, 2147479999);
  EXPECT_EQ(c % 10, 0);
}

// The count is the time since 1970 UTC: five hours east of UTC it is the same count, give or
// take the second that may pass between the two readings, and it matches the system's clock.
TEST(Clocks, CountDoesNotFollowTheLocalTimeOffset) {
  const int w = 4;
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "UTC0", 1);
  tzset();
  const std::int64_t utc = clock_count(w);
  setenv("TZ", "<+05>-5", 1);
  tzset();
  const std::int64_t east = clock_count(w);
  const std::int64_t expected = clock_count_at(std::time(nullptr), 0);
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  const std::int64_t period = std::int64_t{214748} * 10000;
  // Distance between two counts on the wrapping dial.
  const auto apart = [period](std::int64_t a, std::int64_t b) {
    const std::int64_t d = ((a - b) % period + period) % period;
    return std::min(d, period - d);
  };
  EXPECT_LE(apart(east, utc), std::int64_t{2} * 10000);
  EXPECT_LE(apart(expected, utc), std::int64_t{2} * 10000);
}

TEST(Clocks, ProcessorTimeNeverGoesBack) {
  float t0 = -1.0f;
  cpu_seconds(t0);
  volatile double sink = 0.0;
  for (int i = 0; i < 2000000; ++i) sink = sink + i * 0.5;
  float t1 = -1.0f;
  cpu_seconds(t1);
  EXPECT_GE(t0, 0.0f);
  EXPECT_GE(t1, t0);
}

}  // namespace
}  // namespace x2f::test
