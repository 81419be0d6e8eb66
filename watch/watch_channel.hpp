// The communicator the stage watch's messages travel on: a duplicate of the evaluator's, kept
// as an attribute of it (so freed with it), so that no query meets a receive of the stages,
// whose results may come under any tag; and a count of the watched runs on it, which tells a
// query of this run from a stale one.
#pragma once

namespace x2f {

struct WatchChannel {
  int comm;  // integer handle; its ranks are those of the evaluator's communicator
  long long run;
};

// Collective over `comm` at the first call for it (the duplicate is made then); each call
// counts one run more.
WatchChannel next_watched_run(int comm);

}  // namespace x2f
