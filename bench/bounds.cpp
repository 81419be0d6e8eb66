/*
 * Times plain versions of the bookkeeping a stage needs besides its evaluations, one number per
 * piece. The constructor builds source columns, tags and a shuffled permutation; measure then runs
 * the pieces in a fixed order and stores them by index, so reordering them changes what a BoundSet
 * entry means. The pieces share to_ and tags_to_ as scratch. measure enters collectives, so the
 * processes must call it together and with the same strategy.
 */
#include "bench/bounds.hpp"

#include <mpi.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>

#include "runtime/clocks.hpp"

namespace x2f_bench {

namespace {

constexpr unsigned kSeed = 20240601U;

std::size_t sz(long long n) {
  return static_cast<std::size_t>(std::max(n, 0LL));
}

// Keeps the compiler from dropping work whose result is never read.
void keep(const void* p) {
  asm volatile("" : : "g"(p) : "memory");
}

// The generator's step in its plainest serial form: 64-bit products reduced by the moduli.
double draw_chain(long long n) {
  std::int64_t s1 = 2147483562;
  std::int64_t s2 = 2147483398;
  double sum = 0.0;
  for (long long i = 0; i < n; ++i) {
    // The products stay below 2^47, well inside 64 bits. A step needs the state left by the one
    // before, which keeps the chain serial.
    s1 = s1 * 40014 % 2147483563;
    s2 = s2 * 40692 % 2147483399;
    std::int64_t z = s1 - s2;
    // Folds the difference into the positive range; the first draw is 2147443549 - 2147442707 =
    // 842 and needs no fold.
    if (z < 1) z += 2147483562;
    sum += static_cast<double>(z) * 0x1p-31;
  }
  return sum;
}

// Column j of `to` = column perm(j) of `from`, `rows` rows of columns `ld` apart; the size known
// at compile time for the usual small columns, as the best copy would have it.
template <int Rows>
void gather_fixed(const double* from, double* to, const int* perm, long long n, int ld) {
  for (long long j = 0; j < n; ++j) {
    // perm[j] is widened before the product: column 600000000 at 4 rows starts at element
    // 2400000000, past the range of a 32-bit int.
    std::memcpy(to + j * ld, from + static_cast<long long>(perm[j]) * ld, Rows * sizeof(double));
  }
}

void gather(const double* from, double* to, const int* perm, long long n, int rows, int ld) {
  switch (rows) {
    case 4:
      gather_fixed<4>(from, to, perm, n, ld);
      break;
    case 8:
      gather_fixed<8>(from, to, perm, n, ld);
      break;
    default:
      for (long long j = 0; j < n; ++j) {
        std::copy_n(from + static_cast<long long>(perm[j]) * ld, rows, to + j * ld);
      }
  }
}

template <class F>
double timed(F&& f) {
  const double t0 = MPI_Wtime();
  f();
  return MPI_Wtime() - t0;
}

}  // namespace

BoundProbe::BoundProbe(const StageSize& s)
    : s_(s),
      from_(sz(s.nvec) * sz(s.ldxf), 1.0),
      to_(from_.size(), 0.0),
      perm_(sz(s.nvec)),
      tags_(sz(s.nvec)),
      tags_to_(sz(s.nvec)) {
  // Filling the arrays in the constructor touches their pages before anything is timed, and the
  // fixed seed repeats the same shuffle for the same size.
  std::iota(perm_.begin(), perm_.end(), 0);
  std::shuffle(perm_.begin(), perm_.end(), std::mt19937(kSeed));
  std::iota(tags_.begin(), tags_.end(), 1);
}

double BoundProbe::per_call_arrays() const {
  const long long n = s_.nvec;
  // The arrays are released when the lambda ends, so the time covers allocating, filling and
  // freeing.
  return timed([&] {
    auto pmap = std::make_unique_for_overwrite<int[]>(sz(n));
    auto iorig = std::make_unique_for_overwrite<int[]>(sz(n));
    auto iperm = std::make_unique_for_overwrite<int[]>(sz(n));
    std::fill_n(pmap.get(), n, -1);
    std::iota(iorig.get(), iorig.get() + n, 1);
    std::iota(iperm.get(), iperm.get() + n, 1);
    keep(pmap.get());
    keep(iorig.get());
    keep(iperm.get());
  });
}

double BoundProbe::collectives() const {
  int size = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  const int one = 1;
  const std::vector<int> mine(sz(size), 1);
  std::vector<int> all(sz(size));
  MPI_Barrier(MPI_COMM_WORLD);
  return timed([&] {
    MPI_Allgather(&one, 1, MPI_INT, all.data(), 1, MPI_INT, MPI_COMM_WORLD);
    if (s_.strategy == 1) {
      MPI_Alltoall(mine.data(), 1, MPI_INT, all.data(), 1, MPI_INT, MPI_COMM_WORLD);
    }
  });
}

double BoundProbe::grouping() {
  return timed([&] {
    gather(from_.data(), to_.data(), perm_.data(), s_.nvec, s_.nx, s_.ldxf);
    for (std::size_t j = 0; j < perm_.size(); ++j) tags_to_[j] = tags_[sz(perm_[j])];
    keep(to_.data());
    keep(tags_to_.data());
  });
}

double BoundProbe::flag_scan() {
  return timed([&] {
    int nfail = 0;
    for (std::size_t j = 0; j < tags_to_.size(); ++j) {
      // The negated test counts a NaN as a failure too. from_ holds 1.0 throughout, so the scan
      // finds no failure.
      const bool failed = !(from_[j * sz(s_.ldxf)] > 0.0);
      tags_to_[j] = failed ? 1 : 0;
      nfail += failed ? 1 : 0;
    }
    keep(&nfail);
    keep(tags_to_.data());
  });
}

BoundSet BoundProbe::measure() {
  BoundSet b{};
  b[0] = per_call_arrays();
  volatile double sink = 0.0;
  b[1] = s_.strategy == 1 ? timed([&] { sink = draw_chain(s_.nvec); }) : 0.0;
  b[2] = collectives();
  b[3] = timed([&] {
    // Nothing is written to the buffer, so this times the allocation and its release without first
    // touching the pages.
    auto rbuf = std::make_unique_for_overwrite<double[]>(sz(s_.nrecv) * sz(s_.ldxf));
    keep(rbuf.get());
  });
  b[4] = grouping();
  b[5] = flag_scan();
  // This untimed barrier lines the processes up, so that the next one measures the barrier and not
  // the wait for a late process.
  MPI_Barrier(MPI_COMM_WORLD);
  b[6] = timed([] { MPI_Barrier(MPI_COMM_WORLD); });
  b[7] = timed([&] {
    gather(from_.data(), to_.data(), perm_.data(), s_.nvec, s_.nf, s_.ldxf);
    keep(to_.data());
  });
  return b;
}

double BoundProbe::copy_bandwidth() {
  // Bytes are counted once, not as read plus written: 32e6 bytes in 4 ms give 8e9 per second.
  const double bytes = static_cast<double>(from_.size() * sizeof(double));
  if (bytes == 0.0) return 0.0;
  const double dt = timed([&] {
    std::memcpy(to_.data(), from_.data(), from_.size() * sizeof(double));
    keep(to_.data());
  });
  return dt > 0.0 ? bytes / dt : 0.0;
}

double BoundProbe::cpu_read() {
  constexpr int kReads = 64;
  float t = 0.0F;
  const double dt = timed([&] {
    // One read may be shorter than a tick of MPI_Wtime, so 64 are timed and averaged.
    for (int i = 0; i < kReads; ++i) x2f::cpu_seconds(t);
  });
  keep(&t);
  return dt / kReads;
}

}  // namespace x2f_bench
