// How many waiting tasks one claim takes from a queue, from what that queue's tasks have cost:
// the owner of the queue publishes the seconds and count of every evaluation of its tasks,
// wherever it was made, and every claim on the queue (the owner's and the thieves') is sized
// from that mean, and from the claimer's own mean per evaluation when that is larger (a slow
// process), never from the claimer's alone. With `mean` the larger of the two, a claim takes
//
//   min(remaining, clamp(ceil(remaining / share), lo, hi))
//   lo = max(1, floor / mean)  hi = max(1, ceiling / mean)
//
// so that it holds at least 1 task, at most what is left, and
// - at most max(1/share of the queue's remaining work, floor of work): lo only raises a claim
//   that is below the floor's worth of work, so an expensive queue is shared task by task;
// - at most max(ceiling, one task) of work, so that the last claims end together.
// Before any of the queue's tasks has been measured a claim takes 1 task: the claimer's own
// cost says nothing about the queue's.
#pragma once

namespace x2f::dynamic_detail {

// Seconds of work in a chunk: at least the floor, so that a claim costs little beside it, and
// at most the ceiling, so that the last chunks end together.
struct ChunkBounds {
  double floor;
  double ceiling;
};

// What a queue's tasks have cost so far, all evaluators together.
struct QueueCost {
  double seconds = 0.0;
  long long evaluated = 0;
};

// The tasks one claim takes from a queue with `remaining` waiting, shared `share` ways, whose
// tasks cost `queue` so far, by a claimer whose evaluations cost `claimer`; 0 when nothing
// remains.
int chunk_size(int remaining, int share, QueueCost queue, QueueCost claimer, ChunkBounds bounds);

// A claimer whose own evaluations have not been measured yet (its first claim of a round)
// takes one task: a slow process would otherwise take a chunk sized for the others.
int first_claim_or(QueueCost claimer, int count);

// The tasks one request from a process of another host takes from a queue of the victim host
// that holds `queue_left`: the thief's share (1/nproc, nproc the stage's processes) of all that
// the host has left for it, `host_left`, by the rule above over that queue's costs, and no more
// than the queue holds; 0 when the queue is empty. A host that has much left in other queues
// thus gives larger chunks from a short one, and the last chunks of a host end together.
int remote_chunk_size(long long host_left, int queue_left, int nproc, QueueCost queue,
                      QueueCost claimer, ChunkBounds bounds);

// The tasks one request for a whole host of `members` processes takes from such a queue, to be
// shared out there: `members` times the share of one of them (remote_chunk_size, one task each
// before the thief has been measured), so the host's share of what the victim host has left,
// each of its members' part within the rule's bounds; at most `room` (what the thief host keeps
// a chunk in, at least 1) and what the queue holds; 0 when the queue is empty.
int host_chunk_size(long long host_left, int queue_left, int nproc, int members, int room,
                    QueueCost queue, QueueCost claimer, ChunkBounds bounds);

}  // namespace x2f::dynamic_detail
