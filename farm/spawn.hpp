// Runs one command as a child process: started with posix_spawn (no fork of the MPI process),
// in a process group of its own with standard input from /dev/null and its standard output and
// error captured. When the time limit passes, the whole group gets SIGTERM, then SIGKILL after
// the grace period; when the command ends, whatever it left running in its group is killed.
#pragma once

#include <string>
#include <vector>

namespace x2f::farm {

struct SpawnRequest {
  std::vector<std::string> argv;  // argv[0] is looked up in PATH when it holds no '/'
  std::vector<std::string> env;   // NAME=value, the whole environment of the child
  std::string workdir;            // the child's working folder; empty: this process's
  double timeout = 0.0;           // seconds; 0: none
  double grace = 2.0;             // seconds from SIGTERM to SIGKILL
};

struct SpawnResult {
  bool started = false;
  std::string start_error;  // why it could not be started
  int exit_code = -1;       // when it exited
  int signal = 0;           // when a signal ended it
  bool timed_out = false;
  std::string out;       // standard output
  std::string err;       // standard error
  double start = 0.0;    // seconds since the epoch
  double seconds = 0.0;  // wall time from start to end
};

SpawnResult run_command(const SpawnRequest& request);

// This process's environment as NAME=value strings, without the names in @p drop.
std::vector<std::string> current_environment(const std::vector<std::string>& drop = {});

}  // namespace x2f::farm
