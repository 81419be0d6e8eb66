// The generator's sequences bit for bit, its seed reductions and the range of its draws.
#include "runtime/random.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace x2f::test {
namespace {

// Taken before any test runs, so it is the state the process starts with.
const std::pair<int, int> start_state = [] {
  int s1 = 0;
  int s2 = 0;
  random_get_state(s1, s2);
  return std::make_pair(s1, s2);
}();

void seed(int a, int b) {
  const int s[2] = {a, b};
  random_put_seed(s);
}

std::pair<int, int> state() {
  int s1 = 0;
  int s2 = 0;
  random_get_state(s1, s2);
  return {s1, s2};
}

// z of a draw, exact because u is z * 2^-31 with no rounding.
std::int64_t next_z() {
  const double u = random_draw();
  const double z = u * 2147483648.0;
  EXPECT_EQ(z, static_cast<double>(static_cast<std::int64_t>(z))) << "u is not a multiple of 2^-31";
  return static_cast<std::int64_t>(z);
}

TEST(Random, ProcessStartsAtTheFixedState) {
  EXPECT_EQ(start_state, std::make_pair(2147483562, 2147483398));
  EXPECT_EQ(random_seed_bits(), 64);
}

struct Sequence {
  int a;
  int b;
  std::vector<std::int64_t> z;
};

TEST(Random, SequencesFromKnownSeeds) {
  const std::vector<Sequence> cases = {
      {0, 0, {842, 54718832, 757022662}},  // zero seeds restore the start state
      {7, 14, {2147193972, 910997013, 1451804170}},
      {130, 137, {2147110578, 623035959, 679810282}},
  };
  for (const Sequence& c : cases) {
    SCOPED_TRACE(testing::Message() << "seed " << c.a << "," << c.b);
    seed(c.a, c.b);
    for (std::int64_t z : c.z) EXPECT_EQ(next_z(), z);
  }
}

TEST(Random, FirstDrawFromStartState) {
  seed(0, 0);
  EXPECT_EQ(random_draw(), 3.9208680391311646e-07);
  EXPECT_EQ(state(), std::make_pair(2147443549, 2147442707));
  EXPECT_EQ(random_draw(), 0.025480441749095917);
  EXPECT_EQ(random_draw(), 0.3525161473080516);
}

TEST(Random, SeedReductions) {
  struct Reduction {
    int a, b, s1, s2;
  };
  const std::vector<Reduction> cases = {
      {0, 0, 2147483562, 2147483398},
      {1, 1, 1, 1},
      {7, 14, 7, 14},
      {2147483562, 2147483398, 2147483562, 2147483398},  // tops of the ranges kept
      {2147483563, 2147483399, 1, 1},                    // one past the tops wraps to 1
      {2147483647, 2147483647, 85, 249},
      {-1, -1, 171, 499},               // read as 4294967295
      {INT32_MIN, INT32_MIN, 86, 250},  // read as 2147483648
  };
  for (const Reduction& c : cases) {
    SCOPED_TRACE(testing::Message() << "seed " << c.a << "," << c.b);
    seed(c.a, c.b);
    EXPECT_EQ(state(), std::make_pair(c.s1, c.s2));
  }
}

// z = s1 - s2 wraps into 1..2147483562; from (1, 1) the first z is 40014 - 40692 + wrap.
TEST(Random, DifferenceWrapsIntoRange) {
  seed(1, 1);
  EXPECT_EQ(next_z(), 40014 - 40692 + 2147483562);
  EXPECT_EQ(state(), std::make_pair(40014, 40692));
}

// Each step equals the plain modular products computed in 64 bits, and no draw is 0 or 1.
TEST(Random, EveryStepIsTheModularProductAndStaysInsideZeroOne) {
  for (const auto& s : {std::make_pair(0, 0), std::make_pair(1, 1), std::make_pair(-1, 5)}) {
    seed(s.first, s.second);
    auto [s1, s2] = state();
    for (int i = 0; i < 200000; ++i) {
      const double u = random_draw();
      ASSERT_GT(u, 0.0);
      ASSERT_LT(u, 1.0);
      s1 = static_cast<int>(std::int64_t{40014} * s1 % 2147483563);
      s2 = static_cast<int>(std::int64_t{40692} * s2 % 2147483399);
      ASSERT_EQ(state(), std::make_pair(s1, s2)) << "step " << i;
      const int z = s1 - s2 < 1 ? s1 - s2 + 2147483562 : s1 - s2;
      ASSERT_EQ(u, z * 0x1p-31);
    }
  }
}

// A block of draws is the very sequence of single draws and ends in the same state, for every
// length around the lanes' round (8) and its multiples, and from seeds at the edges of the
// ranges; the state it leaves is where the next single draw continues.
TEST(Random, BlockDrawsAreTheSingleDrawsInOrder) {
  const std::vector<std::pair<int, int>> seeds = {
      {0, 0}, {1, 1}, {7, 14}, {-1, -1}, {2147483562, 2147483398}, {130, 137}};
  std::vector<int> lengths = {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 256, 1000, 12501};
  for (int n = 2; n < 40; ++n) lengths.push_back(n);
  for (const auto& [a, b] : seeds) {
    for (const int n : lengths) {
      SCOPED_TRACE(testing::Message() << "seed " << a << "," << b << ", " << n << " draws");
      seed(a, b);
      std::vector<double> single(static_cast<std::size_t>(n));
      for (double& u : single) u = random_draw();
      const auto after_single = state();
      const double next_single = random_draw();
      seed(a, b);
      std::vector<double> block(static_cast<std::size_t>(n), -1.0);
      random_draws(block.data(), n);
      ASSERT_EQ(block, single);
      ASSERT_EQ(state(), after_single);
      ASSERT_EQ(random_draw(), next_single);
    }
  }
}

// A block drawn from a state of its own is that state's sequence and leaves the process's alone.
TEST(Random, BlockDrawsFromAStateOfItsOwn) {
  seed(7, 14);
  const auto process_before = state();
  RandomState own;
  const int s[2] = {130, 137};
  random_put_seed(own, s);
  std::vector<double> block(20);
  random_draws(own, block.data(), 20);
  EXPECT_EQ(state(), process_before);
  RandomState again;
  random_put_seed(again, s);
  for (double u : block) EXPECT_EQ(u, random_draw(again));
  EXPECT_EQ(std::make_pair(own.s1, own.s2), std::make_pair(again.s1, again.s2));
}

}  // namespace
}  // namespace x2f::test
