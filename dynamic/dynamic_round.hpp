// Inside the dynamic stage (dynamic.hpp): what both ways of moving work share. A round holds the
// vectors with the same number of failed attempts, grouped into buckets; each process evaluates
// its own and takes others' until none is left that it may take, then the owners fold what came
// back into the columns' outcomes. The one-host round (dynamic_shared.cpp) claims through the
// queue words of shared-memory segments; the several-hosts round (dynamic_two_sided.cpp) asks
// the owners, which answer between two tasks.
#pragma once

#include <algorithm>
#include <chrono>
#include <list>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "dynamic/chunk_rule.hpp"
#include "dynamic/dynamic.hpp"

namespace x2f::dynamic_detail {

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t0);

// A request across hosts costs more than an atomic in shared memory.
inline constexpr ChunkBounds kSharedChunks{20e-6, 1e-3};
inline constexpr ChunkBounds kHostsChunks{200e-6, 5e-3};
// The owner claims 1/(kOwnShare * P) of what is left in its queue, a thief 1/P of what is left
// in the victim's: the owner's claims cannot be taken back, so they are the smaller ones.
inline constexpr int kOwnShare = 2;
// Across hosts, requests are looked for after a task or chunk at most this often, so that cheap
// tasks do not pay a probe each.
inline constexpr std::chrono::microseconds kServeEvery{20};

// The counts that travel as doubles in the messages between hosts.
inline int as_int(double v) {
  return static_cast<int>(v);
}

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
  Messages own_errors;  // (slot, message)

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
  QueueCost own_cost;                 // what this process's evaluations have cost
  long long retries = 0;              // failures made here that go to another round
  int round = 1;                      // the round under way, as every evaluation is told
  std::vector<Message> outbox;

  // While it waits for the others.
  void idle() const {
    if (st.idle != nullptr) st.idle(st.idle_arg);
  }

  double* column(int col) const { return st.xf + static_cast<std::ptrdiff_t>(col) * st.ldxf; }
  int id_of(int col) const { return st.ids != nullptr ? st.ids[col] : col + 1; }
  std::size_t column_bytes() const { return sizeof(double) * static_cast<std::size_t>(st.ldxf); }
};

// What every process adds up at the end of a round.
struct RoundTotals {
  long long retries = 0;
  long long messages = 0;
};

// Evaluates `ncol` consecutive columns from `first`, all of `owner`: their statuses into
// `status`, the messages of those that threw into `messages` as (k, text).
void evaluate_block(Worker& w, double* first, int ncol, int owner, const int* ids,
                    EvalStatus* status, Messages& messages);
// The outcome word of an evaluation made here.
int outcome_word(const Worker& w, EvalStatus v);
// Notes a failure made here that another round will retry.
void count_failure(Worker& w, EvalStatus v, int r);
// A share of `remaining` (1/share of it) of a queue whose tasks cost `cost`, by the chunk rule.
int chunk_of(const Worker& w, int remaining, int share, QueueCost cost);
bool has_tried(std::span<const int> tried, int rank);
// The index other than `rank` (counted from rank + 1 around) whose `left` is the largest and
// positive; -1 when none is.
int most_left(const std::vector<long long>& left, int rank);

// Messages sent without waiting, each buffer kept until its message has gone.
class Sends {
 public:
  void send(MPI_Comm comm, int dest, int tag, std::vector<double> payload);
  void complete();
  bool empty() const { return list_.empty(); }

 private:
  struct Send {
    MPI_Request req = MPI_REQUEST_NULL;
    std::vector<double> buf;
  };
  std::list<Send> list_;
};

// The own slots first .. first + count - 1 evaluated here, in place in the caller's columns:
// in blocks of up to `step` slots whose columns lie side by side (all of a first round's do),
// `between` running after each block. Returns the seconds they took.
template <class Between>
double evaluate_own(Worker& w, Round& rd, int first, int count, int step, Between between) {
  const auto t0 = Clock::now();
  std::vector<EvalStatus> status(static_cast<std::size_t>(std::max(step, 1)));
  std::vector<int> ids(status.size());
  Messages messages;
  for (int s = first; s < first + count;) {
    const int col = rd.slot_col[static_cast<std::size_t>(s)];
    int n = 1;
    while (n < step && s + n < first + count &&
           rd.slot_col[static_cast<std::size_t>(s + n)] == col + n) {
      ++n;
    }
    for (int k = 0; k < n; ++k) ids[static_cast<std::size_t>(k)] = w.id_of(col + k);
    messages.clear();
    evaluate_block(w, w.column(col), n, w.rank, ids.data(), status.data(), messages);
    for (int k = 0; k < n; ++k) {
      const EvalStatus v = status[static_cast<std::size_t>(k)];
      rd.own_outcome[static_cast<std::size_t>(s + k)] = outcome_word(w, v);
      count_failure(w, v, rd.r);
    }
    for (auto& [k, text] : messages) rd.own_errors.emplace_back(s + k, std::move(text));
    s += n;
    between();
  }
  w.stats.own_evaluated += count;
  w.stats.own_chunks += 1;
  const double seconds = seconds_since(t0);
  w.own_cost.seconds += seconds;
  w.own_cost.evaluated += count;
  return seconds;
}

// Another process's slots first .., in `chunk` (their ids beside), evaluated here in blocks of
// up to `step` columns, `between` running after each; the outcome words go to `outcome`, the
// messages of those that threw to the outbox. Returns the seconds they took.
template <class Between>
double evaluate_taken(Worker& w, int owner, int first, std::span<double> chunk,
                      std::span<const int> ids, std::span<int> outcome, int r, int step,
                      Between between) {
  const auto t0 = Clock::now();
  const int count = static_cast<int>(ids.size());
  std::vector<EvalStatus> status(ids.size());
  Messages messages;
  for (int k = 0; k < count; k += step) {
    const int n = std::min(step, count - k);
    const auto at = static_cast<std::size_t>(k);
    messages.clear();
    evaluate_block(w, chunk.data() + at * static_cast<std::size_t>(w.st.ldxf), n, owner,
                   ids.data() + at, status.data() + at, messages);
    for (auto& [j, text] : messages) w.outbox.push_back({owner, first + k + j, std::move(text)});
    between();
  }
  for (std::size_t k = 0; k < ids.size(); ++k) {
    outcome[k] = outcome_word(w, status[k]);
    count_failure(w, status[k], r);
  }
  w.stats.evaluated_for_others += count;
  w.stats.chunks += 1;
  const double seconds = seconds_since(t0);
  w.own_cost.seconds += seconds;
  w.own_cost.evaluated += count;
  return seconds;
}

// The rounds of the two ways: each fills the round's remote outcomes and puts every result
// evaluated elsewhere into its column, and returns the totals over the communicator.
RoundTotals run_shared_round(Worker& w, Round& rd);
RoundTotals run_two_sided_round(Worker& w, Round& rd);
// With `halves`, the two halves of the communicator stand for two hosts.
RoundTotals run_hosts_round(Worker& w, Round& rd, bool halves);

}  // namespace x2f::dynamic_detail
