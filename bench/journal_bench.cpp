// What the journal of evaluations costs, in one job: the makespan of 1 ms tasks with a journal
// against the same run without one; on trivial tasks the overhead per vector beside its bound
// (an insert in a batched transaction, and one durable commit per batch, both measured here on
// every process at once); and the resume of a job whose vectors are all journaled, against the
// bound of reading its files. Runs with and without a journal alternate; each time is the
// slowest process's, each figure the median of the repetitions. Every timed run's results are
// checked against the callback's (a wrong column ends the job with a non-zero status).
//   mpiexec -n N journal_bench --folder DIR [--ms-vectors V] [--trivial-vectors V]
//                              [--resume-total T] [--reps R] [--tiny]
// DIR is made and emptied by rank 0 (journals go in its subfolders). Rank 0 prints one JSON
// object a line on standard output.
#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "journal/key.hpp"
#include "journal/store.hpp"
#include "x2f/evaluator.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kNx = 2;
constexpr int kNf = 2;

struct Options {
  std::string folder;
  int ms_vectors = 2000;             // per process, 1 ms each
  int trivial_vectors = 20000;       // per process
  long long resume_total = 1000000;  // over the whole job
  int reps = 5;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--tiny") {
      o.ms_vectors = 20;
      o.trivial_vectors = 200;
      o.resume_total = 2000;
      o.reps = 1;
      continue;
    }
    const char* v = i + 1 < argc ? argv[i + 1] : "0";
    if (a == "--folder") o.folder = v;
    if (a == "--ms-vectors") o.ms_vectors = std::atoi(v);
    if (a == "--trivial-vectors") o.trivial_vectors = std::atoi(v);
    if (a == "--resume-total") o.resume_total = std::atoll(v);
    if (a == "--reps") o.reps = std::atoi(v);
    ++i;
  }
  return o;
}

int world_rank() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}

int world_size() {
  int n = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &n);
  return n;
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double slowest(double seconds) {
  double out = 0.0;
  MPI_Allreduce(&seconds, &out, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 == 1 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

// Inputs that depend on the owner and column only; the result is a function of them.
std::vector<double> columns(int n) {
  std::vector<double> xf(static_cast<std::size_t>(n) * kNf);
  const double base = 1.0e6 * world_rank();
  for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j) {
    xf[j * kNf] = base + static_cast<double>(j);
    xf[j * kNf + 1] = 0.5;
  }
  return xf;
}

bool evaluate(const x2f::Task& t) {
  t.f[0] = t.x[0] * 2.0 + t.x[1];
  t.f[1] = t.x[0] - 1.0;
  return true;
}

void check(const std::vector<double>& xf, int n, const char* what) {
  const double base = 1.0e6 * world_rank();
  for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j) {
    const double x0 = base + static_cast<double>(j);
    if (xf[j * kNf] != x0 * 2.0 + 0.5 || xf[j * kNf + 1] != x0 - 1.0) {
      std::fprintf(stderr, "journal_bench: %s: column %zu of rank %d is wrong\n", what, j + 1,
                   world_rank());
      MPI_Abort(MPI_COMM_WORLD, 3);
    }
  }
}

// A fresh folder every process names alike; rank 0 removes what was there.
std::string fresh(const Options& o, const std::string& name) {
  const fs::path p = fs::path(o.folder) / name;
  if (world_rank() == 0) fs::remove_all(p);
  MPI_Barrier(MPI_COMM_WORLD);
  return p.string();
}

// One timed run of n vectors per process; the journal folder when given.
template <class Fn>
double timed_run(x2f::Evaluator& ev, int n, const Fn& fn, const std::string& journal,
                 const char* what) {
  std::vector<double> xf = columns(n);
  x2f::StagePlan plan(kNx);
  plan.add(x2f::Stage::random().group(1).setup());
  x2f::RunOptions options;
  options.journal = journal;
  MPI_Barrier(MPI_COMM_WORLD);
  const double t0 = now();
  const x2f::Report r = ev.run(plan, x2f::Columns(xf, kNf, kNx, kNf), fn, options);
  const double t = slowest(now() - t0);
  if (!r.all_succeeded()) {
    std::fprintf(stderr, "journal_bench: %s: a vector failed\n", what);
    MPI_Abort(MPI_COMM_WORLD, 3);
  }
  check(xf, n, what);
  return t;
}

struct Pair {
  double without = 0.0;
  double with = 0.0;
};

// Runs without and with a journal (a new folder each time), alternating.
template <class Fn>
Pair alternate(x2f::Evaluator& ev, const Options& o, int n, const Fn& fn, const char* what) {
  std::vector<double> plain;
  std::vector<double> journaled;
  for (int rep = 0; rep < o.reps; ++rep) {
    plain.push_back(timed_run(ev, n, fn, "", what));
    journaled.push_back(timed_run(ev, n, fn, fresh(o, std::string(what) + "_journal"), what));
  }
  return {median(plain), median(journaled)};
}

// The bound of the journal's work per vector, on every process at once: n inserts in one
// transaction, then `commits` batches of one record each, each commit durable.
struct Bound {
  double insert_us = 0.0;
  double commit_ms = 0.0;
};

Bound store_bound(const Options& o, int n, int commits) {
  const fs::path dir = fresh(o, "bound");
  if (world_rank() == 0) fs::create_directories(dir);
  MPI_Barrier(MPI_COMM_WORLD);
  const x2f::journal::Layout layout{kNx, kNf, kNf, "bench"};
  x2f::journal::Writer w(dir / ("x2f-bound-" + std::to_string(world_rank()) + ".sqlite"), layout,
                         {"bound", world_rank(), world_size()}, 1 << 30);
  x2f::journal::KeyMaker keys(layout);
  std::vector<double> xf = columns(n + commits);
  x2f::journal::Record r;
  r.result = x2f::journal::Result::succeeded;
  r.f = {1.0, 2.0};
  MPI_Barrier(MPI_COMM_WORLD);
  double t0 = now();
  for (int j = 0; j < n; ++j) {
    r.key = keys.key(xf.data() + static_cast<std::size_t>(j) * kNf);
    r.column = j + 1;
    w.add(r);
  }
  const double inserts = slowest(now() - t0);
  w.commit();
  MPI_Barrier(MPI_COMM_WORLD);
  t0 = now();
  for (int j = n; j < n + commits; ++j) {
    r.key = keys.key(xf.data() + static_cast<std::size_t>(j) * kNf);
    w.add(r);
    w.commit();
  }
  const double durable = slowest(now() - t0);
  w.close();
  return {1e6 * inserts / n, 1e3 * durable / commits};
}

// Reading every byte of every journal of @p folder on every process at once.
double read_files(const std::string& folder) {
  std::vector<char> buf(1 << 20);
  MPI_Barrier(MPI_COMM_WORLD);
  const double t0 = now();
  std::size_t bytes = 0;
  for (const fs::path& f : x2f::journal::journal_files(folder)) {
    std::ifstream in(f, std::ios::binary);
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
      bytes += static_cast<std::size_t>(in.gcount());
  }
  const double t = slowest(now() - t0);
  if (bytes == 0) MPI_Abort(MPI_COMM_WORLD, 4);
  return t;
}

// Every record of every journal through the store's reader (checksums and all), on every
// process at once: what the resume reads before it fills any column.
double read_records(const std::string& folder, long long& records) {
  const x2f::journal::Layout layout{kNx, kNf, kNf, ""};
  MPI_Barrier(MPI_COMM_WORLD);
  const double t0 = now();
  records = 0;
  for (const fs::path& f : x2f::journal::journal_files(folder))
    records += x2f::journal::read_records(f, layout, [](x2f::journal::Record&&) {}).records;
  return slowest(now() - t0);
}

void print_pair(const char* name, int per_process, const Pair& p) {
  if (world_rank() != 0) return;
  std::printf(
      "{\"bench\":\"%s\",\"nproc\":%d,\"vectors_per_process\":%d,\"without_s\":%.6f,"
      "\"with_s\":%.6f,\"ratio\":%.4f,\"overhead_us_per_vector\":%.3f}\n",
      name, world_size(), per_process, p.without, p.with, p.with / p.without,
      1e6 * (p.with - p.without) / per_process);
}

void makespan_ms(x2f::Evaluator& ev, const Options& o) {
  auto one_ms = [](const x2f::Task& t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return evaluate(t);
  };
  print_pair("ms_tasks", o.ms_vectors, alternate(ev, o, o.ms_vectors, one_ms, "ms_tasks"));
}

// Trivial tasks: what a journal adds per run (one vector per process) and per vector, beside
// the bound of the store's own work.
void trivial(x2f::Evaluator& ev, const Options& o) {
  const Pair fixed = alternate(ev, o, 1, evaluate, "one_vector");
  print_pair("one_vector", 1, fixed);
  const Pair p = alternate(ev, o, o.trivial_vectors, evaluate, "trivial");
  print_pair("trivial", o.trivial_vectors, p);
  const Bound b = store_bound(o, o.trivial_vectors, std::max(o.reps * 4, 8));
  if (world_rank() != 0) return;
  // A run of one stage commits about once (the stage's end, or each journal_commit_ms).
  const double per_vector =
      1e6 * ((p.with - p.without) - (fixed.with - fixed.without)) / o.trivial_vectors;
  std::printf(
      "{\"bench\":\"trivial_bound\",\"nproc\":%d,\"insert_us\":%.3f,\"commit_ms\":%.3f,"
      "\"bound_us_per_vector\":%.3f,\"fixed_ms_per_run\":%.3f,"
      "\"measured_us_per_vector\":%.3f}\n",
      world_size(), b.insert_us, b.commit_ms, b.insert_us + 1e3 * b.commit_ms / o.trivial_vectors,
      1e3 * (fixed.with - fixed.without), per_vector);
}

void resume(x2f::Evaluator& ev, const Options& o) {
  const int n = static_cast<int>(o.resume_total / world_size());
  const std::string folder = fresh(o, "resume_journal");
  const double write = timed_run(ev, n, evaluate, folder, "resume, first run");
  std::vector<double> runs;
  std::vector<double> reads;
  std::vector<double> parses;
  long long records = 0;
  auto never = [](const x2f::Task&) -> bool {
    std::fprintf(stderr, "journal_bench: the resumed run evaluated a vector\n");
    MPI_Abort(MPI_COMM_WORLD, 5);
    return false;
  };
  for (int rep = 0; rep < o.reps; ++rep) {
    reads.push_back(read_files(folder));
    parses.push_back(read_records(folder, records));
    runs.push_back(timed_run(ev, n, never, folder, "resume"));
  }
  if (world_rank() != 0) return;
  const std::size_t files = x2f::journal::journal_files(folder).size();
  const double run = median(runs);
  std::printf(
      "{\"bench\":\"resume\",\"nproc\":%d,\"vectors\":%lld,\"journals\":%zu,\"records\":%lld,"
      "\"first_run_s\":%.4f,\"resume_s\":%.4f,\"read_files_s\":%.4f,\"read_records_s\":%.4f,"
      "\"ratio_to_files\":%.2f,\"ratio_to_records\":%.2f}\n",
      world_size(), static_cast<long long>(n) * world_size(), files, records, write, run,
      median(reads), median(parses), run / median(reads), run / median(parses));
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  const Options o = parse(argc, argv);
  if (o.folder.empty()) {
    if (world_rank() == 0) std::fprintf(stderr, "journal_bench: --folder DIR is needed\n");
    MPI_Finalize();
    return 2;
  }
  if (world_rank() == 0) fs::create_directories(o.folder);
  {
    x2f::Evaluator ev(MPI_COMM_WORLD);
    makespan_ms(ev, o);
    trivial(ev, o);
    resume(ev, o);
  }
  MPI_Finalize();
  return 0;
}
