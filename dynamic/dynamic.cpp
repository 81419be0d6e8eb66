/*
 * Runs a stage of evaluations as rounds over slots, a slot being a vector's place in the current
 * round and slot_col the way back to its column. run_dynamic_stage evaluates everything in one
 * block when it is alone; otherwise run_rounds has a transport routine do each round, merges the
 * outcome words into the per-column records and groups the failed vectors into the next round. The
 * loop ends when a round's retry total is 0. Error messages stay in the worker, keyed by column,
 * until the end, when they decide which columns count as threw.
 */
#include "dynamic/dynamic.hpp"

#include <cassert>
#include <cstdlib>

#include "dynamic/dynamic_round.hpp"
#include "dynamic/dynamic_window.hpp"

namespace x2f {

namespace dynamic_detail {

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void evaluate_block(Worker& w, double* first, int ncol, int owner, const int* ids,
                    EvalStatus* status, Messages& messages) {
  const DynamicBlock block{.first = first,
                           .ldxf = w.st.ldxf,
                           .ncol = ncol,
                           .owner = owner,
                           .ids = ids,
                           .round = w.round,
                           .status = status,
                           .messages = &messages};
  try {
    w.fn(block);
  } catch (...) {
    const std::string text = current_exception_message();
    // Drops what the evaluation added before it threw, so that each column ends up with exactly
    // one message. The key k is the position in the block, not a slot or column of the owner.
    messages.clear();
    for (int k = 0; k < ncol; ++k) {
      status[k] = EvalStatus::threw;
      messages.emplace_back(k, text);
    }
  }
}

// The rank is shifted by one so that 0 can mean "not evaluated": rank 2 gives 3 for done and -3
// otherwise. Failed and threw share a word; the message travels separately.
int outcome_word(const Worker& w, EvalStatus v) {
  return v == EvalStatus::done ? w.rank + 1 : -(w.rank + 1);
}

void count_failure(Worker& w, EvalStatus v, int r) {
  // The limit test must agree with the one in merge_round: the retry total decides whether another
  // round runs, and merge_round decides which vectors are in it.
  if (v != EvalStatus::done && r < w.limit) w.retries += 1;
}

int chunk_of(const Worker& w, int remaining, int share, QueueCost cost) {
  return first_claim_or(w.own_cost, chunk_size(remaining, share, cost, w.own_cost, w.bounds));
}

bool has_tried(std::span<const int> tried, int rank) {
  return std::find(tried.begin(), tried.end(), rank) != tried.end();
}

// Scans from the process after `rank` and replaces the best only by a strictly larger one, so ties
// go to the nearest successor and callers with different ranks spread out. With left = {5, 9, 9,
// 0} and rank 1 the answer is 2; the caller's own entry is not looked at.
int most_left(const std::vector<long long>& left, int rank) {
  const int n = static_cast<int>(left.size());
  int best = -1;
  for (int k = 1; k < n; ++k) {
    const auto o = static_cast<std::size_t>((rank + k) % n);
    if (left[o] <= 0) continue;
    if (best < 0 || left[o] > left[static_cast<std::size_t>(best)]) best = static_cast<int>(o);
  }
  return best;
}

void Sends::send(MPI_Comm comm, int dest, int tag, std::vector<double> payload) {
  Send& s = list_.emplace_back();
  // The payload moves into the list entry next to its request, because MPI may read the buffer
  // until the request completes.
  s.buf = std::move(payload);
  MPI_Isend(s.buf.data(), static_cast<int>(s.buf.size()), MPI_DOUBLE, dest, tag, comm, &s.req);
}

// Tests without blocking and frees the entries whose sends have finished; the others wait for a
// later call.
void Sends::complete() {
  for (auto it = list_.begin(); it != list_.end();) {
    int done = 0;
    MPI_Test(&it->req, &done, MPI_STATUS_IGNORE);
    it = done != 0 ? list_.erase(it) : std::next(it);
  }
}

namespace {

// Slot and column are the same number in round 1, and a single bucket with no tried list covers
// them. fill_segment relies on this order to copy the columns in one piece.
Round first_round(int ncol) {
  Round rd;
  rd.slot_col.resize(static_cast<std::size_t>(ncol));
  for (int c = 0; c < ncol; ++c) rd.slot_col[static_cast<std::size_t>(c)] = c;
  rd.first = {0, ncol};
  rd.own_outcome.assign(static_cast<std::size_t>(ncol), 0);
  rd.remote_outcome.assign(static_cast<std::size_t>(ncol), 0);
  return rd;
}

// A vector for the next round: the processes that tried it, then its working column.
using Retry = std::pair<std::vector<int>, int>;

// Sorting brings equal tried lists together, and each run of them becomes a bucket whose list is
// stored once. For the retries ([0], 4), ([2], 1), ([0], 3) this gives slot_col = {3, 4, 1}, first
// = {0, 2, 3} and tried = {0, 2}. Without retries first is {0}: no bucket, but the process can
// still take part in the round.
Round next_round(int r, std::vector<Retry> retry) {
  std::sort(retry.begin(), retry.end());
  Round rd;
  rd.r = r;
  for (std::size_t s = 0; s < retry.size(); ++s) {
    if (s == 0 || retry[s].first != retry[s - 1].first) {
      rd.first.push_back(static_cast<int>(s));
      rd.tried.insert(rd.tried.end(), retry[s].first.begin(), retry[s].first.end());
    }
    rd.slot_col.push_back(retry[s].second);
  }
  rd.first.push_back(static_cast<int>(retry.size()));
  rd.own_outcome.assign(retry.size(), 0);
  rd.remote_outcome.assign(retry.size(), 0);
  return rd;
}

// Folds a round's outcomes into the columns' records; returns the vectors to retry.
std::vector<Retry> merge_round(Worker& w, const Round& rd) {
  std::vector<Retry> retry;
  for (int b = 0; b < rd.nbucket(); ++b) {
    for (int s = rd.first[static_cast<std::size_t>(b)];
         s < rd.first[static_cast<std::size_t>(b) + 1]; ++s) {
      const auto slot = static_cast<std::size_t>(s);
      const int word = rd.own_outcome[slot] != 0 ? rd.own_outcome[slot] : rd.remote_outcome[slot];
      assert(word != 0 && "every slot is evaluated once per round");
      const int evaluator = std::abs(word) - 1;
      const int col = rd.slot_col[slot];
      w.out.attempts[static_cast<std::size_t>(col)] += 1;
      w.out.last_rank[static_cast<std::size_t>(col)] = evaluator;
      // A thrown attempt is recorded as failed here too; run_dynamic_stage changes it to threw
      // from the stored message.
      w.out.status[static_cast<std::size_t>(col)] =
          word > 0 ? EvalStatus::done : EvalStatus::failed;
      if (evaluator != w.rank) w.stats.taken_by_others += 1;
      // A success makes the message of an earlier round obsolete.
      if (word > 0 && !w.errors.empty()) w.errors.erase(col);
      if (word > 0 || rd.r >= w.limit) continue;
      std::vector<int> tried(rd.tried_of(b).begin(), rd.tried_of(b).end());
      // Keeps the list sorted, so that vectors tried by the same processes in a different order
      // share a bucket: 2 then 0 and 0 then 2 both give {0, 2}.
      tried.insert(std::upper_bound(tried.begin(), tried.end(), evaluator), evaluator);
      retry.emplace_back(std::move(tried), col);
    }
  }
  return retry;
}

// The messages of failures that threw, sent to the vectors' owners: (slot, message) received.
Messages exchange_messages(const Worker& w) {
  // Packs the outbox by destination rank, exchanges the byte counts, then the bytes. Both calls
  // are collective, so either all processes of the stage come here or none does.
  const auto np = static_cast<std::size_t>(w.nproc);
  std::vector<int> scount(np), sdispl(np), rcount(np), rdispl(np);
  std::vector<char> sendbuf;
  for (std::size_t p = 0; p < np; ++p) {
    sdispl[p] = static_cast<int>(sendbuf.size());
    for (const Message& m : w.outbox) {
      if (m.owner == static_cast<int>(p)) pack_message(sendbuf, m.slot, m.text);
    }
    scount[p] = static_cast<int>(sendbuf.size()) - sdispl[p];
  }
  MPI_Alltoall(scount.data(), 1, MPI_INT, rcount.data(), 1, MPI_INT, w.st.comm);
  int total = 0;
  for (std::size_t p = 0; p < np; ++p) {
    rdispl[p] = total;
    total += rcount[p];
  }
  std::vector<char> recvbuf(static_cast<std::size_t>(total));
  MPI_Alltoallv(sendbuf.data(), scount.data(), sdispl.data(), MPI_CHAR, recvbuf.data(),
                rcount.data(), rdispl.data(), MPI_CHAR, w.st.comm);
  Messages got;
  unpack_messages(recvbuf.data(), recvbuf.size(), got);
  return got;
}

void record_errors(Worker& w, const Round& rd, const Messages& errors) {
  for (const auto& [slot, text] : errors) {
    // Slots are meaningful only within their round, so they are translated to columns while `rd`
    // is still that round. A later message replaces the earlier one.
    w.errors[rd.slot_col[static_cast<std::size_t>(slot)]] = text;
  }
}

// One round by the stage's way of moving work, then the owners' side: messages, outcomes, and
// the vectors of the next round.
enum class Way { shared, hosts, halves, two_sided };

RoundTotals run_way(Worker& w, Round& rd, Way way) {
  switch (way) {
    case Way::shared:
      return run_shared_round(w, rd);
    case Way::hosts:
      return run_hosts_round(w, rd, false);
    case Way::halves:
      return run_hosts_round(w, rd, true);
    case Way::two_sided:
      break;
  }
  return run_two_sided_round(w, rd);
}

RoundTotals run_round(Worker& w, Round& rd, Way way, std::vector<Retry>& retry) {
  const RoundTotals totals = run_way(w, rd, way);
  record_errors(w, rd, rd.own_errors);
  if (totals.messages > 0) record_errors(w, rd, exchange_messages(w));
  retry = merge_round(w, rd);
  // The transport routine has already put this count into the totals; the next round must start
  // from 0.
  w.retries = 0;
  w.outbox.clear();
  return totals;
}

// One process: no window and no message, each column once, in one block (none without columns).
void run_alone(Worker& w) {
  // There is no retry here, since no other process could take a failed vector. The block starts at
  // column 0, so a message's position in the block is also its column.
  const auto n = static_cast<std::size_t>(std::max(w.st.ncol, 0));
  std::vector<int> ids(n);
  for (std::size_t c = 0; c < n; ++c) ids[c] = w.id_of(static_cast<int>(c));
  std::vector<EvalStatus> status(n);
  Messages messages;
  if (n > 0) evaluate_block(w, w.st.xf, w.st.ncol, 0, ids.data(), status.data(), messages);
  for (std::size_t c = 0; c < n; ++c) {
    w.out.attempts[c] = 1;
    w.out.last_rank[c] = 0;
    w.out.status[c] = status[c] == EvalStatus::done ? EvalStatus::done : EvalStatus::failed;
  }
  for (auto& [c, text] : messages) w.errors[c] = std::move(text);
  w.stats.own_evaluated = w.st.ncol;
  w.stats.own_chunks = w.st.ncol > 0 ? 1 : 0;
  w.stats.rounds = 1;
}

void run_rounds(Worker& w) {
  Way way = Way::two_sided;
  if (w.st.transport == DynamicTransport::two_hosts) way = Way::halves;
  if (w.st.transport == DynamicTransport::automatic) {
    way = on_one_host(w.st.comm) ? Way::shared : Way::hosts;
  }
  // Claims within a host cost an atomic; a request to the owner itself costs a message.
  w.bounds = way == Way::two_sided ? kHostsChunks : kSharedChunks;
  Round rd = first_round(w.st.ncol);
  for (;;) {
    w.stats.rounds += 1;
    w.round = rd.r;
    std::vector<Retry> retry;
    // The total, not this process's own list, ends the loop: a process with nothing to retry goes
    // on with an empty round and can help the others.
    if (run_round(w, rd, way, retry).retries == 0) return;
    rd = next_round(rd.r + 1, std::move(retry));
  }
}

void reset(DynamicOutcomes& out, int ncol) {
  const auto n = static_cast<std::size_t>(std::max(ncol, 0));
  out.status.assign(n, EvalStatus::failed);
  out.attempts.assign(n, 0);
  out.last_rank.assign(n, -1);
  out.errors.clear();
}

}  // namespace

}  // namespace dynamic_detail

DynamicStats run_dynamic_stage(const DynamicStage& st, DynamicFn fn, DynamicOutcomes& out) {
  using namespace dynamic_detail;
  DynamicStats stats;
  reset(out, st.ncol);
  int rank = 0;
  int nproc = 1;
  MPI_Comm_rank(st.comm, &rank);
  MPI_Comm_size(st.comm, &nproc);
  Worker w(st, fn, rank, nproc, stats, out);
  if (nproc == 1) {
    run_alone(w);
  } else {
    run_rounds(w);
  }
  // A column that is not done counts as threw if any of its attempts left a message, even when the
  // last attempt failed without throwing.
  for (const auto& [col, text] : w.errors) {
    EvalStatus& status = out.status[static_cast<std::size_t>(col)];
    if (status == EvalStatus::done) continue;
    status = EvalStatus::threw;
    out.errors.emplace_back(col, text);
  }
  return stats;
}

}  // namespace x2f
