// A small generator for whole-job tests, fully defined here so that every process (and every
// platform) draws the same sequence from the same seed: splitmix64 steps and bounded draws
// built from them.
#pragma once

#include <cstdint>

namespace x2f::test {

inline std::uint64_t mix64(std::uint64_t z) {
  z += 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// A number in [0, 1) that depends only on the three keys.
inline double hash_unit(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  const std::uint64_t h = mix64(mix64(mix64(a) ^ b) ^ c);
  return static_cast<double>(h >> 11) * 0x1.0p-53;
}

class JobRng {
 public:
  // A stream for one purpose: the seed and up to two keys (iteration, rank, ...).
  JobRng(std::uint64_t seed, std::uint64_t key1, std::uint64_t key2 = 0)
      : state_(mix64(mix64(mix64(seed) ^ key1) ^ key2)) {}

  std::uint64_t next() {
    state_ += 0x9E3779B97F4A7C15ULL;
    return mix64(state_);
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // An integer in lo..hi (hi >= lo).
  int between(int lo, int hi) {
    const auto span = static_cast<std::uint64_t>(hi - lo) + 1;
    return lo + static_cast<int>(next() % span);
  }
  bool chance(double p) { return unit() < p; }

 private:
  std::uint64_t state_;
};

}  // namespace x2f::test
