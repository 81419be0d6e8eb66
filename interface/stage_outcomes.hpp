// What a stage's evaluations tell the outcomes of the vectors, in the caller's order.
#pragma once

#include "dynamic/dynamic.hpp"
#include "evaluator/exchange.hpp"
#include "evaluator/stage_loop.hpp"
#include "interface/evaluator_core.hpp"
#include "interface/running_stage.hpp"
#include "runtime/view.hpp"

namespace x2f {

class StageOutcomes {
 public:
  StageOutcomes(OutcomeLedger& ledger, const RunningStage& stage)
      : ledger_(ledger), stage_(stage) {}

  // After a stage's exchange over `nproc` processes: one more attempt for every placed column
  // (iorig: its column in the caller's order), by the process of its block, with the status
  // and message it came back with.
  void placed(const ExchangeTables& tables, int nproc, Vec<const int> iorig,
              const StageOutcome& out) const;
  // After a dynamic stage: its attempts at each of columns 1..nvec still to do, the last by
  // the process it names, and the message of the latest that threw.
  void dynamic(Vec<const int> iorig, int nvec, const DynamicOutcomes& out) const;

 private:
  OutcomeLedger& ledger_;
  const RunningStage& stage_;
};

}  // namespace x2f
