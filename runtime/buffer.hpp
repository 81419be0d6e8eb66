// Storage for working arrays that are written in full before they are read: a std::vector whose
// elements start uninitialised, so that creating one costs no pass over its memory.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace x2f {

template <class T>
class DefaultInitAllocator : public std::allocator<T> {
 public:
  using value_type = T;
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };

  DefaultInitAllocator() = default;
  template <class U>
  DefaultInitAllocator(const DefaultInitAllocator<U>& /*other*/) noexcept {}  // NOLINT

  // Value-initialisation, as std::vector<T>(n) asks for, becomes default-initialisation.
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

template <class T>
using Buffer = std::vector<T, DefaultInitAllocator<T>>;

// The first n elements of a buffer that only grows: a larger n gives the old block back before
// the new one is taken, and the elements are left as they are.
template <class T>
T* first_of(Buffer<T>& b, std::size_t n) {
  if (b.size() < n) {
    Buffer<T>().swap(b);
    b.resize(n);
  }
  return b.data();
}

}  // namespace x2f
