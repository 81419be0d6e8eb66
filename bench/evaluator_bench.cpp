// The evaluator object against x2f_mpi on the stage-overhead workload: every process holds the
// same number of trivial vectors (4 rows: id, cost 0, two values, and --rows-below K more rows
// below the results), one stage of the same plan, the two interfaces run alternately in the
// same job. Per repetition the time of a call is the slowest process's; reported are the
// medians, their ratio (evaluator / x2f_mpi), and what the evaluator adds per task to keep each
// input beside its result written in place (a copy of the column), measured alone. After
// every timed call, outside its time, each process compares its columns with a serial evaluation of
// the same callback; a column that differs ends the job with a message and a non-zero status.
//   mpiexec -n N evaluator_bench [--vectors-per-process V] [--strategy S] [--reps R]
//                                [--rows-below K] [--tiny] [--wrong-column]
//                                [--want-columns 0|1] [--timing processor|wall|none]
//                                [--progress-interval-ms M]
//                                [--phases]
// The evaluator's callable does not read Task::column; --want-columns 1 (the default) sends the
// columns all the same, as a run that does not say otherwise does.
// --phases adds, for both interfaces, the median over repetitions of the mean over processes of
// each stage phase's time slot and of the call's time outside the stage (entry, checks, order
// restored, outcomes): where one spends more than the other.
// --wrong-column makes the evaluator's callable spoil one result, to show that the check fails.
// --progress-interval-ms adds a third run, interleaved with the two, of the evaluator with a
// progress callback called during the stage every M ms, and its median over the plain
// evaluator's (progress_ratio); M = -1: a callback called after the stage only.
// Rank 0 prints one JSON object on standard output.
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/x2f_call.hpp"
#include "x2f/evaluator.hpp"
#include "x2f/x2f.hpp"

namespace {

constexpr int kNx = 4;
constexpr int kNf = 4;
constexpr int kIflag = 2;

struct Options {
  int per_process = 12500;
  int strategy = 1;
  int reps = 60;
  int rows_below = 0;
  bool wrong_column = false;
  int progress_ms = 0;  // 0: no run with progress; -1: calls after the stage only
  bool phases = false;
  x2f::RunOptions run;
};

x2f::Timing timing_of(const std::string& name) {
  if (name == "wall") return x2f::Timing::wall;
  if (name == "none") return x2f::Timing::none;
  return x2f::Timing::processor;
}

const char* timing_name(x2f::Timing t) {
  switch (t) {
    case x2f::Timing::processor:
      return "processor";
    case x2f::Timing::wall:
      return "wall";
    case x2f::Timing::none:
      break;
  }
  return "none";
}

int g_rows = kNf;  // rows of a column: the results and the rows below them

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const int v = i + 1 < argc ? std::atoi(argv[i + 1]) : 0;
    if (a == "--tiny") {
      o.per_process = 200;
      o.reps = 5;
      continue;
    }
    if (a == "--wrong-column") {
      o.wrong_column = true;
      continue;
    }
    if (a == "--phases") {
      o.phases = true;
      continue;
    }
    if (a == "--vectors-per-process") o.per_process = v;
    if (a == "--strategy") o.strategy = v;
    if (a == "--reps") o.reps = v;
    if (a == "--rows-below") o.rows_below = v;
    if (a == "--want-columns") o.run.want_columns = v != 0;
    if (a == "--timing" && i + 1 < argc) o.run.timing = timing_of(argv[i + 1]);
    if (a == "--progress-interval-ms") o.progress_ms = v;
    ++i;
  }
  return o;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 == 1 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

double slowest(double seconds) {
  double out = 0.0;
  MPI_Allreduce(&seconds, &out, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return out;
}

// Trivial work: the result is the input with row 2 (the flag row) made positive.
void trivial(const int* nout, const int* /*nin*/, const double* x, double* f, const int* /*iflag*/,
             const int* /*eval_mode*/, const double* /*eval_param*/) {
  for (int k = 0; k < *nout; ++k) f[k] = x[k];
  f[1] = 1.0;
}

// The phases of a call: 1-based slots of the statistics array (slot 1 the stage's processor time),
// and last the call's wall time outside its stage.
struct Phase {
  const char* name;
  int slot;
};
constexpr std::array<Phase, 9> kPhases{{{"stage_cpu", 1},
                                        {"distribution", 4},
                                        {"first_sort", 5},
                                        {"own_share", 3},
                                        {"serve", 2},
                                        {"wait", 9},
                                        {"collect", 10},
                                        {"failure_check", 6},
                                        {"complete", 11}}};

// Per phase, the mean over processes of each call's time.
class PhaseLog {
 public:
  PhaseLog() : times_(kPhases.size() + 1) {}
  // Collective: one call's statistics and its wall time on this process.
  void add(const double* stats, double call_s) {
    std::vector<double> v;
    for (const Phase& ph : kPhases) v.push_back(stats[ph.slot - 1]);
    v.push_back(call_s - stats[0]);
    int nproc = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &nproc);
    MPI_Allreduce(MPI_IN_PLACE, v.data(), static_cast<int>(v.size()), MPI_DOUBLE, MPI_SUM,
                  MPI_COMM_WORLD);
    for (std::size_t k = 0; k < v.size(); ++k) times_[k].push_back(v[k] / nproc);
  }
  const std::vector<double>& of(std::size_t k) const { return times_[k]; }

 private:
  std::vector<std::vector<double>> times_;
};

// ", \"phases_us\": {\"name\": [x2f_mpi, evaluator], ...}": the medians in microseconds.
std::string phases_json(const PhaseLog& mpi, const PhaseLog& ev);

void no_group(const int* /*igroup*/, int* /*eval_mode*/, double* /*eval_param*/) {}

std::vector<double> make_columns(int nvec, int rank) {
  std::vector<double> xf(static_cast<std::size_t>(g_rows * nvec), -1.0);
  for (int j = 0; j < nvec; ++j) {
    xf[static_cast<std::size_t>(g_rows * j)] = rank * 1.0e6 + j;
    xf[static_cast<std::size_t>(g_rows * j + 1)] = 0.0;
    xf[static_cast<std::size_t>(g_rows * j + 2)] = 0.5 * j;
    xf[static_cast<std::size_t>(g_rows * j + 3)] = -0.25 * j;
  }
  return xf;
}

// The columns after a serial evaluation of `trivial` on each, as x2f_mpi calls it.
std::vector<double> serial_results(int nvec, int rank) {
  std::vector<double> xf = make_columns(nvec, rank);
  std::vector<double> f(static_cast<std::size_t>(g_rows));
  const int nout = g_rows;
  const int nin = kNx;
  const int mode = 0;
  const double param = 0.0;
  for (int j = 0; j < nvec; ++j) {
    double* col = xf.data() + static_cast<std::ptrdiff_t>(g_rows) * j;
    trivial(&nout, &nin, col, f.data(), &kIflag, &mode, &param);
    std::copy(f.begin(), f.end(), col);
  }
  return xf;
}

// Whether every column of `xf` equals the serial evaluation's; if not, says where.
bool results_match(const std::vector<double>& xf, const std::vector<double>& expected,
                   const char* who, int rep, int rank) {
  const auto bad = std::mismatch(xf.begin(), xf.end(), expected.begin()).first;
  if (bad == xf.end()) return true;
  const auto at = bad - xf.begin();
  std::fprintf(stderr,
               "evaluator_bench: %s, repetition %d, process %d: column %td row %td is %g, the "
               "serial evaluation gives %g\n",
               who, rep, rank, at / g_rows + 1, at % g_rows + 1, *bad,
               expected[static_cast<std::size_t>(at)]);
  return false;
}

// Ends the job on every process, with status 3, when a process found a fault. All of them
// finalize rather than abort, so that every message gets out.
void stop_on_fault(bool ok) {
  int bad = ok ? 0 : 1;
  MPI_Allreduce(MPI_IN_PLACE, &bad, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  if (bad == 0) return;
  MPI_Finalize();
  std::exit(3);
}

void check_results(const std::vector<double>& xf, const std::vector<double>& expected,
                   const char* who, int rep, int rank) {
  stop_on_fault(results_match(xf, expected, who, rep, rank));
}

// Seconds of one x2f_mpi call on fresh columns, left in xf.
double time_x2f_mpi(const x2f::StagePlan& plan, int nvec, int rank, std::vector<double>& xf,
                    PhaseLog* log) {
  xf = make_columns(nvec, rank);
  std::vector<double> stats(X2F_NSTATS);
  x2f::test::X2fArgs a{.nx = kNx,
                       .nf = kNf,
                       .ldxf = g_rows,
                       .nvec = nvec,
                       .xf = xf.data(),
                       .iflag = kIflag,
                       .iplan = plan.iplan(),
                       .rplan = plan.rplan(),
                       .nstage = plan.nstage(),
                       .ncol_i = plan.ncol_i(),
                       .ncol_r = plan.ncol_r(),
                       .fcn = trivial,
                       .grpfcn = no_group,
                       .stats = stats.data()};
  MPI_Barrier(MPI_COMM_WORLD);
  const double t0 = MPI_Wtime();
  x2f::test::call_x2f_mpi(a);
  const double t = MPI_Wtime() - t0;
  const double slowest_t = slowest(t);
  if (log != nullptr) log->add(stats.data(), t);
  return slowest_t;
}

// Seconds of one run of the evaluator on fresh columns, with the same trivial work, left in xf.
// With `wrong`, the result of the vector with id 0 (process 0's first) is spoilt.
double time_evaluator(x2f::Evaluator& ev, const x2f::StagePlan& plan, int nvec, int rank,
                      bool wrong, const x2f::RunOptions& opt, std::vector<double>& xf,
                      PhaseLog* log) {
  xf = make_columns(nvec, rank);
  const double spoilt = wrong ? 0.0 : -1.0;  // no id is negative
  auto fn = [spoilt](const x2f::Task& t) {
    for (std::size_t k = 0; k < t.x.size(); ++k) t.f[k] = t.x[k];
    t.f[1] = 1.0;
    if (t.x[0] == spoilt) t.f[2] += 1.0;
    return true;
  };
  MPI_Barrier(MPI_COMM_WORLD);
  const double t0 = MPI_Wtime();
  const x2f::Report r = ev.run(plan, x2f::Columns(xf, g_rows, kNx, kNf), fn, opt);
  const double own_t = MPI_Wtime() - t0;
  const double t = slowest(own_t);
  if (log != nullptr) log->add(x2f::stats_array(r.stages).data(), own_t);
  if (!r.all_succeeded())
    std::fprintf(stderr, "evaluator_bench: process %d: a vector failed\n", rank);
  stop_on_fault(r.all_succeeded());
  return t;
}

// Seconds per column of what the evaluator adds per task on one process: the copy of the column
// that the task reads its input from (and that gives the column back on failure).
double copy_per_column(int nvec) {
  const std::vector<double> xf = make_columns(nvec, 0);
  std::vector<double> saved(static_cast<std::size_t>(g_rows));
  double sink = 0.0;
  const double t0 = MPI_Wtime();
  for (int j = 0; j < nvec; ++j) {
    std::copy_n(xf.begin() + g_rows * j, g_rows, saved.begin());
    sink += saved[static_cast<std::size_t>(g_rows - 1)];
  }
  const double t = MPI_Wtime() - t0;
  if (sink == 0.125) std::fprintf(stderr, "%g\n", sink);  // keeps the copies
  return t / std::max(nvec, 1);
}

std::string phases_json(const PhaseLog& mpi, const PhaseLog& ev) {
  std::string out = ", \"phases_us\": {";
  char item[160];
  for (std::size_t k = 0; k <= kPhases.size(); ++k) {
    const char* name = k < kPhases.size() ? kPhases[k].name : "outside_stage";
    std::snprintf(item, sizeof item, "%s\"%s\": [%.2f, %.2f]", k == 0 ? "" : ", ", name,
                  median(mpi.of(k)) * 1.0e6, median(ev.of(k)) * 1.0e6);
    out += item;
  }
  return out + "}";
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0;
  int nproc = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &nproc);
  const Options o = parse(argc, argv);
  g_rows = kNf + o.rows_below;
  {
    x2f::StagePlan plan(kNx);
    plan.add(x2f::Stage::with_strategy(o.strategy).setup());
    x2f::Evaluator ev(MPI_COMM_WORLD);
    const std::vector<double> expected = serial_results(o.per_process, rank);
    std::vector<double> xf;
    std::vector<double> mpi_s;
    std::vector<double> ev_s;
    PhaseLog mpi_phases;
    PhaseLog ev_phases;
    // Repetition 0 is the warm-up of both, checked but not kept.
    auto run_mpi = [&](int r) {
      PhaseLog* log = o.phases && r > 0 ? &mpi_phases : nullptr;
      const double t = time_x2f_mpi(plan, o.per_process, rank, xf, log);
      check_results(xf, expected, "x2f_mpi", r, rank);
      if (r > 0) mpi_s.push_back(t);
    };
    auto run_ev = [&](int r) {
      PhaseLog* log = o.phases && r > 0 ? &ev_phases : nullptr;
      const double t =
          time_evaluator(ev, plan, o.per_process, rank, o.wrong_column, o.run, xf, log);
      check_results(xf, expected, "evaluator", r, rank);
      if (r > 0) ev_s.push_back(t);
    };
    std::vector<double> progress_s;
    long long calls = 0;
    x2f::RunOptions with_progress = o.run;
    with_progress.progress = [&calls](const x2f::Progress&) { calls += 1; };
    with_progress.progress_interval = o.progress_ms * 1.0e-3;
    auto run_progress = [&](int r) {
      if (o.progress_ms == 0) return;
      const double t =
          time_evaluator(ev, plan, o.per_process, rank, false, with_progress, xf, nullptr);
      check_results(xf, expected, "evaluator with progress", r, rank);
      if (r > 0) progress_s.push_back(t);
    };
    for (int r = 0; r <= o.reps; ++r) {
      // Alternate which goes first, so that neither always follows the other.
      if (r % 2 == 0) {
        run_mpi(r);
        run_ev(r);
        run_progress(r);
      } else {
        run_progress(r);
        run_ev(r);
        run_mpi(r);
      }
    }
    const double copy_s = copy_per_column(o.per_process);
    if (rank == 0) {
      const double m = median(mpi_s);
      const double e = median(ev_s);
      std::printf(
          "{\"bench\": \"evaluator_vs_x2f_mpi\", \"nproc\": %d, \"vectors_per_process\": %d, "
          "\"strategy\": %d, \"rows_below\": %d, \"want_columns\": %s, \"timing\": \"%s\", "
          "\"reps\": %d, \"x2f_mpi_call_s\": %.6e, "
          "\"evaluator_run_s\": %.6e, \"ratio\": %.4f, \"task_copy_ns_per_column\": %.2f",
          nproc, o.per_process, o.strategy, o.rows_below, o.run.want_columns ? "true" : "false",
          timing_name(o.run.timing), o.reps, m, e, e / m, copy_s * 1.0e9);
      if (o.progress_ms != 0) {
        const double p = median(progress_s);
        std::printf(
            ", \"progress_interval_ms\": %d, \"progress_run_s\": %.6e, "
            "\"progress_ratio\": %.4f, \"progress_calls_rank0\": %lld",
            o.progress_ms, p, p / e, calls);
      }
      std::printf("%s}\n", o.phases ? phases_json(mpi_phases, ev_phases).c_str() : "");
    }
  }
  MPI_Finalize();
  return 0;
}
