#include "dynamic/dynamic_window.hpp"

#include <algorithm>

namespace x2f {

namespace {

// The queue words are claimed by several processes through the mapped memory: only an atomic
// that needs no lock works across processes.
static_assert(std::atomic_ref<std::int64_t>::is_always_lock_free);

// Whole cache lines: no false sharing between segments.
constexpr MPI_Aint kLine = 64;
MPI_Aint whole_lines(MPI_Aint bytes) {
  return (bytes + kLine - 1) / kLine * kLine;
}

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

}  // namespace

DynamicWindow::DynamicWindow(MPI_Comm comm, MPI_Aint bytes) : comm_(comm) {
  MPI_Info info = MPI_INFO_NULL;
  MPI_Info_create(&info);
  // Each segment on pages of its own.
  MPI_Info_set(info, "alloc_shared_noncontig", "true");
  void* base = nullptr;
  MPI_Win_allocate_shared(whole_lines(bytes), 1, info, comm, &base, &win_);
  MPI_Info_free(&info);
  int nproc = 0;
  MPI_Comm_rank(comm, &rank_);
  MPI_Comm_size(comm, &nproc);
  segment_.resize(static_cast<std::size_t>(nproc));
  for (int r = 0; r < nproc; ++r) {
    MPI_Aint size = 0;
    int unit = 0;
    void* at = nullptr;
    MPI_Win_shared_query(win_, r, &size, &unit, &at);
    segment_[static_cast<std::size_t>(r)] = static_cast<std::byte*>(at);
  }
}

DynamicWindow::~DynamicWindow() {
  MPI_Win_free(&win_);
}

void DynamicWindow::start() {
  MPI_Win_lock_all(MPI_MODE_NOCHECK, win_);
  MPI_Win_sync(win_);
  MPI_Barrier(comm_);
}

void DynamicWindow::finish() {
  MPI_Win_sync(win_);
}

void DynamicWindow::settle() {
  MPI_Win_sync(win_);
  MPI_Win_unlock_all(win_);
}

DynamicWindowCache::DynamicWindowCache(MPI_Comm comm) : comm_(comm) {
  MPI_Comm_create_keyval(MPI_COMM_NULL_COPY_FN, release_at_finalize, &keyval_, nullptr);
  MPI_Comm_set_attr(MPI_COMM_SELF, keyval_, this);
}

DynamicWindowCache::~DynamicWindowCache() {
  int finalized = 0;
  MPI_Finalized(&finalized);
  if (finalized != 0) return;  // MPI_Finalize released the window already
  MPI_Comm_delete_attr(MPI_COMM_SELF, keyval_);
  MPI_Comm_free_keyval(&keyval_);
}

DynamicWindow& DynamicWindowCache::reserve(MPI_Aint bytes) {
  const int mine = !win_ || bytes > capacity_ ? 1 : 0;
  int any = 0;
  MPI_Allreduce(&mine, &any, 1, MPI_INT, MPI_MAX, comm_);
  if (any == 0) return *win_;
  capacity_ = whole_lines(std::max(bytes, capacity_));
  win_.reset();
  win_ = std::make_unique<DynamicWindow>(comm_, capacity_);
  return *win_;
}

void DynamicWindowCache::release() {
  win_.reset();
  capacity_ = 0;
}

int DynamicWindowCache::release_at_finalize(MPI_Comm, int, void* cache, void*) {
  static_cast<DynamicWindowCache*>(cache)->release();
  return MPI_SUCCESS;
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
  MPI_Comm_set_attr(comm, key, one ? &g_one_host : &g_several_hosts);
  return one;
}

}  // namespace x2f
