// What the evaluator object checks before a run, and how its processes agree: every argument
// and the whole plan are checked on each process, then one collective over the evaluator's
// communicator tells every process the first fault found (by the lowest rank) and whether all
// hold the same plan, so that either all go on or all throw the same x2f::Error.
#pragma once

#include <string>

#include "evaluator/engine_state.hpp"
#include "interface/integer_plan.hpp"
#include "x2f/evaluator.hpp"

namespace x2f {

// One run as the checks and the engine see it.
struct RunContext {
  int comm;  // handle of the evaluator's communicator
  int rank;
  int size;
  const IntegerPlan& plan;  // checked with its directions as given, run with them of unit length
  Columns xf;
  bool group_set;
  bool progress_set;
};

// Checks the run against the engine's state and agrees on the verdict; throws x2f::Error on
// every process, or on none. `fault` is a fault found before (a plan that could not be built),
// checked with the rest.
void check_run(const RunContext& run, const EngineState& es, const std::string& fault = {});

// Collective: throws, on every process, the error of the lowest rank whose `error` is not
// empty; returns on every process when all are empty.
void throw_if_any(const RunContext& run, const std::string& error);

}  // namespace x2f
