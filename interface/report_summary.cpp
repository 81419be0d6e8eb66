// The report as a few lines of text: the vectors, each stage's counts and time, and the
// failures grouped by what they threw.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "x2f/evaluator.hpp"
#include "x2f/x2f.h"

namespace x2f {

namespace {

// An unlisted strategy still gets a readable name from its number, so the summary never fails on
// one.
std::string strategy_name(int strategy) {
  switch (strategy) {
    case X2F_NO_SHARING:
      return "no sharing";
    case X2F_RANDOM:
      return "random";
    case X2F_LOCAL_LEVEL:
      return "local levelling";
    case X2F_STRATIFIED:
      return "stratified";
    case X2F_PREFERRED:
      return "preferred processor";
    case X2F_DYNAMIC:
      return "dynamic";
    default:
      return "strategy " + std::to_string(strategy);
  }
}

// Keeps three significant digits, not three decimals: 0.012345 gives "0.0123 s" and 1234.5 gives
// "1.23e+03 s".
std::string seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g s", s);
  return text;
}

// The stage's time: wall, and the cpu fields under the name of their clock.
std::string stage_time(const StageStats& st) {
  switch (st.clock) {
    case Timing::processor:
      return seconds(st.whole.wall) + " wall, " + seconds(st.whole.cpu) + " processor";
    case Timing::wall:
      return seconds(st.whole.wall) + " wall, " + seconds(st.whole.cpu) + " steady clock";
    case Timing::none:
      break;
  }
  // Reached for an untimed stage, whose zero or stale times would otherwise read as measurements.
  return "not timed";
}

std::string stage_line(const StageStats& st) {
  std::string line = "stage " + std::to_string(st.stage) + ", " + strategy_name(st.strategy) +
                     ", group " + std::to_string(st.group) + ": " + std::to_string(st.todo) +
                     " to do, " + std::to_string(st.left) + " left; evaluated here " +
                     std::to_string(st.kept) + " own, " + std::to_string(st.received) +
                     " of other processes; " + stage_time(st);
  // The wait is printed only for a dynamic stage that was timed; other stages end their line after
  // the time.
  if (st.strategy == X2F_DYNAMIC && st.clock != Timing::none)
    line += "; waited " + seconds(st.wait_seconds) + " for work";
  return line + "\n";
}

// What a failed vector is counted under: its exception's type, or why it has none.
std::string failure_kind(const Outcome& o) {
  // The type is tested first, so an error with both a type and a message is grouped by type; the
  // message alone only tells that something was thrown.
  if (!o.thrown.type.empty()) return o.thrown.type;
  if (!o.error.empty()) return "(exception of no named type)";
  return "(no exception: the evaluation reported a failure)";
}

struct Kind {
  int count = 0;
  std::size_t first = 0;  // column - 1 of the first such vector
  std::string message;
};

// Groups the failures in one pass over the columns in ascending order, so the first vector met of
// each kind is also its lowest column. Returns nothing when no vector failed, which leaves the
// heading out of the summary.
std::string failures_text(const Outcomes& outcomes) {
  std::map<std::string, Kind> kinds;
  for (std::size_t j = 0; j < outcomes.size(); ++j) {
    if (outcomes.succeeded()[j] != 0) continue;
    const Outcome o = outcomes[j];
    Kind& k = kinds[failure_kind(o)];
    // A count of zero marks an entry the map has just created. Only then are the column and
    // message taken, so later failures of the same kind add to the count but their messages are
    // not shown.
    if (k.count == 0) k = {.count = 0, .first = j, .message = o.error};
    k.count += 1;
  }
  if (kinds.empty()) return {};
  std::vector<std::pair<std::string, Kind>> order(kinds.begin(), kinds.end());
  // The map hands over the kinds sorted by name, and the stable sort keeps that order among equal
  // counts, so the same outcomes give the same text.
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.second.count > b.second.count; });
  std::string out = "failed vectors by error type:\n";
  for (const auto& [name, k] : order) {
    out += "  " + std::to_string(k.count) + " " + name + ", first column " +
           std::to_string(k.first + 1) + (k.message.empty() ? "" : ": " + k.message) + "\n";
  }
  return out;
}

}  // namespace

std::string Report::summary() const {
  const auto journaled = outcomes.journaled();
  const auto filled = std::count(journaled.begin(), journaled.end(), 1);
  const int nfailed = failed();
  // The size is made signed before the subtraction, so that it is not done in unsigned arithmetic.
  std::string out = std::to_string(outcomes.size()) + " vectors: " +
                    std::to_string(static_cast<long long>(outcomes.size()) - nfailed) +
                    " succeeded, " + std::to_string(nfailed) + " failed";
  if (filled > 0) out += "; " + std::to_string(filled) + " filled from the journal";
  out += "\n";
  for (const StageStats& st : stages) out += stage_line(st);
  return out + failures_text(outcomes);
}

}  // namespace x2f
