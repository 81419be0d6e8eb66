// The evaluator object: an engine of its own on a duplicate of the caller's communicator, a
// check of the whole run agreed on by every process before any stage, the callable through
// a task view, an outcome per vector, named statistics and progress.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <numeric>
#include <span>
#include <string>
#include <vector>

#include "evaluator/contract.hpp"
#include "evaluator/stage_loop.hpp"
#include "interface/evaluator_core.hpp"
#include "interface/journaled_run.hpp"
#include "interface/run_checks.hpp"
#include "interface/stage_slots.hpp"
#include "runtime/column_copy.hpp"
#include "runtime/mpi_layer.hpp"
#include "runtime/outcome.hpp"
#include "x2f/evaluator.hpp"

namespace x2f {

EngineCore::EngineCore(int handle) : comm(handle) {
  int ierr = 0;
  mpi_comm_rank(comm, rank, ierr);
  mpi_comm_size(comm, size, ierr);
  state.random = &random;
  state.windows = std::make_unique<DynamicWindowCache>(comm_of_handle(comm));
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
    if (c == MPI_COMM_NULL) throw Error("x2f::Evaluator: the communicator is MPI_COMM_NULL");
    int handle = 0;
    int ierr = 0;
    mpi_comm_dup(comm_handle(c), handle, ierr);
    return handle;
  }
};

namespace {

// Rank in the evaluator's communicator of each process (1-based index) of the stage's.
std::vector<int> ranks_in_run(const RunContext& run, const EvaluatorState& es) {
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

// After a stage's exchange: one more attempt for every placed column, by the process of its
// block, with the status and message it came back with.
void record_outcomes(const EvaluatorState& es, const Call& c, const StageOutcome& out,
                     const std::vector<int>& to_rank, OutcomeLedger& ledger) {
  const Vec<const int> xf_first = view(es.tables.xf_first);
  const Vec<const int> nsend_to = view(es.tables.nsend_to);
  const Vec<const int> iorig = c.iorig;
  const std::span<const EvalStatus> status = out.status;
  const OutcomeLedger::Sheet sheet = ledger.sheet();
  for (int p = 1; p <= es.nproc; ++p) {
    const int rank = to_rank[extent(p - 1)];
    const int last = xf_first(p) + nsend_to(p) - 1;
    for (int j = xf_first(p); j <= last; ++j) {
      sheet.attempts(extent(iorig(j) - 1), 1, rank, status[extent(j - 1)]);
    }
  }
  for (const auto& [j, message] : out.messages) ledger.error(extent(iorig(j) - 1), message);
}

// After a dynamic stage: its attempts at every column still to do, the last by the process it
// names, and the message of the latest that threw.
void record_dynamic_outcomes(const Call& c, const DynamicOutcomes& out,
                             const std::vector<int>& to_rank, OutcomeLedger& ledger) {
  const Vec<const int> iorig = c.iorig;
  const OutcomeLedger::Sheet sheet = ledger.sheet();
  const Vec<const int> attempts = view(out.attempts);
  const Vec<const int> last_rank = view(out.last_rank);
  const Vec<const EvalStatus> status = view(out.status);
  const std::span<const int> rank_of = to_rank;
  for (int j = 1; j <= c.nvec; ++j) {
    sheet.attempts(extent(iorig(j) - 1), attempts(j), rank_of[extent(last_rank(j))], status(j));
  }
  for (const auto& [k, message] : out.errors) ledger.error(extent(iorig(k + 1) - 1), message);
}

void put_dynamic_stats(const DynamicStats& d, StageStats& st) {
  st.evaluated_for_others = d.evaluated_for_others;
  st.taken_from_others = d.evaluated_for_others;
  st.taken_by_others = d.taken_by_others;
  st.chunks = d.chunks;
  st.wait_seconds = d.wait_seconds;
}

// Sums over the evaluator's communicator.
std::array<long long, 2> job_sums(const RunContext& run, const std::array<long long, 2>& mine) {
  std::array<long long, 2> all{};
  int ierr = 0;
  mpi_allreduce(mine.data(), all.data(), 2, MPI_LONG_LONG, MPI_SUM, run.comm, ierr);
  return all;
}

// The evaluator's side of the stage loop: the callable through a task view (or the block
// callable through a block view), the group and progress callbacks with their exceptions
// agreed on, and the outcomes and statistics.
class TaskRule final : public CallHooks {
 public:
  TaskRule(const RunContext& run, const TaskRef& fn, const RunOptions& options, Report& report,
           OutcomeLedger& ledger, std::vector<double>& block_buffer)
      : CallHooks(Bookkeeping::per_column),
        run_(run),
        fn_(&fn),
        options_(options),
        report_(report),
        ledger_(ledger),
        fbuf_(extent(run.xf.ld)),
        below_(extent(run.xf.ld - run.xf.nf)),
        block_buffer_(block_buffer) {
    task_.f = fbuf_;
  }

  // Every evaluation recorded in @p rec; the columns of each process's compact copy named by
  // their place in its own array through @p map (none: they are the caller's columns).
  void journal(journal::Recorder* rec, const ColumnMap* map) {
    journal_ = rec;
    map_ = map;
  }
  TaskRule(const RunContext& run, const BlockRef& fn, const RunOptions& options, Report& report,
           OutcomeLedger& ledger, std::vector<double>& block_buffer)
      : CallHooks(Bookkeeping::per_column),
        run_(run),
        block_fn_(&fn),
        options_(options),
        report_(report),
        ledger_(ledger),
        below_(0),
        block_buffer_(block_buffer) {}

  void evaluate_block(const BlockRun& b) {
    if (block_fn_ != nullptr) {
      evaluate_whole(b);
      return;
    }
    std::string message;
    for (int k = 0; k < b.ncol; ++k) {
      double* column = b.first + static_cast<std::ptrdiff_t>(k) * b.ldxf;
      b.status[k] = evaluate(column, b.origin(k), message);
      if (b.status[k] == EvalStatus::threw) b.messages->emplace_back(k, std::move(message));
    }
  }

  // The task is the same for a whole stage but for the vector and where it came from. Rows
  // 1..nf of the result are the callable's to write; the rows below start as the column's.
  EvalStatus evaluate(double* column, const Origin& from, std::string& message) {
    const std::size_t first_below = fbuf_.size() - below_;
    if (below_ != 0)
      copy_column(column + first_below, as_count(below_), fbuf_.data() + first_below);
    task_.x = {column, extent(run_.xf.nx)};
    task_.owner = to_rank_[extent(from.owner - 1)];
    task_.column = original(task_.owner, from.column);
    const double start = journal_ != nullptr ? journal::wall_now() : 0.0;
    EvalStatus status = EvalStatus::threw;
    try {
      status = (*fn_)(task_) ? EvalStatus::done : EvalStatus::failed;
    } catch (...) {
      message = current_exception_message();
    }
    if (journal_ != nullptr) {
      journal_->record(column, task_.owner, task_.column, task_.stage, start, result_of(status),
                       message, fbuf_.data());
    }
    if (status == EvalStatus::done) copy_column(fbuf_.data(), as_count(fbuf_.size()), column);
    return status;
  }

  int original(int rank, int column) const {
    return map_ != nullptr && column > 0 ? map_->original(rank, column) : column;
  }

  static journal::Result result_of(EvalStatus s) {
    if (s == EvalStatus::done) return journal::Result::succeeded;
    return s == EvalStatus::threw ? journal::Result::threw : journal::Result::failed;
  }

  // Each column of a block as it came back, its input from the block's copy.
  void record_block(const BlockRun& b, double start, std::size_t first_message) {
    if (journal_ == nullptr) return;
    const int owner = to_rank_[extent(b.owner - 1)];
    const std::string none;
    for (int k = 0; k < b.ncol; ++k) {
      const std::size_t at = extent(k) * extent(b.ldxf);
      const auto from = b.messages->begin() + static_cast<std::ptrdiff_t>(first_message);
      const auto m =
          std::find_if(from, b.messages->end(), [&](const auto& e) { return e.first == k; });
      journal_->record(block_buffer_.data() + at, owner, original(owner, b.origin(k).column),
                       task_.stage, start, result_of(b.status[k]),
                       m != b.messages->end() ? m->second : none, b.first + at);
    }
  }

  // The block callable writes the block's columns in place and reads its inputs from a copy;
  // a column that does not succeed gets its input back from the copy, as a task's result
  // becomes its column only on success. A block that succeeds whole costs no copy back.
  void evaluate_whole(const BlockRun& b) {
    const std::size_t n = extent(b.ncol);
    block_buffer_.assign(b.first, b.first + n * extent(b.ldxf));
    bool* ok = ok_of(n);
    errors_.clear();
    const double start = journal_ != nullptr ? journal::wall_now() : 0.0;
    const std::size_t first_message = b.messages->size();
    try {
      (*block_fn_)(block_of(b, {ok, n}));
    } catch (...) {
      std::fill_n(ok, n, false);
      give_back(b, ok, EvalStatus::threw);
      const std::string message = current_exception_message();
      for (int k = 0; k < b.ncol; ++k) b.messages->emplace_back(k, message);
      record_block(b, start, first_message);
      return;
    }
    give_back(b, ok, EvalStatus::failed);
    for (auto& [k, message] : errors_) {
      if (k < 0 || k >= b.ncol || ok[extent(k)]) continue;  // only a failed column keeps one
      b.status[k] = EvalStatus::threw;
      b.messages->emplace_back(k, std::move(message));
    }
    record_block(b, start, first_message);
  }

  // The block's columns as the owner numbers them.
  std::span<const int> columns_of(const BlockRun& b, int owner) {
    const std::size_t n = b.columns != nullptr ? extent(b.ncol) : 0;
    if (map_ == nullptr || n == 0) return {b.columns, n};
    mapped_.resize(n);
    for (std::size_t k = 0; k < n; ++k) mapped_[k] = map_->original(owner, b.columns[k]);
    return mapped_;
  }

  // n values false, in storage grown to the largest block of the run (not a Buffer: a vector
  // of bool has no contiguous bools for the block's span).
  bool* ok_of(std::size_t n) {
    if (ok_size_ < n) {
      ok_ = std::make_unique_for_overwrite<bool[]>(n);
      ok_size_ = n;
    }
    std::fill_n(ok_.get(), n, false);
    return ok_.get();
  }

  Block block_of(const BlockRun& b, std::span<bool> ok) {
    const int owner = to_rank_[extent(b.owner - 1)];
    return {.x = block_buffer_.data(),
            .f = b.first,
            .ld = b.ldxf,
            .nx = run_.xf.nx,
            .ncol = b.ncol,
            .owner = owner,
            .columns = columns_of(b, owner),
            .stage = task_.stage,
            .group = task_.group,
            .eval_mode = task_.eval_mode,
            .eval_param = task_.eval_param,
            .ok = ok,
            .errors = &errors_};
  }

  // Each run of columns that share an ok gets its statuses at once; a run that failed gets
  // its input back from the copy in one piece.
  void give_back(const BlockRun& b, const bool* ok, EvalStatus failed) {
    const std::size_t n = extent(b.ncol);
    const std::size_t ld = extent(b.ldxf);
    for (std::size_t k = 0; k < n;) {
      const bool done = ok[k];
      const auto end = static_cast<std::size_t>(std::find(ok + k, ok + n, !done) - ok);
      std::fill(b.status + k, b.status + end, done ? EvalStatus::done : failed);
      if (!done)
        copy_column(block_buffer_.data() + k * ld, as_count((end - k) * ld), b.first + k * ld);
      k = end;
    }
  }

  void group(int s, int igroup, int& eval_mode, double& eval_param) override {
    if (!options_.group) return;
    std::string error;
    try {
      options_.group(igroup, eval_mode, eval_param);
    } catch (...) {
      error = "x2f::Evaluator::run: stage " + std::to_string(s) +
              ": the group callback threw on rank " + std::to_string(run_.rank) + ": " +
              current_exception_message();
    }
    throw_if_any(run_, error);
  }

  // After the group callback: the stage's settings hold for all its tasks.
  void stage_start(int s, const EvaluatorState& es) override {
    task_.stage = s;
    task_.group = run_.plan.stages()[extent(s - 1)].group();
    task_.eval_mode = report_.eval_mode;
    task_.eval_param = report_.eval_param;
    to_rank_ = ranks_in_run(run_, es);
  }

  void evaluated(int /*s*/, const EvaluatorState& es, const Call& c,
                 const StageOutcome& out) override {
    record_outcomes(es, c, out, to_rank_, ledger_);
  }

  void evaluated_dynamic(int /*s*/, const Call& c, const DynamicOutcomes& out,
                         const DynamicStats& stats) override {
    record_dynamic_outcomes(c, out, to_rank_, ledger_);
    dynamic_ = stats;
  }

  void stage_end(int s, const Call& c) override {
    if (journal_ != nullptr) journal_->commit();
    StageStats st = take_stage_slots(c.stats);
    const x2f::Stage& stage = run_.plan.stages()[extent(s - 1)];
    st.stage = s;
    st.group = stage.group();
    st.strategy = stage.strategy();
    st.wait_cpu = c.stats(slot::kCpuWaitVectors) - wait_before_;
    wait_before_ = c.stats(slot::kCpuWaitVectors);
    if (stage.is_dynamic()) put_dynamic_stats(dynamic_, st);
    report_.stages.push_back(st);
    if (options_.progress) report_progress(s, c.nvec, st.whole.wall);
  }

 private:
  // The job's count, then the callback; whether it threw on some process is agreed on before
  // the next stage begins.
  void report_progress(int s, int left, double seconds) {
    const std::array<long long, 2> all = job_sums(run_, {left, run_.xf.ncol});
    std::string error;
    try {
      options_.progress(Progress{.stage = s,
                                 .nstage = run_.plan.nstage(),
                                 .left = all[0],
                                 .total = all[1],
                                 .seconds = seconds,
                                 .rank = run_.rank});
    } catch (...) {
      error = "x2f::Evaluator::run: stage " + std::to_string(s) +
              ": the progress callback threw on rank " + std::to_string(run_.rank) + ": " +
              current_exception_message();
    }
    throw_if_any(run_, error);
  }

  const RunContext& run_;
  const TaskRef* fn_ = nullptr;         // the per-vector form, or
  const BlockRef* block_fn_ = nullptr;  // the block form
  const RunOptions& options_;
  Report& report_;
  OutcomeLedger& ledger_;
  std::vector<double> fbuf_;
  std::size_t below_;                  // rows below nf
  std::vector<double>& block_buffer_;  // a block's copy, kept by the engine from run to run
  std::unique_ptr<bool[]> ok_;         // a block's ok
  std::size_t ok_size_ = 0;
  std::vector<std::pair<int, std::string>> errors_;  // a block's messages
  Task task_;
  std::vector<int> to_rank_;
  journal::Recorder* journal_ = nullptr;
  const ColumnMap* map_ = nullptr;
  std::vector<int> mapped_;  // a block's columns as its owner numbers them
  double wait_before_ = 0.0;
  DynamicStats dynamic_;  // of the latest dynamic stage
};

// The stages on the columns of @p run, recorded in @p rec when it is set.
template <class Fn>
void run_stages(EngineCore& core, const RunContext& run, const IntegerPlan& ip, const Fn& fn,
                const RunOptions& options, Report& report, OutcomeLedger& ledger,
                journal::Recorder* rec, const ColumnMap* map) {
  const Columns xf = run.xf;
  TaskRule rule(run, fn, options, report, ledger, core.block_buffer);
  rule.journal(rec, map);
  const CallArrays arrays = call_arrays(core.state, xf.ncol);
  std::vector<double> stats(extent(slot::kCount), 0.0);
  Call c{.nx = xf.nx,
         .nf = xf.nf,
         .ldxf = xf.ld,
         .iflag = 0,
         .iplan = ip.iplan.data(),
         .plan = Mat<const int>(ip.iplan.data(), run.plan.nstage(), ip.ncol_i),
         .rplan = Mat<const double>(ip.rplan.data(), run.plan.nstage(), ip.ncol_r),
         .nstage = run.plan.nstage(),
         .ncol_i = ip.ncol_i,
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
         .eval = EvalRef(rule)};
  run_call(core.state, c);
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
    run_stages(core, sub, ip, fn, options, part, ledger, &jr.recorder(), jr.map());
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

template <class Fn>
Report run_with(EngineCore& core, const StagePlan& plan, Columns xf, const Fn& fn,
                const RunOptions& options, const std::string& fault) {
  const RunContext run{.comm = core.comm,
                       .rank = core.rank,
                       .size = core.size,
                       .plan = plan,
                       .xf = xf,
                       .group_set = static_cast<bool>(options.group),
                       .progress_set = static_cast<bool>(options.progress)};
  const IntegerPlan ip = integer_plan(run);
  check_run(run, ip, core.state, fault);

  Report report;
  core.ledger.start(report.outcomes, extent(xf.ncol));
  report.eval_mode = options.eval_mode;
  report.eval_param = options.eval_param;
  if (options.journal.empty()) {
    run_stages(core, run, ip, fn, options, report, core.ledger, nullptr, nullptr);
  } else {
    JournaledRun jr(run, options, core.ledger);
    report.journal_bad_records = jr.bad_records();
    if (jr.job_left() > 0 && jr.map() == nullptr) {
      run_stages(core, run, ip, fn, options, report, core.ledger, &jr.recorder(), nullptr);
    } else if (jr.job_left() > 0) {
      run_left(core, run, ip, fn, options, report, jr);
    }
    jr.close();
  }
  core.ledger.finish();
  return report;
}

}  // namespace

Report run_engine(EngineCore& core, const StagePlan& plan, Columns xf, TaskRef fn,
                  const RunOptions& options, const std::string& fault) {
  return run_with(core, plan, xf, fn, options, fault);
}

Report run_engine(EngineCore& core, const StagePlan& plan, Columns xf, BlockRef fn,
                  const RunOptions& options, const std::string& fault) {
  return run_with(core, plan, xf, fn, options, fault);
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
  if (!engine_) throw Error("x2f::Evaluator::run: the evaluator was moved from");
  return run_engine(engine_->core, plan, xf, fn, options);
}

Report Evaluator::run(const StagePlan& plan, Columns xf, BlockRef fn, const RunOptions& options) {
  if (!engine_) throw Error("x2f::Evaluator::run: the evaluator was moved from");
  return run_engine(engine_->core, plan, xf, fn, options);
}

Report run_with_fault(Evaluator& ev, const StagePlan& plan, Columns xf, BlockRef fn,
                      const RunOptions& options, const std::string& fault) {
  if (!ev.engine_) throw Error("x2f::Evaluator::run: the evaluator was moved from");
  return run_engine(ev.engine_->core, plan, xf, fn, options, fault);
}

}  // namespace x2f
