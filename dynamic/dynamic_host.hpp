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
// words, then the nanoseconds and count of the evaluations of the owner's tasks so far, by any
// process), one claim word per process of the stage when the stage spans hosts (the first
// member's words serve the whole host), one queue word per bucket, the lists of processes that
// tried each bucket (ntried each), the owner's id of each slot's column, an outcome word per
// slot, then the columns, one per slot.
struct Layout {
  std::int64_t nbucket = 0;
  std::int64_t nslot = 0;
  std::int64_t nclaim = 0;
  int ntried = 0;
  int ldxf = 0;

  static constexpr MPI_Aint kCostAt = 3 * sizeof(std::int64_t);
  static constexpr MPI_Aint kCountAt = 4 * sizeof(std::int64_t);
  static constexpr MPI_Aint kHeader = 5 * sizeof(std::int64_t);
  MPI_Aint claim_at(int thief) const { return kHeader + MPI_Aint{8} * thief; }
  MPI_Aint queue_at(int b) const { return kHeader + MPI_Aint{8} * (nclaim + b); }
  MPI_Aint tried_at() const { return queue_at(static_cast<int>(nbucket)); }
  MPI_Aint ids_at() const { return align8(tried_at() + MPI_Aint{4} * ntried * nbucket); }
  MPI_Aint outcome_at() const { return align8(ids_at() + MPI_Aint{4} * nslot); }
  MPI_Aint column_at(std::int64_t s) const {
    return align8(outcome_at() + MPI_Aint{4} * nslot) + MPI_Aint{8} * ldxf * s;
  }
  MPI_Aint bytes() const { return column_at(nslot); }
  static MPI_Aint align8(MPI_Aint n) { return (n + 7) / 8 * 8; }
};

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
  // claim words of each segment (0 on a stage of one host).
  HostQueues(Worker& w, Round& rd, DynamicWindow& win, std::vector<int> stage_rank, int nclaim);

  const DynamicWindow& window() const { return win_; }
  int members() const { return static_cast<int>(stage_rank_.size()); }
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
