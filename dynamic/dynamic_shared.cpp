// The dynamic stage's round on one host: each owner's waiting columns form a queue in its
// shared-memory segment whose two ends are one 64-bit word; the owner claims chunks from the
// front, other processes from the back, both by compare-and-swap, so a claim never waits for the
// owner. A thief reads every queue and takes from the longest it may take from.
#include <cstring>

#include "dynamic/dynamic_round.hpp"
#include "dynamic/dynamic_window.hpp"

namespace x2f::dynamic_detail {

namespace {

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

// Where everything lies in a segment: a header (bucket and slot counts, then the nanoseconds and
// count of the evaluations of the owner's tasks so far, by any process), one queue word per
// bucket, the lists of processes that tried each bucket (ntried each), the owner's id of each
// slot's column, an outcome word per slot, then the columns, one per slot.
struct Layout {
  std::int64_t nbucket = 0;
  std::int64_t nslot = 0;
  int ntried = 0;
  int ldxf = 0;

  static constexpr MPI_Aint kCostAt = 2 * sizeof(std::int64_t);
  static constexpr MPI_Aint kCountAt = 3 * sizeof(std::int64_t);
  static constexpr MPI_Aint kHeader = 4 * sizeof(std::int64_t);
  MPI_Aint queue_at(int b) const { return kHeader + MPI_Aint{8} * b; }
  MPI_Aint tried_at() const { return queue_at(static_cast<int>(nbucket)); }
  MPI_Aint ids_at() const { return align8(tried_at() + MPI_Aint{4} * ntried * nbucket); }
  MPI_Aint outcome_at() const { return align8(ids_at() + MPI_Aint{4} * nslot); }
  MPI_Aint column_at(std::int64_t s) const {
    return align8(outcome_at() + MPI_Aint{4} * nslot) + MPI_Aint{8} * ldxf * s;
  }
  MPI_Aint bytes() const { return column_at(nslot); }
};

Layout layout_of(const Round& rd, int ldxf) {
  return {rd.nbucket(), rd.nslot(), rd.r - 1, ldxf};
}

// Another process's segment as this one sees it during a round.
struct Peer {
  Layout layout;
  std::vector<int> eligible;  // buckets this process has not tried
};

void fill_segment(const Worker& w, const Round& rd, const Layout& lay, std::byte* seg) {
  const std::int64_t header[4] = {lay.nbucket, lay.nslot, 0, 0};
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
  if (rd.r == 1) {  // every column, in order
    copy_bytes(seg + lay.column_at(0), w.st.xf, rd.slot_col.size() * w.column_bytes());
    return;
  }
  for (std::size_t s = 0; s < rd.slot_col.size(); ++s) {
    std::memcpy(seg + lay.column_at(static_cast<std::int64_t>(s)), w.column(rd.slot_col[s]),
                w.column_bytes());
  }
}

// What `owner`'s tasks have cost so far, as its segment publishes it.
QueueCost cost_of(const DynamicWindow& win, int owner) {
  const std::int64_t ns = win.load(owner, Layout::kCostAt);
  const std::int64_t n = win.load(owner, Layout::kCountAt);
  return {1e-9 * static_cast<double>(ns), n};
}

// Adds `count` evaluations of `owner`'s tasks that took `seconds` to what its segment publishes.
void publish_cost(const DynamicWindow& win, int owner, int count, double seconds) {
  win.add(owner, Layout::kCostAt, static_cast<std::int64_t>(seconds * 1e9));
  win.add(owner, Layout::kCountAt, count);
}

void drain_own_bucket(Worker& w, const DynamicWindow& win, Round& rd, const Layout& lay, int b) {
  const MPI_Aint at = lay.queue_at(b);
  std::int64_t word = win.load(w.rank, at);
  while (head_of(word) < tail_of(word)) {
    const int head = head_of(word);
    const int count = chunk_of(w, tail_of(word) - head, kOwnShare * w.nproc, cost_of(win, w.rank));
    const std::int64_t claimed = pack(head + count, tail_of(word));
    const std::int64_t seen = win.swap_if(w.rank, at, word, claimed);
    if (seen != word) {
      word = seen;  // a thief moved the tail: try again with what is left
      continue;
    }
    publish_cost(win, w.rank, count, evaluate_own(w, rd, head, count, count, [] {}));
    word = claimed;  // a stale guess costs one failed swap, not a read per chunk
  }
}

void own_work(Worker& w, const DynamicWindow& win, Round& rd, const Layout& lay) {
  for (int b = 0; b < rd.nbucket(); ++b) {
    if (!has_tried(rd.tried_of(b), w.rank)) drain_own_bucket(w, win, rd, lay, b);
  }
}

// The layouts of the other segments and the buckets this process may take from (fixed for the
// round).
std::vector<Peer> learn_peers(const Worker& w, const DynamicWindow& win, int r) {
  std::vector<Peer> peers(static_cast<std::size_t>(w.nproc));
  for (int o = 0; o < w.nproc; ++o) {
    if (o == w.rank) continue;
    std::int64_t h[2] = {0, 0};  // the counts; the cost words change during the round
    win.get(o, 0, h, sizeof h);
    Peer& p = peers[static_cast<std::size_t>(o)];
    p.layout = {h[0], h[1], r - 1, w.st.ldxf};
    std::vector<int> tried(static_cast<std::size_t>((r - 1) * h[0]));
    win.get(o, p.layout.tried_at(), tried.data(), tried.size() * sizeof(int));
    for (int b = 0; b < p.layout.nbucket; ++b) {
      const std::span<const int> list(tried.data() + static_cast<std::ptrdiff_t>(r - 1) * b,
                                      static_cast<std::size_t>(r - 1));
      if (!has_tried(list, w.rank)) p.eligible.push_back(b);
    }
  }
  return peers;
}

struct Target {
  int owner = -1;
  int bucket = -1;
  std::int64_t word = 0;
};

// The longest queue this process may take from; owner -1 when there is none.
Target longest_queue(const Worker& w, const DynamicWindow& win, const std::vector<Peer>& peers) {
  Target best;
  int most = 0;
  for (int k = 1; k < w.nproc; ++k) {
    const int o = (w.rank + k) % w.nproc;
    const Peer& p = peers[static_cast<std::size_t>(o)];
    for (const int b : p.eligible) {
      const std::int64_t word = win.load(o, p.layout.queue_at(b));
      if (tail_of(word) - head_of(word) > most) {
        most = tail_of(word) - head_of(word);
        best = {o, b, word};
      }
    }
  }
  return best;
}

// Evaluates the owner's slots first .. first + count - 1 here and puts the results back.
void take(Worker& w, const DynamicWindow& win, const Layout& lay, int o, int first, int count,
          int r) {
  const auto n = static_cast<std::size_t>(count);
  std::vector<double> chunk(n * static_cast<std::size_t>(w.st.ldxf));
  std::vector<int> ids(n);
  std::vector<int> outcome(n);
  win.get(o, lay.ids_at() + MPI_Aint{4} * first, ids.data(), n * sizeof(int));
  win.get(o, lay.column_at(first), chunk.data(), n * w.column_bytes());
  publish_cost(win, o, count, evaluate_taken(w, o, first, chunk, ids, outcome, r, count, [] {}));
  win.put(o, lay.column_at(first), chunk.data(), n * w.column_bytes());
  win.put(o, lay.outcome_at() + MPI_Aint{4} * first, outcome.data(), n * sizeof(int));
}

// Claims a chunk from the back of the target queue; false when it ran empty meanwhile.
bool steal_from(Worker& w, const DynamicWindow& win, const Peer& p, Target t, int r) {
  const MPI_Aint at = p.layout.queue_at(t.bucket);
  std::int64_t word = t.word;
  while (head_of(word) < tail_of(word)) {
    const int tail = tail_of(word);
    const int count = chunk_of(w, tail - head_of(word), w.nproc, cost_of(win, t.owner));
    const std::int64_t seen = win.swap_if(t.owner, at, word, pack(head_of(word), tail - count));
    if (seen == word) {
      take(w, win, p.layout, t.owner, tail - count, count, r);
      return true;
    }
    word = seen;
  }
  return false;
}

void steal_work(Worker& w, const DynamicWindow& win, int r) {
  const std::vector<Peer> peers = learn_peers(w, win, r);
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

// The outcomes of the slots that others evaluated, and their results into the columns.
void collect(Worker& w, Round& rd, const Layout& lay, const std::byte* seg) {
  copy_bytes(rd.remote_outcome.data(), seg + lay.outcome_at(),
             rd.remote_outcome.size() * sizeof(int));
  for (int s = 0; s < rd.nslot(); ++s) {
    const auto slot = static_cast<std::size_t>(s);
    if (rd.own_outcome[slot] == 0 && rd.remote_outcome[slot] > 0) {
      std::memcpy(w.column(rd.slot_col[slot]), seg + lay.column_at(s), w.column_bytes());
    }
  }
}

// Blocks, unless the worker has something to do while it waits.
void sum_at_round_end(const Worker& w, const long long (&mine)[2], long long (&all)[2]) {
  if (w.st.idle == nullptr) {
    MPI_Allreduce(mine, all, 2, MPI_LONG_LONG, MPI_SUM, w.st.comm);
    return;
  }
  MPI_Request req = MPI_REQUEST_NULL;
  MPI_Iallreduce(mine, all, 2, MPI_LONG_LONG, MPI_SUM, w.st.comm, &req);
  for (int done = 0; MPI_Test(&req, &done, MPI_STATUS_IGNORE), done == 0;) w.idle();
}

}  // namespace

// Every process fills its segment, drains its own queues, takes from the others' until none
// has anything it may take; then the owners collect what came back.
RoundTotals run_shared_round(Worker& w, Round& rd) {
  const Layout lay = layout_of(rd, w.st.ldxf);
  std::unique_ptr<DynamicWindow> fresh;
  DynamicWindowCache* keep = w.st.windows;
  DynamicWindow& win = keep != nullptr && keep->comm() == w.st.comm
                           ? keep->reserve(lay.bytes())
                           : *(fresh = std::make_unique<DynamicWindow>(w.st.comm, lay.bytes()));
  fill_segment(w, rd, lay, win.local());
  win.start();
  own_work(w, win, rd, lay);
  steal_work(w, win, rd.r);
  const auto t0 = Clock::now();
  win.finish();
  const long long mine[2] = {w.retries, static_cast<long long>(w.outbox.size())};
  long long all[2] = {0, 0};
  sum_at_round_end(w, mine, all);
  win.settle();
  w.stats.wait_seconds += seconds_since(t0);
  collect(w, rd, lay, win.local());
  return {all[0], all[1]};
}

}  // namespace x2f::dynamic_detail
