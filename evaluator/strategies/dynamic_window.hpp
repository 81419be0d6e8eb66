// The one-sided windows of the dynamic stage: every process exposes one segment (its queue
// words, the columns waiting in it and their outcome words) to every other process, which
// reads and claims from it without the owner taking part.
//
// Two kinds, chosen per stage:
// - shared memory, when the whole communicator is on one host: the segments come from
//   MPI_Win_allocate_shared and are mapped into every process, the queue words are claimed
//   with the processor's own 64-bit atomics and columns are plain copies. Nothing waits for
//   the owner, whatever it is doing.
// - remote memory access otherwise: MPI_Win_allocate, a passive-target epoch for the round,
//   MPI_Compare_and_swap / MPI_Fetch_and_op / MPI_Get_accumulate on the queue words and
//   MPI_Get / MPI_Put for columns and outcomes, each completed by MPI_Win_flush. Where the
//   library needs the target to make progress, progress() lets it in between two tasks, so a
//   thief waits at most one of the owner's tasks (or not at all with an asynchronous progress
//   thread).
#pragma once

#include <mpi.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace x2f {

class DynamicWindow {
 public:
  // Collective over `comm`: a segment of `bytes` bytes for this process (sizes may differ).
  static std::unique_ptr<DynamicWindow> open(MPI_Comm comm, MPI_Aint bytes, bool shared);
  virtual ~DynamicWindow();
  DynamicWindow(const DynamicWindow&) = delete;
  DynamicWindow& operator=(const DynamicWindow&) = delete;

  // The own segment, for filling before start() and reading after settle().
  std::byte* local() const { return local_; }
  // Collective: opens the access epoch once every process has filled its own segment.
  void start();
  // Completes this process's accesses; a collective after it makes them visible everywhere.
  void finish();
  // After that collective: the other processes' writes to the own segment are visible here.
  void settle();

  // Atomic read of the 64-bit word at byte `at` of `rank`'s segment.
  virtual std::int64_t load(int rank, MPI_Aint at) = 0;
  // Compare-and-swap: the word becomes `desired` if it held `expect`; returns what it held.
  virtual std::int64_t swap_if(int rank, MPI_Aint at, std::int64_t expect,
                               std::int64_t desired) = 0;
  // Started, not finished: atomic reads of n consecutive words (each word atomic, not the n
  // together), and copies between the own memory and `rank`'s segment.
  virtual void load_words(int rank, MPI_Aint at, int n, std::int64_t* out) = 0;
  virtual void get(int rank, MPI_Aint at, void* dst, std::size_t bytes) = 0;
  virtual void put(int rank, MPI_Aint at, const void* src, std::size_t bytes) = 0;
  // Finishes what was started: at `rank`, at every process, or only as far as the own buffers
  // of puts to `rank` may be reused.
  virtual void complete(int rank) = 0;
  virtual void complete_all() = 0;
  virtual void complete_local(int rank) = 0;
  // Called between two tasks: lets the library serve other processes' accesses to this one.
  virtual void progress() = 0;
  // For use after MPI_Finalize: the destructor then leaves the window alone.
  void abandon() { win_ = MPI_WIN_NULL; }

 protected:
  explicit DynamicWindow(MPI_Comm comm) : comm_(comm) {}
  MPI_Comm comm_;
  MPI_Win win_ = MPI_WIN_NULL;
  std::byte* local_ = nullptr;
};

// A window kept from one dynamic stage to the next on one communicator: creating a window
// and first touching its pages costs milliseconds; reusing one costs a small reduction.
class DynamicWindowCache {
 public:
  explicit DynamicWindowCache(MPI_Comm comm) : comm_(comm) {}
  // Frees the kept window (collective over the communicator), unless MPI is finalised.
  ~DynamicWindowCache();
  DynamicWindowCache(const DynamicWindowCache&) = delete;
  DynamicWindowCache& operator=(const DynamicWindowCache&) = delete;

  MPI_Comm comm() const { return comm_; }
  // Collective over the communicator: a window whose own segment holds at least `bytes`, the
  // kept one unless some process needs more or the kind changes. A segment never shrinks.
  DynamicWindow& reserve(MPI_Aint bytes, bool shared);

 private:
  MPI_Comm comm_;
  std::unique_ptr<DynamicWindow> win_;
  MPI_Aint capacity_ = 0;
  bool shared_ = false;
};

// True when every process of `comm` shares memory with every other (one host). Collective on
// the first call for a communicator; the answer is kept on the communicator.
bool on_one_host(MPI_Comm comm);

}  // namespace x2f
