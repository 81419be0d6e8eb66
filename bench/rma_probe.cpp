// What a thief pays for one-sided access to a victim that is busy in a long callback: rank 1
// spins for --busy-ms without entering MPI, several times in a row, while rank 0 (and any further
// ranks) time each one-sided operation on rank 1's window (atomic read, compare-and-swap, a get
// and a put of --cols columns, each completed by a flush). An operation that needs the target's
// help takes about as long as the callback; one that does not takes microseconds.
// Prints one JSON object per window flavour and operation on rank 0.
#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kLdxf = 4;

double now() {
  return MPI_Wtime();
}

void spin_ms(double ms) {
  const double end = now() + ms * 1e-3;
  while (now() < end) {
  }
}

struct Probe {
  double busy_ms = 50.0;
  int rounds = 4;
  int cols = 64;
};

struct Window {
  MPI_Win win = MPI_WIN_NULL;
  void* base = nullptr;
  std::vector<double> own;  // storage for the created flavour
};

// Word 0 is the queue word, then the columns.
MPI_Aint window_bytes(const Probe& p) {
  return static_cast<MPI_Aint>(sizeof(std::int64_t)) +
         static_cast<MPI_Aint>(sizeof(double)) * kLdxf * p.cols;
}

Window open_window(const std::string& flavour, const Probe& p) {
  Window w;
  const MPI_Aint bytes = window_bytes(p);
  if (flavour == "allocate") {
    MPI_Win_allocate(bytes, 1, MPI_INFO_NULL, MPI_COMM_WORLD, &w.base, &w.win);
  } else if (flavour == "shared") {
    // One host: every process's segment is mapped into the others' memory as well.
    MPI_Win_allocate_shared(bytes, 1, MPI_INFO_NULL, MPI_COMM_WORLD, &w.base, &w.win);
  } else {
    w.own.assign(static_cast<std::size_t>(bytes) / sizeof(double) + 1, 0.0);
    w.base = w.own.data();
    MPI_Win_create(w.base, bytes, 1, MPI_INFO_NULL, MPI_COMM_WORLD, &w.win);
  }
  std::memset(w.base, 0, static_cast<std::size_t>(bytes));
  return w;
}

// The worst and the mean time of `op` over the rounds, each round started while the victim
// is inside its spin.
template <class Op>
void time_op(const Probe& p, int rank, const char* flavour, const char* name, Op op) {
  double worst = 0.0;
  double total = 0.0;
  for (int r = 0; r < p.rounds; ++r) {
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank == 1) {
      spin_ms(p.busy_ms);
    } else {
      spin_ms(p.busy_ms * 0.1);  // the victim is now well inside its spin
      const double t0 = now();
      op();
      const double dt = now() - t0;
      worst = std::max(worst, dt);
      total += dt;
    }
  }
  double all_worst = 0.0;
  MPI_Reduce(&worst, &all_worst, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
  if (rank == 0) {
    std::printf(
        "{\"flavour\": \"%s\", \"op\": \"%s\", \"busy_ms\": %.1f, \"worst_ms\": %.4f, "
        "\"mean_ms_rank0\": %.4f}\n",
        flavour, name, p.busy_ms, all_worst * 1e3, total / p.rounds * 1e3);
    std::fflush(stdout);
  }
}

void probe_flavour(const std::string& flavour, const Probe& p, int rank) {
  Window w = open_window(flavour, p);
  MPI_Win_lock_all(MPI_MODE_NOCHECK, w.win);
  const int victim = 1;
  const MPI_Aint cols_at = sizeof(std::int64_t);
  std::vector<double> buf(static_cast<std::size_t>(kLdxf * p.cols), 1.0);
  const int count = kLdxf * p.cols;
  const char* f = flavour.c_str();
  time_op(p, rank, f, "fetch_noop", [&] {
    std::int64_t got = 0, unused = 0;
    MPI_Fetch_and_op(&unused, &got, MPI_INT64_T, victim, 0, MPI_NO_OP, w.win);
    MPI_Win_flush(victim, w.win);
  });
  time_op(p, rank, f, "compare_and_swap", [&] {
    std::int64_t expect = 0, desired = 0, got = 0;
    MPI_Compare_and_swap(&desired, &expect, &got, MPI_INT64_T, victim, 0, w.win);
    MPI_Win_flush(victim, w.win);
  });
  time_op(p, rank, f, "get_columns", [&] {
    MPI_Get(buf.data(), count, MPI_DOUBLE, victim, cols_at, count, MPI_DOUBLE, w.win);
    MPI_Win_flush(victim, w.win);
  });
  time_op(p, rank, f, "put_columns", [&] {
    MPI_Put(buf.data(), count, MPI_DOUBLE, victim, cols_at, count, MPI_DOUBLE, w.win);
    MPI_Win_flush(victim, w.win);
  });
  MPI_Win_unlock_all(w.win);
  MPI_Win_free(&w.win);
}

}  // namespace

int main(int argc, char** argv) {
  int provided = 0;
  const char* want = std::getenv("X2F_PROBE_THREAD_MULTIPLE");
  MPI_Init_thread(&argc, &argv, want ? MPI_THREAD_MULTIPLE : MPI_THREAD_SINGLE, &provided);
  int rank = 0, size = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  Probe p;
  std::vector<std::string> flavours = {"shared", "allocate", "create"};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--busy-ms") p.busy_ms = std::atof(argv[i + 1]);
    if (key == "--rounds") p.rounds = std::atoi(argv[i + 1]);
    if (key == "--cols") p.cols = std::atoi(argv[i + 1]);
    if (key == "--flavour") flavours = {argv[i + 1]};
  }
  if (size < 2) {
    if (rank == 0) std::fprintf(stderr, "rma_probe: needs at least 2 processes\n");
    MPI_Finalize();
    return 1;
  }
  for (const auto& f : flavours) probe_flavour(f, p, rank);
  MPI_Finalize();
  return 0;
}
