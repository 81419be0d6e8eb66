/*
 * Runs one attempt at one table row and turns the outcome into result values or an exception.
 * task_request builds the command, environment and folder from the row, run_task executes it, logs
 * it and judges it, and a failure is thrown as one line of text made by encode_failure.
 * decode_failure takes that line apart into a RowResult, so the two functions must change
 * together.
 */
#include "task.hpp"

#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "error.hpp"
#include "parse.hpp"

namespace x2f::farm {

namespace {

// Matches variables that tie a process to the running MPI job; a task that uses MPI itself could
// otherwise take itself for one of its ranks. Inherited X2F_ names go too, which leaves only those
// task_request sets.
bool launcher_variable(std::string_view name) {
  static const std::array<std::string_view, 9> prefixes = {
      "PMI_",           "PMIX_",         "OMPI_COMM_WORLD_",
      "OMPI_MCA_orte_", "OMPI_MCA_ess_", "OMPI_MCA_pmix",
      "HYDI_",          "MPI_LOCAL",     "X2F_"};
  for (std::string_view p : prefixes) {
    if (name.substr(0, p.size()) == p) return true;
  }
  return name == "OMPI_UNIVERSE_SIZE" || name == "OMPI_FILE_LOCATION" ||
         name == "OMPI_NUM_APP_CTX" || name == "OMPI_FIRST_RANKS" ||
         name == "OMPI_APP_CTX_NUM_PROCS" || name == "OMPI_ARGV";
}

std::string env_name(const std::string& column) {
  std::string name = "X2F_COL_";
  // Other characters become underscores, so "dose (mg)" gives X2F_COL_dose__mg_. The cast is
  // needed because isalnum is undefined for negative char values.
  for (char c : column) name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
  return name;
}

std::string signal_name(int sig) {
  const char* d = strsignal(sig);
  return "killed by signal " + std::to_string(sig) +
         (d != nullptr ? std::string(" (") + d + ")" : "");
}

std::string duration_text(double s) {
  std::string t = number_text(s);
  return t + " s";
}

// Why an attempt that ran failed as a process, or empty when it exited with 0.
std::string process_verdict(const SpawnResult& r, const Options& o) {
  if (!r.started) return "cannot start " + r.start_error;
  // Checked before the signal, since a command stopped at the limit usually died by one. The
  // signal in turn comes before the exit code, which is still -1 in that case.
  if (r.timed_out) return "timed out after " + duration_text(o.timeout);
  if (r.signal != 0) return signal_name(r.signal);
  if (r.exit_code != 0) return "exit code " + std::to_string(r.exit_code);
  return {};
}

}  // namespace

std::vector<std::string> task_environment_base() {
  std::vector<std::string> env;
  for (std::string& e : current_environment()) {
    if (!launcher_variable(std::string_view(e).substr(0, e.find('=')))) env.push_back(std::move(e));
  }
  return env;
}

// The row counts from 0 here, but the task sees it from 1: row 0 is sent as X2F_ROW=1.
SpawnRequest task_request(const TaskContext& c, long long row, int attempt) {
  const std::vector<std::string>& fields = c.table.rows[static_cast<std::size_t>(row)];
  const TaskFields tf{&fields, row + 1, attempt};
  SpawnRequest req;
  req.argv = expand(c.command, tf);
  req.timeout = c.options.timeout;
  req.grace = c.options.grace;
  req.env = c.base_env;
  req.env.push_back("X2F_ROW=" + std::to_string(row + 1));
  req.env.push_back("X2F_ATTEMPT=" + std::to_string(attempt));
  req.env.push_back("X2F_RANK=" + std::to_string(c.rank));
  req.env.push_back("X2F_NPROCS=" + std::to_string(c.nprocs));
  for (std::size_t k = 0; k < fields.size(); ++k) {
    req.env.push_back(env_name(c.table.names[k]) + "=" + fields[k]);
  }
  if (!c.workdir.words.empty()) {
    req.workdir = expand(c.workdir, tf).front();
    // A relative program path names a file from here, not from the task's folder.
    const std::string& prog = req.argv.front();
    if (prog.find('/') != std::string::npos && prog.front() != '/') {
      req.argv.front() = std::filesystem::absolute(prog).string();
    }
  }
  return req;
}

void run_task(const TaskContext& c, long long row, int attempt, std::vector<Attempt>& log,
              std::vector<double>& values) {
  const SpawnRequest req = task_request(c, row, attempt);
  if (!req.workdir.empty()) std::filesystem::create_directories(req.workdir);
  const SpawnResult r = run_command(req);
  // The log entry and the saved output come before the verdict, so a failed attempt leaves both
  // behind.
  log.push_back({row + 1, c.host, r.start, r.seconds, r.exit_code, r.signal, display(req.argv)});
  if (!c.options.results_dir.empty())
    write_task_output(c.options.results_dir, row + 1, r.out, r.err);
  std::string why = process_verdict(r, c.options);
  values.clear();
  if (why.empty() && !c.options.values.empty()) {
    try {
      values = parse_results(r.out, c.options.values, c.options.parse);
    } catch (const std::runtime_error& e) {
      why = std::string("output: ") + e.what();
    }
  }
  if (!why.empty()) throw std::runtime_error(encode_failure(r.exit_code, r.signal, r.seconds, why));
  // The run time always follows the parsed results as the last value, and is the only one when no
  // result columns are set.
  values.push_back(r.seconds);
}

// The reason goes last and unescaped: decode_failure takes everything after the third semicolon,
// so the reason may itself hold semicolons and equals signs.
std::string encode_failure(int exit_code, int signal, double runtime, const std::string& reason) {
  return "exit=" + std::to_string(exit_code) + ";signal=" + std::to_string(signal) +
         ";runtime=" + number_text(runtime) + ";" + reason;
}

void decode_failure(const std::string& message, RowResult& r) {
  // Set first, so that a message in another form, or one that breaks off early, is kept whole as
  // the reason by the early returns.
  r.reason = message;
  if (message.rfind("exit=", 0) != 0) return;
  std::size_t at = 0;
  std::array<std::string, 3> fields;
  for (std::string& f : fields) {
    const std::size_t eq = message.find('=', at);
    const std::size_t end = message.find(';', at);
    // An equals sign beyond the next semicolon belongs to a later part, which means this field has
    // no value.
    if (eq == std::string::npos || end == std::string::npos || eq > end) return;
    f = message.substr(eq + 1, end - eq - 1);
    at = end + 1;
  }
  double v = 0;
  // A number that cannot be read falls back to -1 for the exit code and 0 for the signal and run
  // time.
  r.exit_code = parse_number(fields[0], v) ? static_cast<int>(v) : -1;
  r.signal = parse_number(fields[1], v) ? static_cast<int>(v) : 0;
  r.runtime = parse_number(fields[2], v) ? v : 0.0;
  r.reason = message.substr(at);
}

}  // namespace x2f::farm
