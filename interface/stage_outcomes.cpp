#include "interface/stage_outcomes.hpp"

#include <span>

#include "runtime/outcome.hpp"

namespace x2f {

void StageOutcomes::placed(const ExchangeTables& tables, int nproc, Vec<const int> iorig,
                           const StageOutcome& out) const {
  const Vec<const int> xf_first = view(tables.xf_first);
  const Vec<const int> nsend_to = view(tables.nsend_to);
  const std::span<const EvalStatus> status = out.status;
  const OutcomeLedger::Sheet sheet = ledger_.sheet();
  for (int p = 1; p <= nproc; ++p) {
    const int rank = stage_.rank_of(p);
    const int last = xf_first(p) + nsend_to(p) - 1;
    for (int j = xf_first(p); j <= last; ++j) {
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
    sheet.attempts(extent(iorig(j) - 1), attempts(j), ranks[extent(last_rank(j))], status(j));
  }
  for (const auto& [k, message] : out.errors) ledger_.error(extent(iorig(k + 1) - 1), message);
}

}  // namespace x2f
