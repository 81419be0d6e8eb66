/*
 * Keeps a duplicate communicator and a run counter as an attribute on the caller's communicator,
 * so later runs reuse the duplicate.
 */
#include "watch/watch_channel.hpp"

#include <mpi.h>

#include <memory>

#include "runtime/mpi_layer.hpp"

namespace x2f {

namespace {

struct Channel {
  MPI_Comm dup = MPI_COMM_NULL;
  long long runs = 0;
};

int free_channel(MPI_Comm /*comm*/, int /*key*/, void* value, void* /*extra*/) {
  const std::unique_ptr<Channel> channel(static_cast<Channel*>(value));
  return MPI_Comm_free(&channel->dup);
}

int channel_key() {
  static const int key = [] {
    int k = MPI_KEYVAL_INVALID;
    // The null copy function keeps a duplicate of the communicator from inheriting the pointer,
    // which would then be freed twice.
    MPI_Comm_create_keyval(MPI_COMM_NULL_COPY_FN, free_channel, &k, nullptr);
    return k;
  }();
  return key;
}

}  // namespace

WatchChannel next_watched_run(int comm) {
  const MPI_Comm c = comm_of_handle(comm);
  void* value = nullptr;
  int found = 0;
  MPI_Comm_get_attr(c, channel_key(), &value, &found);
  if (found == 0) {
    auto made = std::make_unique<Channel>();
    // Collective: every process of the communicator must make its first call here together.
    MPI_Comm_dup(c, &made->dup);
    value = made.get();
    MPI_Comm_set_attr(c, channel_key(), made.release());
  }
  Channel& channel = *static_cast<Channel*>(value);
  channel.runs += 1;
  return {comm_handle(channel.dup), channel.runs};
}

}  // namespace x2f
