// A check that the library's waits for other processes make now and then while they last, so
// that a caller that sees its signals only when it looks for them (a Python process) can act on
// one during a long wait. None is set by default: the waits then block inside MPI, as x2f_mpi's
// always do, at the cost of one look at a thread-local word.
#pragma once

#include <mpi.h>

namespace x2f {

// Called with the context it was set with; it must not throw.
using WaitCheck = void (*)(void* context);

// Sets a check on the calling thread for the scope's life, and puts the one before back. The
// waits for messages then test them, turning in between. With `collectives`, the collectives
// too run as their non-blocking forms and such a wait: every process of a communicator must
// then do the same, since a blocking collective does not match a non-blocking one.
class WaitCheckScope {
 public:
  WaitCheckScope(WaitCheck check, void* context, bool collectives);
  ~WaitCheckScope();
  WaitCheckScope(const WaitCheckScope&) = delete;
  WaitCheckScope& operator=(const WaitCheckScope&) = delete;

 private:
  WaitCheck check_;
  void* context_;
  bool collectives_;
};

// Whether a check is set, and whether the collectives take it too.
bool wait_checked();
bool collectives_checked();
// One turn of a waiting loop: calls the check if it is set and its last call is a period old.
void wait_turn();
// MPI_Wait on `request`, turning while it waits when a check is set.
int checked_wait(MPI_Request& request);

}  // namespace x2f
