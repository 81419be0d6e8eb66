/*
 * Turns measured costs into chunk sizes by plain arithmetic, with no state and no communication.
 * chunk_size applies the cost rule to one queue; remote_chunk_size feeds it the larger total of
 * the host, and host_chunk_size multiplies that answer by the members of the asking host. Each
 * result is capped by what the queue holds, so an empty queue gives 0.
 */
#include "dynamic/chunk_rule.hpp"

#include <algorithm>

namespace x2f::dynamic_detail {

namespace {

constexpr int kMaxChunk = 1 << 24;

// Tasks of `mean` seconds in `seconds`, at least 1.
int tasks_in(double seconds, double mean) {
  // Multiplying first handles a mean of 0 without a division, and leaves a quotient below 2^24,
  // which fits an int.
  if (mean * kMaxChunk <= seconds) return kMaxChunk;
  return std::max(1, static_cast<int>(seconds / mean));
}

bool measured(QueueCost c) {
  return c.evaluated > 0 && c.seconds >= 0.0;
}

double mean_of(QueueCost c) {
  return c.seconds / static_cast<double>(c.evaluated);
}

}  // namespace

int chunk_size(int remaining, int share, QueueCost queue, QueueCost claimer, ChunkBounds bounds) {
  if (remaining <= 0) return 0;
  if (!measured(queue)) return 1;
  const double mean =
      measured(claimer) ? std::max(mean_of(queue), mean_of(claimer)) : mean_of(queue);
  const int lo = tasks_in(bounds.floor, mean);
  const int hi = std::max(lo, tasks_in(bounds.ceiling, mean));
  const int parts = std::max(share, 1);
  // Rounds up without forming remaining + parts - 1, which could overflow: 10 tasks shared 4 ways
  // give 2 + 1 = 3.
  const int fair = remaining / parts + (remaining % parts != 0 ? 1 : 0);
  return std::min(remaining, std::clamp(fair, lo, hi));
}

int first_claim_or(QueueCost claimer, int count) {
  // A count of 0 stays 0, so an empty queue is not turned into a claim of one task.
  return measured(claimer) || count == 0 ? count : 1;
}

int remote_chunk_size(long long host_left, int queue_left, int nproc, QueueCost queue,
                      QueueCost claimer, ChunkBounds bounds) {
  if (queue_left <= 0) return 0;
  const auto left =
      static_cast<int>(std::max<long long>(queue_left, std::min<long long>(host_left, kMaxChunk)));
  return std::min(queue_left, chunk_size(left, nproc, queue, claimer, bounds));
}

int host_chunk_size(long long host_left, int queue_left, int nproc, int members, int room,
                    QueueCost queue, QueueCost claimer, ChunkBounds bounds) {
  if (queue_left <= 0) return 0;
  const int one = first_claim_or(
      claimer, remote_chunk_size(host_left, queue_left, nproc, queue, claimer, bounds));
  const long long all = static_cast<long long>(one) * std::max(members, 1);
  return static_cast<int>(std::min<long long>({all, queue_left, std::max(room, 1)}));
}

}  // namespace x2f::dynamic_detail
