// The shared-memory windows of the dynamic stage on one host: every process's segment (its
// queue words, the columns waiting in it and their outcome words) comes from
// MPI_Win_allocate_shared and is mapped into every other process, which claims from it with the
// processor's own 64-bit compare-and-swap and copies columns in and out with plain loads and
// stores. Nothing waits for the owner, whatever it is doing: the MPI calls on such a window
// (MPI_Compare_and_swap, MPI_Get, MPI_Put) wait for the target's next entry into the library
// under MPICH, which a process busy in a long task does not make (bench/rma_probe.cpp).
#pragma once

#include <mpi.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace x2f {

class DynamicWindow {
 public:
  // Collective over `comm`, whose processes share one host: a segment of `bytes` bytes for
  // this process (sizes may differ).
  DynamicWindow(MPI_Comm comm, MPI_Aint bytes);
  ~DynamicWindow();
  DynamicWindow(const DynamicWindow&) = delete;
  DynamicWindow& operator=(const DynamicWindow&) = delete;

  // The own segment, for filling before start() and reading after settle().
  std::byte* local() const { return segment_[static_cast<std::size_t>(rank_)]; }
  // Collective: opens the access epoch once every process has filled its own segment.
  void start();
  // This process's stores made visible; a collective after it makes them visible everywhere.
  void finish();
  // After that collective: the other processes' stores to the own segment are visible here,
  // and the epoch is closed.
  void settle();

  // Atomic read, and compare-and-swap (returns what the word held), of the 64-bit word at
  // byte `at` of `rank`'s segment.
  std::int64_t load(int rank, MPI_Aint at) const {
    return word(rank, at).load(std::memory_order_acquire);
  }
  std::int64_t swap_if(int rank, MPI_Aint at, std::int64_t expect, std::int64_t desired) const {
    word(rank, at).compare_exchange_strong(expect, desired, std::memory_order_acq_rel);
    return expect;
  }
  // Atomic add to the 64-bit word at byte `at` of `rank`'s segment; returns what it held.
  std::int64_t add(int rank, MPI_Aint at, std::int64_t v) const {
    return word(rank, at).fetch_add(v, std::memory_order_acq_rel);
  }
  // Atomic write of that word: what was stored before it is seen by whoever reads it after.
  void store(int rank, MPI_Aint at, std::int64_t v) const {
    word(rank, at).store(v, std::memory_order_release);
  }
  // Copies between the own memory and `rank`'s segment.
  void get(int rank, MPI_Aint at, void* dst, std::size_t bytes) const {
    if (bytes > 0) std::memcpy(dst, address(rank, at), bytes);
  }
  void put(int rank, MPI_Aint at, const void* src, std::size_t bytes) const {
    if (bytes > 0) std::memcpy(address(rank, at), src, bytes);
  }

 private:
  std::byte* address(int rank, MPI_Aint at) const {
    return segment_[static_cast<std::size_t>(rank)] + at;
  }
  std::atomic_ref<std::int64_t> word(int rank, MPI_Aint at) const {
    return std::atomic_ref<std::int64_t>(*reinterpret_cast<std::int64_t*>(address(rank, at)));
  }
  MPI_Comm comm_;
  int rank_ = 0;
  MPI_Win win_ = MPI_WIN_NULL;
  std::vector<std::byte*> segment_;
};

// A window kept from one dynamic stage to the next on one communicator: creating a window
// and first touching its pages costs milliseconds; reusing one costs a small reduction.
// A window must not outlive MPI: the cache is an attribute of MPI_COMM_SELF, whose deletion at
// the start of MPI_Finalize frees the window while MPI still works, on every process alike,
// since every process makes its caches in the same order and the deletions run in the reverse
// one.
class DynamicWindowCache {
 public:
  explicit DynamicWindowCache(MPI_Comm comm);
  // Frees the kept window (collective over the communicator), unless MPI_Finalize did.
  ~DynamicWindowCache();
  DynamicWindowCache(const DynamicWindowCache&) = delete;
  DynamicWindowCache& operator=(const DynamicWindowCache&) = delete;

  MPI_Comm comm() const { return comm_; }
  // Collective over the communicator: a window whose own segment holds at least `bytes`, the
  // kept one unless some process needs more. A segment never shrinks.
  DynamicWindow& reserve(MPI_Aint bytes);

 private:
  MPI_Comm comm_;
  std::unique_ptr<DynamicWindow> win_;
  MPI_Aint capacity_ = 0;
  int keyval_ = MPI_KEYVAL_INVALID;

  void release();
  static int release_at_finalize(MPI_Comm, int, void* cache, void*);
};

// True when every process of `comm` shares memory with every other (one host). Collective on
// the first call for a communicator; the answer is kept on the communicator.
bool on_one_host(MPI_Comm comm);

}  // namespace x2f
