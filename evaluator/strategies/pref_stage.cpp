#include "evaluator/strategies/pref_stage.hpp"

#include "evaluator/contract.hpp"
#include "evaluator/engine_state.hpp"
#include "evaluator/entry_checks.hpp"
#include "evaluator/sorts.hpp"
#include "evaluator/stage_loop.hpp"
#include "evaluator/strategies/pref.hpp"
#include "runtime/records.hpp"
#include "runtime/view.hpp"

namespace x2f {

namespace {

void check_pmap(Vec<const int> map, int nvec, int nproc) {
  for (int i = 1; i <= nvec; ++i) {
    if (map(i) < 1 || map(i) > nproc) stop("p(i) error");
  }
}

// Counts the failed columns of the nplaced and takes the done ones out of their buckets.
template <class Failed>
int drop_done(Vec<int> ibucket, int nplaced, const Failed& failed) {
  int nfail = 0;
  for (int j = 1; j <= nplaced; ++j) {
    if (failed(j)) {
      nfail += 1;
    } else {
      ibucket(j) = 0;
    }
  }
  return nfail;
}

}  // namespace

void pref_set_up(EngineState& es, const Call& c, int s) {
  es.iattempt = 0;
  // A per-column call's phases were checked before it began, set-ups on a new communicator
  // included, which this check does not see.
  if (!per_column(c)) x2f_pref_check(c.nstage, c.ncol_i, c.iplan, s, es.nproc);
  x2f_pref_init(es.pref, es.myrank, c.nvec, c.plan(s, col::kParam));
}

void pref_distribute(EngineState& es, Call& c) {
  ExchangeTables& t = es.tables;
  es.iattempt += 1;
  x2f_pref_p(es.nproc, es.myrank, es.icomm, es.iattempt, es.pref, c.pmap.data(), c.nvec,
             t.nrecv_from.data(), t.nsend_to.data());
  check_pmap(c.pmap, c.nvec, es.nproc);
}

void pref_sorted(EngineState& es, Call& c) {
  const Vec<int> ibucket(es.pref.ibucket.data(), c.nvec);
  const Vec<int> pmap(c.pmap.data(), c.nvec);
  const Vec<const int> iperm(c.iperm.data(), c.nvec);
  for (int i = 1; i <= c.nvec; ++i) pmap(i) = ibucket(i);
  for (int i = 1; i <= c.nvec; ++i) ibucket(i) = pmap(iperm(i));
}

int pref_failures(EngineState& es, Call& c, int nplaced, std::span<const EvalStatus> status) {
  PrefRecord& pref = es.pref;
  const Vec<int> ibucket = view(pref.ibucket);
  const int nfail = with_failure_test(
      c, status, [&](const auto& failed) { return drop_done(ibucket, nplaced, failed); });
  x2f_pref_update(pref, es.iattempt, es.nproc, es.tables.nsend_to.data(), es.myrank);
  bucket_sort(c.nvec, c.ldxf, c.ldxf, c.xf, pref.ibucket.data(), pref.nbucket,
              pref.bucket_size.data(), c.iorig.data(), c.iperm.data());
  // The still-to-do columns now lie bucket after bucket; the bucket numbers follow suit.
  const Vec<int> sorted = view(pref.ibucket);
  const Vec<const int> bucket_size(pref.bucket_size.data(), pref.nbucket);
  int i = 1;
  for (int b = 1; b <= pref.nbucket; ++b) {
    for (int n = 1; n <= bucket_size(b); ++n) sorted(i++) = b;
  }
  for (; i <= c.nvec; ++i) sorted(i) = 0;
  return nfail;
}

void pref_check_setup(const EntryArgs& a, int s, int nproc) {
  x2f_pref_check(a.nstage, a.ncol_i, a.iplan, s, nproc);
}

}  // namespace x2f
