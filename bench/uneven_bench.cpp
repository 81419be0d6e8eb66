// Uneven work: the makespan of each scenario of uneven_work.hpp under a plan of one dynamic
// stage through x2f::Evaluator, under one-stage static plans through x2f_mpi (strategies 0, 1,
// 2 and 4), and under a plain self-scheduling loop (every process takes the next task from a
// shared counter, one at a time) as the reference; methods interleaved within each repetition.
// Then the trivial-task stage cost: a dynamic stage against a strategy-1 stage on the same
// columns. --transport two-sided runs the dynamic stage on its own, asking the owners for work,
// two-hosts on its own with the halves of the processes standing for two hosts;
// --transport compare runs the stage on its own both ways in turn, as "stage_automatic" (on
// several hosts: shared queues per host, any process answering for its host) and
// "stage_two_sided" (the owners answer), in place of "dynamic".
// Rank 0 prints one JSON object per run (makespan = the slowest process, from a common start).
//   mpiexec -n 8 x2f_uneven_bench [--scenarios uniform,...] [--tasks 16000] [--scale 1]
//       [--reps 3] [--first-rep 0] [--strategies 0,1,2,4] [--trivial 12500] [--trivial-reps 100]
//       [--transport automatic|two-sided|two-hosts|compare] [--costs-dir DIR] [--out FILE] [--tiny]
// --thread-multiple, as the first argument, starts MPI with full threading.
#include <mpi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_work.hpp"
#include "bench/uneven_work.hpp"
#include "dynamic/dynamic.hpp"
#include "dynamic/dynamic_window.hpp"
#include "tests/support/x2f_call.hpp"
#include "x2f/evaluator.hpp"
#include "x2f/x2f.hpp"

namespace x2f_bench {

namespace {

struct Options {
  std::vector<std::string> scenarios = scenario_names();
  int tasks = 16000;
  double scale = 1.0;
  int reps = 3;
  int first_rep = 0;  // numbers the repetitions (and turns the method order) across jobs
  std::vector<int> strategies = {0, 1, 2, 4};
  int trivial = 12500;  // vectors per process for the stage-cost comparison; 0: none
  int trivial_reps = 100;
  std::string costs_dir;  // where rank 0 writes each scenario's costs for the pool peer
  // How the dynamic stage moves work: two-sided asks the owners, compare runs both ways.
  x2f::DynamicTransport transport = x2f::DynamicTransport::automatic;
  bool compare = false;
  std::string out;
};

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= s.size()) {
    const std::size_t comma = std::min(s.find(',', at), s.size());
    if (comma > at) out.push_back(s.substr(at, comma - at));
    at = comma + 1;
  }
  return out;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string key = argv[i];
    if (key == "--tiny") {
      o.tasks = 480;
      o.scale = 0.02;
      o.reps = 1;
      o.trivial = 500;
      o.trivial_reps = 3;
      continue;
    }
    if (i + 1 >= argc) throw std::invalid_argument("missing value after " + key);
    const std::string v = argv[++i];
    if (key == "--scenarios") {
      o.scenarios = split(v);
    } else if (key == "--tasks") {
      o.tasks = std::stoi(v);
    } else if (key == "--scale") {
      o.scale = std::stod(v);
    } else if (key == "--reps") {
      o.reps = std::stoi(v);
    } else if (key == "--first-rep") {
      o.first_rep = std::stoi(v);
    } else if (key == "--strategies") {
      o.strategies.clear();
      for (const std::string& s : split(v)) o.strategies.push_back(std::stoi(s));
    } else if (key == "--trivial") {
      o.trivial = std::stoi(v);
    } else if (key == "--trivial-reps") {
      o.trivial_reps = std::stoi(v);
    } else if (key == "--transport") {
      if (v != "automatic" && v != "two-sided" && v != "two-hosts" && v != "compare")
        throw std::invalid_argument("unknown transport " + v);
      o.compare = v == "compare";
      o.transport = v == "two-sided"   ? x2f::DynamicTransport::two_sided
                    : v == "two-hosts" ? x2f::DynamicTransport::two_hosts
                                       : x2f::DynamicTransport::automatic;
    } else if (key == "--costs-dir") {
      o.costs_dir = v;
    } else if (key == "--out") {
      o.out = v;
    } else {
      throw std::invalid_argument("unknown option " + key);
    }
  }
  return o;
}

struct Job {
  int rank = 0;
  int nproc = 1;
  std::FILE* out = nullptr;
  x2f::Evaluator* evaluator = nullptr;      // the dynamic stage as users run it
  x2f::DynamicWindowCache* keep = nullptr;  // the window of the stage run on its own
  x2f::DynamicTransport transport = x2f::DynamicTransport::automatic;
  bool compare = false;  // the stage on its own both ways instead of "dynamic"
};

double max_over(double v) {
  double out = 0.0;
  MPI_Allreduce(&v, &out, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return out;
}

// How much longer this process takes for every task (the slow node of the slow scenario), and
// how long it sleeps in each (the stalled one).
double g_factor = 1.0;
double g_sleep_us = 0.0;

void run_task(double cost_us) {
  if (g_sleep_us > 0.0)
    std::this_thread::sleep_for(std::chrono::duration<double, std::micro>(g_sleep_us));
  if (cost_us > 0.0) busy_wait(cost_us * g_factor);
}

void uneven_fcn(const int* nout, const int* nin, const double* x, double* f, const int* /*iflag*/,
                const int* /*eval_mode*/, const double* /*eval_param*/) {
  run_task(x[1]);
  bench_result(*nout, *nin, x, f);
}

void no_group(const int* /*igroup*/, int* /*eval_mode*/, double* /*eval_param*/) {}

// This process's columns of the scenario: the global id in row 1, the cost in row 2.
std::vector<double> own_columns(const Scenario& s, const Job& job) {
  const int first = first_task(s, job.nproc, job.rank);
  const int n = first_task(s, job.nproc, job.rank + 1) - first;
  std::vector<double> xf(static_cast<std::size_t>(n) * kLdxf);
  for (int i = 0; i < n; ++i) {
    double* col = &xf[static_cast<std::size_t>(i) * kLdxf];
    col[0] = first + i + 1;
    col[1] = s.cost_us[static_cast<std::size_t>(first + i)];
    for (int k = 2; k < kLdxf; ++k) col[k] = 0.25 * (k + i % 7);
  }
  return xf;
}

void check(const std::vector<double>& input, const std::vector<double>& xf, const char* method) {
  std::vector<double> expect(kLdxf);
  for (std::size_t j = 0; j * kLdxf < input.size(); ++j) {
    bench_result(kLdxf, kNx, &input[j * kLdxf], expect.data());
    if (!std::equal(expect.begin(), expect.end(),
                    xf.begin() + static_cast<std::ptrdiff_t>(j * kLdxf))) {
      std::fprintf(stderr, "x2f_uneven_bench: %s: wrong result in column %zu\n", method, j + 1);
      MPI_Abort(MPI_COMM_WORLD, 2);
    }
  }
}

// A plan of one dynamic stage through the evaluator object.
double run_dynamic(const std::vector<double>& input, const Job& job) {
  std::vector<double> xf = input;
  auto fn = [](const x2f::Task& t) {
    run_task(t.x[1]);
    bench_result(kLdxf, kNx, t.x.data(), t.f.data());
    return true;
  };
  x2f::StagePlan plan(kNx);
  plan.add(x2f::Stage::dynamic());
  MPI_Barrier(MPI_COMM_WORLD);
  const double t0 = MPI_Wtime();
  job.evaluator->run(plan, x2f::Columns(xf, kLdxf, kNx, kLdxf), fn);
  const double dt = MPI_Wtime() - t0;
  check(input, xf, "dynamic stage");
  return max_over(dt);
}

// The dynamic stage on its own, moving work by `transport`.
double run_dynamic_stage(const std::vector<double>& input, const Job& job,
                         x2f::DynamicTransport transport) {
  std::vector<double> xf = input;
  auto fn = [](const x2f::DynamicBlock& b) {
    for (int k = 0; k < b.ncol; ++k) {
      double* column = b.first + static_cast<std::ptrdiff_t>(k) * kLdxf;
      run_task(column[1]);
      double f[kLdxf];
      bench_result(kLdxf, kNx, column, f);
      std::copy(f, f + kLdxf, column);
      b.status[k] = x2f::EvalStatus::done;
    }
  };
  const int ncol = static_cast<int>(input.size() / kLdxf);
  const x2f::DynamicStage st{.comm = MPI_COMM_WORLD,
                             .nx = kNx,
                             .ldxf = kLdxf,
                             .ncol = ncol,
                             .xf = xf.data(),
                             .transport = transport,
                             .windows = job.keep};
  x2f::DynamicOutcomes out;
  MPI_Barrier(MPI_COMM_WORLD);
  const double t0 = MPI_Wtime();
  x2f::run_dynamic_stage(st, fn, out);
  const double dt = MPI_Wtime() - t0;
  check(input, xf, "dynamic stage on its own");
  return max_over(dt);
}

// The method "dynamic" is the evaluator's dynamic stage, or the stage on its own asking the
// owners for work when the options ask for that way.
double run_dynamic_method(const std::vector<double>& input, const Job& job) {
  return job.transport == x2f::DynamicTransport::automatic
             ? run_dynamic(input, job)
             : run_dynamic_stage(input, job, job.transport);
}

double run_static(const std::vector<double>& input, int strategy) {
  std::vector<double> xf = input;
  OneStage one(strategy);
  x2f::test::X2fArgs a =
      one.call(static_cast<int>(input.size() / kLdxf), xf.data(), uneven_fcn, no_group);
  MPI_Barrier(MPI_COMM_WORLD);
  const double t0 = MPI_Wtime();
  x2f::test::call_x2f_mpi(a);
  const double dt = MPI_Wtime() - t0;
  check(input, xf, "static stage");
  return max_over(dt);
}

// The reference: a counter in a shared-memory window on rank 0, taken one task at a time by
// every process with the processor's atomic add (so the holder of the counter is never waited
// for); every process knows every task's cost, so no column moves.
class SelfScheduling {
 public:
  SelfScheduling() {
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    void* base = nullptr;
    MPI_Win_allocate_shared(rank == 0 ? 64 : 0, 1, MPI_INFO_NULL, MPI_COMM_WORLD, &base, &win_);
    MPI_Aint size = 0;
    int unit = 0;
    MPI_Win_shared_query(win_, 0, &size, &unit, &base);
    next_ = static_cast<std::int64_t*>(base);
  }
  ~SelfScheduling() { MPI_Win_free(&win_); }
  SelfScheduling(const SelfScheduling&) = delete;
  SelfScheduling& operator=(const SelfScheduling&) = delete;

  double run(const Scenario& s, const Job& job) {
    if (job.rank == 0) std::atomic_ref<std::int64_t>(*next_).store(0);
    MPI_Barrier(MPI_COMM_WORLD);
    const double t0 = MPI_Wtime();
    const auto ntask = static_cast<std::int64_t>(s.cost_us.size());
    double x[kLdxf] = {0.0, 0.0, 0.5, 0.75};
    double f[kLdxf];
    for (std::int64_t g = take(); g < ntask; g = take()) {
      run_task(s.cost_us[static_cast<std::size_t>(g)]);
      x[0] = static_cast<double>(g + 1);
      bench_result(kLdxf, kNx, x, f);
    }
    return max_over(MPI_Wtime() - t0);
  }

 private:
  std::int64_t take() { return std::atomic_ref<std::int64_t>(*next_).fetch_add(1); }
  MPI_Win win_ = MPI_WIN_NULL;
  std::int64_t* next_ = nullptr;
};

void emit(const Job& job, const std::string& scenario, const std::string& method, int rep,
          double seconds, double ideal, double bound) {
  if (job.rank != 0) return;
  char line[512];
  std::snprintf(line, sizeof line,
                "{\"tool\":\"x2f\",\"scenario\":\"%s\",\"method\":\"%s\",\"nproc\":%d,\"rep\":%d,"
                "\"makespan_s\":%.6f,\"ideal_s\":%.6f,\"ratio\":%.5f,\"list_bound\":%.5f}\n",
                scenario.c_str(), method.c_str(), job.nproc, rep, seconds, ideal,
                ideal > 0.0 ? seconds / ideal : 0.0, ideal > 0.0 ? bound / ideal : 0.0);
  std::fputs(line, stdout);
  std::fflush(stdout);
  if (job.out != nullptr) {
    std::fputs(line, job.out);
    std::fflush(job.out);
  }
}

void write_costs(const Scenario& s, const Options& o, const Job& job) {
  if (job.rank != 0 || o.costs_dir.empty()) return;
  const std::string path = o.costs_dir + "/" + s.name + ".txt";
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) {
    std::fprintf(stderr, "x2f_uneven_bench: cannot write %s\n", path.c_str());
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
  std::fprintf(f, "%d %g %.9g %g\n", s.slow_rank, s.slow_factor, ideal_seconds(s, job.nproc),
               s.slow_sleep_us);
  for (const double c : s.cost_us) std::fprintf(f, "%.3f\n", c);
  std::fclose(f);
}

// One repetition of a scenario: every method once, in an order that turns with the repetition.
void run_scenario(const Scenario& s, const Options& o, const Job& job, SelfScheduling* loop,
                  int rep) {
  const std::vector<double> input = own_columns(s, job);
  const double ideal = ideal_seconds(s, job.nproc);
  g_factor = job.rank == s.slow_rank ? s.slow_factor : 1.0;
  g_sleep_us = job.rank == s.slow_rank ? s.slow_sleep_us : 0.0;
  std::vector<std::string> methods = {"dynamic"};
  if (job.compare) methods = {"stage_automatic", "stage_two_sided"};
  if (loop != nullptr) methods.emplace_back("loop");
  for (const int strategy : o.strategies) methods.push_back("static" + std::to_string(strategy));
  std::rotate(methods.begin(), methods.begin() + rep % static_cast<int>(methods.size()),
              methods.end());
  for (const std::string& m : methods) {
    double seconds = 0.0;
    if (m == "dynamic") {
      seconds = run_dynamic_method(input, job);
    } else if (m == "stage_automatic") {
      seconds = run_dynamic_stage(input, job, x2f::DynamicTransport::automatic);
    } else if (m == "stage_two_sided") {
      seconds = run_dynamic_stage(input, job, x2f::DynamicTransport::two_sided);
    } else if (m == "loop") {
      seconds = loop->run(s, job);
    } else {
      seconds = run_static(input, std::stoi(m.substr(6)));
    }
    emit(job, s.name, m, rep, seconds, ideal, list_bound_seconds(s, job.nproc));
  }
  g_factor = 1.0;
  g_sleep_us = 0.0;
}

Scenario trivial_scenario(int per_process, const Job& job) {
  Scenario s;
  s.name = "trivial";
  s.cost_us.assign(static_cast<std::size_t>(per_process) * static_cast<std::size_t>(job.nproc),
                   0.0);
  return s;
}

// The first dynamic stage of a job makes the window that later stages keep, and under MPICH
// the first shared window sets up the library's side of it (0.1-0.2 s here): one stage of
// trivial tasks each way before the scenarios, so that the first scenario measures what the
// others do.
void warm_up(const Job& job) {
  const std::vector<double> input = own_columns(trivial_scenario(64, job), job);
  run_dynamic(input, job);
  run_dynamic_stage(input, job, job.transport);
}

// The stage cost on trivial tasks: a dynamic stage and a strategy-1 stage, alternately.
void run_trivial(const Options& o, const Job& job) {
  const std::vector<double> input = own_columns(trivial_scenario(o.trivial, job), job);
  run_dynamic_method(input, job);  // warm-up: first touch, first set-up
  run_static(input, 1);
  for (int rep = 0; rep < o.trivial_reps; ++rep) {
    emit(job, "trivial", "dynamic", rep, run_dynamic_method(input, job), 0.0, 0.0);
    emit(job, "trivial", "static1", rep, run_static(input, 1), 0.0, 0.0);
  }
}

int run(const Options& o) {
  Job job;
  MPI_Comm_rank(MPI_COMM_WORLD, &job.rank);
  MPI_Comm_size(MPI_COMM_WORLD, &job.nproc);
  if (job.rank == 0 && !o.out.empty()) {
    job.out = std::fopen(o.out.c_str(), "w");
    if (job.out == nullptr) {
      std::fprintf(stderr, "x2f_uneven_bench: cannot write %s\n", o.out.c_str());
      MPI_Abort(MPI_COMM_WORLD, 1);
    }
  }
  std::vector<Scenario> scenarios;
  for (const std::string& name : o.scenarios) {
    scenarios.push_back(make_scenario(name, o.tasks, job.nproc, o.scale));
    write_costs(scenarios.back(), o, job);
  }
  // The loop's counter lies in shared memory: on one host only.
  std::unique_ptr<SelfScheduling> loop;
  if (x2f::on_one_host(MPI_COMM_WORLD)) loop = std::make_unique<SelfScheduling>();
  x2f::DynamicWindowCache keep(MPI_COMM_WORLD);
  job.keep = &keep;
  x2f::Evaluator evaluator(MPI_COMM_WORLD);
  job.evaluator = &evaluator;
  job.transport = o.transport;
  job.compare = o.compare;
  warm_up(job);
  for (int rep = o.first_rep; rep < o.first_rep + o.reps; ++rep) {
    for (const Scenario& s : scenarios) run_scenario(s, o, job, loop.get(), rep);
  }
  if (o.trivial > 0) run_trivial(o, job);
  if (job.out != nullptr) std::fclose(job.out);
  return 0;
}

}  // namespace

}  // namespace x2f_bench

int main(int argc, char** argv) {
  // MPICH's asynchronous progress thread (MPIR_CVAR_ASYNC_PROGRESS=1) needs full threading.
  const bool multiple = argc > 1 && std::string(argv[1]) == "--thread-multiple";
  int provided = 0;
  MPI_Init_thread(nullptr, nullptr, multiple ? MPI_THREAD_MULTIPLE : MPI_THREAD_SINGLE, &provided);
  if (multiple) {
    --argc;
    ++argv;
    argv[0] = argv[-1];
  }
  int status = 0;
  try {
    status = x2f_bench::run(x2f_bench::parse(argc, argv));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "x2f_uneven_bench: %s\n", e.what());
    status = 1;
  }
  MPI_Finalize();
  return status;
}
