#include "watch/stage_watch.hpp"

#include <chrono>
#include <cmath>
#include <list>
#include <set>
#include <thread>

#include "runtime/mpi_layer.hpp"
#include "runtime/rank_text.hpp"
#include "runtime/records.hpp"
#include "runtime/view.hpp"
#include "runtime/wait_check.hpp"
#include "watch/wait_schedule.hpp"
#include "x2f/error.hpp"

namespace x2f {

namespace {

// On the watch's own communicator. A query and its answer: run, stage, round of the asker's
// queries. A verdict: run, stage, the limit in milliseconds, then the absent ranks.
constexpr int kQueryTag = 1;
constexpr int kAnswerTag = 2;
constexpr int kVerdictTag = 3;
// A wait this old looks for queries and verdicts; a wait at its start costs only the tests.
constexpr double kLookAfter = 0.01;
// How long an asker waits for the answers of the processes that wait as it does.
constexpr double kGrace = 0.2;

// Sends in flight with their words: one to an absent process may complete only when it comes.
struct Kept {
  std::vector<long long> words;
  MPI_Request request = MPI_REQUEST_NULL;
};

std::list<Kept>& kept() {
  static std::list<Kept> sends;
  return sends;
}

void post(MPI_Comm c, int dest, int tag, const std::vector<long long>& words) {
  kept().remove_if([](Kept& k) {
    int done = 0;
    MPI_Test(&k.request, &done, MPI_STATUS_IGNORE);
    return done != 0;
  });
  Kept& k = kept().emplace_back();
  k.words = words;
  MPI_Isend(k.words.data(), as_count(k.words.size()), MPI_LONG_LONG, dest, tag, c, &k.request);
}

// A message under `tag` from any process, when one has come.
bool take(MPI_Comm c, int tag, std::vector<long long>& words, int& source) {
  int found = 0;
  MPI_Status st;
  MPI_Iprobe(MPI_ANY_SOURCE, tag, c, &found, &st);
  if (found == 0) return false;
  int n = 0;
  MPI_Get_count(&st, MPI_LONG_LONG, &n);
  words.assign(extent(n), 0);
  source = st.MPI_SOURCE;
  MPI_Recv(words.data(), n, MPI_LONG_LONG, source, tag, c, MPI_STATUS_IGNORE);
  return true;
}

void nap() {
  wait_turn();
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Who waits, as one query round found it.
struct Roll {
  bool complete = false;  // the barrier completed meanwhile: nobody is missing
  std::vector<int> absent;
  bool lowest = false;  // this process is the lowest rank that waits
};

class StageWait {
 public:
  StageWait(const StagePlace& p, const std::string& who, const WaitWatch& w)
      : p_(p),
        who_(who),
        step_("stage " + std::to_string(p.stage)),
        w_(w),
        c_(comm_of_handle(p.channel.comm)) {
    int ierr = 0;
    mpi_comm_rank(p.run_comm, rank_, ierr);
  }

  // With a limit, a second barrier: a process that came after the others ended the wait
  // finds its first barrier complete, as they had all entered it, but not the second, which
  // they never enter, and so waits for it until it sees their verdict.
  void run() {
    barrier();
    if (w_.limit > 0.0) barrier();
  }

 private:
  void barrier() {
    MPI_Ibarrier(comm_of_handle(p_.stage_comm), &request_);
    Schedule sched(w_);
    Backoff backoff;
    while (!complete()) {
      if (sched.elapsed() >= kLookAfter) look();
      if (sched.report_due()) report(sched.elapsed());
      if (sched.limit_passed()) end(sched.limit());
      backoff.pause();
    }
  }

  bool complete() {
    int done = 0;
    MPI_Test(&request_, &done, MPI_STATUS_IGNORE);
    return done != 0;
  }

  const std::vector<int>& members() {
    if (!members_.empty()) return members_;
    int n = 0;
    int ierr = 0;
    mpi_comm_size(p_.stage_comm, n, ierr);
    members_.resize(extent(n));
    mpi_ranks_in(p_.stage_comm, p_.run_comm, members_.data(), ierr);
    return members_;
  }

  // Answers the queries of this very wait; throws at a verdict on it.
  void look() {
    std::vector<long long> m;
    int from = 0;
    while (take(c_, kQueryTag, m, from)) {
      if (m.size() == 3 && m[0] == p_.channel.run && m[1] == p_.stage)
        post(c_, from, kAnswerTag, m);
    }
    take_verdict();
  }

  void take_verdict() {
    std::vector<long long> m;
    int from = 0;
    while (take(c_, kVerdictTag, m, from)) {
      if (m.size() < 3 || m[0] != p_.channel.run || m[1] != p_.stage) continue;
      const std::vector<int> absent(m.begin() + 3, m.end());
      throw Error(ended_text(who_, absent, step_, 0.001 * static_cast<double>(m[2])));
    }
  }

  Roll roll() {
    round_ += 1;
    const std::vector<long long> query = {p_.channel.run, p_.stage, round_};
    for (const int m : members()) {
      if (m != rank_) post(c_, m, kQueryTag, query);
    }
    std::set<int> here = {rank_};
    std::vector<long long> m;
    int from = 0;
    for (const double until = MPI_Wtime() + kGrace;
         MPI_Wtime() < until && here.size() < members().size(); nap()) {
      if (complete()) return {.complete = true, .absent = {}, .lowest = false};
      look();
      while (take(c_, kAnswerTag, m, from)) {
        if (m == query) here.insert(from);
      }
    }
    Roll r{.complete = false, .absent = {}, .lowest = *here.begin() == rank_};
    for (const int k : members()) {
      if (here.count(k) == 0) r.absent.push_back(k);
    }
    return r;
  }

  void report(double waited) {
    const Roll r = roll();
    if (r.complete || r.absent.empty() || !r.lowest) return;
    write_line(Dest::err, who_ + "rank " + std::to_string(rank_) + " has waited " +
                              seconds(waited) + " in " + step_ + " for " + rank_list(r.absent) +
                              " (of " + std::to_string(members().size()) + " processes)");
  }

  // The lowest rank that waits ends the wait on every process; another waits a limit more for
  // its word, then ends by itself.
  void end(double limit) {
    const Roll r = roll();
    if (r.complete || r.absent.empty()) return;
    if (r.lowest) {
      std::vector<long long> verdict = {p_.channel.run, p_.stage, std::llround(1000.0 * limit)};
      verdict.insert(verdict.end(), r.absent.begin(), r.absent.end());
      for (const int m : members()) {
        if (m != rank_) post(c_, m, kVerdictTag, verdict);
      }
    } else {
      for (const double until = MPI_Wtime() + limit; MPI_Wtime() < until; nap()) {
        if (complete()) return;
        look();
      }
    }
    throw Error(ended_text(who_, r.absent, step_, limit));
  }

  StagePlace p_;
  const std::string& who_;
  std::string step_;
  WaitWatch w_;
  MPI_Comm c_;
  int rank_ = 0;
  MPI_Request request_ = MPI_REQUEST_NULL;
  std::vector<int> members_;
  long long round_ = 0;
};

}  // namespace

void watched_stage_start(const StagePlace& place, const std::string& who, const WaitWatch& w) {
  StageWait(place, who, w).run();
}

}  // namespace x2f
