#include "runtime/wait_check.hpp"

#include <utility>

namespace x2f {

namespace {

// Often enough for a key press to seem answered at once, seldom enough to cost nothing beside
// the tests of the messages.
constexpr double kPeriod = 0.05;

struct Current {
  WaitCheck check = nullptr;
  void* context = nullptr;
  bool collectives = false;
  double next = 0.0;
};

thread_local Current current;

}  // namespace

WaitCheckScope::WaitCheckScope(WaitCheck check, void* context, bool collectives)
    : check_(std::exchange(current.check, check)),
      context_(std::exchange(current.context, context)),
      collectives_(std::exchange(current.collectives, collectives)) {
  // The first call a period on, so that a run whose waits are all short makes none.
  if (check != nullptr) current.next = MPI_Wtime() + kPeriod;
}

WaitCheckScope::~WaitCheckScope() {
  current.check = check_;
  current.context = context_;
  current.collectives = collectives_;
}

bool wait_checked() {
  return current.check != nullptr;
}

bool collectives_checked() {
  return current.collectives;
}

void wait_turn() {
  if (current.check == nullptr) return;
  const double now = MPI_Wtime();
  if (now < current.next) return;
  current.next = now + kPeriod;
  current.check(current.context);
}

int checked_wait(MPI_Request& request) {
  if (!wait_checked()) return MPI_Wait(&request, MPI_STATUS_IGNORE);
  int done = 0;
  for (;;) {
    const int ierr = MPI_Test(&request, &done, MPI_STATUS_IGNORE);
    if (ierr != MPI_SUCCESS || done != 0) return ierr;
    wait_turn();
  }
}

}  // namespace x2f
