#include "runtime/random.hpp"

#include <cstdint>

namespace x2f {

namespace {

constexpr int m1 = 2147483563;
constexpr int m2 = 2147483399;
constexpr int top1 = m1 - 1;
constexpr int top2 = m2 - 1;

// s = a * s mod m by Schrage's method, which never overflows 32 bits.
int schrage(int s, int a, int q, int r, int m) {
  const int k = s / q;
  s = a * (s - k * q) - r * k;
  return s < 0 ? s + m : s;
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
  st.s1 = schrage(st.s1, 40014, 53668, 12211, m1);
  st.s2 = schrage(st.s2, 40692, 52774, 3791, m2);
  int z = st.s1 - st.s2;
  if (z < 1) z += top1;
  return z * 0x1p-31;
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

void random_put_seed(const int* seed) {
  random_put_seed(process_random_state(), seed);
}

void random_get_state(int& s1, int& s2) {
  s1 = process_random_state().s1;
  s2 = process_random_state().s2;
}

}  // namespace x2f
