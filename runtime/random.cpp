#include "runtime/random.hpp"

#include <cstdint>

namespace x2f {

namespace {

constexpr int m1 = 2147483563;
constexpr int m2 = 2147483399;
constexpr int a1 = 40014;
constexpr int a2 = 40692;
constexpr int top1 = m1 - 1;
constexpr int top2 = m2 - 1;

// s = a * s mod m by Schrage's method, which never overflows 32 bits.
inline int schrage(int s, int a, int q, int r, int m) {
  const int k = s / q;
  s = a * (s - k * q) - r * k;
  return s < 0 ? s + m : s;
}

inline double output(std::int64_t s1, std::int64_t s2) {
  std::int64_t z = s1 - s2;
  if (z < 1) z += top1;
  return static_cast<double>(z) * 0x1p-31;
}

inline double step(RandomState& st) {
  st.s1 = schrage(st.s1, a1, 53668, 12211, m1);
  st.s2 = schrage(st.s2, a2, 52774, 3791, m2);
  return output(st.s1, st.s2);
}

// Lanes of the block draw: lane j holds the state j + 1 steps on, and moves kLanes steps at a
// time by one multiplication with a^kLanes mod m, so the lanes' chains run side by side and
// still give every state of the serial sequence, in order.
constexpr int kLanes = 8;

constexpr std::int64_t power_mod(std::int64_t a, int e, std::int64_t m) {
  std::int64_t r = 1;
  for (int i = 0; i < e; ++i) r = r * a % m;
  return r;
}

constexpr std::int64_t jump1 = power_mod(a1, kLanes, m1);
constexpr std::int64_t jump2 = power_mod(a2, kLanes, m2);

// u[0..n-1] for n >= kLanes; returns the count drawn, a multiple of kLanes, and leaves the state
// after the last of them, where the remaining draws continue.
int draw_lanes(RandomState& st, double* u, int n) {
  std::int64_t s1[kLanes];
  std::int64_t s2[kLanes];
  for (int j = 0; j < kLanes; ++j) {
    u[j] = step(st);
    s1[j] = st.s1;
    s2[j] = st.s2;
  }
  int i = kLanes;
  for (; i + kLanes <= n; i += kLanes) {
    for (int j = 0; j < kLanes; ++j) {
      s1[j] = s1[j] * jump1 % m1;
      s2[j] = s2[j] * jump2 % m2;
      u[i + j] = output(s1[j], s2[j]);
    }
  }
  st.s1 = static_cast<int>(s1[kLanes - 1]);
  st.s2 = static_cast<int>(s2[kLanes - 1]);
  return i;
}

// A seed word read as unsigned, reduced into 1..top; zero stands for the top itself.
int reduce(int word, int top) {
  const std::uint32_t u = static_cast<std::uint32_t>(word);
  if (u == 0) return top;
  return static_cast<int>((u - 1) % static_cast<std::uint32_t>(top)) + 1;
}

}  // namespace

RandomState::RandomState() : s1(top1), s2(top2) {}

RandomState& process_random_state() {
  static RandomState s;
  return s;
}

double random_draw(RandomState& st) {
  return step(st);
}

void random_draws(RandomState& st, double* u, int n) {
  int i = n >= kLanes ? draw_lanes(st, u, n) : 0;
  for (; i < n; ++i) u[i] = step(st);
}

int random_seed_bits() {
  return 64;
}

void random_put_seed(RandomState& state, const int* seed) {
  state.s1 = reduce(seed[0], top1);
  state.s2 = reduce(seed[1], top2);
}

double random_draw() {
  return random_draw(process_random_state());
}

void random_draws(double* u, int n) {
  random_draws(process_random_state(), u, n);
}

void random_put_seed(const int* seed) {
  random_put_seed(process_random_state(), seed);
}

void random_get_state(int& s1, int& s2) {
  s1 = process_random_state().s1;
  s2 = process_random_state().s2;
}

}  // namespace x2f
