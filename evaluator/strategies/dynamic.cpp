#include "evaluator/strategies/dynamic.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>

#include "evaluator/strategies/dynamic_window.hpp"

namespace x2f {

namespace {

// Seconds of work in a chunk: at least the floor, so that a claim costs little beside it, and
// at most the ceiling, so that the last chunks end together. Claims through MPI calls (and
// maybe across hosts) cost more than an atomic in shared memory.
struct ChunkBounds {
  double floor;
  double ceiling;
};
constexpr ChunkBounds kSharedChunks{20e-6, 1e-3};
constexpr ChunkBounds kRmaChunks{200e-6, 5e-3};
constexpr int kMaxChunk = 1 << 24;
// The owner claims 1/(kOwnShare * P) of what is left in its queue, a thief 1/P of what is left
// in the victim's: the owner's claims cannot be taken back, so they are the smaller ones.
constexpr int kOwnShare = 2;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A queue is a range [head, tail) of slots in one word: claims from the front move the head,
// claims from the back the tail, and one compare-and-swap keeps the two apart.
std::int64_t pack(int head, int tail) {
  return static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(static_cast<std::uint32_t>(head)) << 32) |
      static_cast<std::uint32_t>(tail));
}
int head_of(std::int64_t word) {
  return static_cast<int>(static_cast<std::uint64_t>(word) >> 32);
}
int tail_of(std::int64_t word) {
  return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(word)));
}

// memcpy without the null pointers of empty arrays.
void copy_bytes(void* dst, const void* src, std::size_t n) {
  if (n > 0) std::memcpy(dst, src, n);
}

MPI_Aint align8(MPI_Aint n) {
  return (n + 7) / 8 * 8;
}

// Where everything lies in a segment: a header (bucket and slot counts), one queue word per
// bucket, the lists of processes that tried each bucket (ntried each), the owner's id of each
// slot's column, an outcome word per slot (+-(evaluator rank + 1): success or failure), then
// the columns, one per slot.
struct Layout {
  std::int64_t nbucket = 0;
  std::int64_t nslot = 0;
  int ntried = 0;
  int ldxf = 0;

  static constexpr MPI_Aint kHeader = 2 * sizeof(std::int64_t);
  MPI_Aint queue_at(int b) const { return kHeader + MPI_Aint{8} * b; }
  MPI_Aint tried_at() const { return queue_at(static_cast<int>(nbucket)); }
  MPI_Aint ids_at() const { return align8(tried_at() + MPI_Aint{4} * ntried * nbucket); }
  MPI_Aint outcome_at() const { return align8(ids_at() + MPI_Aint{4} * nslot); }
  MPI_Aint column_at(std::int64_t s) const {
    return align8(outcome_at() + MPI_Aint{4} * nslot) + MPI_Aint{8} * ldxf * s;
  }
  MPI_Aint bytes() const { return column_at(nslot); }
};

// The owner's side of one round: which working column each slot holds, the buckets (runs of
// slots sharing one list of processes that tried them) and what this process did itself.
struct Round {
  int r = 1;
  std::vector<int> slot_col;
  std::vector<int> first;  // first slot of each bucket, then one past the last
  std::vector<int> tried;  // (r - 1) entries per bucket, ascending
  std::vector<int> own_outcome;
  std::vector<std::pair<int, std::string>> own_errors;  // (slot, message)

  int nbucket() const { return static_cast<int>(first.size()) - 1; }
  std::span<const int> tried_of(int b) const {
    return {tried.data() + static_cast<std::ptrdiff_t>(r - 1) * b, static_cast<std::size_t>(r - 1)};
  }
  Layout layout(int ldxf) const {
    return {nbucket(), static_cast<std::int64_t>(slot_col.size()), r - 1, ldxf};
  }
};

// A failure with a message, of a vector owned by another process.
struct Message {
  int owner;
  int slot;
  std::string text;
};

// Another process's segment as this one sees it during a round.
struct Peer {
  Layout layout;
  std::vector<int> eligible;        // buckets this process has not tried
  std::vector<std::int64_t> words;  // the queue words as last read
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
  bool shared = false;
  ChunkBounds bounds = kSharedChunks;
  DynamicStats& stats;
  DynamicOutcomes& out;
  std::map<int, std::string> errors;  // working column -> latest exception message
  std::vector<double> chunk;
  std::vector<int> chunk_ids;
  std::vector<int> chunk_outcome;
  double eval_seconds = 0.0;
  long long eval_count = 0;
  long long retries = 0;  // failures made here that go to another round
  std::vector<Message> outbox;
  std::string error;  // message of the latest evaluation that threw

  double* column(int col) const { return st.xf + static_cast<std::ptrdiff_t>(col) * st.ldxf; }
  int id_of(int col) const { return st.ids != nullptr ? st.ids[col] : col + 1; }
};

using Verdict = DynamicVerdict;

Verdict evaluate(Worker& w, double* column, int owner, int id) {
  w.error.clear();
  try {
    return w.fn(column, owner, id, w.error);
  } catch (const std::exception& e) {
    w.error = e.what();
  } catch (...) {
    w.error = "unknown exception";
  }
  return Verdict::threw;
}

int outcome_word(const Worker& w, Verdict v) {
  return v == Verdict::done ? w.rank + 1 : -(w.rank + 1);
}

void count_failure(Worker& w, Verdict v, int r) {
  if (v != Verdict::done && r < w.limit) w.retries += 1;
}

// Tasks that take about `seconds` here, from the mean cost so far.
int tasks_in(double seconds, double mean) {
  // Catches a mean of zero and quotients too large for an int before the division. Otherwise the
  // quotient is cut to a whole number of at least 1: 20 us of work at a mean of 3 us gives 6
  // tasks, at 1 ms it gives 1.
  if (mean * kMaxChunk <= seconds) return kMaxChunk;
  return std::max(1, static_cast<int>(seconds / mean));
}

// A share of what is left, within the bounds; one task while nothing tells what a task costs.
int chunk_of(const Worker& w, int remaining, int share) {
  if (w.eval_count == 0) return 1;
  const double mean = w.eval_seconds / static_cast<double>(w.eval_count);
  const int lo = tasks_in(w.bounds.floor, mean);
  const int hi = std::max(lo, tasks_in(w.bounds.ceiling, mean));
  const int guided = (remaining + share - 1) / share;
  return std::min(remaining, std::clamp(guided, lo, hi));
}

bool has_tried(std::span<const int> tried, int rank) {
  return std::find(tried.begin(), tried.end(), rank) != tried.end();
}

// --- the own queues -------------------------------------------------------------------------

void evaluate_own(Worker& w, DynamicWindow& win, Round& rd, int first, int count) {
  const auto t0 = Clock::now();
  for (int s = first; s < first + count; ++s) {
    const int col = rd.slot_col[static_cast<std::size_t>(s)];
    const Verdict v = evaluate(w, w.column(col), w.rank, w.id_of(col));
    rd.own_outcome[static_cast<std::size_t>(s)] = outcome_word(w, v);
    if (v == Verdict::threw) rd.own_errors.emplace_back(s, w.error);
    count_failure(w, v, rd.r);
    win.progress();
  }
  w.eval_seconds += seconds_since(t0);
  w.eval_count += count;
  w.stats.own_evaluated += count;
  w.stats.own_chunks += 1;
}

void drain_own_bucket(Worker& w, DynamicWindow& win, Round& rd, const Layout& lay, int b) {
  const MPI_Aint at = lay.queue_at(b);
  std::int64_t word = win.load(w.rank, at);
  while (head_of(word) < tail_of(word)) {
    const int head = head_of(word);
    const int count = chunk_of(w, tail_of(word) - head, kOwnShare * w.nproc);
    const std::int64_t claimed = pack(head + count, tail_of(word));
    const std::int64_t seen = win.swap_if(w.rank, at, word, claimed);
    if (seen != word) {
      word = seen;  // a thief moved the tail: try again with what is left
      continue;
    }
    evaluate_own(w, win, rd, head, count);
    word = claimed;  // a stale guess costs one failed swap, not a read per chunk
  }
}

void own_work(Worker& w, DynamicWindow& win, Round& rd, const Layout& lay) {
  for (int b = 0; b < rd.nbucket(); ++b) {
    if (!has_tried(rd.tried_of(b), w.rank)) drain_own_bucket(w, win, rd, lay, b);
  }
}

// --- other processes' queues ----------------------------------------------------------------

// The layouts and tried lists of the other segments (fixed for the round): every request
// in flight at once, so that remote memory access waits for the slowest owner only once.
void learn_peers(Worker& w, DynamicWindow& win, std::vector<Peer>& peers, int r) {
  std::vector<std::array<std::int64_t, 2>> headers(peers.size());
  for (int o = 0; o < w.nproc; ++o) {
    if (o != w.rank) win.get(o, 0, headers[static_cast<std::size_t>(o)].data(), 16);
  }
  win.complete_all();
  std::vector<std::vector<int>> tried(peers.size());
  for (int o = 0; o < w.nproc; ++o) {
    if (o == w.rank) continue;
    const auto& h = headers[static_cast<std::size_t>(o)];
    Peer& p = peers[static_cast<std::size_t>(o)];
    p.layout = {h[0], h[1], r - 1, w.st.ldxf};
    p.words.resize(static_cast<std::size_t>(h[0]));
    std::vector<int>& list = tried[static_cast<std::size_t>(o)];
    list.resize(static_cast<std::size_t>((r - 1) * h[0]));
    win.get(o, p.layout.tried_at(), list.data(), list.size() * sizeof(int));
  }
  win.complete_all();
  for (int o = 0; o < w.nproc; ++o) {
    if (o == w.rank) continue;
    Peer& p = peers[static_cast<std::size_t>(o)];
    for (int b = 0; b < p.layout.nbucket; ++b) {
      const std::span<const int> list(
          tried[static_cast<std::size_t>(o)].data() + static_cast<std::ptrdiff_t>(r - 1) * b,
          static_cast<std::size_t>(r - 1));
      if (!has_tried(list, w.rank)) p.eligible.push_back(b);
    }
  }
}

struct Target {
  int owner = -1;
  int bucket = -1;
  std::int64_t word = 0;
};

// The longest queue this process may take from; owner -1 when there is none. Every queue is
// read at once.
Target longest_queue(Worker& w, DynamicWindow& win, std::vector<Peer>& peers) {
  for (int o = 0; o < w.nproc; ++o) {
    Peer& p = peers[static_cast<std::size_t>(o)];
    if (o == w.rank || p.eligible.empty()) continue;
    win.load_words(o, p.layout.queue_at(0), static_cast<int>(p.layout.nbucket), p.words.data());
  }
  win.complete_all();
  Target best;
  int most = 0;
  for (int k = 1; k < w.nproc; ++k) {
    const int o = (w.rank + k) % w.nproc;
    const Peer& p = peers[static_cast<std::size_t>(o)];
    for (const int b : p.eligible) {
      const std::int64_t word = p.words[static_cast<std::size_t>(b)];
      if (tail_of(word) - head_of(word) > most) {
        most = tail_of(word) - head_of(word);
        best = {o, b, word};
      }
    }
  }
  return best;
}

void evaluate_stolen(Worker& w, DynamicWindow& win, const Layout& lay, int o, int first, int count,
                     int r) {
  const auto n = static_cast<std::size_t>(count);
  const std::size_t col_bytes = sizeof(double) * static_cast<std::size_t>(w.st.ldxf);
  w.chunk.resize(n * static_cast<std::size_t>(w.st.ldxf));
  w.chunk_ids.resize(n);
  w.chunk_outcome.resize(n);
  win.get(o, lay.ids_at() + MPI_Aint{4} * first, w.chunk_ids.data(), n * sizeof(int));
  win.get(o, lay.column_at(first), w.chunk.data(), n * col_bytes);
  win.complete(o);
  const auto t0 = Clock::now();
  for (std::size_t k = 0; k < n; ++k) {
    const Verdict v =
        evaluate(w, w.chunk.data() + k * static_cast<std::size_t>(w.st.ldxf), o, w.chunk_ids[k]);
    w.chunk_outcome[k] = outcome_word(w, v);
    if (v == Verdict::threw) w.outbox.push_back({o, first + static_cast<int>(k), w.error});
    count_failure(w, v, r);
    win.progress();
  }
  w.eval_seconds += seconds_since(t0);
  w.eval_count += count;
  win.put(o, lay.column_at(first), w.chunk.data(), n * col_bytes);
  win.put(o, lay.outcome_at() + MPI_Aint{4} * first, w.chunk_outcome.data(), n * sizeof(int));
  win.complete_local(o);  // the round's end completes them at the owner
  w.stats.evaluated_for_others += count;
  w.stats.chunks += 1;
}

// Claims a chunk from the back of the target queue; false when it ran empty meanwhile.
bool steal_from(Worker& w, DynamicWindow& win, const Peer& p, Target t, int r) {
  const MPI_Aint at = p.layout.queue_at(t.bucket);
  std::int64_t word = t.word;
  while (head_of(word) < tail_of(word)) {
    const int tail = tail_of(word);
    const int count = chunk_of(w, tail - head_of(word), w.nproc);
    const std::int64_t seen = win.swap_if(t.owner, at, word, pack(head_of(word), tail - count));
    if (seen == word) {
      evaluate_stolen(w, win, p.layout, t.owner, tail - count, count, r);
      return true;
    }
    word = seen;
  }
  return false;
}

void steal_work(Worker& w, DynamicWindow& win, int r) {
  std::vector<Peer> peers(static_cast<std::size_t>(w.nproc));
  learn_peers(w, win, peers, r);
  while (true) {
    const auto t0 = Clock::now();
    const Target t = longest_queue(w, win, peers);
    if (t.owner < 0) {
      w.stats.wait_seconds += seconds_since(t0);
      return;
    }
    if (!steal_from(w, win, peers[static_cast<std::size_t>(t.owner)], t, r)) {
      w.stats.wait_seconds += seconds_since(t0);
    }
  }
}

// --- rounds -----------------------------------------------------------------------------------

void fill_segment(const Worker& w, const Round& rd, const Layout& lay, std::byte* seg) {
  const std::int64_t header[2] = {lay.nbucket, lay.nslot};
  std::memcpy(seg, header, sizeof header);
  for (int b = 0; b < rd.nbucket(); ++b) {
    const std::int64_t word =
        pack(rd.first[static_cast<std::size_t>(b)], rd.first[static_cast<std::size_t>(b) + 1]);
    std::memcpy(seg + lay.queue_at(b), &word, sizeof word);
  }
  copy_bytes(seg + lay.tried_at(), rd.tried.data(), rd.tried.size() * sizeof(int));
  std::vector<int> ids(rd.slot_col.size());
  std::transform(rd.slot_col.begin(), rd.slot_col.end(), ids.begin(),
                 [&](int col) { return w.id_of(col); });
  copy_bytes(seg + lay.ids_at(), ids.data(), ids.size() * sizeof(int));
  std::memset(seg + lay.outcome_at(), 0, ids.size() * sizeof(int));
  const std::size_t col_bytes = sizeof(double) * static_cast<std::size_t>(w.st.ldxf);
  if (rd.r == 1) {  // every column, in order
    copy_bytes(seg + lay.column_at(0), w.st.xf, rd.slot_col.size() * col_bytes);
    return;
  }
  for (std::size_t s = 0; s < rd.slot_col.size(); ++s) {
    std::memcpy(seg + lay.column_at(static_cast<std::int64_t>(s)), w.column(rd.slot_col[s]),
                col_bytes);
  }
}

Round first_round(int ncol) {
  Round rd;
  rd.slot_col.resize(static_cast<std::size_t>(ncol));
  for (int c = 0; c < ncol; ++c) rd.slot_col[static_cast<std::size_t>(c)] = c;
  rd.first = {0, ncol};
  rd.own_outcome.assign(static_cast<std::size_t>(ncol), 0);
  return rd;
}

// A vector for the next round: the processes that tried it, then its working column.
using Retry = std::pair<std::vector<int>, int>;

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
  return rd;
}

// Folds a round's outcomes into the columns' records; returns the vectors to retry.
std::vector<Retry> merge_round(Worker& w, const Round& rd, const Layout& lay,
                               const std::byte* seg) {
  std::vector<int> remote(rd.slot_col.size());
  copy_bytes(remote.data(), seg + lay.outcome_at(), remote.size() * sizeof(int));
  const std::size_t col_bytes = sizeof(double) * static_cast<std::size_t>(w.st.ldxf);
  std::vector<Retry> retry;
  for (int b = 0; b < rd.nbucket(); ++b) {
    for (int s = rd.first[static_cast<std::size_t>(b)];
         s < rd.first[static_cast<std::size_t>(b) + 1]; ++s) {
      const auto slot = static_cast<std::size_t>(s);
      const int word = rd.own_outcome[slot] != 0 ? rd.own_outcome[slot] : remote[slot];
      assert(word != 0 && "every slot is evaluated once per round");
      const int evaluator = std::abs(word) - 1;
      const auto col = static_cast<std::size_t>(rd.slot_col[slot]);
      w.out.attempts[col] += 1;
      w.out.last_rank[col] = evaluator;
      w.out.succeeded[col] = word > 0 ? 1 : 0;
      if (evaluator != w.rank) {
        w.stats.taken_by_others += 1;
        if (word > 0) std::memcpy(w.column(rd.slot_col[slot]), seg + lay.column_at(s), col_bytes);
      }
      if (word > 0 && !w.errors.empty()) w.errors.erase(rd.slot_col[slot]);
      if (word > 0 || rd.r >= w.limit) continue;
      std::vector<int> tried(rd.tried_of(b).begin(), rd.tried_of(b).end());
      tried.insert(std::upper_bound(tried.begin(), tried.end(), evaluator), evaluator);
      retry.emplace_back(std::move(tried), rd.slot_col[slot]);
    }
  }
  return retry;
}

// The messages of failures that threw, sent to the vectors' owners: (slot, message) received.
std::vector<std::pair<int, std::string>> exchange_messages(const Worker& w) {
  const auto np = static_cast<std::size_t>(w.nproc);
  std::vector<std::vector<char>> packed(np);
  for (const Message& m : w.outbox) {
    std::vector<char>& buf = packed[static_cast<std::size_t>(m.owner)];
    const int head[2] = {m.slot, static_cast<int>(m.text.size())};
    const char* h = reinterpret_cast<const char*>(head);
    buf.insert(buf.end(), h, h + sizeof head);
    buf.insert(buf.end(), m.text.begin(), m.text.end());
  }
  std::vector<int> scount(np), sdispl(np), rcount(np), rdispl(np);
  std::vector<char> sendbuf;
  for (std::size_t p = 0; p < np; ++p) {
    scount[p] = static_cast<int>(packed[p].size());
    sdispl[p] = static_cast<int>(sendbuf.size());
    sendbuf.insert(sendbuf.end(), packed[p].begin(), packed[p].end());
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
  std::vector<std::pair<int, std::string>> got;
  for (std::size_t at = 0; at < recvbuf.size();) {
    int head[2] = {0, 0};
    std::memcpy(head, recvbuf.data() + at, sizeof head);
    at += sizeof head;
    got.emplace_back(head[0], std::string(recvbuf.data() + at, static_cast<std::size_t>(head[1])));
    at += static_cast<std::size_t>(head[1]);
  }
  return got;
}

void record_errors(Worker& w, const Round& rd,
                   const std::vector<std::pair<int, std::string>>& errors) {
  for (const auto& [slot, text] : errors) {
    w.errors[rd.slot_col[static_cast<std::size_t>(slot)]] = text;
  }
}

struct RoundTotals {
  long long retries = 0;
  long long messages = 0;
};

// One round: every process fills its segment, drains its own queues, takes from the others'
// until none has anything it may take, then the owners collect what came back.
RoundTotals run_round(Worker& w, Round& rd, std::vector<Retry>& retry) {
  const Layout lay = rd.layout(w.st.ldxf);
  std::unique_ptr<DynamicWindow> fresh;
  DynamicWindowCache* keep = w.st.windows;
  DynamicWindow& win = keep != nullptr && keep->comm() == w.st.comm
                           ? keep->reserve(lay.bytes(), w.shared)
                           : *(fresh = DynamicWindow::open(w.st.comm, lay.bytes(), w.shared));
  fill_segment(w, rd, lay, win.local());
  win.start();
  own_work(w, win, rd, lay);
  steal_work(w, win, rd.r);
  const auto t0 = Clock::now();
  win.finish();
  const long long mine[2] = {w.retries, static_cast<long long>(w.outbox.size())};
  long long all[2] = {0, 0};
  MPI_Allreduce(mine, all, 2, MPI_LONG_LONG, MPI_SUM, w.st.comm);
  win.settle();
  w.stats.wait_seconds += seconds_since(t0);
  record_errors(w, rd, rd.own_errors);
  if (all[1] > 0) record_errors(w, rd, exchange_messages(w));
  retry = merge_round(w, rd, lay, win.local());
  w.retries = 0;
  w.outbox.clear();
  return {all[0], all[1]};
}

// One process: no window and no message, each column once.
void run_alone(Worker& w) {
  Round rd = first_round(w.st.ncol);
  for (int c = 0; c < w.st.ncol; ++c) {
    const Verdict v = evaluate(w, w.column(c), 0, w.id_of(c));
    const auto col = static_cast<std::size_t>(c);
    w.out.attempts[col] = 1;
    w.out.last_rank[col] = 0;
    w.out.succeeded[col] = v == Verdict::done ? 1 : 0;
    if (v == Verdict::threw) w.errors[c] = w.error;
  }
  w.stats.own_evaluated = w.st.ncol;
  w.stats.own_chunks = w.st.ncol > 0 ? 1 : 0;
  w.stats.rounds = 1;
}

void reset(DynamicOutcomes& out, int ncol) {
  const auto n = static_cast<std::size_t>(std::max(ncol, 0));
  out.succeeded.assign(n, 0);
  out.attempts.assign(n, 0);
  out.last_rank.assign(n, -1);
  out.errors.clear();
}

}  // namespace

DynamicStats run_dynamic_stage(const DynamicStage& st, DynamicFn fn, DynamicOutcomes& out) {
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
    w.shared = st.transport == DynamicTransport::automatic && on_one_host(st.comm);
    w.bounds = w.shared ? kSharedChunks : kRmaChunks;
    Round rd = first_round(st.ncol);
    for (;;) {
      stats.rounds += 1;
      std::vector<Retry> retry;
      const RoundTotals totals = run_round(w, rd, retry);
      if (totals.retries == 0) break;
      rd = next_round(rd.r + 1, std::move(retry));
    }
  }
  for (const auto& [col, text] : w.errors) {
    if (out.succeeded[static_cast<std::size_t>(col)] == 0) out.errors.emplace_back(col, text);
  }
  return stats;
}

}  // namespace x2f
