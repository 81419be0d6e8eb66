// The dynamic stage on its own: every evaluation is logged with the vector, the process that
// made it and how it went; the logs of all processes are gathered and every owner checks its
// vectors: each evaluated until it succeeded or used up its attempts, never twice by one
// process, never again after a success, results in place and equal to a serial evaluation,
// outcomes that match the log.
#include "dynamic/dynamic.hpp"

#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dynamic/dynamic_window.hpp"
#include "tests/support/index.hpp"
#include "tests/support/world.hpp"

namespace x2f::test {
namespace {

using x2f::DynamicOutcomes;
using x2f::DynamicStage;
using x2f::DynamicStats;
using x2f::DynamicTransport;
using x2f::EvalStatus;

constexpr int kNx = 3;
constexpr int kLdxf = 5;  // row 5 is never written by the callable: it must come back as it was
constexpr double kFiller = -7.0;

// How evaluations go, from the vector's id and the evaluating process only.
enum class Rule {
  succeed,
  pairs,     // fails on some (vector, process) pairs
  hopeless,  // the pairs, and every tenth vector fails everywhere
  throwing,  // the pairs throw std::runtime_error, every eleventh vector throws an int everywhere
};

int id_of(int owner, int col) {
  return owner * 100000 + col;
}

bool pair_fails(int id, int evaluator) {
  return (id + 3 * evaluator) % 4 == 0;
}

bool fails(Rule rule, int id, int evaluator) {
  switch (rule) {
    case Rule::succeed:
      return false;
    case Rule::pairs:
      return pair_fails(id, evaluator);
    case Rule::hopeless:
      return pair_fails(id, evaluator) || id % 10 == 0;
    case Rule::throwing:
      return pair_fails(id, evaluator) || id % 11 == 0;
  }
  return false;
}

std::string message_of(int id, int evaluator) {
  return "vector " + std::to_string(id) + " on rank " + std::to_string(evaluator);
}

void result_of(const double* x, double* f) {  // f: rows 1..4
  f[0] = x[0];
  f[1] = 3.0 * x[1] + x[2];
  f[2] = x[1] * x[2] - 1.0;
  f[3] = x[0] + 0.5;
}

// A success in place: rows 1..4 become the result, row 5 stays.
EvalStatus succeed(double* column) {
  double f[kLdxf - 1];
  result_of(column, f);
  std::copy(f, f + kLdxf - 1, column);
  return EvalStatus::done;
}

// A block evaluation made of a column evaluation status(column, owner, id, message), as an
// engine makes one: an exception from a column is that column's failure, with its message.
template <class F>
auto columnwise(F& fn) {
  return [&fn](const x2f::DynamicBlock& b) {
    for (int k = 0; k < b.ncol; ++k) {
      double* column = b.first + static_cast<std::ptrdiff_t>(k) * b.ldxf;
      std::string message;
      EvalStatus& v = b.status[k];
      try {
        v = fn(column, b.owner, b.ids[k], message);
      } catch (const std::exception& e) {
        v = EvalStatus::threw;
        message = e.what();
      } catch (...) {
        v = EvalStatus::threw;
        message = "unknown exception";
      }
      if (v == EvalStatus::threw) b.messages->emplace_back(k, message);
    }
  };
}

std::vector<double> make_columns(int owner, int ncol) {
  std::vector<double> xf(static_cast<std::size_t>(kLdxf * ncol), kFiller);
  for (int c = 1; c <= ncol; ++c) {
    double* x = &xf[static_cast<std::size_t>(kLdxf * (c - 1))];
    x[0] = id_of(owner, c);
    x[1] = 0.25 * c;
    x[2] = 1.5 + owner;
  }
  return xf;
}

// A stage over the world's processes on `ncol` columns of `xf`, with the caller's ids and
// `max_attempts` attempts per vector.
DynamicStage world_stage(std::vector<double>& xf, int ncol, int max_attempts = 1,
                         const int* ids = nullptr) {
  return DynamicStage{.comm = MPI_COMM_WORLD,
                      .nx = kNx,
                      .ldxf = kLdxf,
                      .ncol = ncol,
                      .xf = xf.data(),
                      .ids = ids,
                      .max_attempts = max_attempts};
}

struct Evaluation {
  int owner, col, evaluator, outcome;  // outcome: 1 success, 0 failure, 2 thrown
};

std::vector<Evaluation> gather(const std::vector<Evaluation>& mine) {
  std::vector<int> flat;
  for (const Evaluation& e : mine)
    flat.insert(flat.end(), {e.owner, e.col, e.evaluator, e.outcome});
  const std::vector<int> all = gather_all(flat);
  std::vector<Evaluation> log;
  for (std::size_t k = 0; k + 3 < all.size(); k += 4) {
    log.push_back({all[k], all[k + 1], all[k + 2], all[k + 3]});
  }
  return log;
}

// A counter the processes of each host can raise in place, in a shared-memory window on the
// host's first process: how a busy victim learns that its queue is being taken (across hosts,
// by the other processes of its host).
class SharedCounter {
 public:
  SharedCounter() {
    MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &node_);
    int node_rank = 0;
    MPI_Comm_rank(node_, &node_rank);
    void* base = nullptr;
    const MPI_Aint bytes = node_rank == 0 ? sizeof(std::int64_t) : 0;
    MPI_Win_allocate_shared(bytes, 1, MPI_INFO_NULL, node_, &base, &win_);
    MPI_Aint size = 0;
    int unit = 0;
    MPI_Win_shared_query(win_, 0, &size, &unit, &base);
    word_ = static_cast<std::int64_t*>(base);
    if (node_rank == 0) *word_ = 0;
    MPI_Barrier(MPI_COMM_WORLD);
  }
  ~SharedCounter() {
    MPI_Win_free(&win_);
    MPI_Comm_free(&node_);
  }
  void add() { std::atomic_ref<std::int64_t>(*word_).fetch_add(1); }
  std::int64_t get() const { return std::atomic_ref<std::int64_t>(*word_).load(); }

 private:
  MPI_Comm node_ = MPI_COMM_NULL;
  MPI_Win win_ = MPI_WIN_NULL;
  std::int64_t* word_ = nullptr;
};

struct Case {
  std::string name;
  int (*ncol_of)(int rank, int nproc);
  Rule rule;
  int limit;  // 0: one attempt per process
  DynamicTransport transport;
  bool busy_victim;  // rank 0's first evaluation waits until another process took its work
};

// Whether rank 0 waits in its first evaluation until another process took its work. Across
// hosts only another process of the victim's host can answer while it is busy.
bool victim_waits(const Case& c, int nproc) {
  return c.busy_victim && nproc > 1 && (c.transport != DynamicTransport::two_hosts || nproc >= 3);
}

int uneven(int rank, int /*nproc*/) {
  return 20 * (rank + 1) + rank % 2;
}
int all_on_first(int rank, int /*nproc*/) {
  return rank == 0 ? 240 : 0;
}
int last_has_none(int rank, int nproc) {
  return nproc > 1 && rank == nproc - 1 ? 0 : 30 + 7 * rank;
}

struct StageRun {
  std::vector<double> xin;
  std::vector<double> xf;
  DynamicOutcomes out;
  DynamicStats stats;
  std::vector<Evaluation> log;
  int limit = 1;
  int ncol = 0;
};

StageRun run_case(const Case& c, int ncol, x2f::DynamicWindowCache* keep = nullptr) {
  const int rank = world_rank();
  const int nproc = world_size();
  StageRun run;
  run.ncol = ncol;
  run.xin = make_columns(rank, ncol);
  run.xf = run.xin;
  run.limit = c.limit == 0 ? nproc : std::min(c.limit, nproc);
  SharedCounter stolen_from_first;
  const bool busy = victim_waits(c, nproc);
  bool waited = false;
  std::vector<Evaluation> mine;
  auto fn = [&](double* column, int owner, int col, std::string& message) {
    const int id = static_cast<int>(column[0]);
    EXPECT_EQ(id, id_of(owner, col)) << "the evaluation is told its vector's owner and column";
    if (busy && owner == 0 && rank != 0) stolen_from_first.add();
    if (busy && rank == 0 && !waited) {
      waited = true;
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (stolen_from_first.get() == 0 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      EXPECT_GT(stolen_from_first.get(), 0) << "no thief got work while the victim was busy";
    }
    const bool failed = fails(c.rule, id, rank);
    mine.push_back({owner, col, rank, failed ? (c.rule == Rule::throwing ? 2 : 0) : 1});
    if (failed && c.rule == Rule::throwing) {
      if (id % 11 == 0) throw 11;
      // Half the exceptions escape the column's evaluation, half are caught and reported.
      if (id % 2 == 0) throw std::runtime_error(message_of(id, rank));
      message = message_of(id, rank);
      return EvalStatus::threw;
    }
    return failed ? EvalStatus::failed : succeed(column);
  };
  const DynamicStage st{.comm = MPI_COMM_WORLD,
                        .nx = kNx,
                        .ldxf = kLdxf,
                        .ncol = ncol,
                        .xf = run.xf.data(),
                        .ids = nullptr,
                        .max_attempts = c.limit == 0 ? nproc : c.limit,
                        .transport = c.transport,
                        .windows = keep};
  run.stats = x2f::run_dynamic_stage(st, columnwise(fn), run.out);
  run.log = gather(mine);
  return run;
}

// One vector's evaluations, checked against its outcome and its column.
void check_vector(const Case& c, const StageRun& run, int col,
                  const std::vector<Evaluation>& evals) {
  const int rank = world_rank();
  const auto j = static_cast<std::size_t>(col - 1);
  const int id = id_of(rank, col);
  std::set<int> evaluators;
  int successes = 0;
  for (const Evaluation& e : evals) {
    EXPECT_TRUE(evaluators.insert(e.evaluator).second) << "evaluated twice by " << e.evaluator;
    successes += e.outcome == 1 ? 1 : 0;
  }
  ASSERT_GE(evals.size(), 1U) << "never evaluated";
  EXPECT_LE(successes, 1) << "evaluated again after a success";
  EXPECT_EQ(run.out.attempts[j], static_cast<int>(evals.size()));
  EXPECT_EQ(run.out.status[j] == EvalStatus::done, successes == 1);
  if (successes == 0) {
    EXPECT_EQ(static_cast<int>(evals.size()), run.limit) << "a failure not offered again";
  }
  EXPECT_EQ(evaluators.count(run.out.last_rank[j]), 1U);
  if (successes == 1) {
    EXPECT_EQ(fails(c.rule, id, run.out.last_rank[j]), false) << "last evaluator is the success";
  }
  // The column: the result over rows 1..4 and row 5 as it was, or the untouched input.
  std::vector<double> expect(run.xin.begin() + static_cast<std::ptrdiff_t>(j * kLdxf),
                             run.xin.begin() + static_cast<std::ptrdiff_t>((j + 1) * kLdxf));
  if (successes == 1) result_of(run.xin.data() + j * kLdxf, expect.data());
  for (int k = 0; k < kLdxf; ++k) {
    EXPECT_EQ(run.xf[j * kLdxf + static_cast<std::size_t>(k)], expect[static_cast<std::size_t>(k)])
        << "row " << k + 1;
  }
}

// The latest exception of each failed vector: that of its last attempt if it threw there, and
// one of the messages it threw in any case; no message for a vector that succeeded.
void check_errors(const StageRun& run, const std::map<int, std::vector<Evaluation>>& by_col) {
  const int rank = world_rank();
  std::map<int, std::string> errors;
  for (const auto& [col0, text] : run.out.errors) errors[col0 + 1] = text;
  for (const auto& [col, evals] : by_col) {
    SCOPED_TRACE("column " + std::to_string(col));
    const auto j = static_cast<std::size_t>(col - 1);
    std::set<std::string> thrown;
    for (const Evaluation& e : evals) {
      if (e.outcome != 2) continue;
      const int id = id_of(rank, col);
      thrown.insert(id % 11 == 0 ? "unknown exception" : message_of(id, e.evaluator));
    }
    if (run.out.status[j] == EvalStatus::done || thrown.empty()) {
      EXPECT_EQ(errors.count(col), 0U);
      EXPECT_NE(run.out.status[j], EvalStatus::threw);
      continue;
    }
    EXPECT_EQ(run.out.status[j], EvalStatus::threw);
    ASSERT_EQ(errors.count(col), 1U);
    EXPECT_EQ(thrown.count(errors[col]), 1U) << errors[col];
  }
}

void check_run(const Case& c, const StageRun& run) {
  const int rank = world_rank();
  const int ncol = run.ncol;
  std::map<int, std::vector<Evaluation>> by_col;
  long long elsewhere = 0;
  long long for_others = 0;
  for (const Evaluation& e : run.log) {
    if (e.owner == rank) by_col[e.col].push_back(e);
    if (e.owner == rank && e.evaluator != rank) elsewhere += 1;
    if (e.owner != rank && e.evaluator == rank) for_others += 1;
  }
  EXPECT_EQ(static_cast<int>(by_col.size()), ncol) << "a vector lost, or one that is not ours";
  for (const auto& [col, evals] : by_col) {
    SCOPED_TRACE("column " + std::to_string(col));
    ASSERT_GE(col, 1);
    ASSERT_LE(col, ncol);
    check_vector(c, run, col, evals);
  }
  check_errors(run, by_col);
  EXPECT_EQ(run.stats.taken_by_others, elsewhere);
  EXPECT_EQ(run.stats.evaluated_for_others, for_others);
  EXPECT_GE(run.stats.rounds, 1);
  EXPECT_LE(run.stats.rounds, run.limit);
  if (victim_waits(c, world_size()) && rank == 0) {
    EXPECT_GT(run.stats.taken_by_others, 0);
  }
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"uneven owners", uneven, Rule::succeed, 1, DynamicTransport::automatic, false},
      {"all on one process, busy victim", all_on_first, Rule::succeed, 1,
       DynamicTransport::automatic, true},
      {"last process has none, pair failures", last_has_none, Rule::pairs, 0,
       DynamicTransport::automatic, false},
      {"hopeless vectors, two attempts", uneven, Rule::hopeless, 2, DynamicTransport::automatic,
       false},
      {"exceptions under stealing, busy victim", all_on_first, Rule::throwing, 0,
       DynamicTransport::automatic, true},
      {"asking the owners, pair failures", uneven, Rule::pairs, 0, DynamicTransport::two_sided,
       false},
      {"asking the owners, exceptions, all on one", all_on_first, Rule::throwing, 0,
       DynamicTransport::two_sided, false},
      {"asking the owners, hopeless vectors, two attempts", last_has_none, Rule::hopeless, 2,
       DynamicTransport::two_sided, false},
      {"two hosts, uneven owners", uneven, Rule::succeed, 1, DynamicTransport::two_hosts, false},
      {"two hosts, all on one process, busy victim", all_on_first, Rule::succeed, 1,
       DynamicTransport::two_hosts, true},
      {"two hosts, pair failures", last_has_none, Rule::pairs, 0, DynamicTransport::two_hosts,
       false},
      {"two hosts, exceptions, all on one, busy victim", all_on_first, Rule::throwing, 0,
       DynamicTransport::two_hosts, true},
      {"two hosts, hopeless vectors, two attempts", uneven, Rule::hopeless, 2,
       DynamicTransport::two_hosts, false},
  };
  return all;
}

class DynamicStageTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(DynamicStageTest, EveryVectorDoneOnceOrRetriedElsewhere) {
  const Case& c = cases()[GetParam()];
  SCOPED_TRACE(c.name);
  const StageRun run = run_case(c, c.ncol_of(world_rank(), world_size()));
  check_run(c, run);
}

// One window kept over stages whose columns grow and shrink, with retry rounds in between.
TEST(DynamicStage, KeptWindowServesStagesOfEverySize) {
  x2f::DynamicWindowCache keep(MPI_COMM_WORLD);
  const Case c{"kept window", uneven, Rule::hopeless, 0, DynamicTransport::automatic, false};
  for (const int scale : {1, 8, 0, 3}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    const StageRun run = run_case(c, scale * uneven(world_rank(), world_size()), &keep);
    check_run(c, run);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DynamicStageTest, ::testing::Range<std::size_t>(0, cases().size()));

// Whoever evaluates what, a deterministic callable gives the same columns and outcomes as one
// process evaluating its own columns in order (the evaluating process aside).
TEST(DynamicStage, SameAsEvaluatingAtHome) {
  const int rank = world_rank();
  const int ncol = uneven(rank, world_size());
  std::vector<double> xf = make_columns(rank, ncol);
  std::vector<double> home = xf;
  auto fn = [](double* column, int /*owner*/, int /*id*/, std::string& /*message*/) {
    return static_cast<int>(column[0]) % 6 == 0 ? EvalStatus::failed : succeed(column);
  };
  std::string unused;
  for (int c = 0; c < ncol; ++c)
    fn(home.data() + static_cast<std::ptrdiff_t>(c) * kLdxf, rank, c + 1, unused);
  DynamicOutcomes out;
  const DynamicStage st = world_stage(xf, ncol, world_size());
  x2f::run_dynamic_stage(st, columnwise(fn), out);
  EXPECT_EQ(xf, home);
  for (int c = 0; c < ncol; ++c) {
    const bool ok = (id_of(rank, c + 1) % 6) != 0;
    EXPECT_EQ(out.status[static_cast<std::size_t>(c)], ok ? EvalStatus::done : EvalStatus::failed);
    EXPECT_EQ(out.attempts[static_cast<std::size_t>(c)], ok ? 1 : world_size());
  }
  EXPECT_TRUE(out.errors.empty());
}

// The ids handed to the callable are the caller's, whichever process evaluates.
TEST(DynamicStage, TasksCarryTheCallersIds) {
  const int rank = world_rank();
  const int ncol = all_on_first(rank, world_size());
  std::vector<double> xf = make_columns(rank, ncol);
  std::vector<int> ids(static_cast<std::size_t>(ncol));
  for (int c = 0; c < ncol; ++c) ids[static_cast<std::size_t>(c)] = 1000 + 3 * c;
  int wrong = 0;
  auto fn = [&](double* column, int owner, int id, std::string& /*message*/) {
    const int c = static_cast<int>(column[0]) - id_of(owner, 0) - 1;
    wrong += id == 1000 + 3 * c ? 0 : 1;
    column[0] = id;
    return EvalStatus::done;
  };
  DynamicOutcomes out;
  const DynamicStage st = world_stage(xf, ncol, 1, ids.data());
  x2f::run_dynamic_stage(st, columnwise(fn), out);
  EXPECT_EQ(wrong, 0);
  for (int c = 0; c < ncol; ++c) EXPECT_EQ(at(xf, c * kLdxf), at(ids, c));
}

// Shapes of uneven work through the whole stage, each block of columns logged: the results and
// outcomes are right, and no claim on a queue exceeds what the chunk rule allows for that
// queue's tasks. Sleeps make the costs: a sleep lasts at least its time, so a queue whose tasks
// sleep `ms` publishes a mean of at least that once measured (and nothing measured means one
// task per claim), whatever the claimer's own tasks cost.
struct Shape {
  std::string name;
  int (*ncol_of)(int rank, int nproc);
  int (*sleep_ms)(int owner, int evaluator, int nproc);
  // The most columns of `owner` that `evaluator` may get in one claim.
  int (*largest_block)(int owner, int evaluator, int nproc);
  DynamicTransport transport;
};

// Rank 0 owns 3 tasks per process of 6 ms, every other process 50 trivial ones: a 6 ms task
// is over the ceiling's worth (1 ms), so rank 0's queue goes one task per claim.
int expensive_first(int rank, int nproc) {
  return rank == 0 ? 3 * nproc : 50;
}
int sleep_on_first(int owner, int /*evaluator*/, int /*nproc*/) {
  return owner == 0 ? 6 : 0;
}
int one_from_first(int owner, int /*evaluator*/, int /*nproc*/) {
  return owner == 0 ? 1 : 50;
}

// The last process sleeps 6 ms in every evaluation it makes; every process owns 20 tasks. Its
// own mean is over the ceiling's worth, so it claims one task at a time, of any queue; the
// others take what they may of its queue (its tasks are cheap for them).
int twenty(int /*rank*/, int /*nproc*/) {
  return 20;
}
int sleep_on_last(int /*owner*/, int evaluator, int nproc) {
  return evaluator == nproc - 1 ? 6 : 0;
}
int one_on_last(int /*owner*/, int evaluator, int nproc) {
  return evaluator == nproc - 1 ? 1 : 20;
}

struct BlockLog {
  int owner, ncol, evaluator;
};

class UnevenShapeTest : public ::testing::TestWithParam<std::size_t> {};

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> all = {
      {"expensive owner", expensive_first, sleep_on_first, one_from_first,
       DynamicTransport::automatic},
      {"slow process", twenty, sleep_on_last, one_on_last, DynamicTransport::automatic},
      {"expensive owner, two hosts", expensive_first, sleep_on_first, one_from_first,
       DynamicTransport::two_hosts},
      {"slow process, two hosts", twenty, sleep_on_last, one_on_last, DynamicTransport::two_hosts},
  };
  return all;
}

TEST_P(UnevenShapeTest, ClaimsWithinTheRuleAndResultsRight) {
  const Shape& shape = shapes()[GetParam()];
  SCOPED_TRACE(shape.name);
  const int rank = world_rank();
  const int nproc = world_size();
  const int ncol = shape.ncol_of(rank, nproc);
  std::vector<double> xf = make_columns(rank, ncol);
  const std::vector<double> xin = xf;
  std::vector<BlockLog> blocks;
  auto fn = [&](const x2f::DynamicBlock& b) {
    blocks.push_back({b.owner, b.ncol, rank});
    for (int k = 0; k < b.ncol; ++k) {
      const int ms = shape.sleep_ms(b.owner, rank, nproc);
      if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      b.status[k] = succeed(b.first + static_cast<std::ptrdiff_t>(k) * b.ldxf);
    }
  };
  DynamicOutcomes out;
  DynamicStage st = world_stage(xf, ncol);
  st.transport = shape.transport;
  const DynamicStats stats = x2f::run_dynamic_stage(st, fn, out);
  std::vector<double> expect = xin;
  for (int c = 0; c < ncol; ++c) {
    const auto at = static_cast<std::size_t>(c * kLdxf);
    result_of(&xin[at], &expect[at]);
    EXPECT_EQ(out.status[static_cast<std::size_t>(c)], EvalStatus::done);
    EXPECT_EQ(out.attempts[static_cast<std::size_t>(c)], 1);
  }
  EXPECT_EQ(xf, expect);
  int evaluated = 0;
  for (const BlockLog& b : blocks) {
    evaluated += b.ncol;
    EXPECT_GE(b.ncol, 1);
    if (nproc > 1) {
      EXPECT_LE(b.ncol, shape.largest_block(b.owner, b.evaluator, nproc))
          << "a claim of " << b.ncol << " of rank " << b.owner;
    }
  }
  EXPECT_EQ(evaluated, stats.own_evaluated + stats.evaluated_for_others);
}

INSTANTIATE_TEST_SUITE_P(Shapes, UnevenShapeTest,
                         ::testing::Range<std::size_t>(0, shapes().size()));

// Work that only the first of two hosts owns, all on rank 0, through a stage across the two
// halves of the world: the second host gets its work in chunks taken for the whole host, shared
// out through its memory. Every vector is evaluated exactly once and its result is right; each
// chunk for the host holds at least one task per process of the host while the queue has
// that many, and at most the host's processes' shares (one task each of tasks over the
// ceiling's worth) and the room of an import area (the round's mean queue); so the host's
// requests are bounded on both sides by what it evaluated.
struct HostShape {
  std::string name;
  int ntask_per_proc;   // rank 0 owns this many per process of the world
  int sleep_ms;         // what each of its tasks takes
  bool one_per_member;  // the tasks are over the ceiling's worth: a host chunk holds one each
};

class HostChunkTest : public ::testing::TestWithParam<HostShape> {};

int half_of(int rank, int nproc) {
  return rank * 2 / nproc;
}

TEST_P(HostChunkTest, OneRequestFeedsTheHost) {
  const HostShape& shape = GetParam();
  const int rank = world_rank();
  const int nproc = world_size();
  if (nproc < 2) GTEST_SKIP() << "one process has no other host";
  const int ncol = rank == 0 ? shape.ntask_per_proc * nproc : 0;
  std::vector<double> xf = make_columns(rank, ncol);
  const std::vector<double> xin = xf;
  std::vector<Evaluation> mine;
  std::vector<BlockLog> blocks;
  auto fn = [&](const x2f::DynamicBlock& b) {
    blocks.push_back({b.owner, b.ncol, rank});
    for (int k = 0; k < b.ncol; ++k) {
      if (shape.sleep_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(shape.sleep_ms));
      mine.push_back({b.owner, b.ids[k], rank, 1});
      b.status[k] = succeed(b.first + static_cast<std::ptrdiff_t>(k) * b.ldxf);
    }
  };
  DynamicOutcomes out;
  DynamicStage st = world_stage(xf, ncol);
  st.transport = DynamicTransport::two_hosts;
  const DynamicStats stats = x2f::run_dynamic_stage(st, fn, out);

  const std::vector<Evaluation> log = gather(mine);
  std::vector<int> times(static_cast<std::size_t>(ncol), 0);
  for (const Evaluation& e : log) {
    ASSERT_EQ(e.owner, 0) << "only rank 0 owns work";
    if (rank == 0) at(times, e.col - 1) += 1;
  }
  std::vector<double> expect = xin;
  for (int c = 0; c < ncol; ++c) {
    EXPECT_EQ(at(times, c), 1) << "column " << c + 1;
    result_of(&xin[static_cast<std::size_t>(c * kLdxf)],
              &expect[static_cast<std::size_t>(c * kLdxf)]);
    EXPECT_EQ(at(out.status, c), EvalStatus::done);
  }
  EXPECT_EQ(xf, expect);

  // Per process: its half, its requests (all, and for the whole host), what it evaluated.
  const std::vector<int> all = gather_all({half_of(rank, nproc), stats.remote_requests,
                                           stats.host_requests, stats.evaluated_for_others});
  int members = 0;
  int requests = 0;
  int host_requests = 0;
  int imported = 0;
  for (std::size_t p = 0; p + 3 < all.size(); p += 4) {
    if (all[p] == 0) {
      EXPECT_EQ(all[p + 1], 0) << "the first host has nothing to ask the second for";
      continue;
    }
    members += 1;
    requests += all[p + 1];
    host_requests += all[p + 2];
    imported += all[p + 3];
  }
  EXPECT_EQ(requests, host_requests) << "a first round asks for the whole host";
  EXPECT_GE(host_requests, 1);
  // Every answered request but the last from the queue and one empty answer brings at least a
  // task per member.
  EXPECT_LE(host_requests, imported / members + 2) << imported << " tasks imported";
  const int room = (shape.ntask_per_proc * nproc + nproc - 1) / nproc;
  const int largest = shape.one_per_member ? members : room;
  EXPECT_GE(host_requests, (imported + largest - 1) / largest) << imported << " tasks imported";
  for (const BlockLog& b : blocks) {
    if (half_of(b.evaluator, nproc) == 1 && shape.one_per_member) {
      EXPECT_EQ(b.ncol, 1) << "a claim of more than one task over the ceiling";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, HostChunkTest,
                         ::testing::Values(HostShape{"below_the_ceiling", 20, 1, false},
                                           HostShape{"over_the_ceiling", 3, 6, true}),
                         [](const ::testing::TestParamInfo<HostShape>& p) { return p.param.name; });

}  // namespace
}  // namespace x2f::test
