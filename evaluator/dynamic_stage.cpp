#include "evaluator/dynamic_stage.hpp"

#include <algorithm>
#include <string>

#include "evaluator/contract.hpp"
#include "evaluator/statistics.hpp"
#include "runtime/mpi_layer.hpp"

namespace x2f {

namespace {

// The engine's evaluation as the dynamic stage calls it: the owner as a 1-based process index
// and the caller's column, as a block's columns carry them.
struct EngineEvaluation {
  EvalRef eval;

  DynamicVerdict operator()(double* column, int owner, int id, std::string& message) const {
    const Origin from{.owner = owner + 1, .column = id, .position = 0};
    switch (eval(column, from, message)) {
      case EvalStatus::done:
        return DynamicVerdict::done;
      case EvalStatus::failed:
        return DynamicVerdict::failed;
      case EvalStatus::threw:
        break;
    }
    return DynamicVerdict::threw;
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

void run_dynamic(EvaluatorState& es, Call& c, int s) {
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
