// What the evaluator object checks before a run, and how its processes agree: every argument
// and the whole plan are checked on each process, then one collective over the evaluator's
// communicator tells every process the first fault found (by the lowest rank) and whether all
// hold the same plan, so that either all go on or all throw the same x2f::Error.
#pragma once

#include <optional>
#include <string>

#include "evaluator/engine_state.hpp"
#include "interface/integer_plan.hpp"
#include "watch/arrival_watch.hpp"
#include "watch/watch_channel.hpp"
#include "x2f/evaluator.hpp"

namespace x2f {

// What a check found wrong, and so which class of x2f::Error every process throws for it.
struct Fault {
  enum class Kind : char { argument = 'A', plan = 'P', callback = 'C' };
  Kind kind = Kind::argument;
  std::string text;  // empty: no fault
};

// One run as the checks and the engine see it.
struct RunContext {
  int comm;  // handle of the evaluator's communicator
  int rank;
  int size;
  const IntegerPlan& plan;  // strata directions as given, as x2f_mpi takes them
  Columns xf;
  bool group_set;
  bool progress_set;
  bool stop_set;
  bool waiting_set;
  WaitWatch wait;      // how the agreement and the stages' starts report and end a wait
  bool progress_live;  // called during stages too
  int progress_rank;   // where, during stages
  // Set once the run is agreed on when the starts of its stages after the first are watched.
  std::optional<WatchChannel> channel = std::nullopt;
};

// Whether the starts of the run's stages after the first are watched: the same on every
// process, as their barriers must be.
bool watches_stages(const RunContext& run);

// Checks the run against the engine's state and agrees on the verdict; throws the same
// ArgumentError or PlanError on every process, or nothing on any. `fault` is a fault found
// before (a plan that could not be built, a null callable), checked with the rest.
void check_run(const RunContext& run, const EngineState& es, const Fault& fault = {});

// Collective: throws, on every process, the error of the lowest rank whose `error` is not
// empty, as a CallbackError; returns on every process when all are empty.
void throw_if_any(const RunContext& run, const std::string& error);

// The text of rank `root`, on every process.
std::string broadcast_text(const RunContext& run, int root, const std::string& text);

// The error class of `kind`, thrown with `text`.
[[noreturn]] void throw_fault(Fault::Kind kind, const std::string& text);

}  // namespace x2f
