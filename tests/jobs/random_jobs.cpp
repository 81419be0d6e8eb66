// Randomized whole jobs: call after call, every process draws the same random stage plan
// (strategies 0 to 4, groups, set-ups, nolocal, strata directions, statistics file) and its
// own random vectors, runs x2f_mpi, and the job checks the results bit for bit, every
// evaluation against the plan, the count slots and the statistics file. The same plan then
// runs through an x2f::Evaluator on the same inputs, which must agree with x2f_mpi in results,
// evaluations, counts and outcomes; and, with failures that depend on the vector and the group
// only, through a second evaluator beside its dynamic twin (dynamic stages in place of the
// static ones), which must leave the same columns and outcomes.
//   random_jobs [--seed S] [--iters N] [--max-vec M] [--fixed-vec N] [--max-stage K] [--mixed]
//               [--eval-us U]
// --eval-us makes every evaluation take U microseconds, for jobs that must be caught mid-call.
// A failure names the seed and the call; the same arguments and process count repeat it.
#include <fcntl.h>
#include <mpi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/jobs/job_check.hpp"
#include "tests/jobs/job_eval.hpp"
#include "tests/jobs/job_evaluator.hpp"
#include "tests/jobs/job_plan.hpp"
#include "tests/jobs/job_stats_file.hpp"
#include "tests/support/evaluator_call.hpp"
#include "tests/support/index.hpp"
#include "tests/support/world.hpp"

namespace x2f::test {
namespace {

JobConfig parse(int argc, char** argv) {
  JobConfig cfg;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : "0";
    if (a == "--mixed") {
      cfg.mixed = true;
      continue;
    }
    if (a == "--seed") cfg.seed = std::strtoull(v, nullptr, 10);
    if (a == "--iters") cfg.iters = std::atoi(v);
    if (a == "--max-vec") cfg.max_vec = std::atoi(v);
    if (a == "--fixed-vec") cfg.fixed_vec = std::atoi(v);
    if (a == "--max-stage") cfg.max_stage = std::atoi(v);
    if (a == "--eval-us") cfg.eval_us = std::atoi(v);
    ++i;
  }
  return cfg;
}

// A scratch folder shared by the job (the statistics files are named by rank only), made by
// rank 0 and entered by all.
std::string enter_scratch(int rank) {
  std::array<char, 512> dir{};
  if (rank == 0) {
    const std::string tmpl =
        (std::filesystem::temp_directory_path() / "x2f_random_jobs.XXXXXX").string();
    std::strncpy(dir.data(), tmpl.c_str(), dir.size() - 1);
    if (mkdtemp(dir.data()) == nullptr) dir[0] = '\0';
  }
  MPI_Bcast(dir.data(), static_cast<int>(dir.size()), MPI_CHAR, 0, MPI_COMM_WORLD);
  if (dir[0] == '\0' || chdir(dir.data()) != 0) {
    std::fprintf(stderr, "random_jobs: no scratch folder\n");
    MPI_Abort(MPI_COMM_WORLD, 2);
  }
  return dir.data();
}

// Standard output and error go to a file while x2f_mpi runs: a correct job writes nothing.
class Console {
 public:
  explicit Console(int rank)
      : saved_out_(dup(1)),
        saved_err_(dup(2)),
        fd_(open(("console_" + std::to_string(rank) + ".txt").c_str(), O_CREAT | O_TRUNC | O_RDWR,
                 0644)) {}
  void capture() const {
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(fd_, 1);
    dup2(fd_, 2);
  }
  // What was written since the capture.
  std::string release() {
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out_, 1);
    dup2(saved_err_, 2);
    struct stat st {};
    fstat(fd_, &st);
    if (st.st_size == size_) return {};
    std::string added(static_cast<std::size_t>(st.st_size - size_), '\0');
    pread(fd_, added.data(), added.size(), size_);
    size_ = st.st_size;
    return added;
  }

 private:
  int saved_out_;
  int saved_err_;
  int fd_;
  off_t size_ = 0;
};

// A strata set-up with a direction whose squared length, in single precision, is not 1 writes
// this warning on every process of its stage and goes on.
constexpr const char* kNormWarning = " x2f_strata_init: norm of uset is not equal to 1.0\n";

bool off_unit(const PlanRow& st) {
  if (st.mode_p != kStratified || st.param != 0) return false;
  double norm2 = 0.0;
  for (const double v : st.direction) {
    const auto u = static_cast<double>(static_cast<float>(v));
    norm2 += u * u;
  }
  return std::abs(norm2 - 1.0) > 1e-5;
}

// What a call wrote to the console: its norm warnings, and anything else.
struct ConsoleText {
  int warnings = 0;
  std::string other;
};

ConsoleText split_console(const std::string& text) {
  ConsoleText out;
  const std::string warning = kNormWarning;
  for (std::size_t at = 0; at < text.size();) {
    if (text.compare(at, warning.size(), warning) == 0) {
      out.warnings += 1;
      at += warning.size();
      continue;
    }
    const std::size_t end = std::min(text.find('\n', at), text.size() - 1);
    out.other += text.substr(at, end + 1 - at);
    at = end + 1;
  }
  return out;
}

// Nothing but norm warnings, and those only for a plan with a direction off unit length; one
// at least when such a stage sets up by its own column 6.
void check_console(const char* who, const ConsoleText& c, const JobPlan& plan, Errors& errors) {
  if (!c.other.empty()) errors.add(std::string(who) + " wrote to the console: " + c.other);
  bool any_off = false;
  bool off_sets_up = false;
  for (const PlanRow& st : plan.stages) {
    any_off = any_off || off_unit(st);
    off_sets_up = off_sets_up || (off_unit(st) && st.setup == 1);
  }
  if (!any_off && c.warnings > 0) {
    errors.add(std::string(who) + " warned of a direction's length in a plan of unit ones");
  }
  if (off_sets_up && c.warnings == 0) {
    errors.add(std::string(who) + " set up strata off unit length without the warning");
  }
}

struct Coverage {
  std::array<int, 5> stages_by_mode{};
  int nolocal_phases = 0;
  int given_directions = 0;
  int off_unit_directions = 0;
  int alone_stages = 0;
  int calls_ending_failed = 0;
  long long evaluations = 0;
  int file_records = 0;

  void add(const JobPlan& plan, long long evals, bool ended_failed) {
    for (int s = 1; s <= static_cast<int>(plan.stages.size()); ++s) {
      const auto& st = plan.stages[static_cast<std::size_t>(s - 1)];
      stages_by_mode[static_cast<std::size_t>(st.mode_p)] += 1;
      nolocal_phases += starts_pref_phase(plan, s) && st.param == 1 ? 1 : 0;
      given_directions += st.mode_p == kStratified && st.param == 0 ? 1 : 0;
      off_unit_directions += off_unit(st) ? 1 : 0;
      alone_stages += st.mode_p != kNoSharing && plan.on_self[static_cast<std::size_t>(s - 1)] != 0;
    }
    evaluations += evals;
    calls_ending_failed += ended_failed ? 1 : 0;
  }
};

// Appends the bytes of n objects to a message.
template <class T>
void put(std::vector<char>& buf, const T* data, std::size_t n) {
  const auto* bytes = reinterpret_cast<const char*>(data);
  buf.insert(buf.end(), bytes, bytes + n * sizeof(T));
}

template <class T>
std::vector<T> take(const char*& at, std::size_t n) {
  std::vector<T> out(n);
  if (n != 0) std::memcpy(out.data(), at, n * sizeof(T));
  at += n * sizeof(T);
  return out;
}

// Everything rank 0 needs from every process, in one gather so that an oversubscribed job does
// not pay for several: the counts, the statistics, the failed ids and the evaluation log.
JobReport gather_report(int nvec, const Stats& stats, const std::vector<int>& failed,
                        const std::vector<int>& outcomes, int rank, int nproc) {
  const std::vector<EvalRecord>& log = eval_context().log;
  const std::array<int, 4> head = {nvec, static_cast<int>(failed.size()),
                                   static_cast<int>(log.size()), static_cast<int>(outcomes.size())};
  std::vector<char> mine;
  put(mine, head.data(), head.size());
  put(mine, stats.data(), stats.size());
  put(mine, failed.data(), failed.size());
  put(mine, log.data(), log.size());
  put(mine, outcomes.data(), outcomes.size());
  const int nbytes = static_cast<int>(mine.size());
  std::vector<int> counts(static_cast<std::size_t>(nproc), 0);
  MPI_Gather(&nbytes, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
  std::vector<int> displs(static_cast<std::size_t>(nproc), 0);
  for (int p = 1; p < nproc; ++p) at(displs, p) = at(displs, p - 1) + at(counts, p - 1);
  std::vector<char> all(static_cast<std::size_t>(displs.back() + counts.back()));
  MPI_Gatherv(mine.data(), nbytes, MPI_BYTE, all.data(), counts.data(), displs.data(), MPI_BYTE, 0,
              MPI_COMM_WORLD);
  JobReport r;
  if (rank != 0) return r;
  const char* at = all.data();
  for (int p = 0; p < nproc; ++p) {
    const std::vector<int> h = take<int>(at, 4);
    r.nvec.push_back(h[0]);
    r.stats.push_back(take<Stats>(at, 1).front());
    r.failed.push_back(take<int>(at, static_cast<std::size_t>(h[1])));
    r.log.push_back(take<EvalRecord>(at, static_cast<std::size_t>(h[2])));
    r.outcomes.push_back(take<int>(at, static_cast<std::size_t>(h[3])));
  }
  return r;
}

struct Job {
  JobConfig cfg;
  int rank = 0;
  int nproc = 1;
  Planner planner;
  StatsFileModel stats_file;
  Console console;
  Coverage coverage;
  x2f::Evaluator evaluator{MPI_COMM_WORLD};
  x2f::Evaluator twin{MPI_COMM_WORLD};  // the static plans beside their dynamic twins
};

// One call with the job's callbacks, over a statistics array full of leftovers: the call must
// clear every slot.
Stats run_call(const JobPlan& plan, int nvec, std::vector<double>& xf) {
  const JobShape& sh = plan.shape;
  EvaluatorCall call{.fcn = job_fcn,
                     .grpfcn = job_grpfcn,
                     .nx = sh.nx,
                     .nf = sh.nf,
                     .ldxf = sh.ldxf,
                     .iflag = sh.iflag,
                     .eval_mode = -99,
                     .eval_param = -1.0};
  call.stats.fill(7.25);
  call.run(plan.arrays(), nvec, xf);
  return call.stats;
}

// One call with every check; returns the number of errors over the job.
int iteration(Job& job, int it, const JobPlan& plan) {
  Errors errors;
  const int nvec = job.planner.vector_count(it, job.rank);
  const std::vector<double> xin = make_job_vectors(plan.shape, nvec, job.rank, job.cfg.seed, it);
  std::vector<double> xf = xin;
  EvalContext& ctx = eval_context();
  ctx = EvalContext{job.rank, plan.shape, plan.pfail, {}, {}, 0, job.cfg.eval_us};
  barrier_count() = 0;
  send_log().clear();
  job.console.capture();
  const Stats stats = run_call(plan, nvec, xf);
  const int barriers = barrier_count();
  const ConsoleText routine_text = split_console(job.console.release());
  check_console("x2f_mpi", routine_text, plan, errors);

  std::vector<int> failed;
  check_results(plan.shape, nvec, xin, xf, failed, errors);
  check_slot_layout(plan, stats, errors);
  check_callbacks(plan, ctx, barriers, errors);
  check_sends(plan, stats, send_log(), job.rank, errors);
  job.stats_file.after_call(plan, stats, errors);

  job.console.capture();
  const ObjectRun object = run_evaluator(job.evaluator, plan, nvec, xin);
  const ConsoleText object_text = split_console(job.console.release());
  check_console("the evaluator", object_text, plan, errors);
  if (object_text.warnings != routine_text.warnings) {
    errors.add("x2f_mpi warned " + std::to_string(routine_text.warnings) +
               " times of a direction's length, the evaluator " +
               std::to_string(object_text.warnings) + " times");
  }
  compare_local(plan, nvec, xin, xf, stats, ctx, object, errors);
  job.console.capture();
  compare_dynamic_twin(job.twin, plan, nvec, xin, job.nproc, errors);
  check_console("the dynamic twin", split_console(job.console.release()), plan, errors);
  for (const std::string& e : errors.shown())
    std::fprintf(stderr, "[rank %d] %s\n", job.rank, e.c_str());

  const JobReport report =
      gather_report(nvec, stats, failed, outcome_words(object.report), job.rank, job.nproc);
  Errors job_errors;
  if (job.rank == 0) {
    check_job(plan, report, job_errors);
    compare_outcomes(report, job_errors);
    for (const std::string& e : job_errors.shown()) std::fprintf(stderr, "[job] %s\n", e.c_str());
    long long evals = 0;
    bool ended_failed = false;
    for (const auto& l : report.log) evals += static_cast<long long>(l.size());
    for (const auto& f : report.failed) ended_failed = ended_failed || !f.empty();
    job.coverage.add(plan, evals, ended_failed);
  }
  int local = errors.count() + job_errors.count();
  int total = 0;
  MPI_Allreduce(&local, &total, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  return total;
}

void print_summary(const Job& job, int iters) {
  const Coverage& c = job.coverage;
  std::printf(
      "random_jobs: %d calls passed on %d processes (seed %llu); stages of strategies 0..4: %d "
      "%d %d %d %d; on one-process communicators %d; nolocal-1 phases %d; given strata directions "
      "%d (off unit length %d); calls ending with failed vectors %d; evaluations %lld; statistics "
      "records of rank 0: "
      "%d\n",
      iters, job.nproc, static_cast<unsigned long long>(job.cfg.seed), c.stages_by_mode[0],
      c.stages_by_mode[1], c.stages_by_mode[2], c.stages_by_mode[3], c.stages_by_mode[4],
      c.alone_stages, c.nolocal_phases, c.given_directions, c.off_unit_directions,
      c.calls_ending_failed, c.evaluations, job.stats_file.records());
}

int run_jobs(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0;
  int nproc = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &nproc);
  JobConfig cfg = parse(argc, argv);
  cfg.nproc = nproc;
  cfg.self_handle = self_handle();
  const std::string scratch = enter_scratch(rank);
  int failed_at = -1;
  {  // the job's evaluators free their communicators while MPI still runs
    Job job{cfg, rank, nproc, Planner(cfg), StatsFileModel(rank), Console(rank), {}};
    for (int it = 0; it < cfg.iters && failed_at < 0; ++it) {
      const JobPlan plan = job.planner.draw(it);
      if (iteration(job, it, plan) != 0) {
        failed_at = it;
        if (rank == 0) {
          std::fprintf(stderr,
                       "random_jobs: FAILED in call %d of seed %llu on %d processes (rerun with "
                       "the same arguments); files kept in %s\nplan: %s\n",
                       it + 1, static_cast<unsigned long long>(cfg.seed), nproc, scratch.c_str(),
                       plan.describe().c_str());
        }
      }
    }
    if (failed_at < 0 && rank == 0) print_summary(job, cfg.iters);
  }
  // Out before MPI_Finalize, which some MPI libraries do not always leave.
  std::fflush(stdout);
  MPI_Barrier(MPI_COMM_WORLD);
  if (failed_at < 0 && rank == 0) std::filesystem::remove_all(scratch);
  MPI_Finalize();
  return failed_at < 0 ? 0 : 1;
}

}  // namespace
}  // namespace x2f::test

int main(int argc, char** argv) {
  return x2f::test::run_jobs(argc, argv);
}
