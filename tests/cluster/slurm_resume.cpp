// One start of a long run that Slurm may end and start again: an Evaluator run whose journal
// folder survives the starts, so that a start resumes where the previous one ended.
//   slurm_resume JOURNAL OUT NVEC EVAL_US
// Every process owns NVEC vectors, made from its rank and column alone. Each evaluation takes
// EVAL_US microseconds and appends "start rank column t_begin t_done" (times in seconds since
// the epoch) to OUT/evals.<start>.<rank>, flushed at once, so that the records of a start that
// was killed stay. The start is SLURM_RESTART_COUNT (0 for the first). At the end, each process
// writes its results, as exact hexadecimal doubles, to OUT/result.<rank>.
#include <mpi.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "x2f/evaluator.hpp"

namespace {

constexpr int kNx = 3;
constexpr int kNf = 2;

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File open_or_die(const std::string& path, const char* mode) {
  File f(std::fopen(path.c_str(), mode));
  if (!f) {
    std::fprintf(stderr, "slurm_resume: cannot open %s\n", path.c_str());
    MPI_Abort(MPI_COMM_WORLD, 2);
  }
  return f;
}

// The input of a vector depends on its owner and column only, never on the start.
void fill_inputs(std::vector<double>& xf, int rank, int nvec) {
  for (int j = 0; j < nvec; ++j) {
    for (int i = 0; i < kNx; ++i) {
      xf[static_cast<std::size_t>(j * kNx + i)] = 0.25 * rank + 0.001 * j + 0.1 * i;
    }
  }
}

struct Args {
  std::string journal;
  std::string out;
  int nvec = 0;
  int eval_us = 0;
};

Args parse(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: slurm_resume JOURNAL OUT NVEC EVAL_US\n");
    std::exit(2);
  }
  return {argv[1], argv[2], std::atoi(argv[3]), std::atoi(argv[4])};
}

void write_results(const std::vector<double>& xf, const std::string& path) {
  File f = open_or_die(path, "w");
  for (std::size_t k = 0; k < xf.size(); k += kNx) {
    std::fprintf(f.get(), "%a %a\n", xf[k], xf[k + 1]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  const Args args = parse(argc, argv);
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  const char* restart = std::getenv("SLURM_RESTART_COUNT");
  const std::string start = restart ? restart : "0";
  int status = 0;
  {
    File log = open_or_die(args.out + "/evals." + start + "." + std::to_string(rank), "a");
    std::vector<double> xf(static_cast<std::size_t>(args.nvec * kNx));
    fill_inputs(xf, rank, args.nvec);
    x2f::Evaluator ev(MPI_COMM_WORLD);
    x2f::StagePlan plan(kNx);
    plan.add(x2f::Stage::random().group(1).setup()).add(x2f::Stage::loclev().group(1).setup());
    x2f::RunOptions options;
    options.journal = args.journal;
    const x2f::Report report = ev.run(
        plan, x2f::Columns(xf, kNx, kNx, kNf),
        [&](const x2f::Task& t) {
          const double begin = now_seconds();
          std::this_thread::sleep_for(std::chrono::microseconds(args.eval_us));
          t.f[0] = std::sin(t.x[0]) * std::exp(t.x[1]) + t.x[2];
          t.f[1] = std::cos(t.x[0] * t.x[1]) - t.x[2] * t.x[2];
          std::fprintf(log.get(), "%s %d %d %.6f %.6f\n", start.c_str(), t.owner, t.column, begin,
                       now_seconds());
          std::fflush(log.get());
          return true;
        },
        options);
    status = report.all_succeeded() ? 0 : 1;
    write_results(xf, args.out + "/result." + std::to_string(rank));
  }
  MPI_Finalize();
  return status;
}
