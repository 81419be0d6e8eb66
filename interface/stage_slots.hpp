// The named statistics of one stage and the slots of the statistics array that hold them.
#pragma once

#include "runtime/view.hpp"
#include "x2f/evaluator.hpp"

namespace x2f {

// The per-stage slots (times, counts) of stage statistics, and back. The stage-indexed and
// summing slots are the business of stats_stage_start, stats_stage_counts and stats_stage_end.
void put_stage_slots(Vec<double> stats, const StageStats& stage);
StageStats take_stage_slots(Vec<const double> stats);

}  // namespace x2f
