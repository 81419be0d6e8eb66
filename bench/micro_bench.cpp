// Microbenchmarks of the serial kernels of the evaluator: the in-place column regrouping and its
// undoing, the uniform generator, the statistics record and one greedy placement pass of the
// preferred-processor strategy on synthetic gathered tables.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <random>
#include <vector>

#include "evaluator/sorts.hpp"
#include "evaluator/strategies/pref.hpp"
#include "runtime/random.hpp"
#include "runtime/records.hpp"

namespace {

constexpr int kRows = 4;  // rows per column, as in a small optimisation problem
constexpr unsigned kSeed = 20240601U;

std::size_t sz(int n) {
  return static_cast<std::size_t>(n);
}

// A counter whose inverted rate is `scale` seconds per unit of `units`: with scale 1e-9 it reads
// as nanoseconds per unit.
benchmark::Counter per_unit(double units, double scale) {
  return benchmark::Counter(
      units * scale, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Columns with random bucket numbers 1..nbuckets and the matching totals.
struct SortInput {
  int nlist;
  int nbuckets;
  std::vector<double> xlist;
  std::vector<int> kbucket;
  std::vector<int> totals;
  std::vector<int> iorig;
  std::vector<int> iperm;

  SortInput(int n, int nb)
      : nlist(n),
        nbuckets(nb),
        xlist(sz(n) * kRows),
        kbucket(sz(n)),
        totals(sz(nb), 0),
        iorig(sz(n)),
        iperm(sz(n)) {
    std::mt19937 gen(kSeed);
    std::uniform_int_distribution<int> pick(1, nb);
    for (int& k : kbucket) {
      k = pick(gen);
      totals[sz(k - 1)] += 1;
    }
    std::iota(xlist.begin(), xlist.end(), 0.0);
    std::iota(iorig.begin(), iorig.end(), 1);
  }
  void sort() {
    x2f::bucket_sort(nlist, kRows, kRows, xlist.data(), kbucket.data(), nbuckets, totals.data(),
                     iorig.data(), iperm.data());
  }
};

// The sort reads only kbucket and never the column contents, and kbucket is not permuted, so
// every repetition on the same input does the same chains and the same moves.
void BM_bucket_sort(benchmark::State& state) {
  SortInput in(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    in.sort();
    benchmark::DoNotOptimize(in.xlist.data());
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_col"] = per_unit(in.nlist, 1e-9);
}

// Undoes the permutation a bucket sort of the same size left in iorig; the work depends only on
// iorig, which the restore does not change, so repetitions are alike.
void BM_restore_order(benchmark::State& state) {
  SortInput in(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  in.sort();
  std::vector<int> iwork(sz(in.nlist));
  for (auto _ : state) {
    x2f::restore_order(in.nlist, kRows, kRows, in.xlist.data(), in.iorig.data(), iwork.data());
    benchmark::DoNotOptimize(in.xlist.data());
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_col"] = per_unit(in.nlist, 1e-9);
}

void sort_sizes(benchmark::internal::Benchmark* b) {
  for (int n : {1000, 10000, 100000, 1000000}) {
    for (int nb : {2, 8, 64}) b->Args({n, nb});
  }
}

BENCHMARK(BM_bucket_sort)->Apply(sort_sizes);
BENCHMARK(BM_restore_order)->Apply(sort_sizes);

void BM_random_draw(benchmark::State& state) {
  const int seed[2] = {7, 14};
  x2f::random_put_seed(seed);
  for (auto _ : state) benchmark::DoNotOptimize(x2f::random_draw());
  state.counters["ns_per_draw"] = per_unit(1.0, 1e-9);
}
BENCHMARK(BM_random_draw);

// A block of draws as the random strategy takes them, for a stage of 12 500 vectors.
void BM_random_draws(benchmark::State& state) {
  const int seed[2] = {7, 14};
  x2f::random_put_seed(seed);
  std::vector<double> u(sz(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    x2f::random_draws(u.data(), static_cast<int>(u.size()));
    benchmark::DoNotOptimize(u.data());
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_draw"] = per_unit(static_cast<double>(u.size()), 1e-9);
}
BENCHMARK(BM_random_draws)->Arg(256)->Arg(12500);

// One statistics-file record: 33 slots with the stage number before and the call number after.
void BM_statistics_record(benchmark::State& state) {
  constexpr int kValues = 35;
  std::vector<double> values(kValues);
  for (int i = 0; i < kValues; ++i) values[sz(i)] = 1.0e-3 * (i + 1) * (i % 3 == 0 ? -1 : 1);
  values.front() = 3.0;
  values.back() = 12.0;
  for (auto _ : state) benchmark::DoNotOptimize(x2f::statistics_record(values.data(), kValues));
  state.counters["ns_per_value"] = per_unit(kValues, 1e-9);
}
BENCHMARK(BM_statistics_record);

// The tables every process holds after gathering at attempt `iattempt`: each process owns
// `iattempt` buckets of 1..20 vectors, each bucket listing its owner and iattempt - 1 other
// processes (sorted, distinct), as after that many attempts with nolocal = 1.
struct PrefTables {
  int nproc;
  int iattempt;
  int nbtot;
  int nvec = 0;  // vectors of process 1, the process the pass runs on
  int ntotal = 0;
  std::vector<int> gsize;
  std::vector<int> gtried;
  std::vector<int> gowner;
  std::vector<int> bstart;

  PrefTables(int np, int attempts) : nproc(np), iattempt(attempts), nbtot(np * attempts) {
    std::mt19937 gen(kSeed);
    std::uniform_int_distribution<int> size(1, 20);
    std::uniform_int_distribution<int> proc(1, np);
    gsize.resize(sz(nbtot));
    gtried.resize(sz(nbtot) * sz(iattempt));
    gowner.resize(sz(nbtot) * 2);
    for (int j = 0; j < nbtot; ++j) {
      const int owner = j / iattempt + 1;
      gsize[sz(j)] = size(gen);
      gowner[sz(j)] = owner;
      gowner[sz(nbtot + j)] = j % iattempt + 1;
      std::vector<int> list = {owner};
      while (static_cast<int>(list.size()) < iattempt) {
        const int p = proc(gen);
        if (std::find(list.begin(), list.end(), p) == list.end()) list.push_back(p);
      }
      std::sort(list.begin(), list.end());
      std::copy(list.begin(), list.end(), gtried.begin() + j * iattempt);
      ntotal += gsize[sz(j)];
    }
    for (int k = 0; k < iattempt; ++k) {
      bstart.push_back(nvec + 1);
      nvec += gsize[sz(k)];
    }
  }
};

// One pass at the first capacity (ntotal div nproc + 1); grem and cap are consumed by the pass,
// so each repetition starts from fresh copies, which costs O(nbtot + nproc) beside the pass.
void BM_pref_pass(benchmark::State& state) {
  const PrefTables t(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const int cap0 = t.ntotal / t.nproc + 1;
  const int myrank = 0;
  std::vector<int> grem;
  std::vector<int> cap;
  std::vector<int> pmap(sz(t.nvec));
  std::vector<int> nsend_to(sz(t.nproc));
  std::vector<int> nrecv_from(sz(t.nproc));
  int nremain = 0;
  for (auto _ : state) {
    grem = t.gsize;
    cap.assign(sz(t.nproc), cap0);
    std::fill(nsend_to.begin(), nsend_to.end(), 0);
    std::fill(nrecv_from.begin(), nrecv_from.end(), 0);
    x2f::x2f_pref_pass(t.nproc, t.nvec, t.iattempt, t.nbtot, t.iattempt, myrank, grem.data(),
                       cap.data(), t.gtried.data(), t.gowner.data(), t.bstart.data(), pmap.data(),
                       nsend_to.data(), nrecv_from.data(), nremain);
    benchmark::DoNotOptimize(nremain);
  }
  state.counters["us_per_placement"] = per_unit(1.0, 1e-6);
  state.counters["buckets"] = t.nbtot;
  state.counters["unplaced"] = nremain;
}

void pref_sizes(benchmark::internal::Benchmark* b) {
  for (int np : {8, 32, 128, 256}) {
    for (int a = 1; a <= 4; ++a) b->Args({np, a});
  }
}
BENCHMARK(BM_pref_pass)->Apply(pref_sizes);

}  // namespace

BENCHMARK_MAIN();
