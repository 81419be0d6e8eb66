// The evaluator's C entry on whole jobs: user data in both callbacks, a status per vector and
// the statistics array out, and every refusal returned on every process with the same message
// and the vectors untouched.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "tests/support/journal_folder.hpp"
#include "tests/support/world.hpp"
#include "x2f/x2f.h"

namespace x2f::test {
namespace {

constexpr int kNx = 2;
constexpr int kNf = 2;
constexpr int kLd = 3;
constexpr int kNcolI = 10;
constexpr int kNcolR = 50;

// A plan laid out by hand, as a C caller does; what x2f_run_c is told of the arrays may be
// spoilt apart from them.
struct Plan {
  int nstage;
  std::vector<int> iplan;
  std::vector<double> rplan;
  int ncol_i = kNcolI;
  int ncol_r = kNcolR;
  bool iplan_given = true;
  explicit Plan(int n)
      : nstage(n),
        iplan(static_cast<std::size_t>(n * kNcolI), 0),
        rplan(static_cast<std::size_t>(n * kNcolR), 0.0) {}
  int& at(int s, int c) { return iplan[static_cast<std::size_t>((s - 1) + (c - 1) * nstage)]; }
  double& r(int s, int c) { return rplan[static_cast<std::size_t>((s - 1) + (c - 1) * nstage)]; }
  Plan& stage(int s, int group, int mode_p, int param = 0) {
    at(s, 1) = group;
    at(s, 2) = mode_p;
    at(s, 3) = param;
    at(s, 4) = 1;
    at(s, 6) = 1;
    return *this;
  }
};

// Row 1: a job-wide id; row 2: a value; row 3 below nf keeps a marker of the vector.
std::vector<double> make_columns(int nvec, int rank) {
  std::vector<double> xf(static_cast<std::size_t>(kLd * nvec));
  for (int j = 0; j < nvec; ++j) {
    xf[static_cast<std::size_t>(kLd * j)] = 1000.0 * (rank + 1) + j + 1;
    xf[static_cast<std::size_t>(kLd * j + 1)] = 0.5 * j;
    xf[static_cast<std::size_t>(kLd * j + 2)] = -7.0 - j;
  }
  return xf;
}

// What the callbacks share through user_data.
struct Shared {
  int threshold_group = 1;  // ids that are odd fail in this group
  int calls = 0;
  int groups = 0;
  int wrong = 0;  // tasks that did not match their vector
};

int evaluate(const x2f_task* t, void* user_data) {
  auto* sh = static_cast<Shared*>(user_data);
  sh->calls += 1;
  const auto id = static_cast<int>(t->x[0]);
  if (t->nx != kNx || t->ldxf != kLd || t->owner != id / 1000 - 1 || t->column != id % 1000) {
    sh->wrong += 1;
  }
  if (t->group == sh->threshold_group && id % 2 == 1) return 0;
  t->f[0] = t->x[0] + t->x[1];
  t->f[1] = t->eval_mode;
  return 1;
}

void group(int igroup, int* eval_mode, double* /*eval_param*/, void* user_data) {
  static_cast<Shared*>(user_data)->groups += 1;
  *eval_mode = 10 * igroup;
}

struct Result {
  int rc = -1;
  std::string message;
  std::vector<x2f_status> status;
  std::vector<double> stats = std::vector<double>(X2F_NSTATS, -1.0);
  int eval_mode = 0;
};

Result run(Plan& plan, std::vector<double>& xf, int nvec, Shared& sh, int comm = 0,
           x2f_task_fcn_c fcn = evaluate, const x2f_run_options* options = nullptr) {
  Result r;
  r.status.assign(static_cast<std::size_t>(std::max(nvec, 0)), x2f_status{-1, -1, -2, -1});
  char message[512] = "unset";
  double eval_param = 0.0;
  r.rc = x2f_run_opts_c(comm, kNx, kNf, kLd, nvec, xf.data(),
                        plan.iplan_given ? plan.iplan.data() : nullptr, plan.rplan.data(),
                        plan.nstage, plan.ncol_i, plan.ncol_r, &r.eval_mode, &eval_param, fcn,
                        group, &sh, r.stats.data(), r.status.data(), message,
                        static_cast<int>(sizeof message), options);
  r.message = message;
  return r;
}

TEST(RunC, UserDataStatusAndStatisticsComeBack) {
  const int rank = world_rank();
  const int nvec = 9 + 2 * rank;
  std::vector<double> xf = make_columns(nvec, rank);
  const std::vector<double> xin = xf;
  Plan plan(2);
  plan.stage(1, 1, X2F_RANDOM).stage(2, 2, X2F_LOCAL_LEVEL);
  Shared sh;
  const Result r = run(plan, xf, nvec, sh);
  ASSERT_EQ(r.rc, X2F_OK) << r.message;
  EXPECT_EQ(r.message, "");
  EXPECT_EQ(sh.wrong, 0);
  EXPECT_EQ(sh.groups, 2);
  EXPECT_EQ(r.eval_mode, 20);
  int retried = 0;
  for (int j = 0; j < nvec; ++j) {
    const auto id = static_cast<int>(xin[static_cast<std::size_t>(kLd * j)]);
    const x2f_status& st = r.status[static_cast<std::size_t>(j)];
    EXPECT_EQ(st.succeeded, 1);
    EXPECT_EQ(st.attempts, id % 2 == 1 ? 2 : 1) << "column " << j + 1;
    EXPECT_GE(st.last_rank, 0);
    EXPECT_EQ(xf[static_cast<std::size_t>(kLd * j)],
              xin[static_cast<std::size_t>(kLd * j)] + xin[static_cast<std::size_t>(kLd * j + 1)]);
    EXPECT_EQ(xf[static_cast<std::size_t>(kLd * j + 1)], id % 2 == 1 ? 20.0 : 10.0);
    EXPECT_EQ(xf[static_cast<std::size_t>(kLd * j + 2)],
              xin[static_cast<std::size_t>(kLd * j + 2)]);
    retried += id % 2;
  }
  EXPECT_EQ(r.stats[33], retried);  // slot 34: to do at the last stage
  EXPECT_EQ(r.stats[60], nvec);     // slot 61: to do at stage 1
  EXPECT_EQ(r.stats[32], 0);        // slot 33: left after the last stage
}

// x2f_task::attempt through static stages and the retries of a dynamic one: a vector whose id
// is not a multiple of 4 fails until its third attempt. Each evaluation's attempt fits its
// stage (one per static stage, up to the dynamic stage's limit on the processes), each vector
// is told 1, 2, 3 in turn over the job, and its status counts them.
struct Tried {
  std::vector<int> seen;  // id, attempt, stage of each evaluation here
};

int fails_until_third(const x2f_task* t, void* user_data) {
  const auto id = static_cast<int>(t->x[0]);
  static_cast<Tried*>(user_data)->seen.insert(static_cast<Tried*>(user_data)->seen.end(),
                                              {id, t->attempt, t->stage});
  t->f[0] = t->x[0];
  t->f[1] = t->attempt;
  return id % 4 == 0 || t->attempt >= 3 ? 1 : 0;
}

TEST(RunC, TheTaskTellsWhichAttemptEachEvaluationIs) {
  const int rank = world_rank();
  const int nproc = world_size();
  const int nvec = 7 + rank;
  const int dynamic_tries = std::min(2, nproc);
  std::vector<double> xf = make_columns(nvec, rank);
  const std::vector<double> xin = xf;
  Plan plan(3);
  plan.stage(1, 1, X2F_RANDOM).stage(2, 2, X2F_DYNAMIC, 2).stage(3, 3, X2F_RANDOM);
  Tried tried;
  std::vector<x2f_status> status(static_cast<std::size_t>(nvec));
  char message[512] = "unset";
  int eval_mode = 0;
  double eval_param = 0.0;
  const int rc =
      x2f_run_c(0, kNx, kNf, kLd, nvec, xf.data(), plan.iplan.data(), plan.rplan.data(),
                plan.nstage, plan.ncol_i, plan.ncol_r, &eval_mode, &eval_param, fails_until_third,
                nullptr, &tried, nullptr, status.data(), message, static_cast<int>(sizeof message));
  ASSERT_EQ(rc, X2F_OK) << message;
  for (int j = 0; j < nvec; ++j) {
    const auto id = static_cast<int>(xin[static_cast<std::size_t>(kLd * j)]);
    const x2f_status& st = status[static_cast<std::size_t>(j)];
    EXPECT_EQ(st.succeeded, 1) << "id " << id;
    EXPECT_EQ(st.attempts, id % 4 == 0 ? 1 : 3) << "id " << id;
    EXPECT_EQ(xf[static_cast<std::size_t>(kLd * j + 1)], st.attempts) << "id " << id;
  }
  // The stage of attempt a: 1, then the dynamic stage's tries, then 3.
  const auto stage_of = [dynamic_tries](int a) {
    return a == 1 ? 1 : a <= 1 + dynamic_tries ? 2 : 3;
  };
  const std::vector<int> all = gather_all(tried.seen);
  std::map<int, std::vector<int>> attempts;  // id -> its attempts, in the order made
  for (std::size_t k = 0; k + 2 < all.size(); k += 3) {
    EXPECT_EQ(all[k + 2], stage_of(all[k + 1])) << "id " << all[k] << " attempt " << all[k + 1];
    attempts[all[k]].push_back(all[k + 1]);
  }
  EXPECT_EQ(static_cast<long long>(attempts.size()), job_total(nvec));
  for (auto& [id, tries] : attempts) {
    std::sort(tries.begin(), tries.end());
    const std::vector<int> want = id % 4 == 0 ? std::vector<int>{1} : std::vector<int>{1, 2, 3};
    EXPECT_EQ(tries, want) << "id " << id;
  }
}

// The set-up takes a strata direction as given, as x2f_mpi does: one too short to survive single
// precision is refused before any stage.
TEST(RunC, AStrataDirectionIsTakenAsGiven) {
  const int rank = world_rank();
  const int nvec = 7;
  std::vector<double> xf = make_columns(nvec, rank);
  Plan plan(2);
  plan.stage(1, 1, X2F_RANDOM).stage(2, 2, X2F_STRATIFIED, 0);
  plan.r(2, 11) = 3.0e-50;
  plan.r(2, 12) = 4.0e-50;
  Shared sh;
  const Result r = run(plan, xf, nvec, sh);
  EXPECT_NE(r.rc, X2F_OK);
  EXPECT_NE(r.message.find("stage 2: strata direction is zero in single precision"),
            std::string::npos)
      << r.message;
}

// Only column 6 = 1 sets up: a preferred-processor phase whose later stages hold any other value
// goes on, so one attempt more than there are processes is refused; with 1 everywhere each
// stage starts a phase of its own and the run goes through.
TEST(RunC, OnlyColumnSixEqualToOneSetsUp) {
  const int nproc = world_size();
  const int nvec = 5;
  for (const int later : {0, 2, -1, 7, 1}) {
    std::vector<double> xf = make_columns(nvec, world_rank());
    Plan plan(nproc + 1);
    for (int s = 1; s <= nproc + 1; ++s) plan.stage(s, 1, X2F_PREFERRED, 0).at(s, 6) = later;
    plan.at(1, 6) = 1;
    Shared sh;
    const Result r = run(plan, xf, nvec, sh);
    if (later == 1) {
      EXPECT_EQ(r.rc, X2F_OK) << r.message;
    } else {
      EXPECT_NE(r.rc, X2F_OK) << "column 6 = " << later;
      EXPECT_NE(r.message.find("finds no process left"), std::string::npos) << r.message;
    }
  }
}

TEST(RunC, RunsOnTheCommunicatorItIsGiven) {
  const int rank = world_rank();
  MPI_Comm half = MPI_COMM_NULL;
  MPI_Comm_split(MPI_COMM_WORLD, rank % 2, rank, &half);
  const int nvec = 6;
  std::vector<double> xf = make_columns(nvec, rank);
  Plan plan(1);
  plan.stage(1, 2, X2F_RANDOM);
  Shared sh;
  // The owners seen by the tasks are ranks in the half; their ids name world ranks.
  auto fcn = [](const x2f_task* t, void* user_data) {
    auto* s = static_cast<Shared*>(user_data);
    const int world_owner = static_cast<int>(t->x[0]) / 1000 - 1;
    if (t->owner != world_owner / 2) s->wrong += 1;
    t->f[0] = 1.0;
    t->f[1] = 1.0;
    return 1;
  };
  const Result r = run(plan, xf, nvec, sh, static_cast<int>(MPI_Comm_c2f(half)), fcn);
  EXPECT_EQ(r.rc, X2F_OK) << r.message;
  EXPECT_EQ(sh.wrong, 0);
  MPI_Comm_free(&half);
}

// Each row: a change to a good plan or call, and a part of the message every process returns.
struct Refusal {
  const char* name;
  std::function<void(Plan&, int rank, int nproc)> spoil;
  std::string says;
  bool null_fcn_on_last = false;
  int nvec_on_last = 5;  // the vector count that the last process gives
};

TEST(RunC, RefusalsComeBackOnEveryProcessWithTheVectorsUntouched) {
  const int rank = world_rank();
  const int nproc = world_size();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<Refusal> rows = {
      {"unknown strategy", [](Plan& p, int, int) { p.at(2, 2) = 9; }, "stage 2: strategy 9"},
      {"strata direction not a number",
       [nan](Plan& p, int, int) {
         p.stage(2, 2, X2F_STRATIFIED, 0);
         p.r(2, 11) = nan;
         p.r(2, 12) = 1.0;
       },
       "direction"},
      {"strata direction zero", [](Plan& p, int, int) { p.stage(2, 2, X2F_STRATIFIED, 0); },
       "direction"},
      {"strata coordinate beyond nx",
       [](Plan& p, int, int) { p.stage(2, 2, X2F_STRATIFIED, kNx + 1); }, "outside 0..nx"},
      {"more preferred attempts than processes",
       [](Plan& p, int, int procs) {
         p = Plan(procs + 1);
         for (int s = 1; s <= procs + 1; ++s) p.stage(s, 1, X2F_PREFERRED).at(s, 6) = s == 1;
       },
       "preferred-processor"},
      {"a dynamic stage without attempts", [](Plan& p, int, int) { p.stage(2, 2, X2F_DYNAMIC, 0); },
       "attempt limit of at least 1"},
      {"no fcn on the last process", [](Plan&, int, int) {}, "fcn is null", true},
      {"a negative vector count on the last process", [](Plan&, int, int) {},
       "x2f_run_c: rank " + std::to_string(nproc - 1) + ": nvec = -1 is negative", false, -1},
      {"a negative stage count", [](Plan& p, int, int) { p.nstage = -1; },
       "x2f_run_c: nstage = -1 is negative"},
      {"no iplan", [](Plan& p, int, int) { p.iplan_given = false; }, "x2f_run_c: iplan is null"},
      {"too few iplan columns", [](Plan& p, int, int) { p.ncol_i = 6; },
       "x2f_run_c: ncol_i = 6 is below 7"},
      {"a strata direction beyond rplan's columns",
       [](Plan& p, int, int) {
         p.stage(2, 2, X2F_STRATIFIED, 0);
         p.r(2, 11) = 1.0;
         p.ncol_r = 11;
       },
       "x2f_run_c: stage plan, stage 2: the strata direction needs rplan with ncol_r >= 12"},
      {"nolocal outside 0..1", [](Plan& p, int, int) { p.stage(2, 2, X2F_PREFERRED, 2); },
       "stage 2: strategy 4 nolocal must be 0 or 1, got 2"},
      {"a strata direction beyond single precision",
       [](Plan& p, int, int) {
         p.stage(2, 2, X2F_STRATIFIED, 0);
         p.r(2, 11) = 1.0e300;
         p.r(2, 12) = 1.0e300;
       },
       "stage 2: strata direction component 1 is not finite in single precision"},
  };
  // The processes must be given the same plan, directions as given: not only the same unit
  // direction.
  if (nproc > 1) {
    rows.push_back({"strata directions of different lengths",
                    [](Plan& p, int r, int) {
                      p.stage(2, 2, X2F_STRATIFIED, 0);
                      p.r(2, 11) = r == 0 ? 1.0 : 2.0;
                    },
                    "the processes' stage plans differ"});
  }
  for (const Refusal& row : rows) {
    const int nvec = 5;
    std::vector<double> xf = make_columns(nvec, rank);
    const std::vector<double> xin = xf;
    Plan plan(2);
    plan.stage(1, 1, X2F_RANDOM).stage(2, 2, X2F_LOCAL_LEVEL);
    row.spoil(plan, rank, nproc);
    Shared sh;
    const bool last = rank == nproc - 1;
    const bool no_fcn = row.null_fcn_on_last && last;
    const Result r =
        run(plan, xf, last ? row.nvec_on_last : nvec, sh, 0, no_fcn ? nullptr : evaluate);
    EXPECT_EQ(r.rc, X2F_ERROR) << row.name;
    EXPECT_NE(r.message.find(row.says), std::string::npos) << row.name << ": " << r.message;
    EXPECT_TRUE(same_everywhere(r.message)) << row.name << ": " << r.message;
    EXPECT_EQ(xf, xin) << row.name;
    EXPECT_EQ(sh.calls, 0) << row.name;
  }
}

// A second run on the same journal fills every column from it and calls the callback on none;
// the first run's results and outcomes are not marked journaled. Vectors whose every recorded
// attempt failed are evaluated again, unless journal_keep_failed keeps them failed.
TEST(RunC, ASecondRunOnTheSameJournalEvaluatesNothing) {
  const int rank = world_rank();
  const int nvec = 6 + rank;
  const JournalFolder folder("x2f_run_c");
  x2f_run_options options = x2f_run_options_default();
  EXPECT_EQ(options.journal, nullptr);
  EXPECT_EQ(options.journal_commit_ms, 1000);
  options.journal = folder.path();
  options.journal_name = "run_c";
  Plan plan(1);
  plan.stage(1, 2, X2F_RANDOM);
  Shared first;
  first.threshold_group = 2;  // odd ids fail: their records are failures
  std::vector<double> xf1 = make_columns(nvec, rank);
  const Result r1 = run(plan, xf1, nvec, first, 0, evaluate, &options);
  ASSERT_EQ(r1.rc, X2F_OK) << r1.message;
  EXPECT_GT(job_total(first.calls), 0);
  for (const x2f_status& st : r1.status) EXPECT_EQ(st.journaled, 0);

  for (const int keep : {1, 0}) {
    options.journal_keep_failed = keep;
    Shared again;
    again.threshold_group = 0;  // everything evaluated now succeeds
    std::vector<double> xf2 = make_columns(nvec, rank);
    const Result r2 = run(plan, xf2, nvec, again, 0, evaluate, &options);
    ASSERT_EQ(r2.rc, X2F_OK) << r2.message;
    long long failed = 0;
    for (int j = 0; j < nvec; ++j) {
      const auto k = static_cast<std::size_t>(j);
      const x2f_status& st = r2.status[k];
      const bool odd = r1.status[k].succeeded == 0;
      failed += odd ? 1 : 0;
      EXPECT_EQ(st.journaled, odd && keep == 0 ? 0 : 1) << "column " << j + 1 << " keep " << keep;
      EXPECT_EQ(st.succeeded, odd && keep == 1 ? 0 : 1) << "column " << j + 1;
      if (r1.status[k].succeeded == 1) {
        EXPECT_EQ(st.attempts, 0);
        EXPECT_EQ(xf2[kLd * k], xf1[kLd * k]) << "column " << j + 1;
        EXPECT_EQ(xf2[kLd * k + 1], xf1[kLd * k + 1]) << "column " << j + 1;
        EXPECT_EQ(xf2[kLd * k + 2], xf1[kLd * k + 2]) << "column " << j + 1;
      }
    }
    EXPECT_GT(job_total(failed), 0);
    EXPECT_EQ(job_total(again.calls), keep == 1 ? 0 : job_total(failed)) << "keep " << keep;
  }
  // Once the failures are evaluated again, nothing is left to evaluate.
  Shared last;
  std::vector<double> xf3 = make_columns(nvec, rank);
  const Result r3 = run(plan, xf3, nvec, last, 0, evaluate, &options);
  ASSERT_EQ(r3.rc, X2F_OK) << r3.message;
  EXPECT_EQ(job_total(last.calls), 0);
  for (const x2f_status& st : r3.status) EXPECT_EQ(st.succeeded + st.journaled, 2);
}

// Journals of another name are refused on every process with one message, nothing evaluated.
TEST(RunC, AJournalOfAnotherNameIsRefused) {
  const JournalFolder folder("x2f_run_c");
  x2f_run_options options = x2f_run_options_default();
  options.journal = folder.path();
  options.journal_name = "first";
  const int nvec = 4;
  Plan plan(1);
  plan.stage(1, 2, X2F_RANDOM);
  Shared sh;
  std::vector<double> xf = make_columns(nvec, world_rank());
  ASSERT_EQ(run(plan, xf, nvec, sh, 0, evaluate, &options).rc, X2F_OK);
  options.journal_name = "second";
  Shared other;
  const std::vector<double> before = xf;
  const Result r = run(plan, xf, nvec, other, 0, evaluate, &options);
  EXPECT_EQ(r.rc, X2F_ERROR);
  EXPECT_NE(r.message.find("run name"), std::string::npos) << r.message;
  EXPECT_TRUE(same_everywhere(r.message));
  EXPECT_EQ(other.calls, 0);
  EXPECT_EQ(xf, before);
}

// Handles that name no communicator come back as an error on every process, not as an end
// inside MPI: the same handle on each, so each finds the same fault without a collective.
TEST(RunC, AHandleThatIsNoCommunicatorIsRefused) {
  MPI_Comm dup = MPI_COMM_NULL;
  MPI_Comm_dup(MPI_COMM_WORLD, &dup);
  const int freed = static_cast<int>(MPI_Comm_c2f(dup));
  MPI_Comm_free(&dup);
  MPI_Group group = MPI_GROUP_NULL;
  MPI_Comm_group(MPI_COMM_WORLD, &group);
  struct Row {
    const char* name;
    int handle;
  };
  std::vector<Row> rows = {
      {"MPI_COMM_NULL", static_cast<int>(MPI_Comm_c2f(MPI_COMM_NULL))},
      {"a made-up integer", 12345},
      {"a freed communicator", freed},
  };
#ifdef MPICH_VERSION
  // Only MPICH's integer handles tell their kind; elsewhere a group's index may name a
  // communicator too.
  rows.push_back({"a group's handle", static_cast<int>(MPI_Group_c2f(group))});
#endif
  for (const auto& row : rows) {
    const int nvec = 3;
    std::vector<double> xf = make_columns(nvec, world_rank());
    const std::vector<double> xin = xf;
    Plan plan(1);
    plan.stage(1, 1, X2F_RANDOM);
    Shared sh;
    const Result r = run(plan, xf, nvec, sh, row.handle);
    EXPECT_EQ(r.rc, X2F_ERROR) << row.name;
    EXPECT_NE(r.message.find("x2f_run_c: comm = " + std::to_string(row.handle) +
                             " is not a communicator this process can use"),
              std::string::npos)
        << row.name << ": " << r.message;
    EXPECT_EQ(xf, xin) << row.name;
    EXPECT_EQ(sh.calls, 0) << row.name;
  }
  MPI_Group_free(&group);
}

}  // namespace
}  // namespace x2f::test
