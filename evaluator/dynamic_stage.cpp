#include "evaluator/dynamic_stage.hpp"

#include "evaluator/contract.hpp"
#include "evaluator/statistics.hpp"
#include "runtime/mpi_layer.hpp"

namespace x2f {

namespace {

// The engine's evaluation as the dynamic stage calls it: a block of one owner, named by its
// 1-based process index, with the caller's columns, as a received block's columns come.
struct EngineEvaluation {
  EvalRef eval;

  void operator()(const DynamicBlock& b) const {
    eval.block(BlockRun{.first = b.first,
                        .ldxf = b.ldxf,
                        .ncol = b.ncol,
                        .owner = b.owner + 1,
                        .columns = b.ids,
                        .round = b.round,
                        .status = b.status,
                        .messages = b.messages});
  }
};

void between_evaluations(void* hooks) {
  static_cast<CallHooks*>(hooks)->between_evaluations();
}

}  // namespace

DynamicOutcomes run_dynamic(EngineState& es, Call& c, int s) {
  const EngineEvaluation eval{c.eval};
  const DynamicStage stage{.comm = comm_of_handle(es.icomm),
                           .nx = c.nx,
                           .ldxf = c.ldxf,
                           .ncol = c.nvec,
                           .xf = c.xf,
                           .ids = c.iorig.data(),
                           .max_attempts = c.plan(s, col::kParam),
                           .windows = es.windows.get(),
                           .idle = c.hooks.polls() ? &between_evaluations : nullptr,
                           .idle_arg = &c.hooks};
  DynamicOutcomes out;
  const DynamicStats stats = run_dynamic_stage(stage, eval, out);
  stats_stage_counts(c.stats, s, stats.own_evaluated, stats.evaluated_for_others);
  c.hooks.evaluated_dynamic(s, c, out, stats);
  return out;
}

}  // namespace x2f
