// The evaluator object on whole jobs: any callable with captured state, tasks that say where a
// vector came from, every row back in place, outcomes of vectors that fail, errors
// agreed on by every process, two evaluators side by side, named statistics and progress.
#include "x2f/evaluator.hpp"

#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/marked_columns.hpp"
#include "tests/support/vector_ids.hpp"
#include "tests/support/world.hpp"

namespace x2f::test {
namespace {

// The result rows 1..nf of a successful evaluation; rows below nf are left alone.
void result_of(std::span<const double> x, std::span<double> f) {
  f[0] = x[0] + x[1];
  f[1] = 2.0 * x[1];
  f[2] = x[0] * x[1] - 1.0;
}

// Column j after a run: the result with its own markers below nf, or the untouched input.
std::vector<double> expected_column(const std::vector<double>& xin, int j, bool succeeded) {
  std::vector<double> col(xin.begin() + (j - 1) * kLd, xin.begin() + j * kLd);
  if (succeeded) {
    std::vector<double> x(col.begin(), col.begin() + kNx);
    result_of(x, col);
  }
  return col;
}

std::vector<double> column(const std::vector<double>& xf, int j) {
  return {xf.begin() + (j - 1) * kLd, xf.begin() + j * kLd};
}

int nvec_of(int rank) {
  return 7 + 3 * rank;
}

// A plan that moves columns with every strategy: a random spread, levelling, strata along row
// 2, then a preferred-processor phase of up to two attempts.
StagePlan moving_plan(int nproc) {
  StagePlan plan(kNx);
  plan.add(Stage::random().group(1).setup())
      .add(Stage::loclev().group(2).setup())
      .add(Stage::strata(2, 2).group(3).setup());
  const int attempts = std::min(2, nproc);
  for (int a = 1; a <= attempts; ++a) plan.add(Stage::pref(0).group(4).setup(a == 1));
  return plan;
}

TEST(Evaluator, CapturedLambdaSeesWhereEachVectorCameFromAndEveryRowComesBack) {
  const int rank = world_rank();
  const int nproc = world_size();
  const int nvec = nvec_of(rank);
  std::vector<double> xf = make_columns(nvec, rank);
  const std::vector<double> xin = xf;
  Evaluator ev(MPI_COMM_WORLD);
  const StagePlan plan = moving_plan(nproc);

  int calls = 0;
  int wrong_origin = 0;
  std::set<int> stages_seen;
  auto fn = [&](const Task& t) {
    calls += 1;
    stages_seen.insert(t.stage);
    if (t.owner != owner_of(t.x[0]) || t.column != column_of(t.x[0])) wrong_origin += 1;
    if (t.f.size() != static_cast<std::size_t>(kLd) || t.x.size() != static_cast<std::size_t>(kNx))
      wrong_origin += 1;
    result_of(t.x, t.f);
    return true;
  };
  const Report r = ev.run(plan, Columns(xf, kLd, kNx, kNf), fn);

  EXPECT_EQ(wrong_origin, 0);
  EXPECT_EQ(job_total(calls), job_total(nvec));  // all succeed in stage 1
  EXPECT_EQ(stages_seen.size(), calls > 0 ? 1U : 0U);
  ASSERT_EQ(r.outcomes.size(), static_cast<std::size_t>(nvec));
  EXPECT_TRUE(r.all_succeeded());
  for (int j = 1; j <= nvec; ++j) {
    EXPECT_EQ(column(xf, j), expected_column(xin, j, true)) << "column " << j;
    EXPECT_EQ(r.outcomes[static_cast<std::size_t>(j - 1)].attempts, 1);
  }
  EXPECT_EQ(r.stages.size(), static_cast<std::size_t>(plan.nstage()));
}

// What a run's options change: whether the owner's columns reach the callable (0 when not
// asked for, in these static stages) and which clock the statistics hold (none: every time 0). What
// they must not change: the results, which vectors fail and where they were evaluated. The
// callable writes the whole result, rows below nf included, before failing every third id in
// the first stage, so that the column it spoilt must come back whole.
struct OptionCase {
  bool want_columns;
  Timing timing;
};

TEST(Evaluator, RunOptionsChangeOnlyTheColumnsSeenAndTheClocks) {
  const int rank = world_rank();
  const int nproc = world_size();
  const int nvec = nvec_of(rank);
  const StagePlan plan = moving_plan(nproc);
  for (const OptionCase oc : {OptionCase{true, Timing::processor}, OptionCase{false, Timing::wall},
                              OptionCase{false, Timing::none}, OptionCase{true, Timing::none}}) {
    SCOPED_TRACE(testing::Message() << "want_columns " << oc.want_columns << ", timing "
                                    << static_cast<int>(oc.timing));
    std::vector<double> xf = make_columns(nvec, rank);
    const std::vector<double> xin = xf;
    int wrong_origin = 0;
    auto fn = [&](const Task& t) {
      const int id = static_cast<int>(t.x[0]);
      const int column = oc.want_columns ? column_of(t.x[0]) : 0;
      if (t.owner != owner_of(t.x[0]) || t.column != column) wrong_origin += 1;
      std::fill(t.f.begin(), t.f.end(), -7.0);
      result_of(t.x, t.f);
      return t.stage > 1 || id % 3 != 0;
    };
    Evaluator ev(MPI_COMM_WORLD);
    RunOptions options;
    options.want_columns = oc.want_columns;
    options.timing = oc.timing;
    const Report r = ev.run(plan, Columns(xf, kLd, kNx, kNf), fn, options);

    EXPECT_EQ(wrong_origin, 0);
    EXPECT_TRUE(r.all_succeeded());
    for (int j = 1; j <= nvec; ++j) {
      std::vector<double> want = expected_column(xin, j, true);
      std::fill(want.begin() + kNf, want.end(), -7.0);
      EXPECT_EQ(column(xf, j), want) << "column " << j;
      EXPECT_EQ(r.outcomes[static_cast<std::size_t>(j - 1)].attempts,
                id_of(rank, j) % 3 == 0 ? 2 : 1);
    }
    double times = 0.0;
    for (const StageStats& st : r.stages) {
      EXPECT_EQ(st.clock, oc.timing);
      for (const PhaseTime& t :
           {st.whole, st.distribution, st.first_sort, st.serving, st.failure_check}) {
        times += std::abs(t.cpu) + std::abs(t.wall);
      }
      times += std::abs(st.own_share_cpu) + std::abs(st.wait_cpu) + std::abs(st.collect_cpu) +
               std::abs(st.complete_cpu);
    }
    if (oc.timing == Timing::none) {
      EXPECT_EQ(times, 0.0);
    }
  }
}

// The failure rule of the tests: a vector fails on the processes listed for its id.
struct FailOn {
  std::function<bool(int id, int stage, int rank)> fails;
  int rank = 0;
  bool operator()(const Task& t) const {
    if (fails(static_cast<int>(t.x[0]), t.stage, rank)) return false;
    result_of(t.x, t.f);
    return true;
  }
};

TEST(Evaluator, VectorFailingEverywhereIsReportedWithItsAttemptsAndInputKept) {
  const int rank = world_rank();
  const int nproc = world_size();
  const int nvec = nvec_of(rank);
  std::vector<double> xf = make_columns(nvec, rank);
  const std::vector<double> xin = xf;
  // Every third vector never succeeds; a phase of nproc attempts tries each on every process.
  StagePlan plan(kNx);
  for (int a = 1; a <= nproc; ++a) plan.add(Stage::pref(0).group(1).setup(a == 1));
  plan.add(Stage::random().group(2).setup());
  const FailOn fn{[](int id, int, int) { return id % 3 == 0; }, rank};
  Evaluator ev(MPI_COMM_WORLD);
  const Report r = ev.run(plan, Columns(xf, kLd, kNx, kNf), fn);

  int failed = 0;
  for (int j = 1; j <= nvec; ++j) {
    const x2f::Outcome& o = r.outcomes[static_cast<std::size_t>(j - 1)];
    const bool bad = id_of(rank, j) % 3 == 0;
    EXPECT_EQ(o.succeeded, !bad) << "column " << j;
    EXPECT_EQ(o.attempts, bad ? nproc + 1 : 1) << "column " << j;
    EXPECT_GE(o.last_rank, 0);
    EXPECT_LT(o.last_rank, nproc);
    EXPECT_TRUE(o.error.empty());
    EXPECT_EQ(column(xf, j), expected_column(xin, j, !bad)) << "column " << j;
    failed += bad ? 1 : 0;
  }
  EXPECT_EQ(r.failed(), failed);
  EXPECT_EQ(r.stages.back().left, failed);
  // The arrays of the fields hold the same.
  ASSERT_EQ(r.outcomes.attempts().size(), r.outcomes.size());
  for (std::size_t j = 0; j < r.outcomes.size(); ++j) {
    EXPECT_EQ(r.outcomes.succeeded()[j], r.outcomes[j].succeeded ? 1 : 0);
    EXPECT_EQ(r.outcomes.attempts()[j], r.outcomes[j].attempts);
    EXPECT_EQ(r.outcomes.last_rank()[j], r.outcomes[j].last_rank);
  }
}

TEST(Evaluator, PreferredPhaseTriesAFailingVectorOnEveryProcessOnce) {
  const int rank = world_rank();
  const int nproc = world_size();
  const int nvec = nvec_of(rank);
  std::vector<double> xf = make_columns(nvec, rank);
  StagePlan plan(kNx);
  for (int a = 1; a <= nproc; ++a) plan.add(Stage::pref(0).group(1).setup(a == 1));
  // Tries of the always-failing vectors, as (id, evaluating rank), gathered afterwards.
  std::vector<int> tries;
  auto fn = [&](const Task& t) {
    tries.push_back(static_cast<int>(t.x[0]));
    return false;
  };
  Evaluator ev(MPI_COMM_WORLD);
  const Report r = ev.run(plan, Columns(xf, kLd, kNx, kNf), fn);
  EXPECT_EQ(r.failed(), nvec);
  for (const x2f::Outcome& o : r.outcomes) EXPECT_EQ(o.attempts, nproc);

  // Every process tried every vector exactly once.
  std::sort(tries.begin(), tries.end());
  EXPECT_EQ(std::adjacent_find(tries.begin(), tries.end()), tries.end());
  EXPECT_EQ(job_total(static_cast<long long>(tries.size())),
            job_total(static_cast<long long>(nvec)) * nproc);
}

// Collective errors: each row is a run that must throw on every process with the same message.
struct DomainFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct NotAnException {
  int code;
};

// What the callable throws for an id (by id % 4), and the type and message each must leave.
struct Thrown {
  const char* type;
  const char* message;
};
const std::vector<Thrown> kThrown = {
    {"std::runtime_error", "plain"},
    {"x2f::test::(anonymous namespace)::DomainFault", "derived"},
    {"x2f::test::(anonymous namespace)::NotAnException", "unknown exception"},
    {"int", "unknown exception"},
};

[[noreturn]] void throw_for(int id) {
  switch (id % 4) {
    case 0:
      throw std::runtime_error("plain");
    case 1:
      throw DomainFault("derived");  // caught as std::exception: its own type is named
    case 2:
      throw NotAnException{id};
    default:
      throw id;
  }
}

// Spread at random, then by local levelling, so that most errors travel back to their owner;
// every attempt throws, so the kept error is the last attempt's, made on the last rank.
TEST(Evaluator, ErrorsKeepTheDemangledTypeAndTheRankThatEvaluated) {
  const int rank = world_rank();
  std::vector<double> xf = make_columns(nvec_of(rank), rank);
  StagePlan plan(kNx);
  plan.add(Stage::random().setup()).add(Stage::loclev().setup());
  Evaluator ev(MPI_COMM_WORLD);
  const Report r = ev.run(plan, Columns(xf, kLd, kNx, kNf),
                          [](const Task& t) -> bool { throw_for(static_cast<int>(t.x[0])); });
  ASSERT_EQ(r.outcomes.thrown().size(), r.outcomes.size());
  for (int j = 1; j <= nvec_of(rank); ++j) {
    const x2f::Outcome o = r.outcomes[static_cast<std::size_t>(j - 1)];
    const Thrown& want = kThrown[static_cast<std::size_t>(id_of(rank, j) % 4)];
    EXPECT_EQ(o.thrown.type, want.type) << "column " << j;
    EXPECT_EQ(o.thrown.message, want.message) << "column " << j;
    EXPECT_EQ(o.error, want.message) << "column " << j;
    EXPECT_EQ(o.thrown.rank, o.last_rank) << "column " << j;
    EXPECT_TRUE(o.thrown.traceback.empty());
  }
}

struct BadRun {
  const char* name;
  std::function<void(Evaluator&, int rank, int nproc)> run;
  const char* says;  // a part of the message
  const char* kind;  // the error's class
};

// The most derived of the interface's error classes that `e` is.
std::string class_of(const x2f::Error& e) {
  if (dynamic_cast<const x2f::ArgumentError*>(&e) != nullptr) return "ArgumentError";
  if (dynamic_cast<const x2f::PlanError*>(&e) != nullptr) return "PlanError";
  if (dynamic_cast<const x2f::CallbackError*>(&e) != nullptr) return "CallbackError";
  return "Error";
}

bool never(const Task&) {
  return false;
}

void run_plan(Evaluator& ev, const StagePlan& plan, int rank, int ld = kLd, int nx = kNx,
              int nf = kNf) {
  std::vector<double> xf = make_columns(nvec_of(rank), rank);
  const std::vector<double> before = xf;
  try {
    ev.run(plan, Columns(xf.data(), ld, nvec_of(rank) * kLd / std::max(ld, 1), nx, nf), never);
  } catch (...) {
    EXPECT_EQ(xf, before) << "columns changed by a run that threw";
    throw;
  }
}

const std::vector<BadRun> kBadRuns = {
    {"too many preferred attempts",
     [](Evaluator& ev, int rank, int nproc) {
       StagePlan plan(kNx);
       for (int a = 1; a <= nproc + 1; ++a) plan.add(Stage::pref(0).setup(a == 1));
       run_plan(ev, plan, rank);
     },
     "preferred-processor", "PlanError"},
    {"nolocal attempts on all processes",
     [](Evaluator& ev, int rank, int nproc) {
       StagePlan plan(kNx);
       for (int a = 1; a <= nproc; ++a) plan.add(Stage::pref(1).setup(a == 1));
       run_plan(ev, plan, rank);
     },
     "preferred-processor", "PlanError"},
    // Its length overflows, so it cannot be scaled to unit length, and single precision
    // makes it infinite.
    {"strata direction beyond single precision",
     [](Evaluator& ev, int rank, int) {
       StagePlan plan(kNx);
       plan.add(Stage::strata(1, std::vector<double>{1.0e200, 1.0e200}).setup());
       run_plan(ev, plan, rank);
     },
     "direction", "PlanError"},
    {"strata bands beyond the memory bound",
     [](Evaluator& ev, int rank, int) {
       StagePlan plan(kNx);
       plan.add(Stage::strata(1 << 28, 1).setup());
       run_plan(ev, plan, rank);
     },
     "strata", "PlanError"},
    {"leading dimension below nx",
     [](Evaluator& ev, int rank, int) {
       StagePlan plan(kNx);
       plan.add(Stage::random().setup());
       run_plan(ev, plan, rank, 1, kNx, 1);
     },
     "ld", "ArgumentError"},
    {"nf above the leading dimension on the last process only",
     [](Evaluator& ev, int rank, int nproc) {
       StagePlan plan(kNx);
       plan.add(Stage::random().setup());
       run_plan(ev, plan, rank, kLd, kNx, rank == nproc - 1 ? kLd + 1 : kNf);
     },
     "nf", "ArgumentError"},
    {"plan built for another nx",
     [](Evaluator& ev, int rank, int) {
       StagePlan plan(kNx + 1);
       plan.add(Stage::random().setup());
       run_plan(ev, plan, rank);
     },
     "nx", "ArgumentError"},
    {"plans that differ between processes",
     [](Evaluator& ev, int rank, int nproc) {
       StagePlan plan(kNx);
       plan.add(Stage::random().setup());
       if (rank == nproc - 1) plan.add(Stage::loclev().setup());
       run_plan(ev, plan, rank);
     },
     "plans differ", "PlanError"},
    {"a stage communicator that is none",
     [](Evaluator& ev, int rank, int) {
       StagePlan plan(kNx);
       plan.add(Stage::random().comm(12345).setup());
       run_plan(ev, plan, rank);
     },
     "not one this process can use", "ArgumentError"},
    {"a dynamic stage on a communicator that is none",
     [](Evaluator& ev, int rank, int) {
       StagePlan plan(kNx);
       plan.add(Stage::random().setup()).add(Stage::dynamic(2).comm(12345));
       run_plan(ev, plan, rank);
     },
     "stage 2: its communicator is not one this process can use", "ArgumentError"},
};

TEST(Evaluator, BadRunsThrowTheSameErrorOnEveryProcess) {
  const int rank = world_rank();
  const int nproc = world_size();
  Evaluator ev(MPI_COMM_WORLD);
  for (const BadRun& row : kBadRuns) {
    std::string what;
    std::string kind;
    try {
      row.run(ev, rank, nproc);
      what = "(no error)";
    } catch (const x2f::Error& e) {
      what = e.what();
      kind = class_of(e);
    }
    const bool single_process_ok =
        nproc == 1 && std::string(row.name) == "plans that differ between processes";
    if (single_process_ok) continue;
    EXPECT_NE(what.find(row.says), std::string::npos) << row.name << ": " << what;
    EXPECT_TRUE(same_everywhere(what)) << row.name << ": " << what;
    EXPECT_EQ(kind, row.kind) << row.name << ": " << what;
  }
  // The evaluator is still usable after every refusal.
  std::vector<double> xf = make_columns(nvec_of(rank), rank);
  StagePlan plan(kNx);
  plan.add(Stage::random().setup());
  const Report r =
      ev.run(plan, Columns(xf, kLd, kNx, kNf), FailOn{[](int, int, int) { return false; }, rank});
  EXPECT_TRUE(r.all_succeeded());
}

TEST(Evaluator, StageCommunicatorBeyondTheEvaluatorsIsRefused) {
  const int rank = world_rank();
  Evaluator alone(MPI_COMM_SELF);
  StagePlan plan(kNx);
  plan.add(Stage::random().communicator(MPI_COMM_WORLD).setup());
  std::string what;
  try {
    run_plan(alone, plan, rank);
    what = "(no error)";
  } catch (const x2f::Error& e) {
    what = e.what();
  }
  if (world_size() > 1) {
    EXPECT_NE(what.find("outside the evaluator's communicator"), std::string::npos) << what;
  } else {
    EXPECT_EQ(what, "(no error)");
  }
}

TEST(Evaluator, GroupCallbackExceptionEndsTheRunEverywhereWithColumnsInOrder) {
  const int rank = world_rank();
  const int nproc = world_size();
  const int nvec = nvec_of(rank);
  std::vector<double> xf = make_columns(nvec, rank);
  const std::vector<double> xin = xf;
  StagePlan plan(kNx);
  plan.add(Stage::random().group(1).setup()).add(Stage::random().group(2).setup());
  x2f::RunOptions opt;
  opt.group = [&](int igroup, int& eval_mode, double&) {
    if (igroup == 2 && rank == nproc - 1) throw std::runtime_error("no group 2 here");
    eval_mode = igroup;
  };
  // Stage 1 fails every odd id, so the run stops with some columns done and some not.
  auto fn = [](const Task& t) {
    if (static_cast<int>(t.x[0]) % 2 == 1) return false;
    result_of(t.x, t.f);
    return true;
  };
  Evaluator ev(MPI_COMM_WORLD);
  std::string what;
  try {
    ev.run(plan, Columns(xf, kLd, kNx, kNf), fn, opt);
  } catch (const x2f::CallbackError& e) {
    what = e.what();
  }
  EXPECT_NE(what.find("no group 2 here"), std::string::npos) << what;
  EXPECT_NE(what.find("rank " + std::to_string(nproc - 1)), std::string::npos) << what;
  EXPECT_TRUE(same_everywhere(what));
  for (int j = 1; j <= nvec; ++j) {
    EXPECT_EQ(column(xf, j), expected_column(xin, j, id_of(rank, j) % 2 == 0)) << "column " << j;
  }
}

TEST(Evaluator, TwoEvaluatorsOnTwoHalvesOfTheWorldRunAtTheSameTime) {
  const int rank = world_rank();
  MPI_Comm half = MPI_COMM_NULL;
  MPI_Comm_split(MPI_COMM_WORLD, rank % 2, rank, &half);
  int half_rank = 0;
  int half_size = 1;
  MPI_Comm_rank(half, &half_rank);
  MPI_Comm_size(half, &half_size);
  {
    Evaluator ev(half);
    EXPECT_EQ(ev.rank(), half_rank);
    EXPECT_EQ(ev.size(), half_size);
    // The ids name the world rank; the task's owner is the rank within the half.
    const int nvec = nvec_of(rank);
    std::vector<double> xf = make_columns(nvec, rank);
    const std::vector<double> xin = xf;
    int wrong_owner = 0;
    auto fn = [&](const Task& t) {
      const int world_owner = owner_of(t.x[0]);
      if (world_owner % 2 != rank % 2 || t.owner != world_owner / 2) wrong_owner += 1;
      result_of(t.x, t.f);
      return true;
    };
    const Report r = ev.run(moving_plan(half_size), Columns(xf, kLd, kNx, kNf), fn);
    EXPECT_EQ(wrong_owner, 0);
    EXPECT_TRUE(r.all_succeeded());
    for (int j = 1; j <= nvec; ++j) EXPECT_EQ(column(xf, j), expected_column(xin, j, true));
  }
  MPI_Comm_free(&half);
}

// Counts of stage s as the 100-slot array holds them.
std::vector<double> count_slots(const std::array<double, 100>& st) {
  std::vector<double> c;
  for (int k : {31, 32, 33, 34}) c.push_back(st[static_cast<std::size_t>(k - 1)]);
  for (int k = 61; k <= 88; ++k) c.push_back(st[static_cast<std::size_t>(k - 1)]);
  return c;
}

TEST(Evaluator, EachEvaluatorKeepsItsOwnStrategyStateFromRunToRun) {
  const int rank = world_rank();
  const int nvec = nvec_of(rank);
  // Run 2 has no set-up: it continues the random stream of run 1's set-up.
  StagePlan first(kNx);
  first.add(Stage::random().setup());
  StagePlan second(kNx);
  second.add(Stage::random());
  const FailOn ok{[](int, int, int) { return false; }, rank};
  auto counts = [&](Evaluator& ev, const StagePlan& plan) {
    std::vector<double> xf = make_columns(nvec, rank);
    return count_slots(ev.run(plan, Columns(xf, kLd, kNx, kNf), ok).stats());
  };
  Evaluator alone(MPI_COMM_WORLD);
  const auto a1 = counts(alone, first);
  const auto a2 = counts(alone, second);
  Evaluator a(MPI_COMM_WORLD);
  Evaluator b(MPI_COMM_WORLD);
  EXPECT_EQ(counts(a, first), a1);
  counts(b, first);  // b's set-up and draws do not touch a's stream
  counts(b, second);
  EXPECT_EQ(counts(a, second), a2);
}

TEST(Evaluator, StatisticsNameTheSlotsAndAddUpOverTheJob) {
  const int rank = world_rank();
  const int nproc = world_size();
  const int nvec = nvec_of(rank);
  std::vector<double> xf = make_columns(nvec, rank);
  const StagePlan plan = moving_plan(nproc);
  // Ids that are multiples of 4 fail in the first two stages.
  const FailOn fn{[](int id, int stage, int) { return id % 4 == 0 && stage <= 2; }, rank};
  Evaluator ev(MPI_COMM_WORLD);
  const Report r = ev.run(plan, Columns(xf, kLd, kNx, kNf), fn);
  ASSERT_EQ(r.stages.size(), static_cast<std::size_t>(plan.nstage()));
  int todo = nvec;
  for (const x2f::StageStats& s : r.stages) {
    EXPECT_EQ(s.todo, todo) << "stage " << s.stage;
    EXPECT_EQ(job_total(s.kept + s.received), job_total(s.todo)) << "stage " << s.stage;
    EXPECT_GE(s.whole.wall, 0.0);
    EXPECT_EQ(s.evaluated_for_others + s.taken_by_others + s.chunks, 0);
    todo = s.left;
  }
  EXPECT_EQ(r.stages[0].strategy, x2f::kRandom);
  EXPECT_EQ(r.stages[2].strategy, x2f::kStratified);
  EXPECT_EQ(r.stages[2].group, 3);
  EXPECT_EQ(r.stages.back().left, 0);
  const auto slots = r.stats();
  const x2f::StageStats& last = r.stages.back();
  EXPECT_EQ(slots[0], last.whole.cpu);
  EXPECT_EQ(slots[20], last.whole.wall);
  EXPECT_EQ(slots[30], last.kept);
  EXPECT_EQ(slots[33], last.todo);
  EXPECT_EQ(slots[60], nvec);  // slot 61: to do at stage 1
  EXPECT_EQ(slots[70], r.stages[0].received);
  EXPECT_EQ(slots[80], r.stages[0].kept);
}

TEST(Evaluator, ProgressIsCalledAfterEveryStageWithTheJobsCount) {
  const int rank = world_rank();
  const int nproc = world_size();
  const int nvec = nvec_of(rank);
  std::vector<double> xf = make_columns(nvec, rank);
  StagePlan plan(kNx);
  plan.add(Stage::random().group(1).setup())
      .add(Stage::random().group(2).setup())
      .add(Stage::loclev().group(3).setup());
  // Group 1 fails every id that is odd, group 2 every id that is 1 mod 4.
  x2f::RunOptions opt;
  opt.group = [](int igroup, int& eval_mode, double&) { eval_mode = igroup; };
  auto fn = [](const Task& t) {
    const int id = static_cast<int>(t.x[0]);
    if ((t.eval_mode == 1 && id % 2 == 1) || (t.eval_mode == 2 && id % 4 == 1)) return false;
    result_of(t.x, t.f);
    return true;
  };
  std::vector<x2f::Progress> seen;
  opt.progress = [&](const x2f::Progress& p) {
    if (p.stage_end) seen.push_back(p);
  };
  Evaluator ev(MPI_COMM_WORLD);
  ev.run(plan, Columns(xf, kLd, kNx, kNf), fn, opt);

  long long odd = 0;
  long long one_mod4 = 0;
  for (int j = 1; j <= nvec; ++j) {
    odd += id_of(rank, j) % 2 == 1 ? 1 : 0;
    one_mod4 += id_of(rank, j) % 4 == 1 ? 1 : 0;
  }
  const std::vector<long long> left = {job_total(odd), job_total(one_mod4), 0};
  ASSERT_EQ(seen.size(), 3U);
  for (int s = 1; s <= 3; ++s) {
    const x2f::Progress& p = seen[static_cast<std::size_t>(s - 1)];
    EXPECT_EQ(p.stage, s);
    EXPECT_EQ(p.nstage, 3);
    EXPECT_EQ(p.left, left[static_cast<std::size_t>(s - 1)]);
    EXPECT_EQ(p.total, job_total(nvec));
    EXPECT_EQ(p.rank, rank);
    EXPECT_GE(p.seconds, 0.0);
  }
  (void)nproc;
}

TEST(Evaluator, ProgressCallbackExceptionEndsTheRunEverywhere) {
  const int rank = world_rank();
  const int nproc = world_size();
  StagePlan plan(kNx);
  plan.add(Stage::random().group(1).setup()).add(Stage::loclev().group(2).setup());
  const FailOn fn{[](int id, int stage, int) { return id % 2 == 1 && stage == 1; }, rank};
  // Thrown at the first stage, it ends the run before the second.
  for (int throw_at = 1; throw_at <= 2; ++throw_at) {
    std::vector<double> xf = make_columns(nvec_of(rank), rank);
    const std::vector<double> xin = xf;
    x2f::RunOptions opt;
    opt.progress = [&](const x2f::Progress& p) {
      if (p.stage == throw_at && rank == nproc - 1) throw std::runtime_error("bar broke");
    };
    Evaluator ev(MPI_COMM_WORLD);
    std::string what;
    try {
      ev.run(plan, Columns(xf, kLd, kNx, kNf), fn, opt);
    } catch (const x2f::CallbackError& e) {
      what = e.what();
    }
    EXPECT_NE(
        what.find("progress callback threw on rank " + std::to_string(nproc - 1) + ": bar broke"),
        std::string::npos)
        << what;
    EXPECT_TRUE(same_everywhere(what));
    // Every column back in its place: done at stage 1, or still waiting for stage 2.
    for (int j = 1; j <= nvec_of(rank); ++j) {
      const bool done = id_of(rank, j) % 2 == 0 || throw_at == 2;
      EXPECT_EQ(column(xf, j), expected_column(xin, j, done)) << "column " << j;
    }
  }
}

// Standard error is not a terminal here: a plain line per stage.
TEST(Evaluator, ProgressBarWritesALinePerStageOnOneProcess) {
  const int rank = world_rank();
  std::vector<double> xf = make_columns(nvec_of(rank), rank);
  StagePlan plan(kNx);
  plan.add(Stage::random().group(1).setup()).add(Stage::loclev().group(2).setup());
  x2f::RunOptions opt;
  opt.progress = x2f::progress_bar(0);
  Evaluator ev(MPI_COMM_WORLD);
  testing::internal::CaptureStderr();
  ev.run(plan, Columns(xf, kLd, kNx, kNf), FailOn{[](int, int, int) { return false; }, rank}, opt);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string none_left = " 0 left of " + std::to_string(job_total(nvec_of(rank)));
  if (rank == 0) {
    EXPECT_NE(err.find("stage 1/2"), std::string::npos) << err;
    EXPECT_NE(err.find("stage 2/2"), std::string::npos) << err;
    EXPECT_NE(err.find(none_left), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    EXPECT_EQ(err.find('\r'), std::string::npos) << err;
    EXPECT_EQ(err.back(), '\n');
  } else {
    EXPECT_EQ(err, "");
  }
}

TEST(Evaluator, ProcessesWithoutVectorsStillServeTheOthers) {
  const int rank = world_rank();
  const int nproc = world_size();
  const int nvec = rank == 0 ? 40 : 0;
  std::vector<double> xf = make_columns(nvec, rank);
  const std::vector<double> xin = xf;
  int mine = 0;
  auto fn = [&](const Task& t) {
    mine += 1;
    result_of(t.x, t.f);
    return true;
  };
  StagePlan plan(kNx);
  plan.add(Stage::loclev().setup());
  Evaluator ev(MPI_COMM_WORLD);
  const Report r = ev.run(plan, Columns(xf, kLd, kNx, kNf), fn);
  EXPECT_EQ(r.outcomes.size(), static_cast<std::size_t>(nvec));
  EXPECT_TRUE(r.all_succeeded());
  int elsewhere = 0;
  for (int j = 1; j <= nvec; ++j) {
    EXPECT_EQ(column(xf, j), expected_column(xin, j, true));
    elsewhere += r.outcomes[static_cast<std::size_t>(j - 1)].last_rank != 0 ? 1 : 0;
  }
  // Levelling leaves rank 0 about its share and every other process evaluates some.
  if (nproc > 1) {
    EXPECT_GT(mine, 0);
    if (rank == 0) {
      EXPECT_GE(elsewhere, nvec - (nvec / nproc + 1));
    }
  }
}

TEST(Evaluator, MovedEvaluatorKeepsWorking) {
  const int rank = world_rank();
  Evaluator first(MPI_COMM_WORLD);
  Evaluator ev(std::move(first));
  Evaluator other(MPI_COMM_WORLD);
  other = std::move(ev);
  std::vector<double> xf = make_columns(nvec_of(rank), rank);
  StagePlan plan(kNx);
  plan.add(Stage::random().setup());
  EXPECT_TRUE(
      other.run(plan, Columns(xf, kLd, kNx, kNf), FailOn{[](int, int, int) { return false; }, rank})
          .all_succeeded());
}

}  // namespace
}  // namespace x2f::test
