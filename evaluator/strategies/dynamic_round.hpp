// Inside the dynamic stage (dynamic.hpp): what both ways of moving work share. A round holds the
// vectors with the same number of failed attempts, grouped into buckets; each process evaluates
// its own and takes others' until none is left that it may take, then the owners fold what came
// back into the columns' outcomes. The one-host round (dynamic_shared.cpp) claims through the
// queue words of shared-memory segments; the several-hosts round (dynamic_two_sided.cpp) asks
// the owners, which answer between two tasks.
#pragma once

#include <algorithm>
#include <chrono>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "evaluator/strategies/dynamic.hpp"

namespace x2f::dynamic_detail {

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t0);

// Seconds of work in a chunk: at least the floor, so that a claim costs little beside it, and
// at most the ceiling, so that the last chunks end together. A request across hosts costs more
// than an atomic in shared memory.
struct ChunkBounds {
  double floor;
  double ceiling;
};
inline constexpr ChunkBounds kSharedChunks{20e-6, 1e-3};
inline constexpr ChunkBounds kHostsChunks{200e-6, 5e-3};
// The owner claims 1/(kOwnShare * P) of what is left in its queue, a thief 1/P of what is left
// in the victim's: the owner's claims cannot be taken back, so they are the smaller ones.
inline constexpr int kOwnShare = 2;

// The owner's side of one round: which working column each slot holds, the buckets (runs of
// slots sharing one list of processes that tried them) and how each slot's evaluation went,
// as +-(evaluator rank + 1) for a success or a failure, by this process or by another.
struct Round {
  int r = 1;
  std::vector<int> slot_col;
  std::vector<int> first;  // first slot of each bucket, then one past the last
  std::vector<int> tried;  // (r - 1) entries per bucket, ascending
  std::vector<int> own_outcome;
  std::vector<int> remote_outcome;
  std::vector<std::pair<int, std::string>> own_errors;  // (slot, message)

  int nbucket() const { return static_cast<int>(first.size()) - 1; }
  int nslot() const { return static_cast<int>(slot_col.size()); }
  std::span<const int> tried_of(int b) const {
    return {tried.data() + static_cast<std::ptrdiff_t>(r - 1) * b, static_cast<std::size_t>(r - 1)};
  }
};

// A failure with a message, of a vector owned by another process.
struct Message {
  int owner;
  int slot;
  std::string text;
};

struct Worker {
  Worker(const DynamicStage& stage, DynamicFn f, int r, int np, DynamicStats& s, DynamicOutcomes& o)
      : st(stage),
        fn(f),
        rank(r),
        nproc(np),
        limit(std::clamp(stage.max_attempts, 1, np)),
        stats(s),
        out(o) {}

  const DynamicStage& st;
  DynamicFn fn;
  int rank;
  int nproc;
  int limit;
  ChunkBounds bounds = kSharedChunks;
  DynamicStats& stats;
  DynamicOutcomes& out;
  std::map<int, std::string> errors;  // working column -> latest exception message
  double eval_seconds = 0.0;
  long long eval_count = 0;
  long long retries = 0;  // failures made here that go to another round
  std::vector<Message> outbox;
  std::string error;  // message of the latest evaluation that threw

  double* column(int col) const { return st.xf + static_cast<std::ptrdiff_t>(col) * st.ldxf; }
  int id_of(int col) const { return st.ids != nullptr ? st.ids[col] : col + 1; }
  std::size_t column_bytes() const { return sizeof(double) * static_cast<std::size_t>(st.ldxf); }
};

// What every process adds up at the end of a round.
struct RoundTotals {
  long long retries = 0;
  long long messages = 0;
};

// One evaluation; an exception that escapes the evaluation counts as threw, with its message.
DynamicVerdict evaluate(Worker& w, double* column, int owner, int id);
// The outcome word of an evaluation made here.
int outcome_word(const Worker& w, DynamicVerdict v);
// Notes a failure made here that another round will retry.
void count_failure(Worker& w, DynamicVerdict v, int r);
// A share of `remaining` (1/share of it), within the bounds that the evaluations so far give.
int chunk_of(const Worker& w, int remaining, int share);
bool has_tried(std::span<const int> tried, int rank);
// The own slots first .. first + count - 1 evaluated here, in place in the caller's columns.
// `between` runs after every task.
template <class Between>
void evaluate_own(Worker& w, Round& rd, int first, int count, Between between) {
  const auto t0 = Clock::now();
  for (int s = first; s < first + count; ++s) {
    const int col = rd.slot_col[static_cast<std::size_t>(s)];
    const DynamicVerdict v = evaluate(w, w.column(col), w.rank, w.id_of(col));
    rd.own_outcome[static_cast<std::size_t>(s)] = outcome_word(w, v);
    if (v == DynamicVerdict::threw) rd.own_errors.emplace_back(s, w.error);
    count_failure(w, v, rd.r);
    between();
  }
  w.eval_seconds += seconds_since(t0);
  w.eval_count += count;
  w.stats.own_evaluated += count;
  w.stats.own_chunks += 1;
}
// Another process's slots, in `chunk` (count columns, their ids beside), evaluated here; the
// outcome words go to `outcome`, the messages of those that threw to the outbox.
template <class Between>
void evaluate_taken(Worker& w, int owner, int first, std::span<double> chunk,
                    std::span<const int> ids, std::span<int> outcome, int r, Between between) {
  const auto t0 = Clock::now();
  for (std::size_t k = 0; k < ids.size(); ++k) {
    const DynamicVerdict v =
        evaluate(w, chunk.data() + k * static_cast<std::size_t>(w.st.ldxf), owner, ids[k]);
    outcome[k] = outcome_word(w, v);
    if (v == DynamicVerdict::threw)
      w.outbox.push_back({owner, first + static_cast<int>(k), w.error});
    count_failure(w, v, r);
    between();
  }
  w.eval_seconds += seconds_since(t0);
  w.eval_count += static_cast<long long>(ids.size());
  w.stats.evaluated_for_others += static_cast<int>(ids.size());
  w.stats.chunks += 1;
}

// The rounds of the two ways: each fills the round's remote outcomes and puts every result
// evaluated elsewhere into its column, and returns the totals over the communicator.
RoundTotals run_shared_round(Worker& w, Round& rd);
RoundTotals run_two_sided_round(Worker& w, Round& rd);

}  // namespace x2f::dynamic_detail
