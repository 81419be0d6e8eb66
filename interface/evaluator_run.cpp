// The evaluator object: an engine of its own on a duplicate of the caller's communicator, a
// check of the whole run agreed on by every process before any stage, and the stage loop's
// hooks forwarded to the evaluation, the callbacks, the outcomes and the statistics.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "evaluator/contract.hpp"
#include "evaluator/stage_loop.hpp"
#include "interface/agreed_callbacks.hpp"
#include "interface/block_evaluation.hpp"
#include "interface/evaluator_core.hpp"
#include "interface/integer_plan.hpp"
#include "interface/journaled_run.hpp"
#include "interface/run_checks.hpp"
#include "interface/running_stage.hpp"
#include "interface/stage_outcomes.hpp"
#include "interface/stage_recorder.hpp"
#include "interface/task_evaluation.hpp"
#include "progress/counted_evaluation.hpp"
#include "progress/live_progress.hpp"
#include "runtime/mpi_layer.hpp"
#include "runtime/wait_check.hpp"
#include "watch/stage_watch.hpp"
#include "watch/watch_channel.hpp"
#include "x2f/evaluator.hpp"

namespace x2f {

EngineCore::EngineCore(int handle) : comm(handle) {
  int ierr = 0;
  mpi_comm_rank(comm, rank, ierr);
  mpi_comm_size(comm, size, ierr);
  state.random = &random;
  state.windows = std::make_unique<DynamicWindowCache>(comm_of_handle(comm));
}

EngineCore::~EngineCore() {
  bool finalized = false;
  mpi_finalized(finalized);
  int ierr = 0;
  if (has_progress_comm_ && !finalized) mpi_comm_free(progress_comm_, ierr);
  if (has_watch_comm_ && !finalized) mpi_comm_free(watch_.comm, ierr);
}

int EngineCore::progress_comm() {
  int ierr = 0;
  if (!has_progress_comm_) mpi_comm_dup(comm, progress_comm_, ierr);
  has_progress_comm_ = true;
  return progress_comm_;
}

WatchChannel EngineCore::next_watched_run() {
  int ierr = 0;
  if (!has_watch_comm_) mpi_comm_dup(comm, watch_.comm, ierr);
  has_watch_comm_ = true;
  watch_.run += 1;
  return watch_;
}

// The evaluator's engine works on a duplicate of the caller's communicator, freed with it.
struct Evaluator::Engine {
  int dup;
  EngineCore core;

  explicit Engine(MPI_Comm c) : dup(duplicate(c)), core(dup) {}
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine() {
    bool finalized = false;
    mpi_finalized(finalized);
    int ierr = 0;
    if (!finalized) mpi_comm_free(dup, ierr);
  }

  static int duplicate(MPI_Comm c) {
    if (c == MPI_COMM_NULL)
      throw ArgumentError("x2f::Evaluator: the communicator is MPI_COMM_NULL");
    int handle = 0;
    int ierr = 0;
    mpi_comm_dup(comm_handle(c), handle, ierr);
    return handle;
  }
};

namespace {

// Rank in the evaluator's communicator of each process (1-based index) of the stage's.
std::vector<int> ranks_in_run(const RunContext& run, const EngineState& es) {
  if (es.mode_p == kNoSharing) return {run.rank};
  if (es.icomm == run.comm) {
    std::vector<int> same(extent(run.size));
    std::iota(same.begin(), same.end(), 0);
    return same;
  }
  std::vector<int> ranks(extent(es.nproc));
  int ierr = 0;
  mpi_ranks_in(es.icomm, run.comm, ranks.data(), ierr);
  return ranks;
}

// The evaluator's side of the stage loop: forwards the engine's hooks to the callbacks agreed
// on, the outcomes and the statistics, and tells the evaluation which stage it is in.
class TaskRule final : public CallHooks {
 public:
  TaskRule(const RunContext& run, const RunOptions& options, Report& report, OutcomeLedger& ledger,
           RunningStage& stage, LiveProgress& live)
      : CallHooks(Bookkeeping::per_column, run.progress_live),
        run_(run),
        report_(report),
        stage_(stage),
        callbacks_(run, options),
        outcomes_(ledger, stage),
        recorder_(run.plan, options.timing, report.stages),
        live_(live),
        left_(run.xf.ncol) {}

  // The start of a stage after the first waits watched for the stage's processes; the first
  // follows the agreement, which watches that wait already.
  void stage_begin(int s) override {
    if (!run_.channel || s == 1 || run_.plan.at(s, col::kStrategy) == kNoSharing) return;
    watched_stage_start({.channel = *run_.channel,
                         .stage = s,
                         .stage_comm = stage_comm_handle(run_.plan.at(s, col::kComm)),
                         .run_comm = run_.comm},
                        "x2f::Evaluator::run: ", run_.wait);
  }

  void group(int s, int igroup, int& eval_mode, double& eval_param) override {
    callbacks_.group(s, igroup, eval_mode, eval_param);
  }

  // After the group callback: the stage's settings hold for all its tasks.
  void stage_start(int s, const EngineState& es) override {
    stage_.first_attempt = next_attempt_;
    next_attempt_ += evaluations_at_most(s, es);
    stage_.stage = s;
    stage_.group = run_.plan.at(s, col::kGroup);
    stage_.eval_mode = report_.eval_mode;
    stage_.eval_param = report_.eval_param;
    stage_.rank = run_.rank;
    stage_.to_rank = ranks_in_run(run_, es);
    live_.stage_start(s, left_, failures_final(s, es));
  }

  void between_evaluations() override { live_.waiting(); }

  void evaluated(int /*s*/, const EngineState& es, const Call& c,
                 const StageOutcome& out) override {
    outcomes_.placed(es.tables, es.nproc, c.iorig, out);
  }

  void evaluated_dynamic(int /*s*/, const Call& c, const DynamicOutcomes& out,
                         const DynamicStats& stats) override {
    outcomes_.dynamic(c.iorig, c.nvec, out);
    recorder_.dynamic(stats);
  }

  void stage_end(int s, const Call& c) override {
    if (stage_.journal != nullptr) stage_.journal->commit();
    const StageStats& st = recorder_.end(s, c.stats);
    left_ = c.nvec;
    callbacks_.progress(s, c.nvec, st.whole.wall, live_);
    callbacks_.stop(s);
  }

  // Once the stages are over and the caller's order is back.
  void settle() { callbacks_.settle(); }

 private:
  const RunContext& run_;
  const Report& report_;
  RunningStage& stage_;
  // What a stage makes of a vector that fails it every time: one evaluation in a static stage,
  // the limit of a dynamic one on its communicator.
  int evaluations_at_most(int s, const EngineState& es) const {
    if (!run_.plan.dynamic(s)) return 1;
    return std::clamp(run_.plan.at(s, col::kParam), 1, std::max(es.nproc, 1));
  }

  AgreedCallbacks callbacks_;
  StageOutcomes outcomes_;
  StageRecorder recorder_;
  int next_attempt_ = 1;
  LiveProgress& live_;
  int left_;  // own vectors still to do at the start of the next stage

  // A failed attempt in the plan's last stage is final, unless a dynamic stage may retry it.
  bool failures_final(int s, const EngineState& es) const {
    if (s != run_.plan.nstage()) return false;
    return !run_.plan.dynamic(s) || es.nproc == 1 || run_.plan.at(s, col::kParam) <= 1;
  }
};

StageTiming stage_timing(Timing t) {
  switch (t) {
    case Timing::processor:
      return StageTiming::processor;
    case Timing::wall:
      return StageTiming::steady;
    case Timing::none:
      break;
  }
  return StageTiming::none;
}

// The evaluation of the callable's form: per vector, or by blocks through the engine's copy.
template <class Fn>
auto evaluation_of(const Fn& fn, const Columns& xf, const RunningStage& stage, EngineCore& core) {
  if constexpr (std::is_same_v<Fn, BlockRef>) {
    return BlockEvaluation(fn, xf, stage, core.block_buffer);
  } else {
    return TaskEvaluation(fn, xf, stage, core.block_buffer);
  }
}

// The engine's evaluation: counted for the live progress when it is on.
template <class E>
void run_counted(EngineState& es, Call& c, E& evaluation, LiveProgress& live, bool on) {
  if (!on) {
    run_call(es, c);
    return;
  }
  CountedEvaluation<E> counted(evaluation, live);
  c.eval = EvalRef(counted);
  run_call(es, c);
}

// The stages on the columns of @p run, recorded in @p rec when it is set.
template <class Fn>
void run_stages(EngineCore& core, const RunContext& run, const IntegerPlan& ip, const Fn& fn,
                const RunOptions& options, Report& report, OutcomeLedger& ledger,
                journal::Recorder* rec, const ColumnMap* map, PriorCounts prior = {}) {
  const Columns xf = run.xf;
  RunningStage stage;
  stage.stop = options.stop;
  stage.journal = rec;
  stage.columns = map;
  LiveProgress live(run.progress_live ? comm_of_handle(core.progress_comm()) : MPI_COMM_NULL,
                    run.rank, options, ip.nstage(), xf.ncol, prior);
  TaskRule rule(run, options, report, ledger, stage, live);
  auto evaluation = evaluation_of(fn, xf, stage, core);
  const CallArrays arrays = call_arrays(core.state, xf.ncol);
  std::vector<double> stats(extent(slot::kCount), 0.0);
  Call c{.nx = xf.nx,
         .nf = xf.nf,
         .ldxf = xf.ld,
         .iflag = 0,
         .iplan = ip.rows().data(),
         .plan = ip.rows(),
         .rplan = ip.reals(),
         .nstage = ip.nstage(),
         .ncol_i = ip.ncol_i(),
         .xf = xf.data,
         .eval_mode = report.eval_mode,
         .eval_param = report.eval_param,
         .stats = view(stats),
         .nvec_in = xf.ncol,
         .nvec = xf.ncol,
         .pmap = arrays.pmap,
         .iorig = arrays.iorig,
         .iperm = arrays.iperm,
         .hooks = rule,
         .eval = EvalRef(evaluation),
         .columns_travel = options.want_columns,
         .clock = StageClock(stage_timing(options.timing)),
         .barriers = false};
  run_counted(core.state, c, evaluation, live, run.progress_live);
  rule.settle();
}

// The stages on the compact copy of the columns left, the outcomes spread back to the
// caller's columns, which get their copies back however the stages end.
template <class Fn>
void run_left(EngineCore& core, const RunContext& run, const IntegerPlan& ip, const Fn& fn,
              const RunOptions& options, Report& report, JournaledRun& jr) {
  RunContext sub = run;
  sub.xf = jr.part(run.xf);
  Report part;
  part.eval_mode = report.eval_mode;
  part.eval_param = report.eval_param;
  OutcomeLedger ledger;
  ledger.start(part.outcomes, extent(sub.xf.ncol));
  try {
    run_stages(core, sub, ip, fn, options, part, ledger, &jr.recorder(), jr.map(), jr.prior());
  } catch (...) {
    jr.put_back(run.xf);
    throw;
  }
  jr.put_back(run.xf);
  core.ledger.spread(part.outcomes, jr.left());
  report.stages = std::move(part.stages);
  report.eval_mode = part.eval_mode;
  report.eval_param = part.eval_param;
}

// The columns the journal fills, then the stages on those left (all of them when the journal
// fills none on any process), every evaluation recorded.
// A job whose every vector the journal fills runs no stage; its progress callback gets the
// call after the last stage all the same.
template <class Fn>
void run_journaled(EngineCore& core, const RunContext& run, const IntegerPlan& ip, const Fn& fn,
                   const RunOptions& options, Report& report) {
  const auto start = std::chrono::steady_clock::now();
  JournaledRun jr(run, options, core.ledger);
  report.journal_bad_records = jr.bad_records();
  if (jr.job_left() > 0 && jr.map() == nullptr) {
    run_stages(core, run, ip, fn, options, report, core.ledger, &jr.recorder(), nullptr);
  } else if (jr.job_left() > 0) {
    run_left(core, run, ip, fn, options, report, jr);
  } else {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    AgreedCallbacks(run, options).all_filled(jr.job_filled(), elapsed.count());
  }
  jr.close();
}

void call_function(void* fn) {
  (*static_cast<std::function<void()>*>(fn))();
}

template <class Fn>
Report run_with(EngineCore& core, IntegerPlan ip, Columns xf, const Fn& fn,
                const RunOptions& options, const Fault& fault) {
  bool finalized = false;
  mpi_finalized(finalized);
  if (finalized) throw Error("x2f::Evaluator::run: MPI is already finalized; a run needs MPI");
  if (core.state.running) {
    throw Error(
        "x2f::Evaluator::run: called from inside a callback of a run of the same evaluator, "
        "which is still in progress; use a second evaluator for the inner run");
  }
  const RunningCall busy(core.state);
  // The agreement's waits call the function at once; the collectives only once every process
  // is known to have one. A run without one clears the check of a run whose callable it is
  // inside: the other processes of its communicator may call it directly, with blocking waits.
  std::function<void()> waiting = options.while_waiting;
  const WaitCheck check = waiting ? &call_function : nullptr;
  std::optional<WaitCheckScope> agreeing(std::in_place, check, &waiting, false);
  RunContext run{.comm = core.comm,
                 .rank = core.rank,
                 .size = core.size,
                 .plan = ip,
                 .xf = xf,
                 .group_set = static_cast<bool>(options.group),
                 .progress_set = static_cast<bool>(options.progress),
                 .stop_set = options.stop != nullptr,
                 .waiting_set = static_cast<bool>(options.while_waiting),
                 .wait = {.report_after = options.wait_report, .limit = options.wait_limit},
                 .progress_live = options.progress && options.progress_interval > 0.0,
                 .progress_rank = options.progress_rank};
  check_run(run, core.state, fault);
  if (watches_stages(run)) run.channel = core.next_watched_run();
  agreeing.reset();
  const WaitCheckScope checking(check, &waiting, check != nullptr);

  Report report;
  core.ledger.start(report.outcomes, extent(xf.ncol));
  report.eval_mode = options.eval_mode;
  report.eval_param = options.eval_param;
  if (options.journal.empty()) {
    run_stages(core, run, ip, fn, options, report, core.ledger, nullptr, nullptr);
  } else {
    run_journaled(core, run, ip, fn, options, report);
  }
  core.ledger.finish();
  return report;
}

}  // namespace

Report run_engine(EngineCore& core, IntegerPlan plan, Columns xf, TaskRef fn,
                  const RunOptions& options, const Fault& fault) {
  return run_with(core, std::move(plan), xf, fn, options, fault);
}

Report run_engine(EngineCore& core, IntegerPlan plan, Columns xf, BlockRef fn,
                  const RunOptions& options, const Fault& fault) {
  return run_with(core, std::move(plan), xf, fn, options, fault);
}

Evaluator::Evaluator(MPI_Comm comm) : engine_(std::make_unique<Engine>(comm)) {}
Evaluator::~Evaluator() = default;
Evaluator::Evaluator(Evaluator&& other) noexcept = default;
Evaluator& Evaluator::operator=(Evaluator&& other) noexcept = default;

MPI_Comm Evaluator::comm() const {
  return comm_of_handle(engine_->dup);
}
int Evaluator::rank() const {
  return engine_->core.rank;
}
int Evaluator::size() const {
  return engine_->core.size;
}

Report Evaluator::run(const StagePlan& plan, Columns xf, TaskRef fn, const RunOptions& options) {
  if (!engine_) throw ArgumentError("x2f::Evaluator::run: the evaluator was moved from");
  return run_engine(engine_->core, integer_plan(plan, engine_->core.comm), xf, fn, options);
}

Report Evaluator::run(const StagePlan& plan, Columns xf, BlockRef fn, const RunOptions& options) {
  if (!engine_) throw ArgumentError("x2f::Evaluator::run: the evaluator was moved from");
  return run_engine(engine_->core, integer_plan(plan, engine_->core.comm), xf, fn, options);
}

Report run_with_fault(Evaluator& ev, const StagePlan& plan, Columns xf, BlockRef fn,
                      const RunOptions& options, const std::string& fault) {
  if (!ev.engine_) throw ArgumentError("x2f::Evaluator::run: the evaluator was moved from");
  return run_engine(ev.engine_->core, integer_plan(plan, ev.engine_->core.comm), xf, fn, options,
                    {Fault::Kind::argument, fault});
}

}  // namespace x2f
