// The stage loop: per stage the group callback, the set-up when due, the distribution, the
// first sort, the exchange with the evaluations, the failure check and second sort, and the
// statistics; after the last stage the caller's order is restored.
#include "evaluator/stage_loop.hpp"

#include <algorithm>
#include <span>
#include <vector>

#include "evaluator/contract.hpp"
#include "evaluator/dynamic_stage.hpp"
#include "evaluator/engine_state.hpp"
#include "evaluator/exchange.hpp"
#include "evaluator/setup_rule.hpp"
#include "evaluator/sorts.hpp"
#include "evaluator/stage_kinds.hpp"
#include "evaluator/statistics.hpp"
#include "runtime/buffer.hpp"
#include "runtime/clocks.hpp"
#include "runtime/mpi_layer.hpp"
#include "runtime/records.hpp"
#include "runtime/view.hpp"
#include "x2f/x2f.hpp"

namespace x2f {

namespace {

int stage_comm(const Call& c, int s) {
  return stage_comm_handle(c.plan(s, col::kComm));
}

void set_up(EngineState& es, const Call& c, int s, const StageKind& kind) {
  int ierr = 0;
  if (!kind.messages) {
    es.myrank = 0;
    es.nproc = 1;
  } else {
    es.icomm = stage_comm(c, s);
    mpi_comm_rank(es.icomm, es.myrank, ierr);
    mpi_comm_size(es.icomm, es.nproc, ierr);
  }
  if (kind.set_up != nullptr) kind.set_up(es, c, s);
  es.tables.recreate(es.nproc);
  es.setup_done = true;
}

// Step 3 and 4 of a stage: its kind, null when the stage's strategy is unknown. A dynamic stage
// sets up only its communicator: it keeps no record, but it ends the set-up before it, whose
// record no longer matches the columns once the stage has moved them.
const StageKind* establish(EngineState& es, const Call& c, int s) {
  const int mode_p = c.plan(s, col::kStrategy);
  const StageKind* kind = find_stage_kind(mode_p, per_column(c));
  if (needs_setup(latest_setup(es), mode_p, c.plan(s, col::kSetup), per_column(c),
                  stage_comm(c, s))) {
    es.mode_p = mode_p;
    if (kind != nullptr) set_up(es, c, s, *kind);
  }
  if (kind == nullptr) write_list(Dest::err, {"x2f_mpi: not yet coded for mode_p = ", mode_p});
  return kind;
}

void first_sort(EngineState& es, Call& c, const StageKind& kind) {
  bucket_sort(c.nvec, c.ldxf, first_sort_rows(c), c.xf, c.pmap.data(), es.nproc,
              es.tables.nsend_to.data(), c.iorig.data(), c.iperm.data());
  if (kind.sorted != nullptr) kind.sorted(es, c);
}

// Counts the failed columns and marks them 1 in pmap, the done ones 0, for the second sort;
// false when no failed column lies behind a done one, as when none failed: the sort would move
// nothing then, so the marks are only written from the first failed column found behind a done
// one, when the columns before it are known to be nfail failed ones and then done ones.
template <class Failed>
bool mark_failures(Vec<int> pmap, int nvec, const Failed& failed, int& nfail) {
  nfail = 0;
  int j = 1;
  for (; j <= nvec; ++j) {
    if (!failed(j)) continue;
    if (nfail != j - 1) break;
    nfail += 1;
  }
  if (j > nvec) return false;
  std::fill_n(pmap.data(), nfail, 1);
  std::fill_n(pmap.data() + nfail, j - 1 - nfail, 0);
  pmap(j) = 1;
  nfail += 1;
  for (++j; j <= nvec; ++j) {
    const bool bad = failed(j);
    pmap(j) = bad ? 1 : 0;
    nfail += bad ? 1 : 0;
  }
  return true;
}

// Whether every status is done: one pass with no branch, which the compiler vectorises.
bool all_done(std::span<const EvalStatus> status) {
  static_assert(static_cast<unsigned char>(EvalStatus::done) == 0);
  unsigned char any = 0;
  for (const EvalStatus v : status) any |= static_cast<unsigned char>(v);
  return any == 0;
}

// With no sort, iperm is left as it was, where the sort would have left the identity: nothing
// reads it before the next sort writes it afresh.
int check_failures(Call& c, std::span<const EvalStatus> status) {
  if (per_column(c) && all_done(status.first(extent(c.nvec)))) return 0;
  const Vec<int> pmap(c.pmap.data(), c.nvec);
  int nfail = 0;
  const bool mixed = with_failure_test(
      c, status, [&](const auto& failed) { return mark_failures(pmap, c.nvec, failed, nfail); });
  if (!mixed) return nfail;
  const int nbuckets = 1;
  bucket_sort(c.nvec, c.ldxf, c.ldxf, c.xf, c.pmap.data(), nbuckets, &nfail, c.iorig.data(),
              c.iperm.data());
  return nfail;
}

void group_callback(const Call& c, int s) {
  if (s == 1) {
    std::fill_n(c.stats.at(1, slot::kCount), slot::kCount, 0.0);
  } else if (c.plan(s, col::kGroup) == c.plan(s - 1, col::kGroup)) {
    return;
  }
  c.hooks.group(s, c.plan(s, col::kGroup), c.eval_mode, c.eval_param);
}

ExchangeStage exchange_stage(const EngineState& es, const Call& c, int s) {
  return {.stage = s,
          .icomm = es.icomm,
          .myrank = es.myrank,
          .nproc = es.nproc,
          .ldxf = c.ldxf,
          .eval = c.eval,
          .per_column = per_column(c),
          .columns = per_column(c) && c.columns_travel,
          .clock = c.clock,
          .iorig = c.iorig.data(),
          .stats = c.stats,
          .waiting = c.hooks.polls() ? &c.hooks : nullptr};
}

// The statuses and messages of the stage's exchange; none under the sign rule.
StageOutcome stage_outcome(const EngineState& es, const Call& c) {
  const BesideBlocks& b = es.tables.beside;
  const std::size_t n = per_column(c) ? extent(c.nvec) : 0;
  return {.status = std::span<const EvalStatus>(b.status.data(), n), .messages = b.messages};
}

// A dynamic stage: every column still to do is evaluated where the stage takes it, then the
// failed ones move to the front as after any stage. Gives the processor-time reading at its end.
float evaluate_dynamic(EngineState& es, Call& c, int s) {
  stats_stage_start(c.stats, s, c.nvec);
  const DynamicOutcomes out = run_dynamic(es, c, s);
  const int c_check = c.clock.count();
  const float t_check = c.clock.reading();
  c.nvec = check_failures(c, out.status);
  const float t_checked = c.clock.reading();
  c.stats(slot::kCpuFailures) = cpu_between(t_check, t_checked);
  c.stats(slot::kWallFailures) = wall_seconds(c_check, c.clock.count());
  c.stats(slot::kLeft) = c.nvec;
  return t_checked;
}

// A stage from the distribution to the completed result sends, phase by phase; t0 and c0 are
// the readings after the opening barrier, which also start the distribution's timing. Gives the
// processor-time reading at the completion of the result sends.
float evaluate_stage(EngineState& es, Call& c, int s, const StageKind& kind, float t0, int c0) {
  if (kind.body == StageBody::dynamic) return evaluate_dynamic(es, c, s);
  stats_stage_start(c.stats, s, c.nvec);
  kind.distribute(es, c);
  const float t_distributed = c.clock.reading();
  c.stats(slot::kCpuDistribute) = cpu_between(t0, t_distributed);
  c.stats(slot::kWallDistribute) = wall_seconds(c0, c.clock.count());

  Exchange exchange(exchange_stage(es, c, s), es.tables, es.work.rbuf);
  exchange.post(c.nvec);
  const int c_sort = c.clock.count();
  const float t_sort = c.clock.reading();
  first_sort(es, c, kind);
  const float t_sorted = c.clock.reading();
  c.stats(slot::kCpuFirstSort) = cpu_between(t_sort, t_sorted);
  c.stats(slot::kWallFirstSort) = wall_seconds(c_sort, c.clock.count());
  const float t_collected = exchange.run(c.xf, t_sorted);

  const int nplaced = sum_first(es.tables.nsend_to, es.nproc);
  const int c_check = c.clock.count();
  const StageOutcome out = stage_outcome(es, c);
  if (per_column(c)) c.hooks.evaluated(s, es, c, out);
  const int nfail = kind.failures != nullptr ? kind.failures(es, c, nplaced, out.status)
                                             : check_failures(c, out.status);
  const float t_checked = c.clock.reading();
  c.stats(slot::kCpuFailures) = cpu_between(t_collected, t_checked);
  c.stats(slot::kWallFailures) = wall_seconds(c_check, c.clock.count());
  c.nvec = nfail + c.nvec - nplaced;
  c.stats(slot::kLeft) = c.nvec;
  return exchange.complete(t_checked);
}

// One stage; false when the call must return at once.
bool run_stage(EngineState& es, Call& c, int s) {
  c.hooks.stage_begin(s);
  group_callback(c, s);
  stats_file_stage_start(es.stats_file, c.plan(s, col::kStatsInterval));
  const StageKind* kind = establish(es, c, s);
  if (kind == nullptr) return false;
  c.hooks.stage_start(s, es);
  // Marked unassigned before the barrier, so the stage's first readings start the distribution.
  std::fill_n(c.pmap.data(), c.nvec, -1);
  const bool barriers = kind->barriers && c.barriers;
  int ierr = 0;
  if (barriers) mpi_barrier(es.icomm, ierr);
  const float t0 = c.clock.reading();
  const int c0 = c.clock.count();

  const float t1 = evaluate_stage(es, c, s, *kind, t0, c0);

  const double cpu = cpu_between(t0, t1);
  if (barriers) mpi_barrier(es.icomm, ierr);
  const double wall = wall_seconds(c0, c.clock.count());
  stats_stage_end(c.stats, s, c.nstage, cpu, wall);
  stats_file_stage_end(es.stats_file, c.plan(s, col::kStatsInterval), s, c.stats);
  c.hooks.stage_end(s, c);
  return true;
}

}  // namespace

CallArrays call_arrays(EngineState& es, int nvec) {
  const std::size_t n = extent(nvec);
  return {.pmap = Vec<int>(first_of(es.work.pmap, n), nvec),
          .iorig = Vec<int>(first_of(es.work.iorig, n), nvec),
          .iperm = Vec<int>(first_of(es.work.iperm, n), nvec)};
}

int first_sort_rows(const Call& c) {
  return per_column(c) ? c.ldxf : c.nx;
}

int restore_rows(const Call& c) {
  return per_column(c) ? c.ldxf : c.nf;
}

// The caller's order comes back after the last stage, and also after a stage whose unknown
// strategy ended the call; such a call leaves the call counter and counts the vectors left.
bool run_call(EngineState& es, Call& c) {
  count_up(c.iorig.data(), c.iorig.size(), 1);
  count_up(c.iperm.data(), c.iperm.size(), 1);
  bool completed = true;
  try {
    for (int s = 1; s <= c.nstage && completed; ++s) completed = run_stage(es, c, s);
  } catch (...) {
    restore_order(c.nvec_in, c.ldxf, restore_rows(c), c.xf, c.iorig.data(), c.iperm.data());
    throw;
  }
  if (completed) {
    es.stats_file.ncall += 1;
  } else {
    c.stats(slot::kLeft) = c.nvec;
  }
  restore_order(c.nvec_in, c.ldxf, restore_rows(c), c.xf, c.iorig.data(), c.iperm.data());
  return completed;
}

}  // namespace x2f
