// The stage plan in a short text form: stages separated by commas, each KIND or KIND:N.
//   dynamic[:K]    a dynamic stage of up to K attempts per task, each on another process (K = 3)
//   none           each process runs its own rows
//   random         rows spread at random over the processes
//   loclev         rows levelled between neighbouring processes
//   strata:N       N strata per process by row number
//   pref:K         K attempts, each on a process that has not tried the row (its own allowed)
//   pref-away:K    the same, never on the process that owns the row
// Each stage but a dynamic one makes one attempt at every row still to do.
#pragma once

#include <string>

#include "x2f/plan.hpp"

namespace x2f::farm {

inline constexpr const char* kDefaultPlan = "dynamic:3";

// Throws FarmError naming the part of @p text that is wrong.
StagePlan parse_plan(const std::string& text);

}  // namespace x2f::farm
