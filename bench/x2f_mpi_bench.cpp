// MPI benchmark of x2f_mpi: for every workload, strategy and size, the median over repetitions
// of the time of one call (the slowest process), the overhead per vector beyond the ideal share
// of the work, the makespan against that ideal, the peak memory per process, and the floor: the
// same vectors spread by a raw MPI_Alltoallv to the same processes, evaluated and sent back; and
// the cost of the checks at entry alone. For the trivial workload also the call cut into its
// phases by wall clock, next to what each phase costs at the least on this machine, measured in
// the same run. Rank 0 prints one JSON object per configuration on standard output.
#include <mpi.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "bench/bench_job.hpp"
#include "bench/bench_memory.hpp"
#include "bench/bench_options.hpp"
#include "bench/bench_work.hpp"
#include "bench/bounds.hpp"
#include "bench/phase_probe.hpp"
#include "x2f/x2f.hpp"

namespace x2f_bench {

namespace {

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 == 1 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

double mean_over_processes(double value, const Job& job) {
  return reduce(value, MPI_SUM) / job.nproc;
}

double peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss);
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

double time_bare(const Config& c, std::vector<double>& xf, std::vector<double>& fbuf) {
  std::copy(c.input.begin(), c.input.end(), xf.begin());
  MPI_Barrier(MPI_COMM_WORLD);
  const double t0 = MPI_Wtime();
  evaluate_columns(bench_fcn, xf.data(), c.nvec, fbuf.data());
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
  std::copy(c.input.begin(), c.input.end(), xf.begin());
  MPI_Barrier(MPI_COMM_WORLD);
  const double t0 = MPI_Wtime();
  MPI_Alltoallv(xf.data(), scount.data(), sdispl.data(), MPI_DOUBLE, rbuf.data(), rcount.data(),
                rdispl.data(), MPI_DOUBLE, MPI_COMM_WORLD);
  const double t1 = MPI_Wtime();
  const auto me = sz(job.rank);
  evaluate_columns(bench_fcn, xf.data() + sdispl[me], c.nsend_to[me], fbuf.data());
  evaluate_columns(bench_fcn, rbuf.data(), roff / kLdxf, fbuf.data());
  const double t2 = MPI_Wtime();
  MPI_Alltoallv(rbuf.data(), rcount.data(), rdispl.data(), MPI_DOUBLE, xf.data(), scount.data(),
                sdispl.data(), MPI_DOUBLE, MPI_COMM_WORLD);
  const double t3 = MPI_Wtime();
  return {t3 - t0, (t1 - t0) + (t3 - t2)};
}

// Statistics slots reported per configuration (1-based), each the slowest process's value.
struct Slot {
  const char* name;
  int slot;
};
constexpr Slot kSlots[] = {{"stage_wall_s", 21},    {"distribution_cpu_s", 4},
                           {"first_sort_cpu_s", 5}, {"own_eval_cpu_s", 3},
                           {"serve_cpu_s", 2},      {"wait_cpu_s", 9},
                           {"collect_cpu_s", 10},   {"second_sort_cpu_s", 6}};
constexpr std::size_t kNumSlots = sizeof(kSlots) / sizeof(kSlots[0]);

struct Result {
  double call_s, call_min_s, ideal_s, floor_s, floor_mean_s, exchange_s, rss_max_kb, rss_min_kb,
      entry_check_us;
  double slots[kNumSlots];
  bool phased;
  double traced_call_s, exchange_max_s, copy_bytes_per_s, cpu_read_s;
  PhaseCut cuts;
  BoundSet bounds;
};

// Samples of every repetition, reduced over the processes.
struct Samples {
  std::vector<double> calls, ideals, floors, floor_means, exchanges, checks;
  std::vector<std::vector<double>> slots = std::vector<std::vector<double>>(kNumSlots);
  std::vector<double> traced, exchange_max, copy, cpu_read;
  std::vector<std::vector<double>> cuts = std::vector<std::vector<double>>(kCutNames.size());
  std::vector<std::vector<double>> bounds = std::vector<std::vector<double>>(kBoundNames.size());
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

void timed_rep(const Config& c, const Job& job, std::vector<double>& xf, std::vector<double>& fbuf,
               Samples& s) {
  std::copy(c.input.begin(), c.input.end(), xf.begin());
  const CallSample call = call_x2f(c, xf.data());
  check_results(c, xf);
  s.calls.push_back(reduce(call.t1 - call.t0, MPI_MAX));
  for (std::size_t k = 0; k < kNumSlots; ++k) {
    s.slots[k].push_back(reduce(call.stats[sz(kSlots[k].slot - 1)], MPI_MAX));
  }
  s.ideals.push_back(reduce(time_bare(c, xf, fbuf), MPI_SUM) / job.nproc);
  const FloorSample fl = time_floor(c, job, xf, fbuf);
  s.floors.push_back(reduce(fl.total, MPI_MAX));
  s.floor_means.push_back(mean_over_processes(fl.total, job));
  s.exchanges.push_back(reduce(fl.exchange, MPI_MAX));
  s.checks.push_back(reduce(entry_check_seconds(c, xf.data()) * 1e6, MPI_MAX));
}

// One traced call cut into phases, and the bounds, each the mean over the processes.
void phased_rep(const Config& c, const Job& job, std::vector<double>& xf, BoundProbe& bounds,
                Samples& s) {
  const Traffic t = traffic_of(c, job);
  std::copy(c.input.begin(), c.input.end(), xf.begin());
  const CallSample call = call_x2f_traced(c, xf.data(), t.evaluations);
  PhaseCut cut{};
  const bool ok = cut_phases(probe_stop(), call.t0, call.t1, t.nposted, t.nsends, cut);
  if (reduce(ok ? 0.0 : 1.0, MPI_MAX) > 0.0) {
    if (job.rank == 0) std::fprintf(stderr, "x2f_mpi_bench: a traced call has no stage barriers\n");
    MPI_Abort(MPI_COMM_WORLD, 3);
  }
  s.traced.push_back(reduce(call.t1 - call.t0, MPI_MAX));
  for (std::size_t k = 0; k < cut.size(); ++k)
    s.cuts[k].push_back(mean_over_processes(cut[k], job));
  s.exchange_max.push_back(reduce(cut[5], MPI_MAX));
  const BoundSet b = bounds.measure();
  for (std::size_t k = 0; k < b.size(); ++k) s.bounds[k].push_back(mean_over_processes(b[k], job));
  s.copy.push_back(mean_over_processes(bounds.copy_bandwidth(), job));
  s.cpu_read.push_back(mean_over_processes(BoundProbe::cpu_read(), job));
}

Result summarise(const Samples& s, bool phased) {
  Result r{};
  r.call_s = median(s.calls);
  r.call_min_s = *std::min_element(s.calls.begin(), s.calls.end());
  r.ideal_s = median(s.ideals);
  r.floor_s = median(s.floors);
  r.floor_mean_s = median(s.floor_means);
  r.exchange_s = median(s.exchanges);
  r.entry_check_us = median(s.checks);
  r.rss_max_kb = reduce(peak_rss_kb(), MPI_MAX);
  r.rss_min_kb = reduce(peak_rss_kb(), MPI_MIN);
  for (std::size_t k = 0; k < kNumSlots; ++k) r.slots[k] = median(s.slots[k]);
  r.phased = phased;
  if (!phased) return r;
  r.traced_call_s = median(s.traced);
  r.exchange_max_s = median(s.exchange_max);
  r.copy_bytes_per_s = median(s.copy);
  r.cpu_read_s = median(s.cpu_read);
  for (std::size_t k = 0; k < r.cuts.size(); ++k) r.cuts[k] = median(s.cuts[k]);
  for (std::size_t k = 0; k < r.bounds.size(); ++k) r.bounds[k] = median(s.bounds[k]);
  return r;
}

bool is_phased(const Config& c, const Options& o) {
  return o.phase_reps > 0 && c.shape.workload == Workload::trivial &&
         (c.strategy == 1 || c.strategy == 2);
}

Result measure(const Config& c, const Job& job, const Options& o, int& reps) {
  std::vector<double> xf(c.input.size());
  std::vector<double> fbuf(kLdxf);
  Samples s;
  // Warm-up: first touch of the buffers and the first set-up.
  std::copy(c.input.begin(), c.input.end(), xf.begin());
  const CallSample warm = call_x2f(c, xf.data());
  check_results(c, xf);
  reps = repetitions(warm.t1 - warm.t0, o.reps, o.min_time);
  for (int r = 0; r < reps; ++r) timed_rep(c, job, xf, fbuf, s);
  const bool phased = is_phased(c, o);
  if (phased) {
    const Traffic t = traffic_of(c, job);
    BoundProbe bounds({c.nvec, t.nrecv, kNx, kLdxf, kLdxf, c.strategy});
    for (int r = 0; r < o.phase_reps; ++r) phased_rep(c, job, xf, bounds, s);
  }
  return summarise(s, phased);
}

void phase_fields(Record& rec, const Result& r, int phase_reps) {
  rec.field("phase_reps", phase_reps);
  rec.field("traced_call_s", r.traced_call_s);
  rec.field("exchange_max_s", r.exchange_max_s);
  rec.field("copy_bytes_per_s", r.copy_bytes_per_s);
  rec.field("cpu_read_s", r.cpu_read_s);
  for (std::size_t k = 0; k < r.cuts.size(); ++k) {
    rec.field(std::string("cut_") + kCutNames[k] + "_s", r.cuts[k]);
  }
  for (std::size_t k = 0; k < r.bounds.size(); ++k) {
    rec.field(std::string("bound_") + kBoundNames[k] + "_s", r.bounds[k]);
  }
}

void print_result(const Config& c, const Job& job, int reps, int phase_reps, const Result& r,
                  std::FILE* out) {
  const double per_proc = static_cast<double>(c.total) / job.nproc;
  Record rec;
  rec.text("tool", "x2f");
  rec.text("workload", workload_name(c.shape.workload));
  rec.field("strategy", c.strategy);
  rec.field("nproc", job.nproc);
  rec.field("vectors", static_cast<double>(c.total));
  rec.field("cost_us", c.shape.cost_us);
  rec.field("reps", reps);
  rec.field("call_s", r.call_s);
  rec.field("call_min_s", r.call_min_s);
  rec.field("throughput_per_s", static_cast<double>(c.total) / r.call_s);
  rec.field("ideal_s", r.ideal_s);
  rec.field("makespan_over_ideal", r.call_s / r.ideal_s);
  rec.field("overhead_ns_per_vector", (r.call_s - r.ideal_s) / per_proc * 1e9);
  rec.field("floor_s", r.floor_s);
  rec.field("floor_mean_s", r.floor_mean_s);
  rec.field("floor_exchange_s", r.exchange_s);
  rec.field("stage_over_floor", r.call_s / r.floor_s);
  rec.field("rss_max_kb", r.rss_max_kb);
  rec.field("rss_min_kb", r.rss_min_kb);
  rec.field("entry_check_us", r.entry_check_us);
  for (std::size_t k = 0; k < kNumSlots; ++k) rec.field(kSlots[k].name, r.slots[k]);
  if (r.phased) phase_fields(rec, r, phase_reps);
  rec.print(out);
}

void run_config(const Shape& shape, int strategy, const Job& job, const Options& o,
                std::FILE* out) {
  Config c{shape, strategy, 0, total_vectors(shape, job.nproc), {}, {}, {}};
  c.nvec = static_cast<int>(vectors_of(shape, job.rank, job.nproc));
  c.input = make_columns(shape, job.rank, job.nproc);
  spread_counts(c, job);
  int reps = o.reps;
  const Result r = measure(c, job, o, reps);
  if (job.rank == 0) print_result(c, job, reps, o.phase_reps, r, out);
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
  const MemoryBase idle = idle_memory();
  std::FILE* out = nullptr;
  if (job.rank == 0 && !o.out.empty()) {
    out = std::fopen(o.out.c_str(), "w");
    if (out == nullptr) {
      std::fprintf(stderr, "x2f_mpi_bench: cannot write %s\n", o.out.c_str());
      MPI_Abort(MPI_COMM_WORLD, 1);
    }
  }
  for (const std::string& name : o.workloads) {
    if (name == "memory") {
      for (int strategy : o.strategies) run_memory(o, strategy, job, idle, out);
      continue;
    }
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
