// Exceptions that escape the evaluation, through every entry that takes one: x2f_mpi, the
// evaluator object with a per-vector or a block callable over static and dynamic stages, the
// dynamic stage on its own and x2f_run_c. Each row names an entry, a plan and which
// evaluations throw; every callable logs what it was given and whether it threw, the logs of
// all processes are gathered, and one checker holds each entry's report against the log: an
// exception is a failure of its vector (or of its whole block) only, whatever the callable
// wrote is gone, the vector is offered again where the plan allows, the latest message is
// kept, and the call goes on normally on every process.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "dynamic/dynamic.hpp"
#include "evaluator/contract.hpp"
#include "evaluator/engine_state.hpp"
#include "tests/support/evaluator_call.hpp"
#include "tests/support/index.hpp"
#include "tests/support/marked_columns.hpp"
#include "tests/support/plan_rows.hpp"
#include "tests/support/vector_ids.hpp"
#include "tests/support/world.hpp"
#include "x2f/evaluator.hpp"
#include "x2f/x2f.h"

namespace x2f::test {
namespace {

int nvec_of(int rank, int nproc) {
  return nproc >= 3 && rank == nproc - 1 ? 0 : 6 + 3 * rank;
}

// A successful evaluation: every row of the column (row 3 positive, as a flag row must be).
void result_of(const double* x, double* f) {
  const int id = static_cast<int>(x[0]);
  f[0] = x[0] + x[1];
  f[1] = 2.0 * x[1];
  f[2] = x[0] + 1.0;
  for (int row = kNf + 1; row <= kLd; ++row) f[row - 1] = marker(id, row);
}

// How an evaluation throws. An std::runtime_error and an std::invalid_argument say who threw
// what; anything else is "unknown exception".
enum Throw : int { kNoThrow = 0, kRuntime = 1, kInvalid = 2, kInt = 3 };

std::string message_of(int kind, int id, int rank) {
  switch (kind) {
    case kRuntime:
      return "id " + std::to_string(id) + " on rank " + std::to_string(rank);
    case kInvalid:
      return "rank " + std::to_string(rank) + " refuses id " + std::to_string(id);
    default:
      return "unknown exception";
  }
}

[[noreturn]] void throw_as(int kind, int id, int rank) {
  if (kind == kRuntime) throw std::runtime_error(message_of(kind, id, rank));
  if (kind == kInvalid) throw std::invalid_argument(message_of(kind, id, rank));
  throw 7;
}

struct Where {
  int id;
  int rank;
  int stage;
  int nproc;
  int nstage;
};
using Rule = int (*)(const Where&);

int odd_ids(const Where& w) {
  return w.id % 2 == 1 ? kRuntime : kNoThrow;
}
int odd_ids_before_the_last_stage(const Where& w) {
  return w.stage < w.nstage ? odd_ids(w) : kNoThrow;
}
int first_process_before_the_last_stage(const Where& w) {
  return w.stage < w.nstage && w.rank == 0 ? kRuntime : kNoThrow;
}
int always_an_int(const Where&) {
  return kInt;
}
// Odd ids wherever they go; everything else on the last process in stage 1.
int odd_ids_and_the_last_process_in_stage_1(const Where& w) {
  if (w.id % 2 == 1) return kRuntime;
  return w.stage == 1 && w.rank == w.nproc - 1 ? kInvalid : kNoThrow;
}
int every_fourth_id(const Where& w) {
  return w.id % 4 == 0 ? kRuntime : kNoThrow;
}
int always(const Where&) {
  return kRuntime;
}

// One evaluation of one vector, as the callable saw it; `said` is the id whose rule made the
// message (for a block, the first column that threw).
struct Evaluation {
  int id;
  int rank;
  int stage;
  int threw;
  int said;
};

std::vector<Evaluation> gather(const std::vector<Evaluation>& mine) {
  std::vector<int> flat;
  for (const Evaluation& e : mine)
    flat.insert(flat.end(), {e.id, e.rank, e.stage, e.threw, e.said});
  const std::vector<int> all = gather_all(flat);
  std::vector<Evaluation> log;
  for (std::size_t k = 0; k + 4 < all.size(); k += 5) {
    log.push_back({all[k], all[k + 1], all[k + 2], all[k + 3], all[k + 4]});
  }
  return log;
}

enum class Api { x2f_mpi, task, block, dynamic_alone, run_c };
enum class Kind { none, random, loclev, pref, dynamic };

struct Step {
  Kind kind;
  int attempts = 0;  // a dynamic stage's limit; 0: one per process
};
using Plan = std::vector<Step> (*)(int nproc);

std::vector<Step> own_stage(int) {
  return {{Kind::none}};
}
std::vector<Step> random_then_loclev(int) {
  return {{Kind::random}, {Kind::loclev}};
}
std::vector<Step> random_twice(int) {
  return {{Kind::random}, {Kind::random}};
}
// A random spread, a preferred-processor phase over the other processes, and levelling.
std::vector<Step> every_static_strategy(int nproc) {
  std::vector<Step> plan = {{Kind::random}};
  for (int k = 1; k < nproc; ++k) plan.push_back({Kind::pref});
  plan.push_back({Kind::loclev});
  return plan;
}
std::vector<Step> one_dynamic_stage(int) {
  return {{Kind::dynamic}};
}

// What each vector's id alone decides; -1: it depends on where the vector went.
using Expect = int (*)(int id, int nproc);
int even_ids(int id, int) {
  return id % 2 == 0 ? 1 : 0;
}
int every_id(int, int) {
  return 1;
}
int no_id(int, int) {
  return 0;
}
int ids_not_a_multiple_of_4(int id, int) {
  return id % 4 != 0 ? 1 : 0;
}
int once(int, int) {
  return 1;
}
int unknown(int, int) {
  return -1;
}
int odd_twice_even_twice_when_alone(int id, int nproc) {
  return id % 2 == 1 || nproc == 1 ? 2 : -1;
}
int multiples_of_4_on_every_process(int id, int nproc) {
  return id % 4 == 0 ? nproc : 1;
}
int on_every_process(int, int nproc) {
  return nproc;
}

struct Case {
  const char* name;
  Api api;
  Plan plan;
  Rule rule;
  Expect succeeds;
  Expect attempts;
  bool recovers = false;  // some vector that threw succeeds later
  int iflag = 1;          // x2f_mpi's flag row
};

// What an entry reports for the columns of this process; fields an entry lacks stay empty.
struct Seen {
  std::vector<double> xin;
  std::vector<double> xf;
  std::vector<int> succeeded;
  std::vector<int> attempts;
  std::vector<int> last_rank;
  std::vector<std::string> errors;  // per column
  bool has_errors = false;
  int failed = -1;                  // the evaluator's count, or a dynamic stage's messages
  std::vector<CallbackError> kept;  // x2f_mpi: per evaluation made here
  double left = -1.0;               // x2f_mpi: slot 33
  std::vector<Evaluation> mine;
};

struct Context {
  const Case* c = nullptr;
  int rank = 0;
  int nproc = 1;
  int nstage = 0;
  std::vector<Evaluation>* log = nullptr;
};
Context g;

int rule_at(int id, int stage) {
  return g.c->rule({id, g.rank, stage, g.nproc, g.nstage});
}

// Evaluates a vector, or writes over its results and throws.
void evaluate_one(const double* x, double* f, int stage) {
  const int id = static_cast<int>(x[0]);
  const int kind = rule_at(id, stage);
  g.log->push_back({id, g.rank, stage, kind, id});
  if (kind == kNoThrow) {
    result_of(x, f);
    return;
  }
  std::fill_n(f, kLd, 12345.0);  // half-written results must not reach the column
  throw_as(kind, id, g.rank);
}

// A block throws when any of its columns would, after writing and approving every column.
void evaluate_block(const double* x, double* f, int ld, int ncol, bool* ok, int stage, bool write) {
  int kind = kNoThrow;
  int said = 0;
  for (int k = 0; k < ncol; ++k) {
    const int id = static_cast<int>(x[k * ld]);
    const int mine = rule_at(id, stage);
    if (kind == kNoThrow && mine != kNoThrow) {
      kind = mine;
      said = id;
    }
  }
  for (int k = 0; k < ncol; ++k) {
    const int id = static_cast<int>(x[k * ld]);
    g.log->push_back({id, g.rank, stage, kind, said});
    if (!write) continue;
    result_of(x + k * ld, f + k * ld);
    if (kind != kNoThrow) std::fill_n(f + k * ld + kNf, ld - kNf, 7.0);
    if (ok != nullptr) ok[k] = true;
  }
  if (kind != kNoThrow) throw_as(kind, said, g.rank);
}

PlanRows plan_rows(const std::vector<Step>& steps) {
  std::vector<PlanRow> rows;
  for (const Step& s : steps) {
    const int stage = as_count(rows.size()) + 1;
    const bool phase_goes_on =
        s.kind == Kind::pref && !rows.empty() && rows.back().mode_p == kPreferred;
    PlanRow row{.group = stage, .setup = phase_goes_on ? 0 : 1};
    switch (s.kind) {
      case Kind::none:
        row.mode_p = kNoSharing;
        break;
      case Kind::random:
        row.mode_p = kRandom;
        break;
      case Kind::loclev:
        row.mode_p = kLocalLevel;
        break;
      case Kind::pref:
        row.mode_p = kPreferred;
        break;
      case Kind::dynamic:
        row.mode_p = X2F_DYNAMIC;
        row.param = s.attempts == 0 ? g.nproc : s.attempts;
        break;
    }
    rows.push_back(row);
  }
  return PlanRows(rows);
}

x2f::StagePlan stage_plan(const std::vector<Step>& steps) {
  x2f::StagePlan plan(kNx);
  bool in_pref = false;
  for (const Step& s : steps) {
    const int stage = plan.nstage() + 1;
    switch (s.kind) {
      case Kind::none:
        plan.add(x2f::Stage::none().group(stage));
        break;
      case Kind::random:
        plan.add(x2f::Stage::random().group(stage).setup());
        break;
      case Kind::loclev:
        plan.add(x2f::Stage::loclev().group(stage).setup());
        break;
      case Kind::pref:
        plan.add(x2f::Stage::pref(0).group(stage).setup(!in_pref));
        break;
      case Kind::dynamic:
        plan.add(x2f::Stage::dynamic(s.attempts == 0 ? g.nproc : s.attempts).group(stage));
        break;
    }
    in_pref = s.kind == Kind::pref;
  }
  return plan;
}

// x2f_mpi: the group callback hands the stage number to fcn.
void stage_as_mode(const int* igroup, int* eval_mode, double* /*eval_param*/) {
  *eval_mode = *igroup;
}
void fcn(const int* /*nout*/, const int* /*nin*/, const double* x, double* f, const int* /*iflag*/,
         const int* eval_mode, const double* /*eval_param*/) {
  evaluate_one(x, f, *eval_mode);
}

void run_x2f_mpi(const std::vector<Step>& steps, int nvec, Seen& r) {
  EvaluatorCall call{
      .fcn = fcn, .grpfcn = stage_as_mode, .nx = kNx, .nf = kNf, .ldxf = kLd, .iflag = g.c->iflag};
  call.run(plan_rows(steps), nvec, r.xf);
  r.kept = default_engine().callback_errors;
  r.left = slot_value(call.stats, slot::kLeft);
}

void take_outcomes(const x2f::Report& out, Seen& r) {
  for (const x2f::Outcome& o : out.outcomes) {
    r.succeeded.push_back(o.succeeded ? 1 : 0);
    r.attempts.push_back(o.attempts);
    r.last_rank.push_back(o.last_rank);
    r.errors.push_back(o.error);
  }
  r.has_errors = true;
  r.failed = out.failed();
}

void run_evaluator(const std::vector<Step>& steps, int /*nvec*/, Seen& r) {
  Evaluator ev(MPI_COMM_WORLD);
  const Columns cols(r.xf, kLd, kNx, kNf);
  if (g.c->api == Api::task) {
    auto fn = [](const Task& t) {
      evaluate_one(t.x.data(), t.f.data(), t.stage);
      return true;
    };
    take_outcomes(ev.run(stage_plan(steps), cols, fn), r);
    return;
  }
  auto fn = [](const Block& b) {
    evaluate_block(b.x, b.f, b.ld, b.ncol, b.ok.data(), b.stage, true);
  };
  take_outcomes(ev.run(stage_plan(steps), cols, fn), r);
}

void run_dynamic_alone(const std::vector<Step>& steps, int nvec, Seen& r) {
  const int attempts = steps.front().attempts == 0 ? g.nproc : steps.front().attempts;
  const DynamicStage st{.comm = MPI_COMM_WORLD,
                        .nx = kNx,
                        .ldxf = kLd,
                        .ncol = nvec,
                        .xf = r.xf.data(),
                        .max_attempts = attempts};
  // The stage lets the evaluation write its columns in place: a block that throws must leave
  // them as they were, so this one throws before writing.
  auto fn = [](const DynamicBlock& b) {
    evaluate_block(b.first, b.first, b.ldxf, b.ncol, nullptr, 1, false);
    for (int k = 0; k < b.ncol; ++k) {
      double* column = b.first + static_cast<std::ptrdiff_t>(k) * b.ldxf;
      std::vector<double> x(column, column + kNx);
      result_of(x.data(), column);
      b.status[k] = EvalStatus::done;
    }
  };
  DynamicOutcomes out;
  run_dynamic_stage(st, fn, out);
  for (int j = 0; j < nvec; ++j) {
    r.succeeded.push_back(at(out.status, j) == EvalStatus::done);
    r.attempts.push_back(at(out.attempts, j));
    r.last_rank.push_back(at(out.last_rank, j));
  }
  // One message per failed column, by ascending column.
  r.errors.assign(static_cast<std::size_t>(nvec), "");
  int previous = -1;
  for (const auto& [k, text] : out.errors) {
    EXPECT_GT(k, previous);
    previous = k;
    r.errors[static_cast<std::size_t>(k)] = text;
  }
  r.has_errors = true;
  r.failed = as_count(out.errors.size());
}

int c_task(const x2f_task* t, void* /*user_data*/) {
  evaluate_one(t->x, t->f, t->stage);
  return 1;
}

void run_c(const std::vector<Step>& steps, int nvec, Seen& r) {
  PlanRows plan = plan_rows(steps);
  std::vector<x2f_status> status(static_cast<std::size_t>(nvec));
  std::vector<double> stats(X2F_NSTATS);
  char message[256] = "unset";
  int eval_mode = 0;
  double eval_param = 0.0;
  const int rc =
      x2f_run_c(0, kNx, kNf, kLd, nvec, r.xf.data(), plan.iplan.data(), plan.rplan.data(),
                plan.nstage, plan.ncol_i, plan.ncol_r, &eval_mode, &eval_param, c_task, nullptr,
                nullptr, stats.data(), status.data(), message, static_cast<int>(sizeof message));
  ASSERT_EQ(rc, X2F_OK) << message;
  for (const x2f_status& s : status) {
    r.succeeded.push_back(s.succeeded);
    r.attempts.push_back(s.attempts);
    r.last_rank.push_back(s.last_rank);
  }
}

Seen run(const Case& c) {
  g = {&c, world_rank(), world_size(), 0, nullptr};
  const std::vector<Step> steps = c.plan(g.nproc);
  g.nstage = as_count(steps.size());
  const int nvec = nvec_of(g.rank, g.nproc);
  Seen r;
  r.xin = make_columns(nvec, g.rank);
  r.xf = r.xin;
  g.log = &r.mine;
  switch (c.api) {
    case Api::x2f_mpi:
      run_x2f_mpi(steps, nvec, r);
      break;
    case Api::task:
    case Api::block:
      run_evaluator(steps, nvec, r);
      break;
    case Api::dynamic_alone:
      run_dynamic_alone(steps, nvec, r);
      break;
    case Api::run_c:
      run_c(steps, nvec, r);
      break;
  }
  return r;
}

// The column an entry must hand back: the result, or the input.
std::vector<double> expected_column(const Seen& r, int j, bool succeeded) {
  const auto first = r.xin.begin() + (j - 1) * kLd;
  std::vector<double> col(first, first + kLd);
  if (succeeded) {
    const std::vector<double> x(col.begin(), col.begin() + kNx);
    result_of(x.data(), col.data());
  }
  return col;
}

// One vector's evaluations in the log against what the entry reported for it.
void check_vector(const Case& c, const Seen& r, int j, std::vector<Evaluation> evals) {
  const int id = id_of(g.rank, j);
  ASSERT_FALSE(evals.empty()) << "never evaluated";
  std::stable_sort(evals.begin(), evals.end(),
                   [](const Evaluation& a, const Evaluation& b) { return a.stage < b.stage; });
  EXPECT_EQ(evals.front().stage, 1) << "every vector is to do at stage 1";
  std::map<int, std::vector<int>> ranks_by_stage;
  int successes = 0;
  for (const Evaluation& e : evals) {
    std::vector<int>& ranks = ranks_by_stage[e.stage];
    EXPECT_EQ(std::count(ranks.begin(), ranks.end(), e.rank), 0)
        << "evaluated twice in stage " << e.stage << " by " << e.rank;
    ranks.push_back(e.rank);
    successes += e.threw == kNoThrow ? 1 : 0;
  }
  EXPECT_LE(successes, 1) << "evaluated again after a success";
  const bool succeeded = successes == 1;
  const int last_stage = evals.back().stage;
  if (ranks_by_stage[last_stage].size() == 1 && succeeded) {
    EXPECT_EQ(evals.back().threw, kNoThrow) << "evaluated after its success";
  }
  if (c.succeeds(id, g.nproc) >= 0) {
    EXPECT_EQ(succeeded, c.succeeds(id, g.nproc) == 1);
  }
  if (c.attempts(id, g.nproc) >= 0) {
    EXPECT_EQ(static_cast<int>(evals.size()), c.attempts(id, g.nproc));
  }
  const int cols = static_cast<int>(r.xf.size()) / kLd;
  ASSERT_LE(j, cols);
  // x2f_mpi hands back the rows of a result, or the input rows of a failed vector; the rows
  // below are its own to move.
  const int rows = c.api != Api::x2f_mpi ? kLd : succeeded ? kNf : kNx;
  const auto first = r.xf.begin() + (j - 1) * kLd;
  const std::vector<double> col(first, first + rows);
  std::vector<double> want = expected_column(r, j, succeeded);
  want.resize(static_cast<std::size_t>(rows));
  EXPECT_EQ(col, want);
  if (r.succeeded.empty()) return;
  EXPECT_EQ(at(r.succeeded, j - 1), succeeded ? 1 : 0);
  EXPECT_EQ(at(r.attempts, j - 1), static_cast<int>(evals.size()));
  // The last evaluation: the one of the latest stage, made on the reported rank.
  const int last = at(r.last_rank, j - 1);
  const auto found = std::find_if(evals.begin(), evals.end(), [&](const Evaluation& e) {
    return e.stage == last_stage && e.rank == last;
  });
  ASSERT_NE(found, evals.end()) << "last rank " << last << " did not evaluate it last";
  EXPECT_EQ(found->threw == kNoThrow, succeeded);
  if (!r.has_errors) return;
  const std::string expect = succeeded ? "" : message_of(found->threw, found->said, found->rank);
  EXPECT_EQ(at(r.errors, j - 1), expect);
}

// x2f_mpi keeps one entry per evaluation that threw on the process that made it, in order.
void check_kept(const Seen& r, const std::vector<Step>& steps) {
  std::vector<Evaluation> threw;
  for (const Evaluation& e : r.mine) {
    if (e.threw != kNoThrow) threw.push_back(e);
  }
  ASSERT_EQ(r.kept.size(), threw.size());
  for (std::size_t k = 0; k < threw.size(); ++k) {
    const CallbackError& e = r.kept[k];
    const Evaluation& t = threw[k];
    EXPECT_EQ(e.stage, t.stage);
    EXPECT_EQ(e.message, message_of(t.threw, t.said, t.rank));
    if (steps[static_cast<std::size_t>(t.stage - 1)].kind == Kind::none) {
      EXPECT_EQ(e.owner, 1);
      EXPECT_EQ(e.position, column_of(t.id));
    } else {
      EXPECT_GE(e.owner, 1);
      EXPECT_LE(e.owner, g.nproc);
      EXPECT_GE(e.position, 1);
    }
  }
}

void check(const Case& c, const Seen& r) {
  const std::vector<Evaluation> log = gather(r.mine);
  std::map<int, std::vector<Evaluation>> by_column;
  long long threw = 0;
  for (const Evaluation& e : log) {
    if (owner_of(e.id) == g.rank) by_column[column_of(e.id)].push_back(e);
    threw += e.threw != kNoThrow ? 1 : 0;
  }
  EXPECT_GT(threw, 0) << "nothing threw";
  const int nvec = static_cast<int>(r.xin.size()) / kLd;
  EXPECT_EQ(static_cast<int>(by_column.size()), nvec) << "a vector lost, or one not ours";
  int failed = 0;
  long long recovered = 0;
  for (const auto& [j, evals] : by_column) {
    SCOPED_TRACE("column " + std::to_string(j));
    check_vector(c, r, j, evals);
    const auto good = std::count_if(evals.begin(), evals.end(),
                                    [](const Evaluation& e) { return e.threw == kNoThrow; });
    failed += good == 0 ? 1 : 0;
    recovered += good == 1 && evals.size() > 1 ? 1 : 0;
  }
  if (r.failed >= 0) {
    EXPECT_EQ(r.failed, failed);
  }
  if (c.recovers) {
    EXPECT_GT(job_total(recovered), 0) << "no vector succeeded after an exception";
  }
  if (c.api == Api::x2f_mpi) {
    EXPECT_EQ(r.left, failed) << "the vectors that threw are still to do";
    check_kept(r, c.plan(g.nproc));
  }
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"x2f_mpi, own stage, odd ids", Api::x2f_mpi, own_stage, odd_ids, even_ids, once},
      {"x2f_mpi, every strategy, odd ids until the last stage", Api::x2f_mpi, every_static_strategy,
       odd_ids_before_the_last_stage, every_id, unknown, true},
      {"x2f_mpi, every strategy, the first process until the last stage", Api::x2f_mpi,
       every_static_strategy, first_process_before_the_last_stage, every_id, unknown, true},
      {"x2f_mpi, an int always, flag in an input row", Api::x2f_mpi, random_then_loclev,
       always_an_int, no_id, unknown, false, 1},
      {"x2f_mpi, an int always, flag below the input", Api::x2f_mpi, random_then_loclev,
       always_an_int, no_id, unknown, false, 3},
      {"evaluator, odd ids and the last process in stage 1", Api::task, random_twice,
       odd_ids_and_the_last_process_in_stage_1, even_ids, odd_twice_even_twice_when_alone, true},
      {"evaluator, every strategy, an int always", Api::task, every_static_strategy, always_an_int,
       no_id, unknown},
      {"evaluator, dynamic stage, every fourth id", Api::task, one_dynamic_stage, every_fourth_id,
       ids_not_a_multiple_of_4, multiples_of_4_on_every_process},
      {"evaluator blocks, own stage, after writing every column", Api::block, own_stage, always,
       no_id, once},
      {"evaluator blocks, every strategy, odd ids", Api::block, every_static_strategy, odd_ids,
       unknown, unknown},
      {"evaluator blocks, dynamic stage, every fourth id", Api::block, one_dynamic_stage,
       every_fourth_id, unknown, unknown},
      {"dynamic stage alone, blocks always", Api::dynamic_alone, one_dynamic_stage, always, no_id,
       on_every_process},
      {"dynamic stage alone, blocks with a multiple of 4", Api::dynamic_alone, one_dynamic_stage,
       every_fourth_id, unknown, unknown},
      {"x2f_run_c, odd ids and the last process in stage 1", Api::run_c, random_twice,
       odd_ids_and_the_last_process_in_stage_1, even_ids, odd_twice_even_twice_when_alone, true},
      {"x2f_run_c, dynamic stage, every fourth id", Api::run_c, one_dynamic_stage, every_fourth_id,
       ids_not_a_multiple_of_4, multiples_of_4_on_every_process},
  };
  return all;
}

class CallbackErrors : public ::testing::TestWithParam<std::size_t> {};

TEST_P(CallbackErrors, AreFailuresOfTheirVectorsRetriedWithTheLatestMessageKept) {
  const Case& c = cases()[GetParam()];
  SCOPED_TRACE(c.name);
  const Seen r = run(c);
  check(c, r);
}

INSTANTIATE_TEST_SUITE_P(Entries, CallbackErrors, ::testing::Range<std::size_t>(0, cases().size()));

}  // namespace
}  // namespace x2f::test
