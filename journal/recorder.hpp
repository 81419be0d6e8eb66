// The evaluating process's side of the journal: one record per evaluation, written into that
// process's own file, committed in batches.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

#include "journal/key.hpp"
#include "journal/store.hpp"

namespace x2f::journal {

// Seconds since the epoch.
double wall_now();

// What an evaluation that threw said.
struct Thrown {
  std::string_view type;
  std::string_view message;
  std::string_view traceback;
};

class Recorder {
 public:
  Recorder(const std::filesystem::path& file, const Layout& layout, const Origin& origin,
           int commit_ms, std::unordered_map<Key, int, KeyHash> failures);

  // One evaluation of the column @p input (ld doubles, as it was on entry), the vector's
  // @p attempt in this run, with its result rows 1..nf at @p f when it succeeded and what it
  // threw when it threw. The record's attempt counts the failures on record before the run too.
  void record(const double* input, int owner, int column, int stage, int attempt, double start,
              Result r, const Thrown& thrown, const double* f);
  // The end of a stage: what was recorded is committed.
  void commit();
  void close();
  KeyMaker& keys() { return keys_; }

 private:
  // A failed write ends this process's journal for the run, with one line on standard error;
  // the run goes on.
  void lost(const JournalError& e);
  template <class Write>
  void guarded(Write write) {
    if (broken_) return;
    try {
      write();
    } catch (const JournalError& e) {
      lost(e);
    }
  }

  KeyMaker keys_;
  std::unordered_map<Key, int, KeyHash> failures_;  // on record when the run started
  Writer writer_;
  Record r_;
  int rank_;
  bool broken_ = false;
};

}  // namespace x2f::journal
