/*
 * Turns the comma-separated plan text into a StagePlan, part by part from left to right.
 * parse_plan cuts out a part, and add_stages splits it at the colon, chooses the stage kind and
 * appends to the plan, with count_of checking the number. The order matters because a group number
 * is derived from the stages already added.
 */
#include "plan_text.hpp"

#include <charconv>

#include "error.hpp"

namespace x2f::farm {

namespace {

// A fallback of 0 makes the count compulsory. The number must use up the whole argument, so "3x"
// and "+3" are refused just as 0 and 1001 are.
int count_of(const std::string& part, const std::string& arg, int fallback) {
  if (arg.empty()) {
    if (fallback > 0) return fallback;
    throw FarmError("--plan: " + part + " needs a count (" + part + ":N)");
  }
  int n = 0;
  const auto r = std::from_chars(arg.data(), arg.data() + arg.size(), n);
  if (r.ec != std::errc() || r.ptr != arg.data() + arg.size() || n < 1 || n > 1000) {
    throw FarmError("--plan: " + part + ": the count must be a whole number from 1 to 1000");
  }
  return n;
}

void add_stages(StagePlan& plan, const std::string& part) {
  const std::size_t colon = part.find(':');
  const std::string kind = part.substr(0, colon);
  const std::string arg = colon == std::string::npos ? "" : part.substr(colon + 1);
  const int group = plan.nstage() + 1;
  const auto one = [&](Stage s) {
    if (!arg.empty()) throw FarmError("--plan: " + kind + " takes no count");
    plan.add(s.group(group).setup());
  };
  if (kind == "dynamic") {
    plan.add(Stage::dynamic(count_of(part, arg, 3)).group(group));
  } else if (kind == "none") {
    one(Stage::none());
  } else if (kind == "random") {
    one(Stage::random());
  } else if (kind == "loclev") {
    one(Stage::loclev());
  } else if (kind == "strata") {
    plan.add(Stage::strata(count_of(part, arg, 0), 1).group(group).setup());
  } else if (kind == "pref" || kind == "pref-away") {
    const int k = count_of(part, arg, 0);
    // With nstage() at 2, pref:3 adds groups 3, 4 and 5, and only the first asks for setup.
    for (int a = 0; a < k; ++a) {
      plan.add(Stage::pref(kind == "pref" ? 0 : 1).group(group + a).setup(a == 0));
    }
  } else {
    throw FarmError("--plan: unknown stage kind '" + kind +
                    "' (dynamic, none, random, loclev, strata, pref, pref-away)");
  }
}

}  // namespace

StagePlan parse_plan(const std::string& text) {
  StagePlan plan(1);
  std::size_t at = 0;
  // The "<=" gives an empty text or a trailing comma one more pass, which ends in the empty-stage
  // error.
  while (at <= text.size()) {
    std::size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(at, end - at);
    if (part.empty()) throw FarmError("--plan: an empty stage in '" + text + "'");
    try {
      add_stages(plan, part);
    } catch (const PlanError& e) {
      throw FarmError("--plan: " + part + ": " + e.what());
    }
    at = end + 1;
  }
  return plan;
}

}  // namespace x2f::farm
