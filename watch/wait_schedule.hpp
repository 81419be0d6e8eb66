// What the watched waits share: when a report is due and the limit has passed, how a waiting
// loop turns, and the texts of their messages.
#pragma once

#include <mpi.h>

#include <string>
#include <vector>

#include "watch/arrival_watch.hpp"

namespace x2f {

// The end of a watched step names what is left of the communicator.
inline constexpr const char* kUnfit = "which cannot run collectively on this communicator any more";

// "1.5 s".
std::string seconds(double s);

// The error of the processes that arrived, once the limit has passed.
std::string ended_text(const std::string& who, const std::vector<int>& missing,
                       const std::string& step, double limit);

// When the next report is due and whether the limit has passed: the waits between reports
// double.
class Schedule {
 public:
  explicit Schedule(const WaitWatch& w) : w_(w), next_(w.report_after) {}
  double elapsed() const { return MPI_Wtime() - start_; }
  bool report_due();
  bool limit_passed() const { return w_.limit > 0.0 && elapsed() >= w_.limit; }
  double limit() const { return w_.limit; }

 private:
  WaitWatch w_;
  double start_ = MPI_Wtime();
  double next_;
  double interval_ = 0.0;
};

// Between two looks at the requests: none at first, so that a step that everyone reaches at
// once costs what a blocking one does, then sleeps growing up to a few milliseconds.
class Backoff {
 public:
  void pause();

 private:
  int spins_ = 0;
  long sleep_us_ = 20;
};

}  // namespace x2f
