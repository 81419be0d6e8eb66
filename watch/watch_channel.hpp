// The communicator the stage watch's messages travel on: a duplicate of the evaluator's, so
// that no query meets a receive of the stages, whose results may come under any tag; and the
// number of the watched run on it, which tells a query of this run from a stale one.
#pragma once

namespace x2f {

struct WatchChannel {
  int comm;  // integer handle; its ranks are those of the evaluator's communicator
  long long run;
};

}  // namespace x2f
