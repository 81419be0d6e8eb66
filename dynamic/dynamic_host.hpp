// Inside the dynamic stage: the queues of one host's processes, in their shared-memory segments
// (dynamic_window.hpp). Each member's waiting columns form queues whose two ends are one 64-bit
// word; the owner claims chunks from the front, the other members from the back, both by
// compare-and-swap, so a claim never waits for the owner. Any member may also claim a chunk
// from the back of any queue of the host for a process of another host, and put its results
// back into the owner's segment (dynamic_hosts.cpp): the members share the memory.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "dynamic/dynamic_round.hpp"
#include "dynamic/dynamic_window.hpp"

namespace x2f::dynamic_detail {

// Where everything lies in a segment: a header (bucket and slot counts, the number of claim
// words, the nanoseconds and count of the evaluations of the owner's tasks so far, by any
// process, then the room of each import area), the host's words when the stage spans hosts
// (one claim word per process of the stage, one word per host for what it had left for this
// host at its latest answer, and the word of this host's request to other hosts: the first
// member's words serve the whole host), one queue word per bucket, the lists of processes that
// tried each bucket (ntried each), the owner's id of each slot's column, an outcome word per
// slot, the columns, one per slot, then the import areas (dynamic_import.hpp).
struct Layout {
  std::int64_t nbucket = 0;
  std::int64_t nslot = 0;
  std::int64_t nclaim = 0;
  int ntried = 0;
  int ldxf = 0;
  std::int64_t nimport = 0;  // columns each import area holds; 0: no areas

  static constexpr MPI_Aint kCostAt = 3 * sizeof(std::int64_t);
  static constexpr MPI_Aint kCountAt = 4 * sizeof(std::int64_t);
  static constexpr MPI_Aint kImportAt = 5 * sizeof(std::int64_t);
  static constexpr MPI_Aint kHeader = 6 * sizeof(std::int64_t);
  // Import areas per segment: a host may ask for the next chunk while the last is under way.
  static constexpr int kAreas = 2;
  // An area: its state, queue, evaluations done, nanoseconds spent, then the answering
  // process, the owner, the owner's member and first slot at the victim host, and the cost of
  // the queue it came from (nanoseconds, count); the ids and outcome words; the columns.
  enum AreaWord {
    kState,
    kQueue,
    kDone,
    kSpent,
    kAnswerer,
    kOwner,
    kMember,
    kFirst,
    kCostNs,
    kCostCount,
    kAreaWords
  };

  std::int64_t host_words() const { return nclaim > 0 ? 2 * nclaim + 1 : 0; }
  MPI_Aint claim_at(int thief) const { return kHeader + MPI_Aint{8} * thief; }
  MPI_Aint left_at(int host) const { return kHeader + MPI_Aint{8} * (nclaim + host); }
  MPI_Aint asking_at() const { return kHeader + MPI_Aint{8} * (2 * nclaim); }
  MPI_Aint queue_at(int b) const { return kHeader + MPI_Aint{8} * (host_words() + b); }
  MPI_Aint tried_at() const { return queue_at(static_cast<int>(nbucket)); }
  MPI_Aint ids_at() const { return align8(tried_at() + MPI_Aint{4} * ntried * nbucket); }
  MPI_Aint outcome_at() const { return align8(ids_at() + MPI_Aint{4} * nslot); }
  MPI_Aint column_at(std::int64_t s) const {
    return align8(outcome_at() + MPI_Aint{4} * nslot) + MPI_Aint{8} * ldxf * s;
  }
  int areas() const { return nimport > 0 ? kAreas : 0; }
  MPI_Aint area_bytes() const { return MPI_Aint{8} * (kAreaWords + nimport * (1 + ldxf)); }
  MPI_Aint area_at(int a, AreaWord word) const {
    return column_at(nslot) + area_bytes() * a + MPI_Aint{8} * word;
  }
  MPI_Aint area_ids_at(int a) const { return area_at(a, kAreaWords); }
  MPI_Aint area_outcome_at(int a) const { return area_ids_at(a) + MPI_Aint{4} * nimport; }
  MPI_Aint area_column_at(int a, std::int64_t s) const {
    return area_ids_at(a) + MPI_Aint{8} * (nimport + ldxf * s);
  }
  MPI_Aint bytes() const { return column_at(nslot) + area_bytes() * areas(); }
  static MPI_Aint align8(MPI_Aint n) { return (n + 7) / 8 * 8; }
};

// A queue is a range [head, tail) of slots in one word: claims from the front move the head,
// claims from the back the tail, and one compare-and-swap keeps the two apart.
inline std::int64_t pack(int head, int tail) {
  return static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(static_cast<std::uint32_t>(head)) << 32) |
      static_cast<std::uint32_t>(tail));
}
inline int head_of(std::int64_t word) {
  return static_cast<int>(static_cast<std::uint64_t>(word) >> 32);
}
inline int tail_of(std::int64_t word) {
  return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(word)));
}
inline int waiting(std::int64_t word) {
  return tail_of(word) - head_of(word);
}

// A chunk claimed from the back of one member's queue: slots first .. first + count - 1.
struct Claim {
  int member = -1;
  int bucket = -1;
  int first = 0;
  int count = 0;
};

class HostQueues {
 public:
  // `stage_rank` holds the stage rank of each member of `win`'s communicator; `nclaim` the
  // claim words of each segment (0 on a stage of one host), `nimport` the room of each import
  // area (0: none).
  HostQueues(Worker& w, Round& rd, DynamicWindow& win, std::vector<int> stage_rank, int nclaim,
             int nimport = 0);

  const DynamicWindow& window() const { return win_; }
  int members() const { return static_cast<int>(stage_rank_.size()); }
  int self() const { return self_; }
  // This process's segment's layout, the same as every member's but for its queues.
  const Layout& own_layout() const { return lay_; }
  int stage_rank(int member) const { return stage_rank_[static_cast<std::size_t>(member)]; }
  const Layout& layout_of(int member) const { return peers_[static_cast<std::size_t>(member)]; }

  // Collective over the host: publishes the own queues and learns the others'.
  void start();
  // Drains the own queues; `between` runs after each block.
  void own_work(const std::function<void()>& between);
  // Takes and evaluates chunks of the other members' queues until none is left here for this
  // process; `between` runs after each chunk.
  void steal_work(const std::function<void()>& between);
  // What waits in the host's queues that `thief` (a stage rank) has not tried.
  long long left_for(int thief) const;
  // A claim of about `size(remaining, cost)` slots from the back of the longest queue of the
  // host that `thief` has not tried; count 0 when there is none.
  Claim claim_for(int thief, const std::function<int(int, QueueCost)>& size) const;
  // What the host's tasks have cost so far, all queues together.
  QueueCost host_cost() const;
  // Adds evaluations of `member`'s tasks, made anywhere, to what its segment publishes.
  void publish_cost(int member, int count, double seconds) const;
  // Collective over the host, after every result came back: the outcomes of the slots others
  // evaluated, and their results into the columns.
  void collect();

 private:
  struct Target {
    int member = -1;
    int bucket = -1;
    std::int64_t word = 0;
  };
  QueueCost cost_of(int member) const;
  void drain_own_bucket(int b, const std::function<void()>& between);
  Target longest_queue(int thief, bool local) const;
  bool eligible(int member, int b, int thief) const;
  bool steal_from(Target t, const std::function<void()>& between);
  void take(int member, int first, int count);

  Worker& w_;
  Round& rd_;
  DynamicWindow& win_;
  std::vector<int> stage_rank_;
  int self_ = 0;
  Layout lay_;
  std::vector<Layout> peers_;
  std::vector<std::vector<int>> tried_;  // per member: its buckets' lists of processes
};

}  // namespace x2f::dynamic_detail
