// MPI benchmark of x2f_mpi: for every workload, strategy and size, the median over repetitions
// of the time of one call (the slowest process), the overhead per vector beyond the ideal share
// of the work, the makespan against that ideal, the peak memory per process, and the floor: the
// same vectors spread by a raw MPI_Alltoallv to the same processes, evaluated and sent back;
// and the cost of the checks at entry alone.
// Rank 0 prints one JSON object per configuration on standard output.
#include <mpi.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "bench/bench_options.hpp"
#include "bench/bench_work.hpp"
#include "evaluator/entry_checks.hpp"
#include "evaluator/state.hpp"
#include "evaluator/strategies/loclev.hpp"
#include "evaluator/strategies/pref.hpp"
#include "evaluator/strategies/random.hpp"
#include "evaluator/x2f.hpp"
#include "runtime/mpi_layer.hpp"

namespace x2f_bench {

namespace {

constexpr int kStatsSlots = 100;
constexpr int kPlanCols = 10;
constexpr int kPlanRealCols = 50;

std::size_t sz(long long n) {
  return static_cast<std::size_t>(n);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 == 1 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

double reduce(double value, MPI_Op op) {
  double out = 0.0;
  MPI_Allreduce(&value, &out, 1, MPI_DOUBLE, op, MPI_COMM_WORLD);
  return out;
}

double peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss);
}

struct Job {
  int rank = 0;
  int nproc = 1;
};

// One configuration: the columns this process owns and the spread a stage gives them.
struct Config {
  Shape shape;
  int strategy;
  int nvec;
  long long total;
  std::vector<double> input;
  std::vector<int> nsend_to;    // per process, own entry included
  std::vector<int> nrecv_from;  // per process, own entry unused
};

void evaluate_columns(double* xf, int ncols, std::vector<double>& fbuf) {
  const int nout = kLdxf;
  const int nin = kNx;
  const int iflag = kFlagRow;
  const int mode = 0;
  const double param = 0.0;
  for (int j = 0; j < ncols; ++j) {
    double* col = xf + static_cast<std::ptrdiff_t>(j) * kLdxf;
    bench_fcn(&nout, &nin, col, fbuf.data(), &iflag, &mode, &param);
    std::copy(fbuf.begin(), fbuf.end(), col);
  }
}

// The counts the strategy itself computes for these vectors; the floor moves the same numbers.
void spread_counts(Config& c, const Job& job) {
  c.nsend_to.assign(sz(job.nproc), 0);
  c.nrecv_from.assign(sz(job.nproc), 0);
  std::vector<int> pmap(sz(c.nvec), -1);
  const int icomm = x2f::world_comm_handle();
  switch (c.strategy) {
    case 1:
      x2f::x2f_random_p(job.nproc, icomm, job.rank, c.nvec, c.nvec, pmap.data(),
                        c.nrecv_from.data(), c.nsend_to.data());
      break;
    case 2:
      x2f::x2f_loclev_p(job.nproc, icomm, job.rank, c.nvec, c.nvec, pmap.data(),
                        c.nrecv_from.data(), c.nsend_to.data());
      break;
    case 4: {
      x2f::PrefRecord pref;
      x2f::x2f_pref_init(pref, job.rank, c.nvec, 0);
      x2f::x2f_pref_p(job.nproc, job.rank, icomm, 1, pref, pmap.data(), c.nvec, c.nrecv_from.data(),
                      c.nsend_to.data());
      break;
    }
    default:
      c.nsend_to[sz(job.rank)] = c.nvec;
      break;
  }
}

// Every column must come back in its own place with the result of its own vector.
void check_results(const Config& c, const std::vector<double>& xf) {
  std::vector<double> expect(kLdxf);
  for (int j = 0; j < c.nvec; ++j) {
    bench_result(kLdxf, kNx, &c.input[sz(j) * kLdxf], expect.data());
    if (!std::equal(expect.begin(), expect.end(), xf.begin() + j * kLdxf)) {
      std::fprintf(stderr, "x2f_mpi_bench: wrong result in column %d\n", j + 1);
      MPI_Abort(MPI_COMM_WORLD, 2);
    }
  }
}

struct CallSample {
  double seconds;
  std::vector<double> stats;
};

CallSample time_call(const Config& c, std::vector<double>& xf) {
  const int iplan[kPlanCols] = {1, c.strategy, 0, 0, 0, 1, -1, 0, 0, 0};
  const std::vector<double> rplan(kPlanRealCols, 0.0);
  std::vector<double> stats(kStatsSlots, 0.0);
  int eval_mode = 0;
  double eval_param = 0.0;
  const int nstage = 1;
  xf = c.input;
  MPI_Barrier(MPI_COMM_WORLD);
  const double t0 = MPI_Wtime();
  x2f::x2f_mpi(kNx, kLdxf, kLdxf, c.nvec, xf.data(), kFlagRow, iplan, rplan.data(), eval_mode,
               eval_param, nstage, kPlanCols, kPlanRealCols, bench_fcn, bench_grp, stats.data());
  const double dt = MPI_Wtime() - t0;
  return {dt, stats};
}

// The checks at entry of the same call alone (for a shared stage, the agreement collective
// among them): the slowest process's time per check over a batch, in microseconds.
double time_entry_check(const Config& c, const std::vector<double>& xf) {
  constexpr int kBatch = 200;
  const int iplan[kPlanCols] = {1, c.strategy, 0, 0, 0, 1, -1, 0, 0, 0};
  const std::vector<double> rplan(kPlanRealCols, 0.0);
  const std::vector<double> stats(kStatsSlots, 0.0);
  const x2f::EntryArgs args{.nx = kNx,
                            .nf = kLdxf,
                            .ldxf = kLdxf,
                            .nvec = c.nvec,
                            .xf = xf.data(),
                            .iflag = kFlagRow,
                            .iplan = iplan,
                            .rplan = rplan.data(),
                            .nstage = 1,
                            .ncol_i = kPlanCols,
                            .ncol_r = kPlanRealCols,
                            .fcn = bench_fcn,
                            .grpfcn = bench_grp,
                            .stats = stats.data()};
  MPI_Barrier(MPI_COMM_WORLD);
  const double t0 = MPI_Wtime();
  for (int k = 0; k < kBatch; ++k) x2f::check_entry(args, x2f::evaluator_state());
  return reduce((MPI_Wtime() - t0) / kBatch * 1e6, MPI_MAX);
}

double time_bare(const Config& c, std::vector<double>& xf, std::vector<double>& fbuf) {
  xf = c.input;
  MPI_Barrier(MPI_COMM_WORLD);
  const double t0 = MPI_Wtime();
  evaluate_columns(xf.data(), c.nvec, fbuf);
  return MPI_Wtime() - t0;
}

struct FloorSample {
  double total;
  double exchange;  // both MPI_Alltoallv calls
};

// The columns are taken as already grouped by target process, block after block; the own block
// stays in place and is evaluated beside the received ones.
FloorSample time_floor(const Config& c, const Job& job, std::vector<double>& xf,
                       std::vector<double>& fbuf) {
  const auto np = sz(job.nproc);
  std::vector<int> scount(np), sdispl(np), rcount(np), rdispl(np);
  int soff = 0;
  int roff = 0;
  for (std::size_t p = 0; p < np; ++p) {
    const bool own = static_cast<int>(p) == job.rank;
    scount[p] = own ? 0 : c.nsend_to[p] * kLdxf;
    rcount[p] = own ? 0 : c.nrecv_from[p] * kLdxf;
    sdispl[p] = soff;
    rdispl[p] = roff;
    soff += c.nsend_to[p] * kLdxf;
    roff += rcount[p];
  }
  std::vector<double> rbuf(sz(std::max(roff, 1)));
  xf = c.input;
  MPI_Barrier(MPI_COMM_WORLD);
  const double t0 = MPI_Wtime();
  MPI_Alltoallv(xf.data(), scount.data(), sdispl.data(), MPI_DOUBLE, rbuf.data(), rcount.data(),
                rdispl.data(), MPI_DOUBLE, MPI_COMM_WORLD);
  const double t1 = MPI_Wtime();
  const auto me = sz(job.rank);
  evaluate_columns(xf.data() + sdispl[me], c.nsend_to[me], fbuf);
  evaluate_columns(rbuf.data(), roff / kLdxf, fbuf);
  const double t2 = MPI_Wtime();
  MPI_Alltoallv(rbuf.data(), rcount.data(), rdispl.data(), MPI_DOUBLE, xf.data(), scount.data(),
                sdispl.data(), MPI_DOUBLE, MPI_COMM_WORLD);
  const double t3 = MPI_Wtime();
  return {t3 - t0, (t1 - t0) + (t3 - t2)};
}

// Statistics slots reported per configuration (1-based), each the slowest process's value.
struct Phase {
  const char* name;
  int slot;
};
constexpr Phase kPhases[] = {{"stage_wall_s", 21},    {"distribution_cpu_s", 4},
                             {"first_sort_cpu_s", 5}, {"own_eval_cpu_s", 3},
                             {"serve_cpu_s", 2},      {"wait_cpu_s", 9},
                             {"collect_cpu_s", 10},   {"second_sort_cpu_s", 6}};
constexpr std::size_t kNumPhases = sizeof(kPhases) / sizeof(kPhases[0]);

struct Result {
  double call_s, call_min_s, ideal_s, floor_s, exchange_s, rss_max_kb, rss_min_kb, entry_check_us;
  double phases[kNumPhases];
};

// At least `reps` repetitions, more for short calls so that every configuration runs for about
// `min_time` seconds and a median is not made of a few samples that a neighbour disturbed. The
// count derives from the slowest process's warm-up, so every process agrees on it.
int repetitions(double warm_seconds, int reps, double min_time) {
  constexpr int kMaxReps = 200;
  const double per_rep = 3.0 * reduce(warm_seconds, MPI_MAX);  // call, bare loop and floor
  const double wanted = per_rep > 0.0 ? min_time / per_rep : kMaxReps;
  return std::max(reps, std::min(kMaxReps, static_cast<int>(wanted)));
}

Result measure(const Config& c, const Job& job, int& reps, double min_time) {
  std::vector<double> xf;
  std::vector<double> fbuf(kLdxf);
  std::vector<double> calls, ideals, floors, exchanges, checks;
  std::vector<std::vector<double>> phases(kNumPhases);
  // Warm-up: first touch of the buffers and the first set-up.
  reps = repetitions(time_call(c, xf).seconds, reps, min_time);
  check_results(c, xf);
  for (int r = 0; r < reps; ++r) {
    const CallSample call = time_call(c, xf);
    check_results(c, xf);
    calls.push_back(reduce(call.seconds, MPI_MAX));
    for (std::size_t k = 0; k < kNumPhases; ++k) {
      phases[k].push_back(reduce(call.stats[sz(kPhases[k].slot - 1)], MPI_MAX));
    }
    ideals.push_back(reduce(time_bare(c, xf, fbuf), MPI_SUM) / job.nproc);
    const FloorSample fl = time_floor(c, job, xf, fbuf);
    floors.push_back(reduce(fl.total, MPI_MAX));
    exchanges.push_back(reduce(fl.exchange, MPI_MAX));
    checks.push_back(time_entry_check(c, xf));
  }
  Result res{};
  res.call_s = median(calls);
  res.call_min_s = *std::min_element(calls.begin(), calls.end());
  res.ideal_s = median(ideals);
  res.floor_s = median(floors);
  res.exchange_s = median(exchanges);
  res.entry_check_us = median(checks);
  res.rss_max_kb = reduce(peak_rss_kb(), MPI_MAX);
  res.rss_min_kb = reduce(peak_rss_kb(), MPI_MIN);
  for (std::size_t k = 0; k < kNumPhases; ++k) res.phases[k] = median(phases[k]);
  return res;
}

void print_result(const Config& c, const Job& job, int reps, const Result& r, std::FILE* out) {
  const double per_proc = static_cast<double>(c.total) / job.nproc;
  std::string line;
  char buf[256];
  auto field = [&](const char* key, double v) {
    std::snprintf(buf, sizeof buf, ",\"%s\":%.9g", key, v);
    line += buf;
  };
  std::snprintf(buf, sizeof buf, "{\"tool\":\"x2f\",\"workload\":\"%s\",\"strategy\":%d",
                workload_name(c.shape.workload).c_str(), c.strategy);
  line += buf;
  field("nproc", job.nproc);
  field("vectors", static_cast<double>(c.total));
  field("cost_us", c.shape.cost_us);
  field("reps", reps);
  field("call_s", r.call_s);
  field("call_min_s", r.call_min_s);
  field("throughput_per_s", static_cast<double>(c.total) / r.call_s);
  field("ideal_s", r.ideal_s);
  field("makespan_over_ideal", r.call_s / r.ideal_s);
  field("overhead_ns_per_vector", (r.call_s - r.ideal_s) / per_proc * 1e9);
  field("floor_s", r.floor_s);
  field("floor_exchange_s", r.exchange_s);
  field("stage_over_floor", r.call_s / r.floor_s);
  field("rss_max_kb", r.rss_max_kb);
  field("rss_min_kb", r.rss_min_kb);
  field("entry_check_us", r.entry_check_us);
  for (std::size_t k = 0; k < kNumPhases; ++k) field(kPhases[k].name, r.phases[k]);
  line += "}\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  if (out != nullptr) {
    std::fputs(line.c_str(), out);
    std::fflush(out);
  }
}

void run_config(const Shape& shape, int strategy, const Job& job, const Options& o,
                std::FILE* out) {
  Config c{shape, strategy, 0, total_vectors(shape, job.nproc), {}, {}, {}};
  c.nvec = static_cast<int>(vectors_of(shape, job.rank, job.nproc));
  c.input = make_columns(shape, job.rank, job.nproc);
  spread_counts(c, job);
  int reps = o.reps;
  const Result r = measure(c, job, reps, o.min_time);
  if (job.rank == 0) print_result(c, job, reps, r, out);
}

std::vector<Shape> shapes_of(const Options& o, Workload w) {
  std::vector<Shape> out;
  if (w == Workload::trivial) {
    for (long long n : o.sizes) out.push_back({w, n, 0.0, o.work_ms, o.owner_unit});
  } else {
    for (double cost : o.costs) out.push_back({w, 0, cost, o.work_ms, o.owner_unit});
  }
  return out;
}

}  // namespace

int run(const Options& o) {
  Job job;
  MPI_Comm_rank(MPI_COMM_WORLD, &job.rank);
  MPI_Comm_size(MPI_COMM_WORLD, &job.nproc);
  std::FILE* out = nullptr;
  if (job.rank == 0 && !o.out.empty()) {
    out = std::fopen(o.out.c_str(), "w");
    if (out == nullptr) {
      std::fprintf(stderr, "x2f_mpi_bench: cannot write %s\n", o.out.c_str());
      MPI_Abort(MPI_COMM_WORLD, 1);
    }
  }
  for (const std::string& name : o.workloads) {
    for (const Shape& shape : shapes_of(o, parse_workload(name))) {
      if (vectors_of(shape, job.nproc - 1, job.nproc) > 2000000000LL / kLdxf) continue;
      for (int strategy : o.strategies) run_config(shape, strategy, job, o, out);
    }
  }
  if (out != nullptr) std::fclose(out);
  return 0;
}

}  // namespace x2f_bench

int main(int argc, char** argv) {
  MPI_Init(nullptr, nullptr);
  int status = 0;
  try {
    status = x2f_bench::run(x2f_bench::parse_options(argc, argv));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "x2f_mpi_bench: %s\n%s", e.what(), x2f_bench::kUsage);
    status = 1;
  }
  MPI_Finalize();
  return status;
}
