// The evaluator object's engine and its run, for the object itself and for the C entry.
#pragma once

#include <algorithm>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "evaluator/engine_state.hpp"
#include "interface/integer_plan.hpp"
#include "interface/run_checks.hpp"
#include "interface/vector_error.hpp"
#include "runtime/outcome.hpp"
#include "runtime/random.hpp"
#include "x2f/evaluator.hpp"

namespace x2f {

// What the run learns of each vector, column by column (0-based here), written straight into
// the report's outcomes.
class OutcomeLedger {
 public:
  // Where the attempts go: the outcomes' field arrays. Held in a local copy by a loop over the
  // columns, the pointers stay in registers (a byte written may alias any memory, such as the
  // outcomes' own pointers, which the loop would otherwise load again after every write).
  class Sheet {
   public:
    // n more evaluations of column j, the last by the process of that rank with that status.
    void attempts(std::size_t j, int n, int rank, EvalStatus last) const {
      if (!counted_) attempts_[j] += n;
      last_rank_[j] = rank;
      succeeded_[j] = last == EvalStatus::done ? 1 : 0;
    }
    // One more evaluation of each of columns j .. j + n - 1, all by the process of that rank,
    // with the statuses from `status` on: contiguous writes, which the compiler vectorises.
    void run(std::size_t j, std::size_t n, int rank, const EvalStatus* status) const {
      if (!counted_) {
        int* attempts = attempts_ + j;
        for (std::size_t k = 0; k < n; ++k) attempts[k] += 1;
      }
      std::fill_n(last_rank_ + j, n, rank);
      unsigned char* succeeded = succeeded_ + j;
      for (std::size_t k = 0; k < n; ++k) succeeded[k] = status[k] == EvalStatus::done ? 1 : 0;
    }

   private:
    friend class OutcomeLedger;
    int* attempts_;
    int* last_rank_;
    unsigned char* succeeded_;
    bool counted_;  // the attempts these writes stand for are in attempts_ already
  };

  // The outcomes of n columns, to be initialised by the first writes.
  void start(Outcomes& o, std::size_t n) {
    o_ = &o;
    for (auto* bytes : {&o.succeeded_, &o.journaled_}) {
      bytes->clear();
      bytes->resize(n);
    }
    for (auto* ints : {&o.attempts_, &o.last_rank_}) {
      ints->clear();
      ints->resize(n);
    }
    o.errors_.clear();
    o.thrown_.clear();
    blank_ = true;
  }
  std::size_t size() const { return o_->size(); }
  // Where attempts are added, every column initialised first (none evaluated) if it was not.
  Sheet sheet() {
    initialise();
    return sheet_of(false);
  }
  // Where the attempts go when a stage makes one of every column: on columns never
  // initialised, the attempts are set whole (contiguous writes, whatever order the columns come
  // in) and each column gets only its rank and verdict; sheet() once any was written.
  Sheet covering_sheet() {
    if (!blank_) return sheet();
    blank_ = false;
    std::fill(o_->attempts_.begin(), o_->attempts_.end(), 1);
    std::fill(o_->journaled_.begin(), o_->journaled_.end(), 0);
    return sheet_of(true);
  }
  // The error that column j's evaluation threw, as the engine carried it.
  void error(std::size_t j, const std::string& encoded) {
    VectorError e = decode_vector_error(encoded);
    o_->errors_[j] = e.message;
    o_->thrown_[j] = std::move(e);
  }
  // Column j was not evaluated: the journal says how it went, with the error its latest
  // attempt threw (none when rank is -1).
  void journaled(std::size_t j, bool succeeded, VectorError thrown) {
    initialise();
    o_->journaled_[j] = 1;
    o_->succeeded_[j] = succeeded ? 1 : 0;
    if (thrown.rank < 0) return;
    o_->errors_[j] = thrown.message;
    o_->thrown_[j] = std::move(thrown);
  }
  // The outcomes of a run of some columns only: part's column k is column columns[k] (1-based)
  // of the whole.
  void spread(const Outcomes& part, std::span<const int> columns) {
    initialise();
    for (std::size_t k = 0; k < columns.size(); ++k) {
      const auto j = static_cast<std::size_t>(columns[k] - 1);
      o_->succeeded_[j] = part.succeeded_[k];
      o_->attempts_[j] = part.attempts_[k];
      o_->last_rank_[j] = part.last_rank_[k];
      const auto e = part.errors_.find(k);
      if (e != part.errors_.end()) o_->errors_[j] = e->second;
      const auto t = part.thrown_.find(k);
      if (t != part.thrown_.end()) o_->thrown_[j] = t->second;
    }
  }
  // An error stays only with a vector that did not succeed.
  void finish() {
    initialise();
    const auto done = [&](const auto& e) { return o_->succeeded_[e.first] != 0; };
    std::erase_if(o_->errors_, done);
    std::erase_if(o_->thrown_, done);
  }

 private:
  void initialise() {
    if (!blank_) return;
    blank_ = false;
    std::fill(o_->succeeded_.begin(), o_->succeeded_.end(), 0);
    std::fill(o_->attempts_.begin(), o_->attempts_.end(), 0);
    std::fill(o_->last_rank_.begin(), o_->last_rank_.end(), -1);
    std::fill(o_->journaled_.begin(), o_->journaled_.end(), 0);
  }
  Sheet sheet_of(bool counted) const {
    Sheet s;
    s.attempts_ = o_->attempts_.data();
    s.last_rank_ = o_->last_rank_.data();
    s.succeeded_ = o_->succeeded_.data();
    s.counted_ = counted;
    return s;
  }

  Outcomes* o_ = nullptr;
  bool blank_ = false;  // since start, no column initialised nor written
};

// The object's engine on a communicator (an integer handle) that the caller keeps alive: the
// engine's state and random stream, this process's place in the communicator, and what the
// object keeps beside the engine from run to run.
struct EngineCore {
  int comm;
  int rank = 0;
  int size = 1;
  RandomState random;
  EngineState state;
  OutcomeLedger ledger;
  std::vector<double> block_buffer;  // the copy a block callable reads, kept between runs

  explicit EngineCore(int handle);
  // The state refers to the random stream beside it.
  EngineCore(const EngineCore&) = delete;
  EngineCore& operator=(const EngineCore&) = delete;
  ~EngineCore();
  // Collective at its first call: the handle of a duplicate of comm for the live progress
  // sums alone, made at the first run that needs it.
  int progress_comm();
  // Collective at its first call: the stage watch's own duplicate of comm, with one run more
  // counted on it at each call.
  WatchChannel next_watched_run();

 private:
  bool has_progress_comm_ = false;
  int progress_comm_ = 0;
  bool has_watch_comm_ = false;
  WatchChannel watch_{.comm = 0, .run = 0};
};

// Evaluator::run on that engine. `fault` is a fault that the caller found on this process
// before (a plan it could not take); it is agreed on with the run's own checks.
Report run_engine(EngineCore& core, IntegerPlan plan, Columns xf, TaskRef fn,
                  const RunOptions& options, const Fault& fault = {});
// The same with the block form of the evaluation.
Report run_engine(EngineCore& core, IntegerPlan plan, Columns xf, BlockRef fn,
                  const RunOptions& options, const Fault& fault = {});

}  // namespace x2f
