// Memory kept per MPI call sequence, for telling a leak in the dynamic stage from one in the MPI
// library: each case repeats one sequence of MPI calls (the ones a dynamic stage makes on one
// host, separately and together) and reports, per repetition after a warm-up, the growth of the
// heap in use (mallinfo2) and of the resident set. A case that only calls MPI and grows shows
// the library's leak; the x2f stage's case beside it shows whether the stage adds anything.
//   mpiexec -n 4 x2f_shared_window_memory [--reps N] [--cases a,b,...]
#include <malloc.h>
#include <mpi.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dynamic/dynamic.hpp"
#include "dynamic/dynamic_window.hpp"

namespace {

long long heap_bytes() {
  return static_cast<long long>(mallinfo2().uordblks);
}

long long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long long size = 0;
  long long resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// The window of a dynamic stage: allocated shared, each segment on pages of its own, an epoch
// opened and closed, freed.
void shared_window() {
  MPI_Info info = MPI_INFO_NULL;
  MPI_Info_create(&info);
  MPI_Info_set(info, "alloc_shared_noncontig", "true");
  void* base = nullptr;
  MPI_Win win = MPI_WIN_NULL;
  MPI_Win_allocate_shared(4096, 1, info, MPI_COMM_WORLD, &base, &win);
  MPI_Info_free(&info);
  MPI_Win_lock_all(MPI_MODE_NOCHECK, win);
  MPI_Win_sync(win);
  MPI_Win_unlock_all(win);
  MPI_Win_free(&win);
}

void shared_window_plain() {
  void* base = nullptr;
  MPI_Win win = MPI_WIN_NULL;
  MPI_Win_allocate_shared(4096, 1, MPI_INFO_NULL, MPI_COMM_WORLD, &base, &win);
  MPI_Win_free(&win);
}

void info_only() {
  MPI_Info info = MPI_INFO_NULL;
  MPI_Info_create(&info);
  MPI_Info_set(info, "alloc_shared_noncontig", "true");
  MPI_Info_free(&info);
}

void split_type() {
  MPI_Comm node = MPI_COMM_NULL;
  MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &node);
  MPI_Comm_free(&node);
}

void collectives() {
  long long v = 1;
  long long sum = 0;
  MPI_Allreduce(&v, &sum, 1, MPI_LONG_LONG, MPI_SUM, MPI_COMM_WORLD);
  MPI_Barrier(MPI_COMM_WORLD);
}

// Where the stage of the "kept" case keeps its window between repetitions.
x2f::DynamicWindowCache* g_keep = nullptr;

// A whole dynamic stage of 64 trivial columns per process, its window made for it alone, or
// with `keep` the one kept between stages.
void x2f_stage(x2f::DynamicWindowCache* keep) {
  constexpr int kLdxf = 2;
  constexpr int kNcol = 64;
  std::vector<double> xf(kLdxf * kNcol, 1.0);
  const x2f::DynamicStage st{.comm = MPI_COMM_WORLD,
                             .nx = 1,
                             .ldxf = kLdxf,
                             .ncol = kNcol,
                             .xf = xf.data(),
                             .windows = keep};
  x2f::DynamicOutcomes out;
  x2f::run_dynamic_stage(
      st,
      [](const x2f::DynamicBlock& b) {
        for (int k = 0; k < b.ncol; ++k) b.status[k] = x2f::EvalStatus::done;
      },
      out);
}

struct Case {
  std::string name;
  std::function<void()> run;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"collectives", collectives},
      {"info", info_only},
      {"split_type", split_type},
      {"shared_window_plain", shared_window_plain},
      {"shared_window", shared_window},
      {"x2f_stage", [] { x2f_stage(nullptr); }},
      {"x2f_stage_kept", [] { x2f_stage(g_keep); }},
  };
  return all;
}

// The growth of the heap in use and of the resident set per repetition, the largest over the
// processes, after `reps / 10` repetitions of warm-up.
void measure(const Case& c, int reps, int rank, const char* library) {
  for (int i = 0; i < reps / 10; ++i) c.run();
  MPI_Barrier(MPI_COMM_WORLD);
  const long long heap0 = heap_bytes();
  const long long rss0 = resident_bytes();
  for (int i = 0; i < reps; ++i) c.run();
  MPI_Barrier(MPI_COMM_WORLD);
  const double grown[2] = {static_cast<double>(heap_bytes() - heap0) / reps,
                           static_cast<double>(resident_bytes() - rss0) / reps};
  double most[2] = {0.0, 0.0};
  MPI_Reduce(grown, most, 2, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
  if (rank == 0) {
    std::printf(
        "{\"library\": \"%s\", \"case\": \"%s\", \"reps\": %d, "
        "\"heap_bytes_per_rep\": %.1f, \"rss_bytes_per_rep\": %.1f}\n",
        library, c.name.c_str(), reps, most[0], most[1]);
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int reps = 5000;
  std::string wanted;  // case names, comma-separated; empty: all
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--reps") reps = std::atoi(argv[i + 1]);
    if (key == "--cases") wanted = std::string(",") + argv[i + 1] + ",";
  }
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  char version[MPI_MAX_LIBRARY_VERSION_STRING] = {};
  int len = 0;
  MPI_Get_library_version(version, &len);
  const std::string library = std::string(version).substr(0, std::string(version).find('\n'));
  {
    x2f::DynamicWindowCache keep(MPI_COMM_WORLD);
    g_keep = &keep;
    for (const Case& c : cases()) {
      if (wanted.empty() || wanted.find("," + c.name + ",") != std::string::npos) {
        measure(c, reps, rank, library.c_str());
      }
    }
    g_keep = nullptr;
  }
  MPI_Finalize();
  return 0;
}
