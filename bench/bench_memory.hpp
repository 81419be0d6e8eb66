// Peak memory of a call on each process against what the call has to hold: the vectors, the
// receive buffer and the three per-call index arrays. The peak is the kernel's high-water mark
// of the resident set, reset before each call, so one launch measures one size cleanly.
#pragma once

#include <cstdio>

#include "bench/bench_job.hpp"
#include "bench/bench_options.hpp"

namespace x2f_bench {

struct MemoryBase {
  double idle_kb = 0.0;  // high-water mark after start-up and one small message to every peer
  bool resettable = false;
};

// Collective; call before the benchmark allocates anything.
MemoryBase idle_memory();

// One record per size in o.memory_sizes (vectors per process) for this strategy.
void run_memory(const Options& o, int strategy, const Job& job, const MemoryBase& idle,
                std::FILE* out);

}  // namespace x2f_bench
