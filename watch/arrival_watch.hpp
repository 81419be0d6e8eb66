// A collective step that says who it waits for: the processes' words reduced through rank 0 by
// messages, so that rank 0 learns who has arrived, with a report on standard error when the wait
// grows long and, optionally, an end to it.
#pragma once

#include <string>

namespace x2f {

struct WaitWatch {
  double report_after = 60.0;  // seconds before the first report; each next one waits twice as long
  double limit = 0.0;          // seconds after which the wait ends in x2f::Error; 0: none
};

// The element-wise minimum of every process's `n` words into `all`, on every process of `comm`
// (an integer handle). `who` begins each line and error; `step` names the step in them. Rank 0
// reports the ranks that have not arrived; another rank, which cannot know, reports that it
// waits for rank 0's answer. At rank 0's limit every process that arrived throws x2f::Error
// naming the absent; another rank gives up by itself at twice its limit (rank 0 being absent,
// or without a limit). The step's messages to or from the absent then stay unanswered, so the
// communicator is no longer fit for collective use.
void watched_min(const long long* mine, long long* all, int n, int comm, const std::string& who,
                 const std::string& step, const WaitWatch& w);

}  // namespace x2f
