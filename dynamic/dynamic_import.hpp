// Inside the dynamic stage across hosts: chunks taken from another host for the whole of this
// host. A process whose host has run out asks another host for a chunk sized for all of its
// host's processes; the answer goes to every one of them, and the first that is between two of
// its tasks puts it into a free import area of the host's shared memory, where every process
// of the host claims from it (by compare-and-swap on the area's queue word, as from a queue of
// the host) and puts its results back. The process that finishes the area's last evaluation
// sends all of its results to the process that answered, and frees the area. So one request
// and one wait feed the host, whoever of its processes is free first.
//
// An area's state word says whose it is: 0 free, n reserved for the host's request n, -n
// holding that request's chunk. An answer that comes to a process after another placed it, or
// for an area that has moved on, finds another state and is dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "dynamic/dynamic_host.hpp"

namespace x2f::dynamic_detail {

// The results of a chunk, as the answering process takes them: the owner's member and first
// slot at the victim host, the count, the seconds they took; the outcome words; the columns.
inline constexpr std::size_t kResultHead = 4;

// An answer to a request for the host: the victim host's chunk and where it came from.
struct Import {
  int count = 0;
  int answerer = 0;  // stage rank of the process that answered, which takes the results
  int owner = 0;     // stage rank of the columns' owner
  int member = 0;    // the owner's member and first slot at the victim host
  int first = 0;
  QueueCost cost;  // what the tasks of the queue it came from have cost there
  std::span<const int> ids;
  std::span<const double> columns;
};

class HostImports {
 public:
  explicit HostImports(Worker& w, const HostQueues& host) : w_(w), host_(host) {}

  // A free area of the host reserved for the host's request `n`; -1 when none is free.
  int reserve(std::int64_t n) const;
  // The answer to request `n` into `area`; false when it was placed already (or the area was
  // given back).
  bool place(int area, std::int64_t n, const Import& chunk) const;
  // Gives `area` back after an empty answer to request `n`; false when that was done already.
  bool give_back(int area, std::int64_t n) const;
  // Tasks waiting in the host's areas.
  long long waiting() const;
  // Claims a chunk from the area with the most waiting and evaluates it; `claimed` runs with
  // the chunk's size and its queue's cost before the evaluation, `between` after it, and `complete`
  // with the answering process and the results of the whole area when this was its last evaluation.
  // False when nothing waits.
  bool take(const std::function<void(int, QueueCost)>& claimed,
            const std::function<void()>& between,
            const std::function<void(int, std::vector<double>)>& complete) const;

 private:
  int member_of(int area) const { return area / Layout::kAreas; }
  int index_of(int area) const { return area % Layout::kAreas; }
  int areas() const { return host_.members() * host_.own_layout().areas(); }
  std::int64_t word(int area, Layout::AreaWord at) const;
  void set(int area, Layout::AreaWord at, std::int64_t v) const;
  void evaluate(int area, int first, int count, const std::function<void()>& between,
                const std::function<void(int, std::vector<double>)>& complete) const;
  std::vector<double> results(int area) const;

  Worker& w_;
  const HostQueues& host_;
};

}  // namespace x2f::dynamic_detail
