/*
 * Records a finished stage's results in the ledger under the caller's column numbers, translating
 * the stage's sorted positions through iorig and its processes to ranks of the evaluator. Statuses
 * go through a sheet, error messages to the ledger itself.
 */
#include "interface/stage_outcomes.hpp"

#include <span>

#include "evaluator/sorts.hpp"
#include "runtime/outcome.hpp"

namespace x2f {

void StageOutcomes::placed(const ExchangeTables& tables, int nproc, Vec<const int> iorig,
                           const StageOutcome& out) const {
  const Vec<const int> xf_first = view(tables.xf_first);
  const Vec<const int> nsend_to = view(tables.nsend_to);
  const std::span<const EvalStatus> status = out.status;
  int total = 0;
  for (int p = 1; p <= nproc; ++p) total += nsend_to(p);
  // The covering sheet is taken only when the blocks hold as many vectors as the ledger.
  const OutcomeLedger::Sheet sheet =
      extent(total) == ledger_.size() ? ledger_.covering_sheet() : ledger_.sheet();
  for (int p = 1; p <= nproc; ++p) {
    const int rank = stage_.rank_of(p);
    const int first = xf_first(p);
    const int n = nsend_to(p);
    // Must come before iorig(first) is read, since an empty block has no first column.
    if (n == 0) continue;
    // The sorts left the block's columns in the caller's order (no sharing, or levelling that
    // kept a process's own): they follow one another.
    if (counts_up(&iorig(first), n, iorig(first))) {
      // With first = 4, n = 3 and iorig(4) = 10, statuses 3 to 5 go to entries 9 to 11.
      sheet.run(extent(iorig(first) - 1), extent(n), rank, &status[extent(first - 1)]);
      continue;
    }
    for (int j = first; j < first + n; ++j) {
      sheet.attempts(extent(iorig(j) - 1), 1, rank, status[extent(j - 1)]);
    }
  }
  for (const auto& [j, message] : out.messages) ledger_.error(extent(iorig(j) - 1), message);
}

void StageOutcomes::dynamic(Vec<const int> iorig, int nvec, const DynamicOutcomes& out) const {
  const OutcomeLedger::Sheet sheet = ledger_.sheet();
  const Vec<const int> attempts = view(out.attempts);
  const Vec<const int> last_rank = view(out.last_rank);
  const Vec<const EvalStatus> status = view(out.status);
  const std::span<const int> ranks = stage_.to_rank;
  for (int j = 1; j <= nvec; ++j) {
    // last_rank counts from 0 and indexes the table directly, whereas rank_of takes a process
    // number from 1.
    sheet.attempts(extent(iorig(j) - 1), attempts(j), ranks[extent(last_rank(j))], status(j));
  }
  // Errors are keyed from 0 here, hence k + 1; those in placed are keyed from 1.
  for (const auto& [k, message] : out.errors) ledger_.error(extent(iorig(k + 1) - 1), message);
}

}  // namespace x2f
