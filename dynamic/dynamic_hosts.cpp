// The dynamic stage's round across hosts. The processes of each host share their queues through
// shared memory (dynamic_host.hpp), as on one host; a process whose host has nothing left asks
// another host, the one that had the most left at its latest answer, with a request to every
// process of that host. The first of them to look for requests between two of its tasks claims
// the request in the host's shared claim words, takes a chunk from the back of the host's
// longest queue and answers with the columns; the others drop the request. So a thief waits
// for the shortest task in progress on the victim host, not for the owner's.
//
// In a first round the request is for the whole thief host (host_chunk_size: the host's share
// of what the victim host has left), and the answer goes to every process of the thief host:
// the first that is free puts it into an import area of its host's shared memory, where all of
// them take from it (dynamic_import.hpp), and the one that finishes it sends the results to
// the process that answered, which puts them into the owner's segment. One request at a time
// is out for a host; the next goes when the host's areas have nothing left to claim, before the
// last claim is evaluated, so that the wait passes while the host works. Retry rounds, whose
// vectors may have been tried by some processes of the thief host, ask for each process alone,
// the answer evaluated by the process that asked.
//
// One-sided operations would not spare the waits: across hosts both MPI libraries need the
// target to enter the library for every one (bench/cluster_rma_probe.sh).
#include <cstring>
#include <numeric>

#include "dynamic/dynamic_import.hpp"
#include "runtime/wait_check.hpp"

namespace x2f::dynamic_detail {

namespace {

constexpr int kRequestTag = 921;    // the thief's sequence number of its requests to this host,
                                    // its seconds and evaluations so far; for a whole host: its
                                    // processes, the import area and the host's request number
constexpr int kReplyTag = 922;      // reply head; ids; columns
constexpr int kResultTag = 923;     // kResultHead; outcome words; columns
constexpr int kHostReplyTag = 924;  // reply head; ids; columns, to every process of the host
constexpr int kConnectTag = 925;    // one word, once per communicator
// count, left for the thief, member, first slot, owner, the queue's seconds and evaluations,
// import area, host's request number
constexpr std::size_t kReplyHead = 9;
constexpr std::size_t kHostAsk = 6;

// What a request asks for: a chunk for the asking process alone (members 0), or one for the
// `members` processes of its host, into `area` for the host's request `n`.
struct Ask {
  int members = 0;
  int area = -1;
  std::int64_t n = 0;
};

// The processes of this host (the whole host, or with `halves` the half of the communicator
// this process is in), by stage rank, and every process's host, by the stage rank of its
// host's first process.
struct Hosts {
  MPI_Comm node = MPI_COMM_NULL;
  std::vector<int> members;               // stage ranks of this host's processes
  std::vector<int> host_of;               // per stage rank: its host's first process
  std::vector<std::vector<int>> of_host;  // per stage rank of a first process: its host's

  Hosts(MPI_Comm comm, int rank, int nproc, bool halves) {
    if (halves) {
      MPI_Comm_split(comm, rank * 2 / nproc, rank, &node);
    } else {
      MPI_Comm_split_type(comm, MPI_COMM_TYPE_SHARED, rank, MPI_INFO_NULL, &node);
    }
    int n = 0;
    MPI_Comm_size(node, &n);
    members.resize(static_cast<std::size_t>(n));
    MPI_Allgather(&rank, 1, MPI_INT, members.data(), 1, MPI_INT, node);
    host_of.resize(static_cast<std::size_t>(nproc));
    MPI_Allgather(&members[0], 1, MPI_INT, host_of.data(), 1, MPI_INT, comm);
    of_host.resize(static_cast<std::size_t>(nproc));
    for (int p = 0; p < nproc; ++p) {
      of_host[static_cast<std::size_t>(host_of[static_cast<std::size_t>(p)])].push_back(p);
    }
  }
  ~Hosts() { MPI_Comm_free(&node); }
  Hosts(const Hosts&) = delete;
  Hosts& operator=(const Hosts&) = delete;
};

// The first message between two processes of different hosts sets up their connection, which
// under MPICH over UCX takes both of them in the library: a request to a victim host whose
// processes are in long tasks would wait for one of their task ends to connect, and for the
// next to be seen. So the first round on a communicator has every process exchange a word with
// every process of the other hosts while all of them are in the library.
void connect_hosts(MPI_Comm comm, const Hosts& hosts, int rank) {
  static const int key = [] {
    int k = MPI_KEYVAL_INVALID;
    MPI_Comm_create_keyval(MPI_COMM_NULL_COPY_FN, MPI_COMM_NULL_DELETE_FN, &k, nullptr);
    return k;
  }();
  static int connected = 1;
  void* value = nullptr;
  int found = 0;
  MPI_Comm_get_attr(comm, key, &value, &found);
  if (found != 0) return;
  const auto nproc = hosts.host_of.size();
  const int mine = hosts.host_of[static_cast<std::size_t>(rank)];
  std::vector<int> got(nproc, 0);
  std::vector<MPI_Request> reqs;
  for (std::size_t p = 0; p < nproc; ++p) {
    if (hosts.host_of[p] == mine) continue;
    const int peer = static_cast<int>(p);
    MPI_Request r = MPI_REQUEST_NULL;
    MPI_Irecv(&got[p], 1, MPI_INT, peer, kConnectTag, comm, &r);
    reqs.push_back(r);
    MPI_Isend(&connected, 1, MPI_INT, peer, kConnectTag, comm, &r);
    reqs.push_back(r);
  }
  MPI_Waitall(static_cast<int>(reqs.size()), reqs.data(), MPI_STATUSES_IGNORE);
  MPI_Comm_set_attr(comm, key, &connected);
}

// Per stage rank: the columns waiting at each process at the start of the round.
std::vector<long long> queued_everywhere(const Worker& w, const Round& rd) {
  const long long mine = rd.nslot();
  std::vector<long long> all(static_cast<std::size_t>(w.nproc));
  MPI_Allgather(&mine, 1, MPI_LONG_LONG, all.data(), 1, MPI_LONG_LONG, w.st.comm);
  return all;
}

// The columns an import area holds: a first round's mean queue, so that the areas of a host
// take no more memory than twice its own columns on average; none in a retry round.
int import_room(const Round& rd, const std::vector<long long>& queued) {
  if (rd.r > 1) return 0;
  const long long total = std::accumulate(queued.begin(), queued.end(), 0LL);
  const auto n = static_cast<long long>(queued.size());
  return static_cast<int>(std::max(1LL, (total + n - 1) / n));
}

class Requests {
 public:
  Requests(Worker& w, Round& rd, const Hosts& hosts, HostQueues& host,
           const std::vector<long long>& queued);
  void steal_remote();
  void share_host();
  RoundTotals finish();
  void serve_between();

 private:
  void serve();
  void take_request(const MPI_Status& st);
  void answer(int thief, QueueCost thief_cost, Ask ask);
  void take_result(const MPI_Status& st);
  void ask(int victim_host);
  bool ask_for_host();
  void ask_ahead_for_host(int claimed, QueueCost cost);
  void take_host_reply(const MPI_Status& st);
  bool take_import();
  bool host_answers_due() const;
  void take_reply();
  std::vector<double> reply();
  void send(int dest, int tag, std::vector<double> payload) {
    sends_.send(comm_, dest, tag, std::move(payload));
  }
  int victim_host() const;
  int host_victim() const;
  long long host_left(int host) const;
  void set_host_left(int host, long long left) const;
  const Layout& lay() const { return host_.own_layout(); }

  Worker& w_;
  Round& rd_;
  const Hosts& hosts_;
  HostQueues& host_;
  HostImports imports_;
  MPI_Comm comm_;
  int room_;                     // columns an import area holds; 0: each process asks alone
  std::vector<long long> left_;  // per first process of a host: what it had here, as known
  std::vector<long long> sent_;  // requests sent to each process
  std::vector<long long> seq_;   // per first process of a host: this process's requests to it
  int pending_ = 0;              // requests of this process not answered yet
  long long received_ = 0;       // requests received here
  long long host_received_ = 0;  // answers to the host's requests received here
  Sends sends_;                  // in flight, with their buffers
  int given_ = 0;                // chunks answered from here, and their results back
  int returned_ = 0;
  Clock::time_point last_serve_{};
};

// Every process starts from what every host holds; the host's first process keeps it for the
// host in its segment, before the window opens.
Requests::Requests(Worker& w, Round& rd, const Hosts& hosts, HostQueues& host,
                   const std::vector<long long>& queued)
    : w_(w),
      rd_(rd),
      hosts_(hosts),
      host_(host),
      imports_(w, host),
      comm_(w.st.comm),
      room_(import_room(rd, queued)),
      left_(static_cast<std::size_t>(w.nproc), 0),
      sent_(static_cast<std::size_t>(w.nproc), 0),
      seq_(static_cast<std::size_t>(w.nproc), 0) {
  for (std::size_t p = 0; p < queued.size(); ++p) {
    left_[static_cast<std::size_t>(hosts.host_of[p])] += queued[p];
  }
  left_[static_cast<std::size_t>(hosts.members[0])] = 0;
  if (host.self() != 0 || lay().nclaim == 0) return;
  for (int p = 0; p < w.nproc; ++p) set_host_left(p, left_[static_cast<std::size_t>(p)]);
}

long long Requests::host_left(int host) const {
  return host_.window().load(0, lay().left_at(host));
}

void Requests::set_host_left(int host, long long left) const {
  host_.window().store(0, lay().left_at(host), left);
}

// Until no other host has anything for this process and every request of it was answered.
void Requests::steal_remote() {
  for (;;) {
    if (pending_ == 0) {
      const int h = victim_host();
      if (h < 0) return;
      ask(h);
    }
    take_reply();
  }
}

// Until no other host has anything for this host, no request of the host is out and the
// host's import areas have nothing left to claim.
void Requests::share_host() {
  for (;;) {
    if (take_import()) continue;
    const auto t0 = Clock::now();
    const std::int64_t asking = host_.window().load(0, lay().asking_at());
    if (asking % 2 == 0 && imports_.waiting() == 0 && !ask_for_host() && host_victim() < 0) {
      return;
    }
    serve();
    w_.idle();
    w_.stats.wait_seconds += seconds_since(t0);
  }
}

// Whether an answer to a request of the host is still to come here.
bool Requests::host_answers_due() const {
  if (room_ == 0) return false;
  const std::int64_t asking = host_.window().load(0, lay().asking_at());
  return asking % 2 != 0 || host_received_ < asking / 2;
}

// One claim from the host's import areas evaluated; false when none has anything left.
bool Requests::take_import() {
  if (room_ == 0) return false;
  return imports_.take([this](int n, QueueCost cost) { ask_ahead_for_host(n, cost); },
                       [this] { serve_between(); },
                       [this](int answerer, std::vector<double> results) {
                         send(answerer, kResultTag, std::move(results));
                       });
}

// Until every request to this process came, every answer to a request of its host (one to
// each of its processes: the host's request word counts them, and none asks again once one of
// them is here) and every chunk answered from here came back; chunks placed for the host
// meanwhile are taken too.
RoundTotals Requests::finish() {
  const auto t0 = Clock::now();
  const long long mine[2] = {w_.retries, static_cast<long long>(w_.outbox.size())};
  long long all[2] = {0, 0};
  long long expected = 0;
  MPI_Request reqs[2] = {MPI_REQUEST_NULL, MPI_REQUEST_NULL};
  MPI_Iallreduce(mine, all, 2, MPI_LONG_LONG, MPI_SUM, comm_, &reqs[0]);
  MPI_Ireduce_scatter_block(sent_.data(), &expected, 1, MPI_LONG_LONG, MPI_SUM, comm_, &reqs[1]);
  int done = 0;
  while (done == 0 || received_ < expected || host_answers_due() || returned_ < given_ ||
         !sends_.empty()) {
    serve();
    while (take_import()) {
    }
    w_.idle();
    if (done == 0) MPI_Testall(2, reqs, &done, MPI_STATUSES_IGNORE);
  }
  w_.stats.wait_seconds += seconds_since(t0);
  return {all[0], all[1]};
}

void Requests::serve() {
  int flag = 1;
  MPI_Status st;
  while (MPI_Iprobe(MPI_ANY_SOURCE, kRequestTag, comm_, &flag, &st), flag != 0) take_request(st);
  while (MPI_Iprobe(MPI_ANY_SOURCE, kResultTag, comm_, &flag, &st), flag != 0) take_result(st);
  while (MPI_Iprobe(MPI_ANY_SOURCE, kHostReplyTag, comm_, &flag, &st), flag != 0) {
    take_host_reply(st);
  }
  sends_.complete();
  last_serve_ = Clock::now();
  wait_turn();
}

void Requests::serve_between() {
  if (Clock::now() - last_serve_ >= kServeEvery) serve();
}

// A request goes to every process of the host; the first to claim it in the first process's
// claim word for the thief answers it. Every process of the host sees a thief's requests in
// the order they were sent, so the word holds the number of the latest one claimed.
void Requests::take_request(const MPI_Status& st) {
  double got[kHostAsk] = {};
  int size = 0;
  MPI_Get_count(&st, MPI_DOUBLE, &size);
  MPI_Recv(got, size, MPI_DOUBLE, st.MPI_SOURCE, kRequestTag, comm_, MPI_STATUS_IGNORE);
  received_ += 1;
  const auto n = static_cast<std::int64_t>(got[0]);
  const MPI_Aint at = host_.layout_of(0).claim_at(st.MPI_SOURCE);
  if (host_.window().swap_if(0, at, n - 1, n) != n - 1) return;
  Ask ask;
  if (size == static_cast<int>(kHostAsk)) {
    ask = {as_int(got[3]), as_int(got[4]), static_cast<std::int64_t>(got[5])};
  }
  answer(st.MPI_SOURCE, {got[1], static_cast<long long>(got[2])}, ask);
}

// A chunk from the back of the host's longest queue that the thief has not tried, or a count
// of 0: for the thief alone, or for its whole host, to every process of it.
void Requests::answer(int thief, QueueCost thief_cost, Ask ask) {
  const long long host_left = host_.left_for(thief);
  QueueCost queue_cost;
  const Claim c = host_.claim_for(thief, [&](int queue_left, QueueCost cost) {
    queue_cost = cost;
    if (ask.members > 0) {
      return host_chunk_size(host_left, queue_left, w_.nproc, ask.members, room_, cost, thief_cost,
                             kHostsChunks);
    }
    return first_claim_or(thief_cost, remote_chunk_size(host_left, queue_left, w_.nproc, cost,
                                                        thief_cost, kHostsChunks));
  });
  const auto n = static_cast<std::size_t>(c.count);
  std::vector<double> payload(kReplyHead + n * (1 + static_cast<std::size_t>(w_.st.ldxf)));
  payload[0] = c.count;
  payload[7] = ask.area;
  payload[8] = static_cast<double>(ask.n);
  if (c.count > 0) {
    const Layout& lay = host_.layout_of(c.member);
    payload[1] = static_cast<double>(host_.left_for(thief));
    payload[2] = c.member;
    payload[3] = c.first;
    payload[4] = host_.stage_rank(c.member);
    payload[5] = queue_cost.seconds;
    payload[6] = static_cast<double>(queue_cost.evaluated);
    std::vector<int> ids(n);
    host_.window().get(c.member, lay.ids_at() + MPI_Aint{4} * c.first, ids.data(), n * sizeof(int));
    std::copy(ids.begin(), ids.end(), payload.begin() + kReplyHead);
    host_.window().get(c.member, lay.column_at(c.first), &payload[kReplyHead + n],
                       n * w_.column_bytes());
    given_ += 1;
  }
  if (ask.members == 0) return send(thief, kReplyTag, std::move(payload));
  for (const int p :
       hosts_.of_host[static_cast<std::size_t>(hosts_.host_of[static_cast<std::size_t>(thief)])]) {
    send(p, kHostReplyTag, payload);
  }
}

// Results of a chunk answered from here, into the owner's segment.
void Requests::take_result(const MPI_Status& st) {
  int size = 0;
  MPI_Get_count(&st, MPI_DOUBLE, &size);
  std::vector<double> buf(static_cast<std::size_t>(size));
  MPI_Recv(buf.data(), size, MPI_DOUBLE, st.MPI_SOURCE, kResultTag, comm_, MPI_STATUS_IGNORE);
  const int member = as_int(buf[0]);
  const int first = as_int(buf[1]);
  const int count = as_int(buf[2]);
  const auto n = static_cast<std::size_t>(count);
  const Layout& lay = host_.layout_of(member);
  std::vector<int> outcome(n);
  for (std::size_t k = 0; k < n; ++k) outcome[k] = as_int(buf[kResultHead + k]);
  host_.window().put(member, lay.column_at(first), &buf[kResultHead + n], n * w_.column_bytes());
  host_.window().put(member, lay.outcome_at() + MPI_Aint{4} * first, outcome.data(),
                     n * sizeof(int));
  host_.publish_cost(member, count, buf[3]);
  returned_ += 1;
}

// An answer to a request of this host: into its import area by the first process of the host
// that takes it, dropped by the others.
void Requests::take_host_reply(const MPI_Status& st) {
  int size = 0;
  MPI_Get_count(&st, MPI_DOUBLE, &size);
  std::vector<double> got(static_cast<std::size_t>(size));
  MPI_Recv(got.data(), size, MPI_DOUBLE, st.MPI_SOURCE, kHostReplyTag, comm_, MPI_STATUS_IGNORE);
  host_received_ += 1;
  const int count = as_int(got[0]);
  const int area = as_int(got[7]);
  const auto n = static_cast<std::int64_t>(got[8]);
  const int from = hosts_.host_of[static_cast<std::size_t>(st.MPI_SOURCE)];
  const auto k = static_cast<std::size_t>(count);
  std::vector<int> ids(k);
  for (std::size_t j = 0; j < k; ++j) ids[j] = as_int(got[kReplyHead + j]);
  const Import chunk{.count = count,
                     .answerer = st.MPI_SOURCE,
                     .owner = as_int(got[4]),
                     .member = as_int(got[2]),
                     .first = as_int(got[3]),
                     .cost = {got[5], static_cast<long long>(got[6])},
                     .ids = ids,
                     .columns = std::span(got).subspan(kReplyHead + k)};
  const bool taken = count == 0 ? imports_.give_back(area, n) : imports_.place(area, n, chunk);
  if (!taken) return;
  set_host_left(from, count == 0 ? 0 : static_cast<long long>(got[1]));
  host_.window().store(0, lay().asking_at(), 2 * n);  // last: the host may ask again
}

// The answer to this process's latest request, serving others while it comes.
std::vector<double> Requests::reply() {
  const auto t0 = Clock::now();
  int flag = 0;
  MPI_Status st;
  while (MPI_Iprobe(MPI_ANY_SOURCE, kReplyTag, comm_, &flag, &st), flag == 0) {
    serve();
    w_.idle();
  }
  int size = 0;
  MPI_Get_count(&st, MPI_DOUBLE, &size);
  std::vector<double> buf(static_cast<std::size_t>(size) + 1);
  MPI_Recv(buf.data(), size, MPI_DOUBLE, st.MPI_SOURCE, kReplyTag, comm_, MPI_STATUS_IGNORE);
  buf.back() = st.MPI_SOURCE;
  w_.stats.wait_seconds += seconds_since(t0);
  return buf;
}

// Asks every process of the victim host for a chunk for this process.
void Requests::ask(int victim_host) {
  const auto h = static_cast<std::size_t>(victim_host);
  seq_[h] += 1;
  pending_ += 1;
  w_.stats.remote_requests += 1;
  for (const int p : hosts_.of_host[h]) {
    sent_[static_cast<std::size_t>(p)] += 1;
    send(p, kRequestTag,
         {static_cast<double>(seq_[h]), w_.own_cost.seconds,
          static_cast<double>(w_.own_cost.evaluated)});
  }
}

// Asks the other host that had the most left for a chunk for this whole host, unless a request
// of the host is out already or no import area is free; false when nothing was sent. The
// host's request word counts its requests, odd while one is out.
bool Requests::ask_for_host() {
  const int h = host_victim();
  if (h < 0) return false;
  const std::int64_t word = host_.window().load(0, lay().asking_at());
  if (word % 2 != 0 || host_.window().swap_if(0, lay().asking_at(), word, word + 1) != word) {
    return false;
  }
  const std::int64_t n = word / 2 + 1;
  // Held now: what the answers before it left is seen, so that none asks a host with nothing.
  const int area = host_victim() == h ? imports_.reserve(n) : -1;
  if (area < 0) {
    host_.window().store(0, lay().asking_at(), word);
    return false;
  }
  seq_[static_cast<std::size_t>(h)] += 1;
  w_.stats.remote_requests += 1;
  w_.stats.host_requests += 1;
  for (const int p : hosts_.of_host[static_cast<std::size_t>(h)]) {
    sent_[static_cast<std::size_t>(p)] += 1;
    send(p, kRequestTag,
         {static_cast<double>(seq_[static_cast<std::size_t>(h)]), w_.own_cost.seconds,
          static_cast<double>(w_.own_cost.evaluated), static_cast<double>(host_.members()),
          static_cast<double>(area), static_cast<double>(n)});
  }
  return true;
}

// Whether the next request goes before a chunk of `n` tasks runs, so that the answer comes
// while it runs: a request is answered only between two tasks over there, and when those are
// long and the ends of the victim host's tasks fall together, a thief that asked only after
// its chunk would wait for the next of them each time. A chunk of several tasks (tasks well
// below the ceiling) always asks ahead; a single task (perhaps an expensive one, which a chunk
// held ahead keeps from the victim host's own processes) only while that host has left at
// least a task for every process of the stage besides, so that near the end nothing is held.
bool ask_ahead(int n, long long left_there, int nproc) {
  return n > 1 || left_there >= nproc;
}

// Before a claim of `claimed` tasks from the host's import areas runs, of a queue whose tasks
// cost `cost`: the host's next request, when the areas hold no more than a ceiling's worth of
// work per process of the host (nothing, while their cost is not known), so that the answer
// comes while the host's processes work through that.
void Requests::ask_ahead_for_host(int claimed, QueueCost cost) {
  const int h = host_victim();
  if (h < 0) return;
  const auto waiting = static_cast<double>(imports_.waiting());
  const double lead = kHostsChunks.ceiling * host_.members();
  const bool low =
      waiting == 0.0 ||
      (cost.evaluated > 0 && waiting * cost.seconds < lead * static_cast<double>(cost.evaluated));
  if (low && ask_ahead(claimed, host_left(h), w_.nproc)) ask_for_host();
}

// The next answer: its chunk evaluated and the results sent to the process that answered,
// the next request sent first when ask_ahead says so.
void Requests::take_reply() {
  std::vector<double> got = reply();
  pending_ -= 1;
  const int count = as_int(got[0]);
  const auto n = static_cast<std::size_t>(count);
  const int from = hosts_.host_of[static_cast<std::size_t>(as_int(got.back()))];
  left_[static_cast<std::size_t>(from)] = n == 0 ? 0 : static_cast<long long>(got[1]);
  if (n == 0) return;
  if (pending_ == 0 && victim_host() >= 0 &&
      ask_ahead(count, left_[static_cast<std::size_t>(from)], w_.nproc)) {
    ask(victim_host());
  }
  const int first = as_int(got[3]);
  const int owner = as_int(got[4]);
  std::vector<int> ids(n);
  for (std::size_t k = 0; k < n; ++k) ids[k] = as_int(got[kReplyHead + k]);
  std::vector<double> result(kResultHead + n * (1 + static_cast<std::size_t>(w_.st.ldxf)));
  result[0] = got[2];
  result[1] = first;
  result[2] = static_cast<double>(n);
  std::memcpy(&result[kResultHead + n], &got[kReplyHead + n], n * w_.column_bytes());
  std::vector<int> outcome(n);
  result[3] = evaluate_taken(w_, owner, first, std::span(result).subspan(kResultHead + n), ids,
                             outcome, rd_.r, count, [] {});
  for (std::size_t k = 0; k < n; ++k) result[kResultHead + k] = outcome[k];
  send(as_int(got.back()), kResultTag, std::move(result));
}

// The other host that had the most for this process at its latest answer; -1 when none has.
int Requests::victim_host() const {
  return most_left(left_, w_.rank);
}

// The other host that had the most for this host at the latest answer to any of its
// processes; -1 when none has.
int Requests::host_victim() const {
  std::vector<long long> left(static_cast<std::size_t>(w_.nproc), 0);
  for (int p = 0; p < w_.nproc; ++p) {
    if (hosts_.host_of[static_cast<std::size_t>(p)] == p) {
      left[static_cast<std::size_t>(p)] = host_left(p);
    }
  }
  return most_left(left, w_.rank);
}

}  // namespace

RoundTotals run_hosts_round(Worker& w, Round& rd, bool halves) {
  const Hosts hosts(w.st.comm, w.rank, w.nproc, halves);
  connect_hosts(w.st.comm, hosts, w.rank);
  const std::vector<long long> queued = queued_everywhere(w, rd);
  const int room = import_room(rd, queued);
  const Layout lay{rd.nbucket(), rd.nslot(), w.nproc, rd.r - 1, w.st.ldxf, room};
  DynamicWindow win(hosts.node, lay.bytes());
  HostQueues host(w, rd, win, hosts.members, w.nproc, room);
  Requests requests(w, rd, hosts, host, queued);
  host.start();
  const std::function<void()> between = [&requests] { requests.serve_between(); };
  host.own_work(between);
  host.steal_work(between);
  if (room > 0) {
    requests.share_host();
  } else {
    requests.steal_remote();
  }
  const RoundTotals totals = requests.finish();
  win.finish();
  MPI_Barrier(hosts.node);
  win.settle();
  host.collect();
  return totals;
}

}  // namespace x2f::dynamic_detail
