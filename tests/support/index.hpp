// Element i, counted from 0, of a vector indexed by the int counts, ranks and positions the tests
// compute with.
#pragma once

#include <cstddef>

namespace x2f::test {

template <class V>
decltype(auto) at(V& v, int i) {
  return v[static_cast<std::size_t>(i)];
}

}  // namespace x2f::test
