/*
 * Checks x2f_mpi against serial results. run_selftest starts MPI, makes the input columns and
 * their references once, then sends a copy of the inputs through run_case in each run and
 * compares. run_case keeps its options and test case in one settings object fixed by its first
 * call, and expands the same group table into a new plan on each call. testfcn serves both sides:
 * the evaluator calls it with the settings testgrp chooses, and the references use its mode that
 * cannot fail.
 */
#include "driver/driver.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "evaluator/contract.hpp"
#include "runtime/mpi_layer.hpp"
#include "runtime/random.hpp"
#include "runtime/records.hpp"
#include "runtime/view.hpp"

namespace x2f {

namespace {

constexpr int ngroup = 3;
constexpr int default_npref = 8;
constexpr int plan_int_columns = 10;
constexpr int plan_real_columns = 50;
constexpr int run_count = 20;
constexpr int option_count = 10;

// What run_case fixes on its first call and keeps for the whole program, plus the settings it
// hands to x2f_mpi on every call.
struct CaseSettings {
  bool options_fixed = false;
  int nolocal = 0;
  int npref = 0;
  bool case_fixed = false;
  int mode = 0;
  std::array<int, ngroup> gstrat{};
  std::array<int, ngroup> nattempt{};
  int nstage = 0;
  int ncol_i = 0;
  int ncol_r = 0;
  int iflag = 0;
  int col7 = 0;
  int eval_mode = 0;
  double eval_param = 0.0;
  std::array<double, slot::kCount> stats{};
};

CaseSettings& settings() {
  static CaseSettings s;
  return s;
}

void print_setup(const CaseSettings& s) {
  const auto& g = s.gstrat;
  const auto& n = s.nattempt;
  write_line(Dest::out, setup_record("mode=", {s.mode}));
  write_line(Dest::out, setup_record("nolocal", {s.nolocal}));
  write_line(Dest::out, setup_record("distribution strategies:", {g[0], g[1], g[2]}));
  write_line(Dest::out, setup_record("number of attempts     :", {n[0], n[1], n[2]}));
}

// The test-case latch: group table, stage count, fixed plan values and the set-up printout.
void fix_case(CaseSettings& s, int mode, int npref_b) {
  // select_case uses the process count in modes 3 to 5 only, so the other modes skip the query and
  // pass 0.
  int world_size = 0;
  if (mode >= 3 && mode <= 5) {
    int ierr = 0;
    mpi_comm_size(world_comm_handle(), world_size, ierr);
  }
  if (!select_case(mode, world_size, s.nolocal, s.npref, npref_b, s.gstrat.data(),
                   s.nattempt.data())) {
    write_list(Dest::out, {"mode =", mode, "has not implemented yet!"});
    stop();
  }
  s.mode = mode;
  s.nstage = std::accumulate(s.nattempt.begin(), s.nattempt.end(), 0);
  s.ncol_i = plan_int_columns;
  s.ncol_r = plan_real_columns;
  // Row 1 carries the success sign. fill_inputs puts the column number there, so a failed column 7
  // returns -7, which the evaluator can tell from a success and flip back.
  s.iflag = 1;
  s.col7 = -1;  // no statistics file
  s.case_fixed = true;
  print_setup(s);
}

void set_table(int* gstrat, int* nattempt, std::array<int, ngroup> g, std::array<int, ngroup> n) {
  std::copy(g.begin(), g.end(), gstrat);
  std::copy(n.begin(), n.end(), nattempt);
}

// Sum of absolute errors of row k over all columns, plus the tolerance.
double error_sum(int k, int ldxf, int nvec, const double* xf, const double* fref, float tol) {
  const Mat<const double> got(xf, ldxf, nvec);
  const Mat<const double> want(fref, ldxf, nvec);
  double sum = 0.0;
  for (int i = 1; i <= nvec; ++i) sum += std::abs(got(k, i) - want(k, i));
  return tol + sum;
}

// A run fails when the largest error sum exceeds the tolerance; a sum that is not a number
// never becomes the largest, since the comparison is false for it.
bool run_failed(int nf, const std::vector<double>& errsum, float tol) {
  const Vec<const double> err = view(errsum);
  double emax = -std::numeric_limits<double>::infinity();
  for (int k = 1; k <= nf; ++k) {
    if (err(k) > emax) emax = err(k);
  }
  return nf >= 1 && emax > tol;
}

// The twenty checked runs of one process; the arrays live only as long as the runs.
void checked_runs(int myid, reference_hook hook) {
  const int nx = 2;
  const int nf = 3;
  const int ldxf = 3;
  const int nvec = 10 * (myid + 1);
  // With zero tolerance the smallest numeric difference fails the run. Exact equality is
  // attainable because the references come from the same testfcn, which on success only copies
  // values and adds 1.
  const float tol = 0.0F;
  const std::size_t size = extent(ldxf) * extent(nvec);
  std::vector<double> xin(size);
  std::vector<double> fref(size);
  std::vector<double> xf(size);
  std::vector<double> errsum(extent(nf));
  const Vec<double> err = view(errsum);
  fill_inputs(ldxf, nvec, xin.data());
  reference_results(nx, nf, ldxf, nvec, xin.data(), fref.data());
  if (hook != nullptr) hook(ldxf, nvec, fref.data());
  for (int run = 1; run <= run_count; ++run) {
    // x2f_mpi writes results over the inputs, so each run needs a fresh copy.
    xf = xin;
    const int mode = 1;
    const int npref_b = 0;
    const std::array<int, option_count> iopt{};
    run_case(nx, nf, ldxf, nvec, xf.data(), mode, npref_b, iopt.data(), run);
    for (int k = 1; k <= nf; ++k) {
      err(k) = error_sum(k, ldxf, nvec, xf.data(), fref.data(), tol);
    }
    if (run_failed(nf, errsum, tol)) {
      write_list(Dest::out, {"Test Failed!"});
      write_list(Dest::out, {"mode =", mode});
      stop();
    }
    write_list(Dest::out, {"succeed in mode=", mode, run});
  }
}

}  // namespace

// f is cleared before x is read, so the two must not overlap. With nin 2, nout 3, iflag 1 and x =
// (7, 0.25), success gives (0.25, 7, 8) and failure gives (-7, 0.25, 0). A success needs rows 1
// and 2 in both x and f.
void testfcn(const int* nout, const int* nin, const double* x, double* f, const int* iflag,
             const int* eval_mode, const double* eval_param) {
  const Vec<const double> xv(x, *nout);
  const Vec<double> fv(f, *nout);
  std::fill_n(f, std::max(*nout, 0), 0.0);
  bool success = *eval_mode == 2;
  if (*eval_mode == 0) {
    success = random_draw() < *eval_param;
    if (!success) {
      for (int k = 1; k <= *nin; ++k) fv(k) = xv(k);
      fv(*iflag) = -xv(*iflag);
    }
  }
  if (!success) return;
  fv(1) = xv(2);
  fv(2) = xv(1);
  for (int k = 3; k <= *nout; ++k) fv(k) = xv(1) + 1.0;
}

void testgrp(const int* igroup, int* eval_mode, double* eval_param) {
  switch (*igroup) {
    case 1:
      *eval_mode = 0;
      *eval_param = static_cast<double>(0.3F);
      break;
    case 2:
      *eval_mode = 0;
      *eval_param = static_cast<double>(0.6F);
      break;
    case 3:
      *eval_mode = 2;
      break;
    default:
      break;
  }
}

bool select_case(int mode, int world_size, int nolocal, int npref, int npref_b, int* gstrat,
                 int* nattempt) {
  // With 4 processes, nolocal 1 and npref 0, p is 3 and cap4 is min(8, 3) = 3, so case 4 has 3 + 1
  // = 4 stages. Case 5 with npref_b 2 has 3 + 2 + 1 = 6.
  const int p = std::max(world_size - nolocal, 0);
  const int cap4 = std::min(npref > 0 ? npref : default_npref, p);
  const int cap5 = std::max(std::min(npref_b, p), 0);
  switch (mode) {
    case 1:
      set_table(gstrat, nattempt, {0, 0, 0}, {0, 0, 1});
      return true;
    case 2:
      set_table(gstrat, nattempt, {0, 0, 1}, {0, 0, 1});
      return true;
    case 3:
      set_table(gstrat, nattempt, {0, 4, 1}, {0, p, 1});
      return true;
    case 4:
      set_table(gstrat, nattempt, {0, 4, 1}, {0, cap4, 1});
      return true;
    case 5:
      set_table(gstrat, nattempt, {4, 4, 1}, {p, cap5, 1});
      return true;
    default:
      return false;
  }
}

void build_plan(const int* gstrat, const int* nattempt, const int& ngroup, const int& nstage,
                const int& col7, const int& ncol_i, const int& ncol_r, const int& nolocal,
                int* iplan, double* rplan, int& eval_mode, double& eval_param) {
  const Vec<const int> strat(gstrat, ngroup);
  const Vec<const int> attempts(nattempt, ngroup);
  const Mat<int> plan(iplan, nstage, ncol_i);
  std::fill_n(iplan, extent(nstage) * extent(ncol_i), 0);
  std::fill_n(rplan, extent(nstage) * extent(ncol_r), 0.0);
  eval_param = 0.0;
  eval_mode = attempts(2);
  // j runs on across the groups: with attempts {3, 2, 1}, group 2 fills rows 4 and 5. A group with
  // no attempts adds no row.
  int j = 0;
  for (int k = 1; k <= ngroup; ++k) {
    for (int l = 1; l <= attempts(k); ++l) {
      ++j;
      plan(j, col::kGroup) = k;
      plan(j, col::kStrategy) = strat(k);
      plan(j, col::kStatsInterval) = col7;
      // Asks for a fresh strategy set-up at the group's first stage only. In case 5 groups 1 and 2
      // share a strategy, so this restarts its record for group 2, while later stages of a group
      // go on from the record.
      if (l == 1) plan(j, col::kSetup) = 1;
      // Other strategies read this column differently or not at all, so only preferred stages get
      // nolocal.
      if (strat(k) == kPreferred) plan(j, col::kParam) = nolocal;
    }
  }
}

void run_case(const int& nx, const int& nf, const int& ldxf, const int& nvec, double* xf,
              const int& mode, const int& npref_b, const int* iopt, const int& /*run*/) {
  CaseSettings& s = settings();
  // The options must be latched before fix_case, which passes them to select_case.
  if (!s.options_fixed) {
    const Vec<const int> opt(iopt, 2);
    s.nolocal = opt(1);
    s.npref = opt(2);
    s.options_fixed = true;
  }
  if (!s.case_fixed) fix_case(s, mode, npref_b);
  std::vector<int> iplan(extent(s.nstage) * extent(s.ncol_i));
  std::vector<double> rplan(extent(s.nstage) * extent(s.ncol_r));
  // Rebuilding the plan on each call also resets eval_mode and eval_param, which testgrp may have
  // changed during the previous call.
  build_plan(s.gstrat.data(), s.nattempt.data(), ngroup, s.nstage, s.col7, s.ncol_i, s.ncol_r,
             s.nolocal, iplan.data(), rplan.data(), s.eval_mode, s.eval_param);
  x2f_mpi(nx, nf, ldxf, nvec, xf, s.iflag, iplan.data(), rplan.data(), s.eval_mode, s.eval_param,
          s.nstage, s.ncol_i, s.ncol_r, testfcn, testgrp, s.stats.data());
}

void fill_inputs(const int& ldxf, const int& nvec, double* xin) {
  const Mat<double> x(xin, ldxf, nvec);
  for (int i = 1; i <= nvec; ++i) {
    x(1, i) = i;
    // testfcn draws from the same generator, so these values depend on the inputs being filled
    // before any evaluation in mode 0.
    x(2, i) = random_draw();
    for (int k = 3; k <= ldxf; ++k) x(k, i) = 0.0;
  }
}

void reference_results(const int& nx, const int& nf, const int& ldxf, const int& nvec,
                       const double* xin, double* fref) {
  const Mat<const double> x(xin, ldxf, nvec);
  const Mat<double> f(fref, ldxf, nvec);
  const int iflag = 1;
  // Mode 2 draws nothing, so computing the references leaves the generator where fill_inputs left
  // it; iflag and eval_param go unread.
  const int eval_mode = 2;
  const double eval_param = 0.0;
  for (int i = 1; i <= nvec; ++i)
    testfcn(&nf, &nx, x.col(i), f.col(i), &iflag, &eval_mode, &eval_param);
}

int run_selftest(reference_hook hook) {
  int ierr = 0;
  mpi_init(ierr);
  int myid = 0;
  mpi_comm_rank(world_comm_handle(), myid, ierr);
  // The test's arrays are released on return, before MPI shuts down. A failed run stops the
  // process inside this call, so reaching the end means status 0.
  checked_runs(myid, hook);
  mpi_finalize(ierr);
  return 0;
}

}  // namespace x2f
