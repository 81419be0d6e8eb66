// What a thief pays for one-sided access to a victim that is busy in a long callback: rank 1
// spins for --busy-ms without entering MPI, several times in a row, while rank 0 (and any further
// ranks) time each one-sided operation on rank 1's window (atomic read, compare-and-swap, a get
// and a put of --cols columns, each completed by a flush). An operation that needs the target's
// help takes about as long as the callback; one that does not takes microseconds.
// Flavours: the MPI calls on windows from MPI_Win_allocate_shared ("shared"), MPI_Win_allocate
// ("allocate") and MPI_Win_create ("create"), and the processor's own atomics and copies on the
// mapped memory of a shared window ("mapped", what the dynamic stage does on one host).
// Prints one JSON object per window flavour and operation on rank 0.
//   mpiexec -n 2 x2f_rma_probe [--busy-ms 50] [--rounds 4] [--cols 64] [--flavour NAME]
//                              [--thread-multiple]
#include <mpi.h>

#include <algorithm>
#include <atomic>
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
  std::byte* victim = nullptr;  // rank 1's segment, mapped here (shared windows)
  std::vector<double> own;      // storage for the created flavour
};

// A line for the queue word, then the columns.
constexpr MPI_Aint kColsAt = 64;
MPI_Aint window_bytes(const Probe& p) {
  return kColsAt + static_cast<MPI_Aint>(sizeof(double)) * kLdxf * p.cols;
}

// MPI_SUCCESS, or the error of a flavour that this library cannot give.
int open_window(const std::string& flavour, const Probe& p, Window& w) {
  const MPI_Aint bytes = window_bytes(p);
  int err = MPI_SUCCESS;
  if (flavour == "allocate") {
    err = MPI_Win_allocate(bytes, 1, MPI_INFO_NULL, MPI_COMM_WORLD, &w.base, &w.win);
  } else if (flavour == "shared" || flavour == "mapped") {
    // One host: every process's segment is mapped into the others' memory as well.
    err = MPI_Win_allocate_shared(bytes, 1, MPI_INFO_NULL, MPI_COMM_WORLD, &w.base, &w.win);
    MPI_Aint size = 0;
    int unit = 0;
    void* at = nullptr;
    if (err == MPI_SUCCESS) MPI_Win_shared_query(w.win, 1, &size, &unit, &at);
    w.victim = static_cast<std::byte*>(at);
  } else {
    w.own.assign(static_cast<std::size_t>(bytes) / sizeof(double) + 1, 0.0);
    w.base = w.own.data();
    err = MPI_Win_create(w.base, bytes, 1, MPI_INFO_NULL, MPI_COMM_WORLD, &w.win);
  }
  if (err == MPI_SUCCESS) std::memset(w.base, 0, static_cast<std::size_t>(bytes));
  return err;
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

// The stage's way on one host: no MPI call at all once the window exists.
void probe_mapped(const Window& w, const Probe& p, int rank) {
  std::vector<double> buf(static_cast<std::size_t>(kLdxf * p.cols), 1.0);
  const std::size_t bytes = buf.size() * sizeof(double);
  auto word = [&] {
    return std::atomic_ref<std::int64_t>(*reinterpret_cast<std::int64_t*>(w.victim));
  };
  time_op(p, rank, "mapped", "fetch_noop", [&] { (void)word().load(); });
  time_op(p, rank, "mapped", "compare_and_swap", [&] {
    std::int64_t expect = 0;
    word().compare_exchange_strong(expect, 0);
  });
  time_op(p, rank, "mapped", "get_columns",
          [&] { std::memcpy(buf.data(), w.victim + kColsAt, bytes); });
  time_op(p, rank, "mapped", "put_columns",
          [&] { std::memcpy(w.victim + kColsAt, buf.data(), bytes); });
}

// Whether every process shares memory with every other, as MPI_Comm_split_type sees it.
bool one_host() {
  MPI_Comm node = MPI_COMM_NULL;
  MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &node);
  int nnode = 0;
  int nproc = 0;
  MPI_Comm_size(node, &nnode);
  MPI_Comm_size(MPI_COMM_WORLD, &nproc);
  MPI_Comm_free(&node);
  int all = 0;
  const int mine = nnode == nproc ? 1 : 0;
  MPI_Allreduce(&mine, &all, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  return all == 1;
}

void probe_flavour(const std::string& flavour, const Probe& p, int rank) {
  Window w;
  // A shared window is mapped memory only among processes of one host, whatever a library
  // lets a communicator across hosts allocate.
  const bool needs_one_host = flavour == "mapped" || flavour == "shared";
  if ((needs_one_host && !one_host()) || open_window(flavour, p, w) != MPI_SUCCESS) {
    if (rank == 0) std::printf("{\"flavour\": \"%s\", \"available\": false}\n", flavour.c_str());
    return;
  }
  MPI_Win_lock_all(MPI_MODE_NOCHECK, w.win);
  if (flavour == "mapped") {
    probe_mapped(w, p, rank);
    MPI_Win_unlock_all(w.win);
    MPI_Win_free(&w.win);
    return;
  }
  const int victim = 1;
  const MPI_Aint cols_at = kColsAt;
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
  Probe p;
  std::vector<std::string> flavours = {"mapped", "shared", "allocate", "create"};
  bool multiple = false;
  for (int i = 1; i < argc; ++i) {
    const std::string key = argv[i];
    if (key == "--thread-multiple") {
      multiple = true;
    } else if (i + 1 < argc) {
      const char* v = argv[++i];
      if (key == "--busy-ms") p.busy_ms = std::atof(v);
      if (key == "--rounds") p.rounds = std::atoi(v);
      if (key == "--cols") p.cols = std::atoi(v);
      if (key == "--flavour") flavours = {v};
    }
  }
  // MPICH's asynchronous progress thread (MPIR_CVAR_ASYNC_PROGRESS=1) needs full threading.
  int provided = 0;
  MPI_Init_thread(nullptr, nullptr, multiple ? MPI_THREAD_MULTIPLE : MPI_THREAD_SINGLE, &provided);
  // A flavour that the library cannot give is reported, not fatal.
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
  int rank = 0;
  int size = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  if (size < 2) {
    if (rank == 0) std::fprintf(stderr, "x2f_rma_probe: needs at least 2 processes\n");
    MPI_Finalize();
    return 1;
  }
  for (const auto& f : flavours) probe_flavour(f, p, rank);
  MPI_Finalize();
  return 0;
}
