// The evaluator object's engine and its run, for the object itself and for the C entry.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "evaluator/evaluator.hpp"
#include "evaluator/exchange.hpp"
#include "evaluator/state.hpp"
#include "runtime/random.hpp"

namespace x2f {

// What the run learns of each vector, column by column (0-based here), kept together so that
// recording an attempt touches one place; handed to a report's outcomes at the end.
class OutcomeLedger {
 public:
  void start(std::size_t n) {
    rec_.assign(n, Record{});
    errors_.clear();
  }
  // One more evaluation of column j, by the process of that rank.
  void attempt(std::size_t j, int rank, bool done) {
    Record& r = rec_[j];
    r.attempts += 1;
    r.last_rank = rank;
    r.succeeded = done ? 1 : 0;
  }
  void error(std::size_t j, const std::string& message) { errors_[j] = message; }

  // The outcomes; an error stays only with a vector that did not succeed.
  void hand_over(Outcomes& o) {
    const std::size_t n = rec_.size();
    o.succeeded_.resize(n);
    o.attempts_.resize(n);
    o.last_rank_.resize(n);
    for (std::size_t j = 0; j < n; ++j) {
      o.succeeded_[j] = rec_[j].succeeded;
      o.attempts_[j] = rec_[j].attempts;
      o.last_rank_[j] = rec_[j].last_rank;
    }
    for (auto& [j, message] : errors_) {
      if (rec_[j].succeeded == 0) o.errors_.emplace(j, std::move(message));
    }
  }

 private:
  struct Record {
    int attempts = 0;
    int last_rank = -1;
    unsigned char succeeded = 0;
  };
  std::vector<Record> rec_;
  std::map<std::size_t, std::string> errors_;
};

// An engine on a communicator (an integer handle) that the caller keeps alive: its state and
// random stream, and this process's place in the communicator.
struct EngineCore {
  int comm;
  int rank = 0;
  int size = 1;
  RandomState random;
  EvaluatorState state;
  Tracking track;  // buffers kept from run to run
  OutcomeLedger ledger;

  explicit EngineCore(int handle);
  // The state refers to the random stream beside it.
  EngineCore(const EngineCore&) = delete;
  EngineCore& operator=(const EngineCore&) = delete;
};

// Evaluator::run on that engine. `fault` is a fault that the caller found on this process
// before (a plan it could not build); it is agreed on with the run's own checks.
Report run_engine(EngineCore& core, const StagePlan& plan, Columns xf, TaskRef fn,
                  const RunOptions& options, const std::string& fault = {});

}  // namespace x2f
