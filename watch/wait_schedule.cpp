/*
 * Paces a polling wait and words its messages; Schedule and Backoff carry state from turn to turn,
 * so each wait needs its own.
 */
#include "watch/wait_schedule.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "runtime/rank_text.hpp"
#include "runtime/wait_check.hpp"

namespace x2f {

std::string seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g s", s);
  return text;
}

std::string ended_text(const std::string& who, const std::vector<int>& missing,
                       const std::string& step, double limit) {
  return who + rank_list(missing) + " did not arrive in " + step + " within " + seconds(limit) +
         "; the run ended on the processes that did, " + kUnfit;
}

bool Schedule::report_due() {
  if (w_.report_after <= 0.0 || elapsed() < next_) return false;
  interval_ = interval_ == 0.0 ? w_.report_after : 2.0 * interval_;
  // Counted from the due time, not from now: with report_after 1, reports fall due at 1, 3, 7 and
  // 15 s.
  next_ += 2.0 * interval_;
  return true;
}

void Backoff::pause() {
  wait_turn();
  // The first 1999 calls return without sleeping.
  if (++spins_ < 2000) return;
  std::this_thread::sleep_for(std::chrono::microseconds(sleep_us_));
  sleep_us_ = std::min(sleep_us_ * 2, 5000L);
}

}  // namespace x2f
