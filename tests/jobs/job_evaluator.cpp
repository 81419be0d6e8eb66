/*
 * Runs a job's plan through x2f::Evaluator and holds the result against what x2f_mpi did with the
 * same plan and input. evaluator_plan translates the plan, run_evaluator runs it with the job's
 * own callbacks, and compare_local checks columns, count slots and evaluations on one process.
 * outcome_words flattens the outcomes for a JobReport, from which compare_outcomes checks them
 * against the logs of all processes. A separate pair of runs, in compare_dynamic_twin, sets the
 * plan against an equivalent one of dynamic stages. run_evaluator shares eval_context and
 * barrier_count with the x2f_mpi call: it puts the context back but leaves the barrier count at
 * zero.
 */
#include "tests/jobs/job_evaluator.hpp"

#include <algorithm>
#include <map>
#include <tuple>

#include "tests/jobs/job_report.hpp"

namespace x2f::test {

namespace {

constexpr int kWords = 3;  // succeeded, attempts, last rank

// Slots that count vectors: per stage (31..34) and per indexed stage (61..88).
bool count_slot(int k) {
  return (k >= 31 && k <= 34) || (k >= 61 && k <= 88);
}

// Ordering the records makes the comparison independent of the order in which a process ran its
// tasks. Duplicates are kept, so a vector evaluated twice still differs from one evaluated once.
std::vector<std::tuple<int, int, int>> sorted(const std::vector<EvalRecord>& log) {
  std::vector<std::tuple<int, int, int>> v;
  v.reserve(log.size());
  for (const EvalRecord& r : log) v.emplace_back(r.barriers, r.id, r.eval_mode);
  std::sort(v.begin(), v.end());
  return v;
}

// The evaluator's own outcome decides what a column should hold, and compare_outcomes checks that
// outcome separately. Values are compared bit for bit, so 0.0 and -0.0 differ.
void compare_columns(const JobShape& sh, int nvec, const std::vector<double>& xin,
                     const std::vector<double>& xf_mpi, const ObjectRun& call, Errors& errors) {
  std::vector<double> f(static_cast<std::size_t>(sh.ldxf));
  for (int i = 1; i <= nvec; ++i) {
    const std::size_t at = static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(sh.ldxf);
    const x2f::Outcome& o = call.report.outcomes[static_cast<std::size_t>(i - 1)];
    // Every row of the evaluator's column: the whole result, or the untouched input.
    if (o.succeeded) success_result(&xin[at], sh.nx, f.data(), sh.ldxf);
    for (int k = 1; k <= sh.ldxf; ++k) {
      const double want = o.succeeded ? f[extent(k - 1)] : xin[at + extent(k - 1)];
      const double got = call.xf[at + static_cast<std::size_t>(k - 1)];
      if (!same_bits(got, want)) {
        errors.add(text("evaluator: column ", i, " row ", k, " holds ", got, ", not ", want));
      }
      // x2f_mpi puts only rows 1..nf back in the caller's order.
      const int rows = o.succeeded ? sh.nf : std::min(sh.nx, sh.nf);
      // A failed column is compared with x2f_mpi only in rows that are both input and within nf:
      // with nx 2 and nf 4, rows 1 and 2.
      if (k <= rows && !same_bits(got, xf_mpi[at + static_cast<std::size_t>(k - 1)])) {
        errors.add(text("evaluator and x2f_mpi differ in column ", i, " row ", k));
      }
    }
  }
}

// The evaluator's stages take no barrier: its evaluations are logged with the count of
// barriers that x2f_mpi has entered during stage s, two per stage of strategy 1 to 4 before
// it and the opening one of its own.
int barriers_at(const JobPlan& plan, int s) {
  // For stages of modes 1, 0 and 3 the counts are 1, 2 and 3: stage 2 adds none of its own to the
  // two of stage 1, and stage 3 adds its opening one.
  const auto timed = [&](int k) {
    const int mode = plan.stages[static_cast<std::size_t>(k - 1)].mode_p;
    return mode >= 1 && mode <= 4;
  };
  int n = 0;
  for (int k = 1; k < s; ++k) n += timed(k) ? 2 : 0;
  return n + (timed(s) ? 1 : 0);
}

}  // namespace

x2f::StagePlan evaluator_plan(const JobPlan& plan) {
  x2f::StagePlan out(plan.shape.nx);
  // Stages keep their order, one for each plan row, because barriers_at later uses the stage
  // number of a task to find its row.
  for (std::size_t s = 0; s < plan.stages.size(); ++s) {
    const test::PlanRow& st = plan.stages[s];
    // A preferred-processor stage reads nolocal only where it sets up; elsewhere any value.
    const int param = st.mode_p == 4 && st.param != 1 ? 0 : st.param;
    x2f::Stage stage = x2f::Stage::with_strategy(st.mode_p)
                           .group(st.group)
                           .param(param)
                           .strata_per_process(st.nstrat_proc)
                           .setup(st.setup == 1)
                           .direction(st.direction);
    if (plan.on_self[s] != 0) stage.communicator(MPI_COMM_SELF);
    out.add(stage);
  }
  return out;
}

ObjectRun run_evaluator(x2f::Evaluator& ev, const JobPlan& plan, int nvec,
                        const std::vector<double>& xin) {
  const JobShape sh = plan.shape;
  EvalContext& ctx = eval_context();
  // The whole context is copied because job_fcn and job_grpfcn write to the same global one. The
  // clearing below touches only what a run records; shape, failure rates and busy-wait stay in
  // force for this run.
  const EvalContext saved = ctx;
  ctx.log.clear();
  ctx.groups_called.clear();
  ctx.bad_settings = 0;
  barrier_count() = 0;

  ObjectRun call;
  // The columns are evaluated in place, so the run gets a copy and xin stays available as the
  // reference.
  call.xf = xin;
  auto fn = [&](const x2f::Task& t) {
    const int id = static_cast<int>(t.x[static_cast<std::size_t>(sh.idrow - 1)]);
    if (t.owner != owner_of(id) || t.column != index_of(id)) call.wrong_origin += 1;
    job_fcn(&sh.ldxf, &sh.nx, t.x.data(), t.f.data(), &sh.iflag, &t.eval_mode, &t.eval_param);
    // Relies on job_fcn having just appended its record. The count in it is replaced by the one
    // x2f_mpi would have had at this stage, which makes the two logs comparable.
    ctx.log.back().barriers = barriers_at(plan, t.stage);
    // A vector succeeds only if its flag row comes back above zero; 0.0 and -0.0 count as
    // failures.
    return t.f[static_cast<std::size_t>(sh.iflag - 1)] > 0.0;
  };
  x2f::RunOptions opt;
  opt.eval_mode = -99;
  opt.eval_param = -1.0;
  opt.group = [](int igroup, int& eval_mode, double& eval_param) {
    job_grpfcn(&igroup, &eval_mode, &eval_param);
  };
  // Every other run waits by tests, its collectives non-blocking: the results must not change.
  // Every process makes the same runs, so all of them set the function or none.
  static int runs = 0;
  // The counter lasts across calls, so the second, fourth and later even runs get the function.
  if (++runs % 2 == 0) opt.while_waiting = [] {};
  call.report = ev.run(evaluator_plan(plan),
                       x2f::Columns(call.xf.data(), sh.ldxf, nvec, sh.nx, sh.nf), fn, opt);
  call.log = ctx.log;
  call.groups_called = ctx.groups_called;
  call.bad_settings = ctx.bad_settings;
  // Must come after the log, group calls and settings count are copied out, since it overwrites
  // them with those of the x2f_mpi call.
  ctx = saved;
  return call;
}

void compare_local(const JobPlan& plan, int nvec, const std::vector<double>& xin,
                   const std::vector<double>& xf_mpi, const Stats& stats_mpi,
                   const EvalContext& ctx_mpi, const ObjectRun& call, Errors& errors) {
  // Returns at once, since compare_columns looks up an outcome for every column and would read
  // past the end of a shorter list.
  if (call.report.outcomes.size() != static_cast<std::size_t>(nvec)) {
    errors.add(
        text("evaluator: ", call.report.outcomes.size(), " outcomes for ", nvec, " vectors"));
    return;
  }
  compare_columns(plan.shape, nvec, xin, xf_mpi, call, errors);
  if (!plan.stages.empty()) {
    const Stats st = call.report.stats();
    for (int k = 1; k <= 100; ++k) {
      const auto i = static_cast<std::size_t>(k - 1);
      if (count_slot(k) && st[i] != stats_mpi[i]) {
        errors.add(text("evaluator: slot ", k, " is ", st[i], ", x2f_mpi's ", stats_mpi[i]));
      }
    }
  }
  if (call.report.stages.size() != plan.stages.size()) {
    errors.add(text("evaluator: ", call.report.stages.size(), " stage records for ",
                    plan.stages.size(), " stages"));
  }
  if (sorted(call.log) != sorted(ctx_mpi.log)) {
    errors.add(text("evaluator: this process made other evaluations than under x2f_mpi (",
                    call.log.size(), " against ", ctx_mpi.log.size(), ")"));
  }
  // Unlike the evaluations, group calls are compared in the order they were made.
  if (call.groups_called != ctx_mpi.groups_called) errors.add("evaluator: other group calls");
  if (call.wrong_origin != 0)
    errors.add(text("evaluator: ", call.wrong_origin, " tasks with a wrong origin"));
  if (call.bad_settings != 0)
    errors.add(text("evaluator: ", call.bad_settings, " tasks with wrong settings"));
  for (const x2f::Outcome& o : call.report.outcomes) {
    if (!o.error.empty())
      errors.add("evaluator: an error message without an exception: " + o.error);
  }
}

// Merges neighbouring stages of the same group and communicator kind into one dynamic stage with
// as many attempts, at most nproc, or 1 on MPI_COMM_SELF. With nproc 3, five such stages become
// dynamic stages of 3 and 2 attempts, so the total number of attempts stays that of the plan.
x2f::StagePlan dynamic_twin(const JobPlan& plan, int nproc) {
  x2f::StagePlan out(plan.shape.nx);
  const std::size_t n = plan.stages.size();
  for (std::size_t s = 0; s < n;) {
    const bool alone = plan.on_self[s] != 0;
    const int most = alone ? 1 : nproc;
    std::size_t e = s + 1;
    while (e < n && static_cast<int>(e - s) < most &&
           plan.stages[e].group == plan.stages[s].group && (plan.on_self[e] != 0) == alone) {
      ++e;
    }
    x2f::Stage stage = x2f::Stage::dynamic(static_cast<int>(e - s)).group(plan.stages[s].group);
    if (alone) stage.communicator(MPI_COMM_SELF);
    out.add(stage);
    s = e;
  }
  return out;
}

// Both runs start from the same input and must agree in every row, in success and in attempts. The
// last rank need only be a valid one, as the two plans may place an attempt on different
// processes.
void compare_dynamic_twin(x2f::Evaluator& ev, const JobPlan& plan, int nvec,
                          const std::vector<double>& xin, int nproc, Errors& errors) {
  // Without stages there is no first stage to change below, and no vector would get a last rank.
  if (plan.stages.empty()) return;
  const JobShape sh = plan.shape;
  auto fn = [&](const x2f::Task& t) {
    const int id = static_cast<int>(t.x[static_cast<std::size_t>(sh.idrow - 1)]);
    // The evaluator argument is fixed at 0, so failure depends on vector and group alone and not
    // on which process runs the task. With groups 1, 1, 2, a vector failing only in group 1 takes
    // three attempts under either plan.
    if (fails_on(id, 0, t.group, plan.pfail[static_cast<std::size_t>(t.group)])) return false;
    success_result(t.x.data(), sh.nx, t.f.data(), sh.ldxf);
    return true;
  };
  x2f::StagePlan fixed = evaluator_plan(plan);
  std::vector<x2f::Stage> stages = fixed.stages();
  // The first stage is asked to set up whatever its plan row says, as this is a run of its own.
  stages.front().setup();
  x2f::StagePlan static_plan(sh.nx);
  for (const x2f::Stage& st : stages) static_plan.add(st);
  std::vector<double> xs = xin;
  std::vector<double> xd = xin;
  const x2f::Report rs =
      ev.run(static_plan, x2f::Columns(xs.data(), sh.ldxf, nvec, sh.nx, sh.nf), fn);
  const x2f::Report rd =
      ev.run(dynamic_twin(plan, nproc), x2f::Columns(xd.data(), sh.ldxf, nvec, sh.nx, sh.nf), fn);
  for (std::size_t k = 0; k < xs.size(); ++k) {
    if (!same_bits(xs[k], xd[k])) {
      // Turns the flat index into 1-based positions: with ldxf 5, k = 7 is column 2, row 3.
      errors.add(text("dynamic twin: column ", k / extent(sh.ldxf) + 1, " row ",
                      k % extent(sh.ldxf) + 1, " holds ", xd[k], ", the static plan's ", xs[k]));
    }
  }
  for (std::size_t j = 0; j < extent(nvec); ++j) {
    const x2f::Outcome a = rs.outcomes[j];
    const x2f::Outcome b = rd.outcomes[j];
    if (a.succeeded != b.succeeded || a.attempts != b.attempts || !b.error.empty() ||
        b.last_rank < 0 || b.last_rank >= nproc) {
      errors.add(text("dynamic twin: outcome of column ", j + 1, ": ", b.succeeded, " ", b.attempts,
                      " ", b.last_rank, ", the static plan's ", a.succeeded, " ", a.attempts));
    }
  }
}

// Vector i takes the three words from (i - 1) * 3 on, the layout that compare_outcomes reads back.
std::vector<int> outcome_words(const x2f::Report& report) {
  std::vector<int> w;
  w.reserve(report.outcomes.size() * kWords);
  for (const x2f::Outcome& o : report.outcomes) {
    w.push_back(o.succeeded ? 1 : 0);
    w.push_back(o.attempts);
    w.push_back(o.last_rank);
  }
  return w;
}

void compare_outcomes(const JobReport& report, Errors& errors) {
  // Attempts and the last evaluating process of every id, from x2f_mpi's logs: evaluations of
  // one vector at later stages have higher barrier counts, or equal ones on its owner alone.
  std::map<int, std::pair<int, std::pair<int, int>>> seen;  // id -> attempts, (barriers, rank)
  for (std::size_t e = 0; e < report.log.size(); ++e) {
    for (const EvalRecord& r : report.log[e]) {
      auto& s = seen[r.id];
      s.first += 1;
      // Logs are read rank by rank, not in time order, so the highest barrier count decides: with
      // rank 0 at count 3 and rank 2 at count 1, rank 0 stays last. On equal counts the later
      // record wins, which is right because one process's log is in the order run.
      if (s.first == 1 || r.barriers >= s.second.first)
        s.second = {r.barriers, static_cast<int>(e)};
    }
  }
  for (std::size_t p = 0; p < report.outcomes.size(); ++p) {
    const std::vector<int>& w = report.outcomes[p];
    const std::vector<int>& failed = report.failed[p];
    for (int i = 1; i <= static_cast<int>(w.size()) / kWords; ++i) {
      const int id = vector_id(static_cast<int>(p), i);
      const auto at = static_cast<std::size_t>((i - 1) * kWords);
      // Success is taken from x2f_mpi's side: an id missing from its owner's failed list
      // succeeded.
      const bool succeeded = std::find(failed.begin(), failed.end(), id) == failed.end();
      const auto it = seen.find(id);
      // A vector that appears in no log is expected to report 0 attempts and last rank -1.
      const int attempts = it == seen.end() ? 0 : it->second.first;
      const int last = it == seen.end() ? -1 : it->second.second.second;
      if (w[at] != (succeeded ? 1 : 0) || w[at + 1] != attempts || w[at + 2] != last) {
        errors.add(text("evaluator outcome of vector ", i, " of process ", p, ": ", w[at], " ",
                        w[at + 1], " ", w[at + 2], ", x2f_mpi's ", succeeded, " ", attempts, " ",
                        last));
      }
    }
  }
}

}  // namespace x2f::test
