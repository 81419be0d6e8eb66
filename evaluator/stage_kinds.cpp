/*
 * Maps a strategy number to the functions and flags by which the stage loop runs it. The loop
 * looks the row up at the start of each stage, calls its set-up when one is due, then its
 * distribution, and last the optional steps after the first sort and at the failure check. The
 * table is constant and holds no state of a call; the row functions work on the EngineState and
 * Call handed to them.
 */
#include "evaluator/stage_kinds.hpp"

#include <iterator>

#include "evaluator/contract.hpp"
#include "evaluator/strategies/loclev_stage.hpp"
#include "evaluator/strategies/none_stage.hpp"
#include "evaluator/strategies/pref_stage.hpp"
#include "evaluator/strategies/random_stage.hpp"
#include "evaluator/strategies/strata_stage.hpp"
#include "x2f/x2f.hpp"

namespace x2f {

namespace {

// An exchange row must give distribute, which the loop calls without a null test; the dynamic row
// may leave it null because its body branches off earlier. A null set_up or sorted is skipped, and
// a null failures falls back to the loop's own check.
constexpr StageKind kStageKinds[] = {
    {.number = kNoSharing,
     .name = "none",
     .object_only = false,
     .messages = false,
     .set_up = nullptr,
     .reads_direction = false,
     .check_setup = nullptr,
     .body = StageBody::exchange,
     .distribute = none_distribute,
     .sorted = nullptr,
     .failures = nullptr,
     .barriers = false},
    {.number = kRandom,
     .name = "random",
     .object_only = false,
     .messages = true,
     .set_up = random_set_up,
     .reads_direction = false,
     .check_setup = nullptr,
     .body = StageBody::exchange,
     .distribute = random_distribute,
     .sorted = nullptr,
     .failures = nullptr,
     .barriers = true},
    {.number = kLocalLevel,
     .name = "local level",
     .object_only = false,
     .messages = true,
     .set_up = loclev_set_up,
     .reads_direction = false,
     .check_setup = nullptr,
     .body = StageBody::exchange,
     .distribute = loclev_distribute,
     .sorted = nullptr,
     .failures = nullptr,
     .barriers = true},
    {.number = kStratified,
     .name = "stratified",
     .object_only = false,
     .messages = true,
     .set_up = strata_set_up,
     .reads_direction = true,
     .check_setup = strata_check_setup,
     .body = StageBody::exchange,
     .distribute = strata_distribute,
     .sorted = nullptr,
     .failures = nullptr,
     .barriers = true},
    {.number = kPreferred,
     .name = "preferred processor",
     .object_only = false,
     .messages = true,
     .set_up = pref_set_up,
     .reads_direction = false,
     .check_setup = pref_check_setup,
     .body = StageBody::exchange,
     .distribute = pref_distribute,
     .sorted = pref_sorted,
     .failures = pref_failures,
     .barriers = true},
    // It keeps no record; it begins without a message and ends with a collective of its own.
    {.number = X2F_DYNAMIC,
     .name = "dynamic",
     .object_only = true,
     .messages = true,
     .set_up = nullptr,
     .reads_direction = false,
     .check_setup = nullptr,
     .body = StageBody::dynamic,
     .distribute = nullptr,
     .sorted = nullptr,
     .failures = nullptr,
     .barriers = false},
};

// x2f_mpi's kinds are the strategies 0 to 4, which the plan builder admits by is_strategy.
constexpr bool strategies_match() {
  int n = 0;
  for (const StageKind& k : kStageKinds) {
    // Object-only rows stay out of the count, since the plan builder's test need not admit them.
    if (k.object_only) continue;
    if (!is_strategy(k.number)) return false;
    n += 1;
  }
  // With strategies 0 to 4 this asks for 4 - 0 + 1 = 5 rows, so adding or dropping one alone stops
  // the build.
  return n == kPreferred - kNoSharing + 1;
}
static_assert(strategies_match());

}  // namespace

const StageKind* find_stage_kind(int mode_p, bool per_column) {
  for (const StageKind& k : kStageKinds) {
    // An object-only number in a call that is not per-column gives null, just like an unknown
    // number, and ends the call. The pointer refers to the static table, so callers may keep it
    // and never free it.
    if (k.number == mode_p) return per_column || !k.object_only ? &k : nullptr;
  }
  return nullptr;
}

}  // namespace x2f
