#include "watch/arrival_watch.hpp"

#include <mpi.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <list>
#include <vector>

#include "runtime/mpi_layer.hpp"
#include "runtime/rank_text.hpp"
#include "runtime/records.hpp"
#include "runtime/view.hpp"
#include "watch/wait_schedule.hpp"
#include "x2f/error.hpp"

namespace x2f {

namespace {

// Above every tag of the stages' exchanges and of the dynamic stage.
constexpr int kWordsTag = 32760;
constexpr int kVerdictTag = 32761;
// First word of a verdict that ends the step; rank 0's limit in milliseconds, the count of
// missing ranks and the ranks follow.
constexpr long long kEnded = LLONG_MIN;

// Rank 0: the others' words by message, so that it knows who has arrived.
void collect(const long long* mine, long long* all, int n, int comm, int size,
             const std::string& who, const std::string& step, const WaitWatch& w) {
  std::vector<long long> words(extent(n) * extent(size - 1));
  std::vector<MPI_Request> from(extent(size - 1), MPI_REQUEST_NULL);
  std::vector<char> arrived(extent(size), 0);
  arrived[0] = 1;
  const MPI_Comm c = comm_of_handle(comm);
  for (int r = 1; r < size; ++r) {
    MPI_Irecv(&words[extent(n) * extent(r - 1)], n, MPI_LONG_LONG, r, kWordsTag, c,
              &from[extent(r - 1)]);
  }
  std::vector<int> done(extent(size - 1));
  int left = size - 1;
  Schedule sched(w);
  Backoff backoff;
  const auto missing = [&] {
    std::vector<int> m;
    for (int r = 1; r < size; ++r) {
      if (arrived[extent(r)] == 0) m.push_back(r);
    }
    return m;
  };
  while (left > 0) {
    int count = 0;
    MPI_Testsome(size - 1, from.data(), &count, done.data(), MPI_STATUSES_IGNORE);
    for (int i = 0; i < count; ++i) arrived[extent(done[extent(i)] + 1)] = 1;
    left -= count;
    if (left == 0) break;
    if (sched.report_due()) {
      write_line(Dest::err, who + "rank 0 has waited " + seconds(sched.elapsed()) + " in " + step +
                                " for " + rank_list(missing()) + " (of " + std::to_string(size) +
                                " processes)");
    }
    if (sched.limit_passed()) {
      const std::vector<int> m = missing();
      for (MPI_Request& q : from) {
        if (q == MPI_REQUEST_NULL) continue;
        MPI_Cancel(&q);
        MPI_Wait(&q, MPI_STATUS_IGNORE);
      }
      std::vector<long long> verdict = {kEnded, std::llround(1000.0 * sched.limit()),
                                        static_cast<long long>(m.size())};
      verdict.insert(verdict.end(), m.begin(), m.end());
      for (int r = 1; r < size; ++r) {
        if (arrived[extent(r)] == 0) continue;
        MPI_Send(verdict.data(), static_cast<int>(verdict.size()), MPI_LONG_LONG, r, kVerdictTag,
                 c);
      }
      throw Error(ended_text(who, m, step, sched.limit()));
    }
    backoff.pause();
  }
  std::copy(mine, mine + n, all);
  for (int r = 1; r < size; ++r) {
    const long long* theirs = &words[extent(n) * extent(r - 1)];
    for (int k = 0; k < n; ++k) all[k] = std::min(all[k], theirs[k]);
  }
  for (int r = 1; r < size; ++r) {
    MPI_Isend(all, n, MPI_LONG_LONG, r, kVerdictTag, c, &from[extent(r - 1)]);
  }
  MPI_Waitall(size - 1, from.data(), MPI_STATUSES_IGNORE);
}

// The words of a send given up: rank 0 may still take them when it arrives.
std::list<std::vector<long long>>& abandoned() {
  static std::list<std::vector<long long>> kept;
  return kept;
}

// Another rank: its words to rank 0 and rank 0's answer. It cannot tell whether rank 0 has
// arrived, so it reports only that it waits for the answer, and ends its wait at twice the
// limit, so that rank 0's own end of the wait, which names the absent, comes first.
void deliver(const long long* mine, long long* all, int n, int comm, int rank, int size,
             const std::string& who, const std::string& step, const WaitWatch& w) {
  const MPI_Comm c = comm_of_handle(comm);
  std::vector<long long>& sent = abandoned().emplace_back(mine, mine + n);
  std::vector<long long> verdict(extent(std::max(n, size + 3)));
  MPI_Request send = MPI_REQUEST_NULL;
  MPI_Request recv = MPI_REQUEST_NULL;
  MPI_Isend(sent.data(), n, MPI_LONG_LONG, 0, kWordsTag, c, &send);
  MPI_Irecv(verdict.data(), as_count(verdict.size()), MPI_LONG_LONG, 0, kVerdictTag, c, &recv);
  Schedule sched({.report_after = w.report_after, .limit = 2.0 * w.limit});
  Backoff backoff;
  for (int got = 0;;) {
    MPI_Test(&recv, &got, MPI_STATUS_IGNORE);
    if (got != 0) break;
    if (sched.report_due()) {
      write_line(Dest::err, who + "rank " + std::to_string(rank) + " has waited " +
                                seconds(sched.elapsed()) + " in " + step + " for rank 0's answer");
    }
    if (sched.limit_passed()) {
      MPI_Cancel(&recv);
      MPI_Wait(&recv, MPI_STATUS_IGNORE);
      MPI_Request_free(&send);
      throw Error(who + "rank 0 did not answer in " + step + " within " + seconds(sched.limit()) +
                  "; the run ended on this process, " + kUnfit);
    }
    backoff.pause();
  }
  MPI_Wait(&send, MPI_STATUS_IGNORE);
  abandoned().pop_back();
  if (verdict[0] == kEnded) {
    const auto count = static_cast<std::size_t>(verdict[2]);
    std::vector<int> m;
    for (std::size_t i = 0; i < count; ++i) m.push_back(static_cast<int>(verdict[3 + i]));
    throw Error(ended_text(who, m, step, 0.001 * static_cast<double>(verdict[1])));
  }
  std::copy(verdict.begin(), verdict.begin() + n, all);
}

}  // namespace

void watched_min(const long long* mine, long long* all, int n, int comm, const std::string& who,
                 const std::string& step, const WaitWatch& w) {
  int rank = 0;
  int size = 1;
  int ierr = 0;
  mpi_comm_rank(comm, rank, ierr);
  mpi_comm_size(comm, size, ierr);
  if (size == 1) {
    std::copy(mine, mine + n, all);
    return;
  }
  if (rank == 0) {
    collect(mine, all, n, comm, size, who, step, w);
  } else {
    deliver(mine, all, n, comm, rank, size, who, step, w);
  }
}

}  // namespace x2f
