// What the job checks share to compare results and say what differs.
#pragma once

#include <bit>
#include <cstdint>
#include <sstream>
#include <string>

namespace x2f::test {

// The parts written one after another, as a stream would.
template <class... T>
std::string text(const T&... parts) {
  std::ostringstream os;
  (os << ... << parts);
  return os.str();
}

// Equal bit for bit (NaNs and signed zeros included).
inline bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

}  // namespace x2f::test
