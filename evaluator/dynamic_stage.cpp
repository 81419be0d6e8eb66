#include "evaluator/dynamic_stage.hpp"

#include <algorithm>
#include <string>
#include <vector>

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
    std::vector<EvalStatus> status(extent(b.ncol));
    eval.block(BlockRun{.first = b.first,
                        .ldxf = b.ldxf,
                        .ncol = b.ncol,
                        .owner = b.owner + 1,
                        .columns = b.ids,
                        .status = status.data(),
                        .messages = b.messages});
    for (std::size_t k = 0; k < status.size(); ++k) {
      b.verdict[k] = status[k] == EvalStatus::done     ? DynamicVerdict::done
                     : status[k] == EvalStatus::failed ? DynamicVerdict::failed
                                                       : DynamicVerdict::threw;
    }
  }
};

void track(Tracking& t, int nvec, const DynamicOutcomes& out) {
  t.status.resize(std::max(t.status.size(), extent(nvec)));
  for (std::size_t j = 0; j < extent(nvec); ++j) {
    t.status[j] = static_cast<int>(out.succeeded[j] != 0 ? EvalStatus::done : EvalStatus::failed);
  }
  t.messages.clear();
  for (const auto& [j, text] : out.errors) t.messages.emplace_back(j + 1, text);
}

}  // namespace

void run_dynamic(EngineState& es, Call& c, int s) {
  const EngineEvaluation eval{c.eval};
  const DynamicStage stage{.comm = comm_of_handle(es.icomm),
                           .nx = c.nx,
                           .ldxf = c.ldxf,
                           .ncol = c.nvec,
                           .xf = c.xf,
                           .ids = c.iorig.data(),
                           .max_attempts = c.plan(s, col::kParam),
                           .windows = es.windows.get()};
  DynamicOutcomes out;
  const DynamicStats stats = run_dynamic_stage(stage, eval, out);
  stats_stage_counts(c.stats, s, stats.own_evaluated, stats.evaluated_for_others);
  track(*c.track, c.nvec, out);
  c.hooks.evaluated_dynamic(s, c, out, stats);
}

}  // namespace x2f
