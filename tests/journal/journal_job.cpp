// A job for the kill and resume tests. Every process holds its share of `total` vectors, given
// by a global number g (row 1) so that the results can be compared whatever the number of
// processes, and runs a plan with a journal. The callable sleeps a little, fails vectors with
// g % 7 == 0 at stage 1 and appends g to a side file per process (the calls made). At the end
// each process writes "g row1 row2" (rows as bits) for its vectors and "done N journaled J".
//   journal_job FOLDER static|dynamic TOTAL SLEEP_US OUT_DIR [RUN_NAME [NX]]
#include <fcntl.h>
#include <mpi.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "x2f/evaluator.hpp"

namespace {

struct Args {
  std::string folder;
  bool dynamic = false;
  int total = 0;
  int sleep_us = 0;
  std::string out;
  std::string name;
  int nx = 3;
};

constexpr int kNf = 2;
constexpr int kLd = 4;

void append(int fd, const std::string& line) {
  if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
}

x2f::StagePlan plan_of(const Args& a) {
  x2f::StagePlan plan(a.nx);
  if (a.dynamic) {
    plan.add(x2f::Stage::dynamic(1).group(1)).add(x2f::Stage::random().group(2).setup());
  } else {
    plan.add(x2f::Stage::random().group(1).setup()).add(x2f::Stage::loclev().group(2).setup());
  }
  return plan;
}

int run(const Args& a) {
  x2f::Evaluator ev(MPI_COMM_WORLD);
  const int rank = ev.rank();
  const int size = ev.size();
  const int first = a.total * rank / size;
  const int ncol = a.total * (rank + 1) / size - first;
  append(
      ::open((a.out + "/pid." + std::to_string(rank)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
      std::to_string(::getpid()) + "\n");
  const int calls = ::open((a.out + "/calls." + std::to_string(::getpid())).c_str(),
                           O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::vector<double> xf(static_cast<std::size_t>(kLd * ncol));
  for (int j = 0; j < ncol; ++j) {
    const double g = first + j;
    for (int i = 0; i < kLd; ++i) xf[static_cast<std::size_t>(j * kLd + i)] = g + 0.25 * i;
  }
  x2f::RunOptions o;
  o.journal = a.folder;
  o.journal_name = a.name;
  o.journal_commit_ms = 20;
  const x2f::Report r = ev.run(
      plan_of(a), x2f::Columns(xf, kLd, a.nx, kNf),
      [&](const x2f::Task& t) {
        const auto g = static_cast<long long>(t.x[0]);
        if (a.sleep_us > 0) ::usleep(static_cast<useconds_t>(a.sleep_us));
        append(calls, std::to_string(g) + "\n");
        t.f[0] = t.x[0];
        t.f[1] = std::sin(t.x[0]) * std::exp(t.x[1] / 1000.0);
        return t.stage > 1 || g % 7 != 0;
      },
      o);
  std::FILE* out = std::fopen((a.out + "/result." + std::to_string(rank)).c_str(), "w");
  int journaled = 0;
  for (int j = 0; j < ncol; ++j) {
    const double* c = xf.data() + j * kLd;
    std::fprintf(out, "%d %016llx %016llx %d\n", first + j,
                 static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(c[0])),
                 static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(c[1])),
                 r.outcomes[static_cast<std::size_t>(j)].succeeded ? 1 : 0);
    journaled += r.outcomes.journaled()[static_cast<std::size_t>(j)];
  }
  std::fclose(out);
  std::printf("done %d journaled %d\n", ncol, journaled);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  if (argc < 6) {
    std::fprintf(stderr,
                 "usage: journal_job FOLDER static|dynamic TOTAL SLEEP_US OUT [NAME [NX]]\n");
    return 2;
  }
  Args a{.folder = argv[1],
         .dynamic = std::string(argv[2]) == "dynamic",
         .total = std::atoi(argv[3]),
         .sleep_us = std::atoi(argv[4]),
         .out = argv[5],
         .name = argc > 6 ? argv[6] : "",
         .nx = argc > 7 ? std::atoi(argv[7]) : 3};
  int status = 0;
  try {
    status = run(a);
  } catch (const x2f::Error& e) {
    std::printf("error: %s\n", e.what());
    status = 3;
  }
  MPI_Finalize();
  return status;
}
