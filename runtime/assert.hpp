// Internal checks that cost little (an index against its view's extent, the order of the steps
// of a split operation). The sanitizer build defines X2F_SANITIZE and compiles them in; every
// other build compiles them out, so that it runs exactly the code it ran without them. The
// condition is still type-checked then, and never evaluated.
#pragma once

#ifdef X2F_SANITIZE

#include <cstdio>
#include <cstdlib>

namespace x2f {

[[noreturn]] inline void internal_check_failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: x2f internal check failed: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace x2f

#define X2F_ASSERT(cond) \
  ((cond) ? static_cast<void>(0) : ::x2f::internal_check_failed(#cond, __FILE__, __LINE__))

#else

#define X2F_ASSERT(cond) static_cast<void>(sizeof(!(cond)))

#endif
