/*
 * Fills one reused record per evaluation, keyed by its input, and passes it to the writer. The
 * first JournalError from adding, committing or closing sets a flag that turns all later calls of
 * the three into no-ops.
 */
#include "journal/recorder.hpp"

#include <chrono>
#include <cstdio>
#include <utility>

namespace x2f::journal {

double wall_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Recorder::Recorder(const std::filesystem::path& file, const Layout& layout, const Origin& origin,
                   int commit_ms, std::unordered_map<Key, int, KeyHash> failures)
    : keys_(layout),
      failures_(std::move(failures)),
      writer_(file, layout, origin, commit_ms),
      rank_(origin.rank) {}

void Recorder::record(const double* input, int owner, int column, int stage, int attempt,
                      double start, Result r, const Thrown& thrown, const double* f) {
  // The guarded write checks this too; returning here also spares the hashing.
  if (broken_) return;
  r_.key = keys_.key(input);
  r_.owner = owner;
  r_.column = column;
  r_.stage = stage;
  r_.rank = rank_;
  r_.start = start;
  r_.end = wall_now();
  r_.result = r;
  // The record is reused, so texts of an earlier throw must be emptied.
  const bool threw = r == Result::threw;
  r_.type = threw ? thrown.type : std::string_view();
  r_.message = threw ? thrown.message : std::string_view();
  r_.traceback = threw ? thrown.traceback : std::string_view();
  const auto nf = static_cast<std::size_t>(keys_.layout().nf);
  if (r == Result::succeeded) {
    r_.f.assign(f, f + nf);
  } else {
    r_.f.clear();
  }
  // Two failures on record and attempt 1 of this run give 3; a key without failures keeps the
  // run's own number.
  const auto before = failures_.find(r_.key);
  r_.attempt = (before != failures_.end() ? before->second : 0) + attempt;
  guarded([this] { writer_.add(r_); });
}

void Recorder::commit() {
  guarded([this] { writer_.commit(); });
}

void Recorder::close() {
  guarded([this] { writer_.close(); });
}

// Runs at most once, as guarded skips every write after the flag is set.
void Recorder::lost(const JournalError& e) {
  broken_ = true;
  std::fprintf(stderr, "x2f::Evaluator::run: rank %d journals no more evaluations: %s\n", rank_,
               e.what());
}

}  // namespace x2f::journal
