/*
 * Gives the dynamic stage's processes access to each other's segments, with one subclass that
 * touches mapped memory directly and one that issues MPI one-sided calls. A stage gets its window
 * from reserve(), fills local(), and calls start(); the loads, swaps and copies then run until
 * finish(), a collective, and settle(), in that order. Both kinds share this epoch handling in the
 * base class, which also owns the MPI window and frees it. Code written against the interface must
 * call the complete functions even though they do nothing for shared memory.
 */
#include "evaluator/strategies/dynamic_window.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

namespace x2f {

namespace {

// The queue words are claimed by several processes through the mapped memory: only an atomic
// that needs no lock works across processes.
static_assert(std::atomic_ref<std::int64_t>::is_always_lock_free);

// MPI counts are ints: large copies go in pieces.
constexpr std::size_t kPiece = std::size_t{1} << 30;
constexpr MPI_Aint kLine = 64;

class SharedWindow final : public DynamicWindow {
 public:
  SharedWindow(MPI_Comm comm, MPI_Aint bytes) : DynamicWindow(comm) {
    MPI_Info info = MPI_INFO_NULL;
    MPI_Info_create(&info);
    // Each segment on pages of its own: no false sharing between owners.
    MPI_Info_set(info, "alloc_shared_noncontig", "true");
    void* base = nullptr;
    MPI_Win_allocate_shared(bytes, 1, info, comm, &base, &win_);
    MPI_Info_free(&info);
    local_ = static_cast<std::byte*>(base);
    int nproc = 0;
    MPI_Comm_size(comm, &nproc);
    segment_.resize(static_cast<std::size_t>(nproc));
    // With segments allocated apart, another rank's address cannot be computed from the own base,
    // so each one is asked for as mapped in this process.
    for (int r = 0; r < nproc; ++r) {
      MPI_Aint size = 0;
      int unit = 0;
      void* at = nullptr;
      MPI_Win_shared_query(win_, r, &size, &unit, &at);
      segment_[static_cast<std::size_t>(r)] = static_cast<std::byte*>(at);
    }
  }

  std::int64_t load(int rank, MPI_Aint at) override {
    // Acquire pairs with the release half of swap_if: whoever reads a swapped word also sees what
    // the swapping process wrote before it.
    return word(rank, at).load(std::memory_order_acquire);
  }
  void load_words(int rank, MPI_Aint at, int n, std::int64_t* out) override {
    for (int k = 0; k < n; ++k) out[k] = load(rank, at + k * MPI_Aint{8});
  }
  std::int64_t swap_if(int rank, MPI_Aint at, std::int64_t expect, std::int64_t desired) override {
    // On failure the exchange writes the held value into `expect`; on success `expect` already
    // equals it. The strong form matters: a spurious failure of the weak one would return `expect`
    // and look like a successful claim.
    word(rank, at).compare_exchange_strong(expect, desired, std::memory_order_acq_rel);
    return expect;
  }
  void get(int rank, MPI_Aint at, void* dst, std::size_t bytes) override {
    if (bytes > 0) std::memcpy(dst, address(rank, at), bytes);
  }
  void put(int rank, MPI_Aint at, const void* src, std::size_t bytes) override {
    if (bytes > 0) std::memcpy(address(rank, at), src, bytes);
  }
  void complete(int /*rank*/) override {}
  void complete_all() override {}
  void complete_local(int /*rank*/) override {}
  void progress() override {}

 private:
  std::byte* address(int rank, MPI_Aint at) const {
    return segment_[static_cast<std::size_t>(rank)] + at;
  }
  std::atomic_ref<std::int64_t> word(int rank, MPI_Aint at) const {
    return std::atomic_ref<std::int64_t>(*reinterpret_cast<std::int64_t*>(address(rank, at)));
  }
  std::vector<std::byte*> segment_;
};

class RmaWindow final : public DynamicWindow {
 public:
  RmaWindow(MPI_Comm comm, MPI_Aint bytes) : DynamicWindow(comm) {
    void* base = nullptr;
    // The displacement unit of 1 makes every `at` a byte offset, as in the shared kind.
    MPI_Win_allocate(bytes, 1, MPI_INFO_NULL, comm, &base, &win_);
    local_ = static_cast<std::byte*>(base);
  }

  std::int64_t load(int rank, MPI_Aint at) override {
    std::int64_t out = 0;
    MPI_Fetch_and_op(nullptr, &out, MPI_INT64_T, rank, at, MPI_NO_OP, win_);
    // The result is in `out` only once the flush returns.
    MPI_Win_flush(rank, win_);
    return out;
  }
  void load_words(int rank, MPI_Aint at, int n, std::int64_t* out) override {
    // An accumulate with MPI_NO_OP reads each word atomically against concurrent swaps, which
    // MPI_Get would not. `out` must stay alive and unread until complete(rank).
    MPI_Get_accumulate(nullptr, 0, MPI_INT64_T, out, n, MPI_INT64_T, rank, at, n, MPI_INT64_T,
                       MPI_NO_OP, win_);
  }
  std::int64_t swap_if(int rank, MPI_Aint at, std::int64_t expect, std::int64_t desired) override {
    std::int64_t old = 0;
    MPI_Compare_and_swap(&desired, &expect, &old, MPI_INT64_T, rank, at, win_);
    MPI_Win_flush(rank, win_);
    return old;
  }
  void get(int rank, MPI_Aint at, void* dst, std::size_t bytes) override {
    // For 2.5 GiB the pieces are 1, 1 and 0.5 GiB, each count fitting an int; zero bytes start no
    // transfer.
    for (std::size_t done = 0; done < bytes; done += kPiece) {
      const int n = static_cast<int>(std::min(kPiece, bytes - done));
      MPI_Get(static_cast<std::byte*>(dst) + done, n, MPI_BYTE, rank,
              at + static_cast<MPI_Aint>(done), n, MPI_BYTE, win_);
    }
  }
  void put(int rank, MPI_Aint at, const void* src, std::size_t bytes) override {
    for (std::size_t done = 0; done < bytes; done += kPiece) {
      const int n = static_cast<int>(std::min(kPiece, bytes - done));
      MPI_Put(static_cast<const std::byte*>(src) + done, n, MPI_BYTE, rank,
              at + static_cast<MPI_Aint>(done), n, MPI_BYTE, win_);
    }
  }
  void complete(int rank) override { MPI_Win_flush(rank, win_); }
  void complete_all() override { MPI_Win_flush_all(win_); }
  void complete_local(int rank) override { MPI_Win_flush_local(rank, win_); }
  // A probe enters the library's progress engine; reading the clock first keeps its cost off
  // cheap tasks.
  void progress() override {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < kProgressEvery) return;
    last_ = now;
    int flag = 0;
    // Only the call itself matters: nothing is received and the flag is ignored.
    MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, comm_, &flag, MPI_STATUS_IGNORE);
  }

 private:
  static constexpr std::chrono::microseconds kProgressEvery{20};
  std::chrono::steady_clock::time_point last_{};
};

// The key is created once per process. The null copy function keeps a duplicated communicator from
// inheriting the answer, so on_one_host works it out again there.
int host_keyval() {
  static const int key = [] {
    int k = MPI_KEYVAL_INVALID;
    MPI_Comm_create_keyval(MPI_COMM_NULL_COPY_FN, MPI_COMM_NULL_DELETE_FN, &k, nullptr);
    return k;
  }();
  return key;
}

// Attribute values: the address of one of these says which answer the communicator has.
int g_one_host = 1;
int g_several_hosts = 0;

// Whole cache lines: no false sharing between segments, and MPICH 4.0 misplaces the segments
// after one whose size is not a multiple of 16 bytes.
MPI_Aint whole_lines(MPI_Aint bytes) {
  // Rounds up: 100 bytes become 128, while 0 and 128 stay as they are.
  return (bytes + kLine - 1) / kLine * kLine;
}

}  // namespace

std::unique_ptr<DynamicWindow> DynamicWindow::open(MPI_Comm comm, MPI_Aint bytes, bool shared) {
  bytes = whole_lines(bytes);
  if (shared) return std::make_unique<SharedWindow>(comm, bytes);
  return std::make_unique<RmaWindow>(comm, bytes);
}

// Freeing is collective, so the processes must destroy their windows together.
DynamicWindow::~DynamicWindow() {
  if (win_ != MPI_WIN_NULL) MPI_Win_free(&win_);
}

// The own segment must be filled before this call: the sync comes ahead of the barrier so that no
// process passes it before all have published their data.
void DynamicWindow::start() {
  MPI_Win_lock_all(MPI_MODE_NOCHECK, win_);
  MPI_Win_sync(win_);
  MPI_Barrier(comm_);
}

void DynamicWindow::finish() {
  MPI_Win_flush_all(win_);
  MPI_Win_sync(win_);
}

// Ends the epoch that start() opened; further accesses need another start().
void DynamicWindow::settle() {
  MPI_Win_sync(win_);
  MPI_Win_unlock_all(win_);
}

DynamicWindowCache::~DynamicWindowCache() {
  int finalized = 0;
  MPI_Finalized(&finalized);
  // The member is destroyed after this body, and its destructor would otherwise call MPI_Win_free
  // after MPI_Finalize.
  if (win_ && finalized != 0) win_->abandon();
}

DynamicWindow& DynamicWindowCache::reserve(MPI_Aint bytes, bool shared) {
  const int mine = !win_ || shared != shared_ || bytes > capacity_ ? 1 : 0;
  int any = 0;
  // Opening a window is collective, so one process that needs a new one makes all of them replace
  // theirs.
  MPI_Allreduce(&mine, &any, 1, MPI_INT, MPI_MAX, comm_);
  if (any == 0) return *win_;
  // Within one kind the old capacity is a lower bound; a change of kind sizes the segment afresh.
  capacity_ = whole_lines(shared == shared_ ? std::max(bytes, capacity_) : bytes);
  shared_ = shared;
  // The old window goes before the new one is opened: its contents are not carried over, and
  // references from earlier calls become invalid.
  win_.reset();
  win_ = DynamicWindow::open(comm_, capacity_, shared);
  return *win_;
}

bool on_one_host(MPI_Comm comm) {
  const int key = host_keyval();
  void* value = nullptr;
  int found = 0;
  MPI_Comm_get_attr(comm, key, &value, &found);
  if (found != 0) return value == &g_one_host;
  MPI_Comm node = MPI_COMM_NULL;
  MPI_Comm_split_type(comm, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &node);
  int nnode = 0;
  int nproc = 0;
  MPI_Comm_size(node, &nnode);
  MPI_Comm_size(comm, &nproc);
  MPI_Comm_free(&node);
  // Every process of a communicator that spans hosts sees a host smaller than it: the answer
  // is the same everywhere without another collective.
  const bool one = nnode == nproc;
  // With eight processes, four on each of two hosts, each finds nnode = 4 against nproc = 8 and
  // stores the several-hosts address.
  MPI_Comm_set_attr(comm, key, one ? &g_one_host : &g_several_hosts);
  return one;
}

}  // namespace x2f
