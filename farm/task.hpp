// What one task is, on whichever process runs it: its argument vector, environment and working
// folder from the row, the run of the command, and the verdict on it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "command.hpp"
#include "options.hpp"
#include "outputs.hpp"
#include "spawn.hpp"
#include "table.hpp"

namespace x2f::farm {

// Everything a process needs to run any row; the same on every process.
struct TaskContext {
  Options options;
  Table table;
  CommandTemplate command;
  CommandTemplate workdir;  // no words: no folder per task
  int rank = 0;
  int nprocs = 1;
  std::string host;
  std::vector<std::string> base_env;  // this process's environment less the launcher's
};

// The environment of this process that a task inherits: everything but the variables by which
// the MPI launcher tells a process its place in the job (so that an MPI program run as a task
// starts as a job of its own) and the farm's own X2F_ names.
std::vector<std::string> task_environment_base();

// The request for one attempt at @p row (0-based); it makes no folder.
SpawnRequest task_request(const TaskContext& c, long long row, int attempt);

// Runs one attempt at @p row (0-based) and appends it to @p log. On success the values and the
// runtime are in @p values (values.size() == result columns + 1); on failure it throws a
// std::runtime_error whose message encode_failure made.
void run_task(const TaskContext& c, long long row, int attempt, std::vector<Attempt>& log,
              std::vector<double>& values);

// A failure as one message that carries the exit code, signal and runtime to the row's owner.
std::string encode_failure(int exit_code, int signal, double runtime, const std::string& reason);
// The fields of a message from encode_failure into @p r (any other message: the reason alone).
void decode_failure(const std::string& message, RowResult& r);

}  // namespace x2f::farm
