#pragma once

#include <bit>
#include <cstdint>

namespace x2f {

// Folds values into a 64-bit digest; a difference anywhere almost surely changes it. Processes
// compare digests to learn, in one reduction, whether they were given the same values.
class Digest {
 public:
  void add(std::uint64_t v) {
    h_ ^= v + 0x9E3779B97F4A7C15ULL + (h_ << 6) + (h_ >> 2);
    h_ *= 0xBF58476D1CE4E5B9ULL;
    h_ ^= h_ >> 31;
  }
  void add_int(int v) { add(static_cast<std::uint64_t>(static_cast<std::uint32_t>(v))); }
  void add_double(double v) { add(std::bit_cast<std::uint64_t>(v)); }
  std::uint64_t value() const { return h_; }
  // Kept within 62 bits, so that it and its negation both fit a signed 64-bit reduction.
  long long signed_value() const { return static_cast<long long>(h_ >> 2); }

 private:
  std::uint64_t h_ = 0x243F6A8885A308D3ULL;
};

}  // namespace x2f
