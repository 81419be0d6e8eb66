// The dynamic stage's round across hosts: a process that runs out asks the owner that had the
// most left at its latest answer for a chunk; owners answer between two of their tasks, with the
// columns, and put the results back in place when they come; owners evaluate their own columns
// one at a time, so that a thief waits for at most one of the owner's tasks. One-sided windows
// would not spare that wait: across hosts both MPI libraries need the target to enter the library
// for every one-sided operation (bench/cluster_rma_probe.sh), and Open MPI 4.1 over TCP has no
// window at all unless its pt2pt component is asked for.
#include <climits>
#include <cstring>

#include "dynamic/dynamic_round.hpp"
#include "runtime/wait_check.hpp"

namespace x2f::dynamic_detail {

namespace {

constexpr int kRequestTag = 911;  // no payload
constexpr int kReplyTag = 912;    // count, left for the asker, first slot; ids; columns
constexpr int kResultTag = 913;   // first slot, count, seconds taken; outcome words; columns
constexpr std::size_t kReplyHead = 3;
constexpr std::size_t kResultHead = 3;
// One round's requests, answers and results, on the stage's communicator.
class Requests {
 public:
  Requests(Worker& w, Round& rd);
  void own_work();
  void steal_work();
  RoundTotals finish();

 private:
  void serve();
  void serve_between();
  void answer(int thief);
  void take_result(const MPI_Status& st);
  bool ask(int victim);
  std::vector<double> reply_from(int victim);
  void send(int dest, int tag, std::vector<double> payload) {
    sends_.send(comm_, dest, tag, std::move(payload));
  }
  int victim() const;
  int bucket_for(int thief) const;
  long long left_for(int thief) const;
  int most_per_message() const { return std::max(1, (INT_MAX / 4) / (w_.st.ldxf + 1)); }

  Worker& w_;
  Round& rd_;
  MPI_Comm comm_;
  std::vector<int> head_;  // per own bucket: the front and back of what waits
  std::vector<int> tail_;
  std::vector<long long> left_;  // per peer: what it had for this process, as last known
  Sends sends_;                  // in flight, with their buffers
  QueueCost cost_;               // what the own tasks cost, here and at the thieves
  int given_ = 0;                // chunks of own vectors answered, and their results back
  int returned_ = 0;
  Clock::time_point last_serve_{};
};

// Every process starts from what every other holds.
Requests::Requests(Worker& w, Round& rd)
    : w_(w), rd_(rd), comm_(w.st.comm), left_(static_cast<std::size_t>(w.nproc), 0) {
  for (int b = 0; b < rd.nbucket(); ++b) {
    head_.push_back(rd.first[static_cast<std::size_t>(b)]);
    tail_.push_back(rd.first[static_cast<std::size_t>(b) + 1]);
  }
  const long long mine = rd.nslot();
  MPI_Allgather(&mine, 1, MPI_LONG_LONG, left_.data(), 1, MPI_LONG_LONG, comm_);
  left_[static_cast<std::size_t>(w.rank)] = 0;
}

void Requests::own_work() {
  for (int b = 0; b < rd_.nbucket(); ++b) {
    if (has_tried(rd_.tried_of(b), w_.rank)) continue;
    auto& head = head_[static_cast<std::size_t>(b)];
    while (head < tail_[static_cast<std::size_t>(b)]) {
      const int first = head;
      const int count = std::min(
          chunk_of(w_, tail_[static_cast<std::size_t>(b)] - head, kOwnShare * w_.nproc, cost_),
          most_per_message());
      head += count;
      cost_.seconds += evaluate_own(w_, rd_, first, count, 1, [this] { serve_between(); });
      cost_.evaluated += count;
    }
  }
}

void Requests::steal_work() {
  for (int v = victim(); v >= 0; v = victim()) ask(v);
}

RoundTotals Requests::finish() {
  const auto t0 = Clock::now();
  const long long mine[2] = {w_.retries, static_cast<long long>(w_.outbox.size())};
  long long all[2] = {0, 0};
  MPI_Request req = MPI_REQUEST_NULL;
  MPI_Iallreduce(mine, all, 2, MPI_LONG_LONG, MPI_SUM, comm_, &req);
  int done = 0;
  while (done == 0 || returned_ < given_ || !sends_.empty()) {
    serve();
    w_.idle();
    if (done == 0) MPI_Test(&req, &done, MPI_STATUS_IGNORE);
  }
  w_.stats.wait_seconds += seconds_since(t0);
  return {all[0], all[1]};
}

void Requests::serve() {
  int flag = 1;
  MPI_Status st;
  while (MPI_Iprobe(MPI_ANY_SOURCE, kRequestTag, comm_, &flag, &st), flag != 0) {
    MPI_Recv(nullptr, 0, MPI_INT, st.MPI_SOURCE, kRequestTag, comm_, MPI_STATUS_IGNORE);
    answer(st.MPI_SOURCE);
  }
  while (MPI_Iprobe(MPI_ANY_SOURCE, kResultTag, comm_, &flag, &st), flag != 0) take_result(st);
  sends_.complete();
  last_serve_ = Clock::now();
  wait_turn();
}

void Requests::serve_between() {
  if (Clock::now() - last_serve_ >= kServeEvery) serve();
}

// The bucket with the most left that the thief has not tried; -1 when there is none.
int Requests::bucket_for(int thief) const {
  int best = -1;
  for (int b = 0; b < rd_.nbucket(); ++b) {
    const auto k = static_cast<std::size_t>(b);
    if (head_[k] >= tail_[k] || has_tried(rd_.tried_of(b), thief)) continue;
    if (best < 0 || tail_[k] - head_[k] > tail_[static_cast<std::size_t>(best)] -
                                              head_[static_cast<std::size_t>(best)]) {
      best = b;
    }
  }
  return best;
}

long long Requests::left_for(int thief) const {
  long long n = 0;
  for (int b = 0; b < rd_.nbucket(); ++b) {
    const auto k = static_cast<std::size_t>(b);
    if (!has_tried(rd_.tried_of(b), thief)) n += tail_[k] - head_[k];
  }
  return n;
}

// A chunk from the back of the thief's bucket, or a count of 0.
void Requests::answer(int thief) {
  const int b = bucket_for(thief);
  if (b < 0) return send(thief, kReplyTag, {0.0, 0.0, 0.0});
  auto& tail = tail_[static_cast<std::size_t>(b)];
  const int count = std::min(
      chunk_of(w_, tail - head_[static_cast<std::size_t>(b)], w_.nproc, cost_), most_per_message());
  tail -= count;
  const auto n = static_cast<std::size_t>(count);
  const auto ld = static_cast<std::size_t>(w_.st.ldxf);
  std::vector<double> payload(kReplyHead + n * (1 + ld));
  payload[0] = count;
  payload[1] = static_cast<double>(left_for(thief));
  payload[2] = tail;
  for (std::size_t k = 0; k < n; ++k) {
    const int col = rd_.slot_col[static_cast<std::size_t>(tail) + k];
    payload[kReplyHead + k] = w_.id_of(col);
    std::memcpy(&payload[kReplyHead + n + k * ld], w_.column(col), w_.column_bytes());
  }
  given_ += 1;
  send(thief, kReplyTag, std::move(payload));
}

void Requests::take_result(const MPI_Status& st) {
  int size = 0;
  MPI_Get_count(&st, MPI_DOUBLE, &size);
  std::vector<double> buf(static_cast<std::size_t>(size));
  MPI_Recv(buf.data(), size, MPI_DOUBLE, st.MPI_SOURCE, kResultTag, comm_, MPI_STATUS_IGNORE);
  const int first = as_int(buf[0]);
  const auto n = static_cast<std::size_t>(as_int(buf[1]));
  cost_.seconds += buf[2];
  cost_.evaluated += static_cast<long long>(n);
  const auto ld = static_cast<std::size_t>(w_.st.ldxf);
  for (std::size_t k = 0; k < n; ++k) {
    const auto slot = static_cast<std::size_t>(first) + k;
    const int word = as_int(buf[kResultHead + k]);
    rd_.remote_outcome[slot] = word;
    if (word > 0) {
      std::memcpy(w_.column(rd_.slot_col[slot]), &buf[kResultHead + n + k * ld], w_.column_bytes());
    }
  }
  returned_ += 1;
}

// The answer to a request, serving others while it comes.
std::vector<double> Requests::reply_from(int victim) {
  const auto t0 = Clock::now();
  send(victim, kRequestTag, {});
  int flag = 0;
  MPI_Status st;
  while (MPI_Iprobe(victim, kReplyTag, comm_, &flag, &st), flag == 0) {
    serve();
    w_.idle();
  }
  int size = 0;
  MPI_Get_count(&st, MPI_DOUBLE, &size);
  std::vector<double> buf(static_cast<std::size_t>(size));
  MPI_Recv(buf.data(), size, MPI_DOUBLE, victim, kReplyTag, comm_, MPI_STATUS_IGNORE);
  w_.stats.wait_seconds += seconds_since(t0);
  return buf;
}

// Asks the victim for a chunk, evaluates it and sends the results back; false when the victim
// had nothing for this process.
bool Requests::ask(int victim) {
  std::vector<double> reply = reply_from(victim);
  const auto n = static_cast<std::size_t>(as_int(reply[0]));
  left_[static_cast<std::size_t>(victim)] = n == 0 ? 0 : static_cast<long long>(reply[1]);
  if (n == 0) return false;
  const int first = as_int(reply[2]);
  const auto ld = static_cast<std::size_t>(w_.st.ldxf);
  std::vector<int> ids(n);
  for (std::size_t k = 0; k < n; ++k) ids[k] = as_int(reply[kReplyHead + k]);
  std::vector<double> result(kResultHead + n * (1 + ld));
  result[0] = first;
  result[1] = static_cast<double>(n);
  std::memcpy(&result[kResultHead + n], &reply[kReplyHead + n], n * w_.column_bytes());
  std::vector<int> outcome(n);
  result[2] = evaluate_taken(w_, victim, first, std::span(result).subspan(kResultHead + n), ids,
                             outcome, rd_.r, 1, [this] { serve_between(); });
  for (std::size_t k = 0; k < n; ++k) result[kResultHead + k] = outcome[k];
  send(victim, kResultTag, std::move(result));
  return true;
}

// The peer that had the most for this process at its latest answer; -1 when none has any.
int Requests::victim() const {
  return most_left(left_, w_.rank);
}

}  // namespace

RoundTotals run_two_sided_round(Worker& w, Round& rd) {
  Requests requests(w, rd);
  requests.own_work();
  requests.steal_work();
  return requests.finish();
}

}  // namespace x2f::dynamic_detail
