/*
 * Shares a round's waiting vectors among the processes of a host through window segments, each
 * queue being one word that packs its head and tail slots. The constructor fills the own segment,
 * start() then learns the layout of the others, own_work claims from the front, and steal_work and
 * claim_for claim from the back. A claim is a compare-and-swap on the word, and its winner alone
 * handles those slots. Heads only grow and tails only shrink during a round. At the end collect()
 * brings results made elsewhere back into the owner's columns.
 */
#include "dynamic/dynamic_host.hpp"

#include <cstring>

namespace x2f::dynamic_detail {

namespace {

// memcpy without the null pointers of empty arrays.
void copy_bytes(void* dst, const void* src, std::size_t n) {
  if (n > 0) std::memcpy(dst, src, n);
}

void fill_segment(const Worker& w, const Round& rd, const Layout& lay, std::byte* seg) {
  const std::int64_t header[6] = {lay.nbucket, lay.nslot, lay.nclaim, 0, 0, lay.nimport};
  std::memcpy(seg, header, sizeof header);
  std::memset(seg + lay.claim_at(0), 0, static_cast<std::size_t>(8 * lay.host_words()));
  for (int a = 0; a < lay.areas(); ++a) {
    std::memset(seg + lay.area_at(a, Layout::kState), 0, 8 * Layout::kAreaWords);
  }
  for (int b = 0; b < rd.nbucket(); ++b) {
    // Each bucket's queue starts as its slot range: first = {0, 2, 3} gives the words (0, 2) and
    // (2, 3).
    const std::int64_t word =
        pack(rd.first[static_cast<std::size_t>(b)], rd.first[static_cast<std::size_t>(b) + 1]);
    std::memcpy(seg + lay.queue_at(b), &word, sizeof word);
  }
  copy_bytes(seg + lay.tried_at(), rd.tried.data(), rd.tried.size() * sizeof(int));
  std::vector<int> ids(rd.slot_col.size());
  std::transform(rd.slot_col.begin(), rd.slot_col.end(), ids.begin(),
                 [&](int col) { return w.id_of(col); });
  copy_bytes(seg + lay.ids_at(), ids.data(), ids.size() * sizeof(int));
  // 0 marks a slot that no other process has evaluated; collect() depends on it.
  std::memset(seg + lay.outcome_at(), 0, ids.size() * sizeof(int));
  if (rd.r == 1) {  // every column, in order
    copy_bytes(seg + lay.column_at(0), w.st.xf, rd.slot_col.size() * w.column_bytes());
    return;
  }
  // Later rounds hold scattered columns, so each is copied to its slot on its own.
  for (std::size_t s = 0; s < rd.slot_col.size(); ++s) {
    std::memcpy(seg + lay.column_at(static_cast<std::int64_t>(s)), w.column(rd.slot_col[s]),
                w.column_bytes());
  }
}

}  // namespace

HostQueues::HostQueues(Worker& w, Round& rd, DynamicWindow& win, std::vector<int> stage_rank,
                       int nclaim, int nimport)
    : w_(w), rd_(rd), win_(win), stage_rank_(std::move(stage_rank)) {
  // Members are numbered by their position in stage_rank_, while tried lists and outcome words use
  // stage ranks. The list must contain this process's rank, or self_ would point past its end.
  self_ = static_cast<int>(std::find(stage_rank_.begin(), stage_rank_.end(), w.rank) -
                           stage_rank_.begin());
  lay_ = {rd.nbucket(), rd.nslot(), nclaim, rd.r - 1, w.st.ldxf, nimport};
  fill_segment(w, rd, lay_, win.local());
}

void HostQueues::start() {
  win_.start();
  const int r = rd_.r;
  // Members can have different numbers of buckets and slots, so offsets into a segment must come
  // from that member's own layout. The tried lists are copied once because they stay fixed for the
  // round, which lets eligible() work without touching the window.
  peers_.resize(static_cast<std::size_t>(members()));
  tried_.resize(peers_.size());
  for (int m = 0; m < members(); ++m) {
    std::int64_t h[3] = {0, 0, 0};  // the counts; the cost words change during the round
    win_.get(m, 0, h, sizeof h);
    std::int64_t nimport = 0;
    win_.get(m, Layout::kImportAt, &nimport, sizeof nimport);
    Layout& p = peers_[static_cast<std::size_t>(m)];
    p = {h[0], h[1], h[2], r - 1, w_.st.ldxf, nimport};
    auto& tried = tried_[static_cast<std::size_t>(m)];
    tried.resize(static_cast<std::size_t>((r - 1) * h[0]));
    win_.get(m, p.tried_at(), tried.data(), tried.size() * sizeof(int));
  }
}

bool HostQueues::eligible(int member, int b, int thief) const {
  // Each bucket has ntried = r - 1 consecutive ranks: in round 3 the list of bucket 2 is entries 4
  // and 5. In round 1 the lists are empty and everyone is eligible.
  const int n = lay_.ntried;
  const std::span<const int> list(
      tried_[static_cast<std::size_t>(member)].data() + static_cast<std::ptrdiff_t>(n) * b,
      static_cast<std::size_t>(n));
  return !has_tried(list, thief);
}

// What `member`'s tasks have cost so far, as its segment publishes it.
QueueCost HostQueues::cost_of(int member) const {
  // The two words are read one after the other, so the pair can straddle an update. That only
  // shifts a chunk's size; the swap on the queue word is what keeps claims apart.
  const std::int64_t ns = win_.load(member, Layout::kCostAt);
  const std::int64_t n = win_.load(member, Layout::kCountAt);
  return {1e-9 * static_cast<double>(ns), n};
}

// Summing seconds and counts separately weights each member by its evaluations, unlike an average
// of the members' means.
QueueCost HostQueues::host_cost() const {
  QueueCost all;
  for (int m = 0; m < members(); ++m) {
    const QueueCost c = cost_of(m);
    all.seconds += c.seconds;
    all.evaluated += c.evaluated;
  }
  return all;
}

void HostQueues::publish_cost(int member, int count, double seconds) const {
  // Atomic adds, because the owner and several thieves may publish to the same segment at once.
  // Fractions of a nanosecond are dropped.
  win_.add(member, Layout::kCostAt, static_cast<std::int64_t>(seconds * 1e9));
  win_.add(member, Layout::kCountAt, count);
}

void HostQueues::drain_own_bucket(int b, const std::function<void()>& between) {
  const MPI_Aint at = lay_.queue_at(b);
  std::int64_t word = win_.load(self_, at);
  while (head_of(word) < tail_of(word)) {
    const int head = head_of(word);
    const int count = chunk_of(w_, waiting(word), kOwnShare * w_.nproc, cost_of(self_));
    // The swap compares head and tail together, so a thief's claim in between makes it fail. From
    // (0, 10) a claim of 2 aims at (2, 10); if a thief has left (0, 7), the swap returns that word
    // and the chunk is sized again from 7.
    const std::int64_t claimed = pack(head + count, tail_of(word));
    const std::int64_t seen = win_.swap_if(self_, at, word, claimed);
    if (seen != word) {
      word = seen;  // a thief moved the tail: try again with what is left
      continue;
    }
    publish_cost(self_, count, evaluate_own(w_, rd_, head, count, count, [] {}));
    between();
    word = claimed;  // a stale guess costs one failed swap, not a read per chunk
  }
}

void HostQueues::own_work(const std::function<void()>& between) {
  for (int b = 0; b < rd_.nbucket(); ++b) {
    // Buckets this process has already tried stay in the queue for the others.
    if (eligible(self_, b, w_.rank)) drain_own_bucket(b, between);
  }
}

// The longest queue of the host that `thief` may take from (the others' only when `local`);
// member -1 when there is none.
HostQueues::Target HostQueues::longest_queue(int thief, bool local) const {
  Target best;
  int most = 0;
  // Starting at the next member spreads thieves over queues of equal length: member 2 of 4 looks
  // at 3, 0, 1. The word returned is a snapshot, good only as the first guess for a swap.
  for (int k = local ? 1 : 0; k < members(); ++k) {
    const int m = (self_ + k) % members();
    const Layout& p = peers_[static_cast<std::size_t>(m)];
    for (int b = 0; b < p.nbucket; ++b) {
      if (!eligible(m, b, thief)) continue;
      const std::int64_t word = win_.load(m, p.queue_at(b));
      if (waiting(word) > most) {
        most = waiting(word);
        best = {m, b, word};
      }
    }
  }
  return best;
}

// The words are read one by one while claims go on, so the sum is an estimate.
long long HostQueues::left_for(int thief) const {
  long long n = 0;
  for (int m = 0; m < members(); ++m) {
    const Layout& p = peers_[static_cast<std::size_t>(m)];
    for (int b = 0; b < p.nbucket; ++b) {
      if (eligible(m, b, thief)) n += waiting(win_.load(m, p.queue_at(b)));
    }
  }
  return n;
}

// Only claims: the slots leave the queue, and the caller must see that they are evaluated and
// their outcomes returned. `thief` is a stage rank, and this process's own queues count too.
// `size` must return at least 1 for a queue with waiting tasks, or the claim comes back empty. A
// count of 2 from (3, 10) leaves (3, 8) and claims slots 8 and 9.
Claim HostQueues::claim_for(int thief, const std::function<int(int, QueueCost)>& size) const {
  for (Target t = longest_queue(thief, false); t.member >= 0; t = longest_queue(thief, false)) {
    const MPI_Aint at = layout_of(t.member).queue_at(t.bucket);
    std::int64_t word = t.word;
    while (head_of(word) < tail_of(word)) {
      const int tail = tail_of(word);
      const int count = std::min(waiting(word), size(waiting(word), cost_of(t.member)));
      const std::int64_t seen = win_.swap_if(t.member, at, word, pack(head_of(word), tail - count));
      if (seen == word) return {t.member, t.bucket, tail - count, count};
      word = seen;
    }
  }
  return {};
}

// Evaluates `member`'s slots first .. first + count - 1 here and puts the results back.
void HostQueues::take(int member, int first, int count) {
  const Layout& lay = layout_of(member);
  const auto n = static_cast<std::size_t>(count);
  // Works on a private copy, which is possible without locks because the claim already gave these
  // slots to this process alone. Ids and outcomes are 4-byte ints, hence the factor in the
  // offsets.
  std::vector<double> chunk(n * static_cast<std::size_t>(w_.st.ldxf));
  std::vector<int> ids(n);
  std::vector<int> outcome(n);
  win_.get(member, lay.ids_at() + MPI_Aint{4} * first, ids.data(), n * sizeof(int));
  win_.get(member, lay.column_at(first), chunk.data(), n * w_.column_bytes());
  publish_cost(
      member, count,
      evaluate_taken(w_, stage_rank(member), first, chunk, ids, outcome, rd_.r, count, [] {}));
  win_.put(member, lay.column_at(first), chunk.data(), n * w_.column_bytes());
  win_.put(member, lay.outcome_at() + MPI_Aint{4} * first, outcome.data(), n * sizeof(int));
}

// Claims a chunk from the back of the target queue; false when it ran empty meanwhile.
bool HostQueues::steal_from(Target t, const std::function<void()>& between) {
  const MPI_Aint at = layout_of(t.member).queue_at(t.bucket);
  std::int64_t word = t.word;
  while (head_of(word) < tail_of(word)) {
    const int tail = tail_of(word);
    const int count = chunk_of(w_, waiting(word), w_.nproc, cost_of(t.member));
    const std::int64_t seen = win_.swap_if(t.member, at, word, pack(head_of(word), tail - count));
    if (seen == word) {
      take(t.member, tail - count, count);
      between();
      return true;
    }
    // Another claim got in first; its word is the new starting point, and the loop ends once
    // nothing is left in it.
    word = seen;
  }
  return false;
}

void HostQueues::steal_work(const std::function<void()>& between) {
  while (true) {
    const auto t0 = Clock::now();
    const Target t = longest_queue(w_.rank, true);
    // Queues do not refill within a round, so finding none to take from is final. Own queues are
    // not searched here; own_work has to drain them.
    if (t.member < 0) {
      w_.stats.wait_seconds += seconds_since(t0);
      return;
    }
    // A failed attempt sends the loop back to a fresh search, and its time counts as waiting.
    if (!steal_from(t, between)) w_.stats.wait_seconds += seconds_since(t0);
  }
}

// Must run after the other processes have put their results back. Slots evaluated here already
// have their result in the column, and a negative word means failure elsewhere, so in both cases
// the column is left alone; for a failure it still holds the input for the next round.
void HostQueues::collect() {
  const std::byte* seg = win_.local();
  copy_bytes(rd_.remote_outcome.data(), seg + lay_.outcome_at(),
             rd_.remote_outcome.size() * sizeof(int));
  for (int s = 0; s < rd_.nslot(); ++s) {
    const auto slot = static_cast<std::size_t>(s);
    if (rd_.own_outcome[slot] == 0 && rd_.remote_outcome[slot] > 0) {
      std::memcpy(w_.column(rd_.slot_col[slot]), seg + lay_.column_at(s), w_.column_bytes());
    }
  }
}

}  // namespace x2f::dynamic_detail
