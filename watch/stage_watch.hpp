// The wait at a stage's start for the stage's other processes, watched: a non-blocking barrier
// on the stage's communicator, tested. A process whose wait grows long asks the stage's other
// processes, by messages on the watch's own communicator, whether they wait there too; every
// process that waits there answers at once, so after a short grace the asker knows who has not
// arrived. The lowest rank that waits reports them on standard error, at doubling intervals; at
// the limit it tells every process of the stage and throws, and the others throw on its word;
// a limit costs a second barrier.
#pragma once

#include <mpi.h>

#include <string>
#include <vector>

#include "watch/arrival_watch.hpp"
#include "watch/watch_channel.hpp"

namespace x2f {

// Where a watched wait is: the run (on its channel) and stage, and the communicators, as
// integer handles.
struct StagePlace {
  WatchChannel channel;
  int stage;
  int stage_comm;
  int run_comm;  // the evaluator's: ranks in messages are its ranks
};

// Until every process of the stage's communicator has come, on every one of them. `who`
// begins each line and error. Throws x2f::Error at the limit, naming the absent; the barrier
// stays unanswered then, so the stage's communicator is no longer fit for collective use.
void watched_stage_start(const StagePlace& place, const std::string& who, const WaitWatch& w);

}  // namespace x2f
