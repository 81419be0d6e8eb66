// The chunk rule on its own: for a table of queues (what is left, how many share it, what the
// queue's tasks cost so far) every claim holds at least one task and at most what is left, never
// more than the larger of its share of the queue's remaining work and the floor's worth, never
// more than the larger of the ceiling's worth and one task, the work counted at the queue's
// mean or at the claimer's, whichever is larger; and a queue of expensive tasks is shared task
// by task, whatever the claimer's own tasks cost.
#include "dynamic/chunk_rule.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace x2f::test {
namespace {

using x2f::dynamic_detail::chunk_size;
using x2f::dynamic_detail::ChunkBounds;
using x2f::dynamic_detail::first_claim_or;
using x2f::dynamic_detail::host_chunk_size;
using x2f::dynamic_detail::QueueCost;
using x2f::dynamic_detail::remote_chunk_size;

constexpr ChunkBounds kOneHost{20e-6, 1e-3};
constexpr ChunkBounds kHosts{200e-6, 5e-3};

// The bounds the rule promises for one claim of `count` tasks, `cost` the queue's or the
// claimer's, whichever is larger.
void check_bounds(int remaining, int share, QueueCost cost, ChunkBounds b, int count) {
  const std::string at =
      "remaining " + std::to_string(remaining) + ", share " + std::to_string(share) + ", mean " +
      std::to_string(cost.evaluated > 0 ? cost.seconds / static_cast<double>(cost.evaluated)
                                        : -1.0);
  if (remaining <= 0) {
    EXPECT_EQ(count, 0) << at;
    return;
  }
  ASSERT_GE(count, 1) << at;
  EXPECT_LE(count, remaining) << at;
  if (cost.evaluated <= 0) {
    EXPECT_EQ(count, 1) << at << ": nothing measured yet";
    return;
  }
  const double mean = cost.seconds / static_cast<double>(cost.evaluated);
  const double work = count * mean;
  const double fair_work = std::ceil(static_cast<double>(remaining) / share) * mean;
  const double slack = 1e-12;
  EXPECT_LE(work, std::max({fair_work, b.floor, mean}) + slack) << at << ": over the fair share";
  EXPECT_LE(work, std::max(b.ceiling, mean) + slack) << at << ": over the ceiling";
}

TEST(ChunkRule, EveryClaimWithinItsBounds) {
  const double means[] = {0.0, 1e-7, 1e-6, 5e-6, 20e-6, 1e-4, 1e-3, 2e-3, 50e-3, 2.0};
  const int remainings[] = {-1, 0, 1, 2, 7, 79, 80, 200, 1000, 16000, 1 << 22};
  const int shares[] = {1, 2, 8, 16, 64};
  for (const ChunkBounds b : {kOneHost, kHosts}) {
    for (const int share : shares) {
      for (const int remaining : remainings) {
        const QueueCost unknown{};
        for (const double mine : means) {  // the claimer's cost cannot stand in for the queue's
          const QueueCost claimer{mine, 1};
          check_bounds(remaining, share, unknown, b,
                       chunk_size(remaining, share, unknown, claimer, b));
        }
        for (const double mean : means) {
          for (const long long n : {1LL, 3LL, 1000LL}) {
            const QueueCost queue{mean * static_cast<double>(n), n};
            check_bounds(remaining, share, queue, b, chunk_size(remaining, share, queue, {}, b));
            for (const double mine : means) {
              const QueueCost claimer{mine * 7.0, 7};
              const QueueCost costlier = mine > mean ? claimer : queue;
              check_bounds(remaining, share, costlier, b,
                           chunk_size(remaining, share, queue, claimer, b));
            }
          }
        }
      }
    }
  }
}

// The claims a thief and an owner make on queues of known shapes.
TEST(ChunkRule, SizesOfKnownQueues) {
  struct Case {
    const char* name;
    int remaining;
    int share;
    double mean;
    ChunkBounds bounds;
    double claimer_mean;  // 0: nothing measured
    int expect;
  };
  const Case cases[] = {
      // 79 tasks of 50 ms left at their owner, 8 processes: one task per claim.
      {"expensive owner, one host", 79, 8, 50e-3, kOneHost, 1e-6, 1},
      {"expensive owner, across hosts", 79, 8, 50e-3, kHosts, 1e-6, 1},
      // Trivial tasks: a fraction of the queue while it is long, the floor's worth near its end.
      {"trivial tasks, long queue", 16000, 8, 1e-6, kOneHost, 0.0, 1000},
      {"trivial tasks, a fraction", 800, 8, 1e-6, kOneHost, 0.0, 100},
      {"trivial tasks, near the end", 40, 8, 1e-6, kOneHost, 1e-6, 20},
      {"trivial tasks, last ones", 3, 8, 1e-6, kOneHost, 0.0, 3},
      // A slow claimer (every evaluation 50 ms there) takes one at a time of a cheap queue.
      {"slow claimer, cheap queue", 800, 16, 1e-6, kOneHost, 50e-3, 1},
      // Tasks of 0.1 ms: the ceiling holds 10.
      {"medium tasks", 2000, 8, 1e-4, kOneHost, 0.0, 10},
      {"medium tasks across hosts", 2000, 8, 1e-4, kHosts, 0.0, 50},
      {"one process", 10, 1, 2.0, kOneHost, 0.0, 1},
  };
  for (const Case& c : cases) {
    const QueueCost queue{c.mean * 100.0, 100};
    const QueueCost claimer{c.claimer_mean * 10.0, c.claimer_mean > 0.0 ? 10 : 0};
    EXPECT_EQ(chunk_size(c.remaining, c.share, queue, claimer, c.bounds), c.expect) << c.name;
  }
}

// A request from another host: the thief's share of all that the victim host has left, taken
// from one of its queues, never more than that queue holds; a thief whose own speed is not
// known yet takes one task. A request for a whole thief host of `members` processes: that many
// times one of them's share, never more than the room the thief host keeps a chunk in; one task
// per member before the thief has been measured, and one per member of tasks over the ceiling.
TEST(ChunkRule, RequestsFromAnotherHost) {
  struct Case {
    const char* name;
    long long host_left;
    int queue_left;
    double mean;
    double thief_mean;  // 0: nothing measured
    int members;        // 0: for the thief alone
    int room;
    int expect;
  };
  const Case cases[] = {
      // 4 processes; 4000 trivial tasks left on the host: a quarter, up to the ceiling's worth.
      {"trivial tasks, much left on the host", 4000, 400, 1e-6, 1e-6, 0, 0, 400},
      {"trivial tasks, the host's share over the queue", 4000, 3000, 1e-6, 1e-6, 0, 0, 1000},
      {"trivial tasks, over the ceiling", 1 << 20, 1 << 20, 1e-6, 1e-6, 0, 0, 5000},
      {"trivial tasks, near the host's end", 40, 40, 1e-6, 1e-6, 0, 0, 40},
      {"expensive owner, 25 ms", 70, 70, 25e-3, 1e-6, 0, 0, 1},
      {"a slow thief", 4000, 4000, 1e-6, 50e-3, 0, 0, 1},
      {"a thief not measured yet", 4000, 4000, 1e-6, 0.0, 0, 0, 1},
      {"medium tasks", 2000, 500, 1e-4, 1e-4, 0, 0, 50},
      {"empty queue", 4000, 0, 1e-6, 1e-6, 0, 0, 0},
      // For a whole host.
      {"host: expensive owner, 125 ms, 4 thieves", 70, 70, 125e-3, 1e-6, 4, 250, 4},
      {"host: fewer left than thieves", 3, 3, 125e-3, 1e-6, 4, 250, 3},
      {"host: not measured yet", 4000, 4000, 1e-6, 0.0, 4, 250, 4},
      {"host: medium tasks, 4 thieves", 2000, 500, 1e-4, 1e-4, 4, 250, 200},
      {"host: medium tasks, the room bounds it", 2000, 500, 1e-4, 1e-4, 4, 120, 120},
      {"host: trivial tasks, the queue bounds it", 4000, 300, 1e-6, 1e-6, 4, 1000, 300},
      {"host: a slow thief", 4000, 4000, 1e-6, 50e-3, 2, 250, 2},
      {"host: one process", 70, 70, 125e-3, 1e-6, 1, 250, 1},
      {"host: no room given", 70, 70, 125e-3, 1e-6, 4, 0, 1},
      {"host: empty queue", 4000, 0, 1e-6, 1e-6, 4, 250, 0},
  };
  for (const Case& c : cases) {
    const QueueCost queue{c.mean * 100.0, 100};
    const QueueCost thief{c.thief_mean * 10.0, c.thief_mean > 0.0 ? 10 : 0};
    const int one = first_claim_or(
        thief, remote_chunk_size(c.host_left, c.queue_left, 4, queue, thief, kHosts));
    if (c.members == 0) {
      EXPECT_EQ(one, c.expect) << c.name;
      continue;
    }
    const int got =
        host_chunk_size(c.host_left, c.queue_left, 4, c.members, c.room, queue, thief, kHosts);
    EXPECT_EQ(got, c.expect) << c.name;
    EXPECT_LE(got, c.members * one) << c.name << ": over the members' shares";
    EXPECT_LE(got, std::max(c.room, 1)) << c.name << ": over the room";
  }
}

}  // namespace
}  // namespace x2f::test
