/*
 * Measures how far a process's resident set rises above its idle level plus what a call must hold.
 * idle_memory takes the baseline once; run_memory then builds a configuration per size, and sample
 * repeats the call on it and reads the kernel's figures after each one. Those figures are local
 * until run_memory reduces them, so the processes must walk the same sizes together, though rank 0
 * alone prints.
 */
#include "bench/bench_memory.hpp"

#include <mpi.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace x2f_bench {

namespace {

constexpr double kKiB = 1024.0;
constexpr double kIndexBytes = 12.0;  // three 32-bit ints per vector

// A field of /proc/self/status in KiB, or -1.
double status_kb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // The colon test demands the whole key. stod skips the blanks and stops at the unit, so
    // "VmHWM:  5120 kB" gives 5120.
    if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() &&
        line[key.size()] == ':') {
      return std::stod(line.substr(key.size() + 1));
    }
  }
  return -1.0;
}

// Sets the high-water mark back to the current resident set.
bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  // Without the flush a refused write could still sit in the buffer while the stream reports
  // success.
  out.flush();
  return static_cast<bool>(out);
}

void one_message_each(const Job& job) {
  std::vector<double> in(sz(job.nproc)), mine(sz(job.nproc), 1.0);
  // Receives take the first half of req and sends the second; the process's own two slots stay
  // MPI_REQUEST_NULL, which MPI_Waitall passes over.
  std::vector<MPI_Request> req(2 * sz(job.nproc), MPI_REQUEST_NULL);
  for (int p = 0; p < job.nproc; ++p) {
    if (p == job.rank) continue;
    MPI_Irecv(&in[sz(p)], 1, MPI_DOUBLE, p, 0, MPI_COMM_WORLD, &req[sz(p)]);
    MPI_Isend(&mine[sz(p)], 1, MPI_DOUBLE, p, 0, MPI_COMM_WORLD, &req[sz(job.nproc + p)]);
  }
  MPI_Waitall(static_cast<int>(req.size()), req.data(), MPI_STATUSES_IGNORE);
}

struct MemorySample {
  double need_kb;         // xf + receive buffer + index arrays
  double extra_first_kb;  // peak of the first call beyond idle + need
  double extra_kb;        // the largest over the calls
  double peak_kb;
  double kept_kb;  // resident after the last call beyond idle + xf
  double call_s;   // the median time of the calls after the first
};

MemorySample sample(const Config& c, const Job& job, const MemoryBase& idle, int calls) {
  const Traffic t = traffic_of(c, job);
  const double xf_kb = static_cast<double>(c.nvec) * kLdxf * sizeof(double) / kKiB;
  const double rbuf_kb = static_cast<double>(t.nrecv) * kLdxf * sizeof(double) / kKiB;
  // With 1000 columns owned and 200 received: 31.25 + 6.25 + 11.72 = 49.22 KiB.
  MemorySample m{xf_kb + rbuf_kb + static_cast<double>(c.nvec) * kIndexBytes / kKiB, 0, 0, 0, 0, 0};
  std::vector<double> times;
  std::vector<double> xf(sz(c.nvec) * kLdxf);
  for (int k = 0; k < calls; ++k) {
    // A call leaves results in xf, so the inputs are written again, ahead of the reset and outside
    // the timed interval.
    fill_columns(c.shape, job.rank, job.nproc, xf.data());
    reset_peak();
    const CallSample call = call_x2f(c, xf.data());
    if (k > 0) times.push_back(call.t1 - call.t0);
    const double peak = status_kb("VmHWM");
    const double extra = peak - idle.idle_kb - m.need_kb;
    if (k == 0) m.extra_first_kb = extra;
    // The first value is taken as it is: extra can be negative, and a maximum against the initial
    // 0 would hide that.
    m.extra_kb = k == 0 ? extra : std::max(m.extra_kb, extra);
    m.peak_kb = std::max(m.peak_kb, peak);
  }
  if (!times.empty()) {
    std::sort(times.begin(), times.end());
    // Four calls leave three times and pick index 1, the middle one; a single call leaves none and
    // call_s stays 0.
    m.call_s = times[times.size() / 2];
  }
  m.kept_kb = status_kb("VmRSS") - idle.idle_kb - xf_kb;
  return m;
}

}  // namespace

MemoryBase idle_memory() {
  Job job;
  MPI_Comm_rank(MPI_COMM_WORLD, &job.rank);
  MPI_Comm_size(MPI_COMM_WORLD, &job.nproc);
  MPI_Barrier(MPI_COMM_WORLD);
  // The messages come before the reset and the reading, so memory MPI sets aside for its peers
  // counts as idle, not as the first call's.
  one_message_each(job);
  MemoryBase b;
  b.resettable = reset_peak();
  b.idle_kb = status_kb("VmHWM");
  return b;
}

void run_memory(const Options& o, int strategy, const Job& job, const MemoryBase& idle,
                std::FILE* out) {
  for (long long per_process : o.memory_sizes) {
    // A multiple of nproc divides without remainder, so each process owns exactly per_process
    // columns.
    const Shape shape{Workload::trivial, per_process * job.nproc, 0.0, o.work_ms, o.owner_unit};
    Config c{shape,
             strategy,
             static_cast<int>(vectors_of(shape, job.rank, job.nproc)),
             total_vectors(shape, job.nproc),
             {},
             {},
             {}};
    spread_counts(c, job);
    const MemorySample m = sample(c, job, idle, o.memory_calls);
    Record rec;
    rec.text("tool", "x2f");
    rec.text("workload", "memory");
    rec.field("strategy", strategy);
    rec.field("nproc", job.nproc);
    rec.field("per_process", static_cast<double>(per_process));
    rec.field("calls", o.memory_calls);
    rec.field("resettable", idle.resettable ? 1 : 0);
    rec.field("idle_kb", reduce(idle.idle_kb, MPI_MAX));
    rec.field("need_kb", reduce(m.need_kb, MPI_MAX));
    rec.field("peak_kb", reduce(m.peak_kb, MPI_MAX));
    rec.field("extra_first_kb", reduce(m.extra_first_kb, MPI_MAX));
    rec.field("extra_kb", reduce(m.extra_kb, MPI_MAX));
    rec.field("extra_min_kb", reduce(m.extra_kb, MPI_MIN));
    rec.field("kept_kb", reduce(m.kept_kb, MPI_MAX));
    rec.field("call_s", reduce(m.call_s, MPI_MAX));
    if (job.rank == 0) rec.print(out);
  }
}

}  // namespace x2f_bench
