// The stage loop of x2f_mpi: per stage the group callback, the set-up when due, the
// distribution, the first sort, the exchange with the evaluations, the failure check and
// second sort, and the statistics; after the last stage the caller's order is restored.
#include <algorithm>
#include <numeric>
#include <vector>

#include "evaluator/exchange.hpp"
#include "evaluator/sorts.hpp"
#include "evaluator/state.hpp"
#include "evaluator/statistics.hpp"
#include "evaluator/strategies/loclev.hpp"
#include "evaluator/strategies/pref.hpp"
#include "evaluator/strategies/random.hpp"
#include "evaluator/strategies/strata.hpp"
#include "evaluator/x2f.hpp"
#include "runtime/clocks.hpp"
#include "runtime/mpi_layer.hpp"
#include "runtime/records.hpp"
#include "runtime/view.hpp"

namespace x2f {

EvaluatorState& evaluator_state() {
  static EvaluatorState state;
  return state;
}

namespace {

constexpr int kClockWidth = 4;
constexpr int kStatsSlots = 100;
constexpr int kDirectionColumn = 10;  // rplan columns 11..10+nx hold a strata direction

// The working data of one call.
struct Call {
  int nx;
  int ldxf;
  int iflag;
  const int* iplan;
  Mat<const int> plan;
  Mat<const double> rplan;
  int nstage;
  int ncol_i;
  double* xf;
  int& eval_mode;
  double& eval_param;
  x2f_fcn fcn;
  x2f_grpfcn grpfcn;
  double* stats;
  int nvec;  // vectors still to do: columns 1..nvec
  std::vector<int> pmap;
  std::vector<int> iorig;
  std::vector<int> iperm;
  std::vector<double> fbuf;
};

bool known_mode(int mode_p) {
  return mode_p >= 0 && mode_p <= 4;
}

int sum_of(const std::vector<int>& v, int n) {
  return std::accumulate(v.begin(), v.begin() + std::max(n, 0), 0);
}

bool needs_setup(const EvaluatorState& es, const Call& c, int s, int mode_p) {
  return !es.setup_done || mode_p != es.mode_p || c.plan(s, 6) != 0;
}

void set_up_strata(EvaluatorState& es, const Call& c, int s) {
  std::vector<float> uset_in(static_cast<std::size_t>(std::max(c.nx, 0)), 0.0F);
  if (c.plan(s, 3) == 0) {
    for (int k = 1; k <= c.nx; ++k) {
      Vec<float>(uset_in.data())(k) = static_cast<float>(c.rplan(s, kDirectionColumn + k));
    }
  }
  x2f_strata_init(c.nx, c.plan(s, 4), es.icomm, es.myrank, es.nproc, c.plan(s, 3), uset_in.data(),
                  es.strata);
}

void set_up(EvaluatorState& es, const Call& c, int s, int mode_p) {
  int ierr = 0;
  if (mode_p == 0) {
    es.myrank = 0;
    es.nproc = 1;
  } else {
    es.icomm = stage_comm_handle(c.plan(s, 5));
    mpi_comm_rank(es.icomm, es.myrank, ierr);
    mpi_comm_size(es.icomm, es.nproc, ierr);
  }
  switch (mode_p) {
    case 1:
      x2f_random_init(es.myrank);
      break;
    case 2:
      x2f_loclev_init();
      break;
    case 3:
      set_up_strata(es, c, s);
      break;
    case 4:
      es.iattempt = 0;
      x2f_pref_check(c.nstage, c.ncol_i, c.iplan, s, es.nproc);
      x2f_pref_init(es.pref, es.myrank, c.nvec, c.plan(s, 3));
      break;
    default:
      break;
  }
  es.tables.recreate(es.nproc);
  es.setup_done = true;
}

// Step 3 and 4 of a stage; false when the stage's strategy is unknown.
bool establish(EvaluatorState& es, const Call& c, int s) {
  const int mode_p = c.plan(s, 2);
  if (needs_setup(es, c, s, mode_p)) {
    es.mode_p = mode_p;
    if (known_mode(mode_p)) set_up(es, c, s, mode_p);
  }
  if (!known_mode(mode_p)) {
    write_list(Dest::err, {"x2f_mpi: not yet coded for mode_p = ", mode_p});
    return false;
  }
  return true;
}

void check_pmap(const std::vector<int>& pmap, int nvec, int nproc) {
  for (int i = 0; i < nvec; ++i) {
    if (pmap[i] < 1 || pmap[i] > nproc) stop("p(i) error");
  }
}

void distribute(EvaluatorState& es, Call& c, int mode_p) {
  ExchangeTables& t = es.tables;
  const int ntogo = c.nvec;
  int* pmap = c.pmap.data();
  switch (mode_p) {
    case 0:
      std::fill_n(pmap, c.nvec, 1);
      t.nsend_to[0] = c.nvec;
      t.nrecv_from[0] = c.nvec;
      break;
    case 1:
      x2f_random_p(es.nproc, es.icomm, es.myrank, ntogo, c.nvec, pmap, t.nrecv_from.data(),
                   t.nsend_to.data());
      break;
    case 2:
      x2f_loclev_p(es.nproc, es.icomm, es.myrank, ntogo, c.nvec, pmap, t.nrecv_from.data(),
                   t.nsend_to.data());
      break;
    case 3:
      x2f_strata_p(es.strata, c.nx, c.ldxf, c.xf, ntogo, c.nvec, pmap, t.nrecv_from.data(),
                   t.nsend_to.data());
      break;
    default:
      es.iattempt += 1;
      x2f_pref_p(es.nproc, es.myrank, es.icomm, es.iattempt, es.pref, pmap, c.nvec,
                 t.nrecv_from.data(), t.nsend_to.data());
      check_pmap(c.pmap, c.nvec, es.nproc);
      break;
  }
}

void first_sort(EvaluatorState& es, Call& c, int mode_p) {
  bucket_sort(c.nvec, c.ldxf, c.nx, c.xf, c.pmap.data(), es.nproc, es.tables.nsend_to.data(),
              c.iorig.data(), c.iperm.data());
  if (mode_p != 4) return;
  // The bucket numbers follow their columns.
  Vec<int> ibucket(es.pref.ibucket.data());
  Vec<int> pmap(c.pmap.data());
  Vec<const int> iperm(c.iperm.data());
  for (int i = 1; i <= c.nvec; ++i) pmap(i) = ibucket(i);
  for (int i = 1; i <= c.nvec; ++i) ibucket(i) = pmap(iperm(i));
}

// A non-positive (or not-a-number) flag marks a failure; flipping its sign restores the input.
bool restore_if_failed(double& flag) {
  if (flag > 0.0) return false;
  flag = -flag;
  return true;
}

int check_failures(Call& c) {
  Mat<double> xf(c.xf, c.ldxf);
  Vec<int> pmap(c.pmap.data());
  int nfail = 0;
  for (int j = 1; j <= c.nvec; ++j) {
    const bool failed = restore_if_failed(xf(c.iflag, j));
    pmap(j) = failed ? 1 : 0;
    nfail += failed ? 1 : 0;
  }
  const int nbuckets = 1;
  bucket_sort(c.nvec, c.ldxf, c.ldxf, c.xf, c.pmap.data(), nbuckets, &nfail, c.iorig.data(),
              c.iperm.data());
  return nfail;
}

int check_pref_failures(EvaluatorState& es, Call& c, int nplaced) {
  Mat<double> xf(c.xf, c.ldxf);
  PrefRecord& pref = es.pref;
  int nfail = 0;
  for (int j = 1; j <= nplaced; ++j) {
    if (restore_if_failed(xf(c.iflag, j))) {
      nfail += 1;
    } else {
      Vec<int>(pref.ibucket.data())(j) = 0;
    }
  }
  x2f_pref_update(pref, es.iattempt, es.nproc, es.tables.nsend_to.data(), es.myrank);
  bucket_sort(c.nvec, c.ldxf, c.ldxf, c.xf, pref.ibucket.data(), pref.nbucket,
              pref.bucket_size.data(), c.iorig.data(), c.iperm.data());
  // The still-to-do columns now lie bucket after bucket; the bucket numbers follow suit.
  Vec<int> ibucket(pref.ibucket.data());
  int i = 1;
  for (int b = 1; b <= pref.nbucket; ++b) {
    for (int n = 1; n <= Vec<const int>(pref.bucket_size.data())(b); ++n) ibucket(i++) = b;
  }
  for (; i <= c.nvec; ++i) ibucket(i) = 0;
  return nfail;
}

void group_callback(const Call& c, int s) {
  if (s == 1) {
    std::fill_n(c.stats, kStatsSlots, 0.0);
  } else if (c.plan(s, 1) == c.plan(s - 1, 1)) {
    return;
  }
  c.grpfcn(&c.plan(s, 1), &c.eval_mode, &c.eval_param);
}

void evaluate_stage(EvaluatorState& es, Call& c, int s, int mode_p) {
  Vec<double> stats(c.stats);
  std::fill_n(c.pmap.begin(), c.nvec, -1);
  stats_stage_start(c.stats, s, c.nvec);

  PhaseTimer phase;
  phase.start();
  distribute(es, c, mode_p);
  phase.stop();
  stats(4) = phase.cpu();
  stats(24) = phase.wall();

  const ExchangeStage ex{s,       es.icomm, es.myrank,    es.nproc,      c.nx,          c.ldxf,
                         c.iflag, c.fcn,    &c.eval_mode, &c.eval_param, c.fbuf.data(), c.stats};
  ExchangeState exs;
  exchange_post(ex, c.nvec, es.tables, exs);

  phase.start();
  first_sort(es, c, mode_p);
  phase.stop();
  stats(5) = phase.cpu();
  stats(25) = phase.wall();

  exchange_run(ex, c.xf, es.tables, exs);

  const int nplaced = sum_of(es.tables.nsend_to, es.nproc);
  phase.start();
  const int nfail = mode_p == 4 ? check_pref_failures(es, c, nplaced) : check_failures(c);
  phase.stop();
  stats(6) = phase.cpu();
  stats(26) = phase.wall();
  c.nvec = nfail + c.nvec - nplaced;
  stats(33) = c.nvec;

  exchange_complete(ex, es.tables, exs);
}

// One stage; false when the call must return at once.
bool run_stage(EvaluatorState& es, Call& c, int s) {
  group_callback(c, s);
  stats_file_stage_start(es.stats_file, c.plan(s, 7));
  if (!establish(es, c, s)) return false;
  const int mode_p = c.plan(s, 2);
  int ierr = 0;
  if (mode_p != 0) mpi_barrier(es.icomm, ierr);
  CpuTimer stage_cpu;
  stage_cpu.start();
  const int c0 = clock_count(kClockWidth);

  evaluate_stage(es, c, s, mode_p);

  const double cpu = stage_cpu.stop();
  if (mode_p != 0) mpi_barrier(es.icomm, ierr);
  const double wall = wall_seconds(c0, clock_count(kClockWidth));
  stats_stage_end(c.stats, s, c.nstage, cpu, wall);
  stats_file_stage_end(es.stats_file, c.plan(s, 7), s, c.stats);
  return true;
}

}  // namespace

void x2f_mpi(const int& nx, const int& nf, const int& ldxf, const int& nvec, double* xf,
             const int& iflag, const int* iplan, const double* rplan, int& eval_mode,
             double& eval_param, const int& nstage, const int& ncol_i,
             [[maybe_unused]] const int& ncol_r, x2f_fcn fcn, x2f_grpfcn grpfcn, double* stats) {
  EvaluatorState& es = evaluator_state();
  const auto n = static_cast<std::size_t>(std::max(nvec, 0));
  Call c{nx,
         ldxf,
         iflag,
         iplan,
         Mat<const int>(iplan, nstage),
         Mat<const double>(rplan, nstage),
         nstage,
         ncol_i,
         xf,
         eval_mode,
         eval_param,
         fcn,
         grpfcn,
         stats,
         nvec,
         std::vector<int>(n),
         std::vector<int>(n),
         std::vector<int>(n),
         std::vector<double>(std::max(ldxf, 0))};
  std::iota(c.iorig.begin(), c.iorig.end(), 1);
  std::iota(c.iperm.begin(), c.iperm.end(), 1);
  for (int s = 1; s <= nstage; ++s) {
    if (!run_stage(es, c, s)) return;
  }
  es.stats_file.ncall += 1;
  restore_order(nvec, ldxf, nf, xf, c.iorig.data(), c.iperm.data());
}

}  // namespace x2f
