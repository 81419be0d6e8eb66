/*
 * Runs one farm job as a fixed sequence of steps shared by all processes. Rank 0 alone reads and
 * checks the input; the packed table is then broadcast, and each process builds the same context
 * from it and takes its own block of rows. The evaluator runs the tasks on that block, and the
 * results travel back to rank 0, which writes them. A fault found on one process goes through
 * stop_on before the next step, so that all of them leave together. Each collective call must be
 * reached by every process in the same order, or the job hangs.
 */
#include "job.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "error.hpp"
#include "journal.hpp"
#include "plan_text.hpp"
#include "task.hpp"
#include "wire.hpp"
#include "x2f/evaluator.hpp"

namespace x2f::farm {

namespace {

int rank_of(MPI_Comm comm) {
  int r = 0;
  MPI_Comm_rank(comm, &r);
  return r;
}

int size_of(MPI_Comm comm) {
  int n = 1;
  MPI_Comm_size(comm, &n);
  return n;
}

// The fault of the lowest rank that has one, on every process (empty when none has).
std::string agree(const std::string& fault, MPI_Comm comm) {
  const int np = size_of(comm);
  // A process without a fault offers np, one more than the highest rank, so the minimum is np only
  // when nobody has one. With 4 processes and faults on ranks 1 and 3 the offers are 4, 1, 4, 3
  // and rank 1 speaks.
  const int mine = fault.empty() ? np : rank_of(comm);
  int first = np;
  MPI_Allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, comm);
  if (first == np) return {};
  std::string message = fault;
  broadcast(message, first, comm);
  return message;
}

void say(MPI_Comm comm, const std::string& text) {
  if (rank_of(comm) == 0) std::fprintf(stderr, "x2f-farm: %s\n", text.c_str());
}

// Agrees on the fault of the lowest rank that has one and says it once; true when there is one.
bool stop_on(const std::string& fault, MPI_Comm comm) {
  // Collective: a process with no fault of its own must call this too, with an empty string.
  const std::string agreed = agree(fault, comm);
  if (!agreed.empty()) say(comm, agreed);
  return !agreed.empty();
}

std::string hostname() {
  char buf[256] = {};
  // One byte is held back from a zeroed buffer, so the name stays terminated even if it is cut
  // short.
  gethostname(buf, sizeof buf - 1);
  return buf;
}

// Reads and checks everything that rank 0 alone can: the table, the placeholders, the plan
// against the process count, the outputs.
Table prepare(const Options& o, int nprocs) {
  Table t = read_table(o.table, o.separator);
  // The parsed templates are dropped here; the calls matter for what they reject. make_context
  // parses them again on each process.
  parse_template(o.command, t.names, o.shell);
  if (!o.workdir.empty()) parse_template({o.workdir}, t.names, false);
  for (const std::string& v : o.values) {
    if (std::find(t.names.begin(), t.names.end(), v) != t.names.end() ||
        std::find(kStatusColumns.begin(), kStatusColumns.end(), v) != kStatusColumns.end()) {
      throw FarmError("--values: " + v + " is a column of the result table already");
    }
  }
  try {
    parse_plan(o.plan).check_processes(nprocs);
  } catch (const PlanError& e) {
    // run_farm catches FarmError around this function, so a PlanError is rethrown as one, with the
    // option's name in front.
    throw FarmError(std::string("--plan: ") + e.what());
  }
  // A dry run writes neither file, so it returns before their paths are probed.
  if (o.dry_run) return t;
  for (const std::string& path : {o.output, o.joblog}) {
    const std::string why = path.empty() ? std::string() : check_writable(path);
    if (!why.empty()) throw FarmError(path == o.output ? "output table " + why : "job log " + why);
  }
  return t;
}

TaskContext make_context(const Options& o, Table table, MPI_Comm comm) {
  TaskContext c;
  c.options = o;
  c.command = parse_template(o.command, table.names, o.shell);
  if (!o.workdir.empty()) c.workdir = parse_template({o.workdir}, table.names, false);
  // The table is moved only now because both templates above still read its column names.
  c.table = std::move(table);
  c.rank = rank_of(comm);
  c.nprocs = size_of(comm);
  c.host = hostname();
  c.base_env = task_environment_base();
  return c;
}

// Why this process cannot start the command (empty when it can). A program missing on some
// processes only is reported with the rank and host.
std::string program_fault(const TaskContext& c, MPI_Comm comm) {
  const std::string program = fixed_program(c.command);
  std::string why = c.command.shell ? check_program("/bin/sh") : std::string();
  if (why.empty() && !program.empty()) why = check_program(program);
  int lacking = why.empty() ? 0 : 1;
  // Every process joins this sum, with or without a fault. If 1 of 4 lacks the program, its
  // message gains the rank and host; if all 4 do, the place says nothing and is left out.
  MPI_Allreduce(MPI_IN_PLACE, &lacking, 1, MPI_INT, MPI_SUM, comm);
  if (!why.empty() && lacking < c.nprocs) {
    why += " (on rank " + std::to_string(c.rank) + ", host " + c.host + ")";
  }
  return why;
}

// One column of ld numbers per row, stored one after another, so row j of the block starts at j *
// ld. The results overwrite the input: with two values ld is 4, and slot 0 holds the row index
// before the run; afterwards slots 0 and 1 hold the values, slot 2 the runtime and slot 3 still
// the digest.
struct Share {
  long long first = 0;  // 0-based row of the first column
  std::vector<long long> rows;
  std::vector<double> xf;
  int ld = 1;
};

// This process's block of rows: the row's index (the task's input), the values and runtime
// (its result) and, below them, the digest of the row's fields, which the journal's key covers.
Share own_rows(const TaskContext& c) {
  const auto n = static_cast<long long>(c.table.rows.size());
  Share s;
  // One rank's end is the next rank's start, so each row has exactly one owner. Ten rows on 4
  // processes are cut at 0, 2, 5, 7 and 10; with fewer rows than processes some blocks are empty.
  s.first = n * c.rank / c.nprocs;
  const long long last = n * (c.rank + 1) / c.nprocs;
  s.ld = static_cast<int>(c.options.values.size()) + 2;
  const auto ld = static_cast<std::size_t>(s.ld);
  for (long long r = s.first; r < last; ++r) {
    s.rows.push_back(r);
    s.xf.resize(s.xf.size() + ld, 0.0);
    s.xf[s.xf.size() - ld] = static_cast<double>(r);
    s.xf.back() = row_digest(c.table.rows[static_cast<std::size_t>(r)]);
  }
  return s;
}

RowResult row_result(const Share& s, std::size_t j, const Outcome& o, std::size_t nres) {
  RowResult r;
  r.ok = o.succeeded;
  r.attempts = o.attempts;
  r.rank = o.last_rank;
  if (!r.ok) {
    decode_failure(o.error, r);
    // With no attempt made there is no failure to describe, so this replaces the decoded reason.
    if (o.attempts == 0) r.reason = "not run";
    return r;
  }
  const double* col = s.xf.data() + j * static_cast<std::size_t>(s.ld);
  r.values.assign(col, col + nres);
  r.runtime = col[nres];
  r.exit_code = 0;
  return r;
}

struct Gathered {
  std::vector<RowResult> rows;
  std::vector<Attempt> attempts;
};

// Both gathers run on every process, even without a job log, when the second one carries an empty
// list. Rows travel with their 1-based number and are placed by it, so the order of arrival does
// not matter.
Gathered gather_results(const TaskContext& c, const Share& s, const Report& rep,
                        const std::vector<Attempt>& log, MPI_Comm comm) {
  std::vector<std::string> mine;
  for (std::size_t j = 0; j < s.rows.size(); ++j) {
    mine.push_back(
        pack_row(s.rows[j] + 1, row_result(s, j, rep.outcomes[j], c.options.values.size())));
  }
  std::vector<std::string> tried;
  if (!c.options.joblog.empty()) {
    for (const Attempt& a : log) tried.push_back(pack_attempt(a));
  }
  Gathered g;
  g.rows.resize(c.table.rows.size());
  for (const std::string& part : gather(pack_strings(mine), 0, comm)) {
    for (const std::string& bytes : unpack_strings(part)) {
      long long row = 0;
      RowResult r = unpack_row(bytes, row);
      g.rows[static_cast<std::size_t>(row - 1)] = std::move(r);
    }
  }
  for (const std::string& part : gather(pack_strings(tried), 0, comm)) {
    for (const std::string& bytes : unpack_strings(part))
      g.attempts.push_back(unpack_attempt(bytes));
  }
  return g;
}

std::string failure_summary(const std::vector<RowResult>& rows, const std::string& output) {
  std::string list;
  std::size_t failed = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].ok) continue;
    // Every failure is counted but only the first ten row numbers are listed; an eleventh adds the
    // dots.
    if (++failed <= 10) list += (list.empty() ? "" : ", ") + std::to_string(i + 1);
  }
  if (failed == 0) return {};
  if (failed > 10) list += ", ...";
  return std::to_string(failed) + " of " + std::to_string(rows.size()) + " tasks failed (rows " +
         list + "); the reasons are in " + output;
}

// Runs every task; writes the outputs on rank 0. Returns the exit status.
int run_tasks(TaskContext& c, MPI_Comm comm) {
  const StagePlan plan = parse_plan(c.options.plan);
  Share s = own_rows(c);
  std::vector<Attempt> log;
  auto fn = [&](const Task& t) {
    // The input is a row index into the whole table, which each process holds, so a task can run
    // on a process that does not own its row.
    const auto row = static_cast<long long>(std::llround(t.x[0]));
    std::vector<double> values;
    run_task(c, row, t.attempt, log, values);
    std::copy(values.begin(), values.end(), t.f.begin());
    return true;
  };
  RunOptions ro;
  if (c.options.bar) ro.progress = progress_bar(0);
  ro.journal = c.options.journal;
  if (!ro.journal.empty()) ro.journal_name = journal_run_name(c.options, c.table);
  Evaluator ev(comm);
  // One input and ld - 1 outputs: the last slot of each column, the digest, lies outside the
  // results.
  const Report rep = ev.run(plan, Columns(s.xf, s.ld, 1, s.ld - 1), fn, ro);
  Gathered g = gather_results(c, s, rep, log, comm);
  std::string fault;
  if (c.rank == 0) {
    try {
      write_results(c.options.output, c.table, c.options.values, g.rows);
      if (!c.options.joblog.empty()) write_joblog(c.options.joblog, g.attempts);
    } catch (const FarmError& e) {
      // The error is kept as text rather than thrown on, because the other ranks are about to wait
      // in stop_on.
      fault = e.what();
    }
  }
  if (stop_on(fault, comm)) return 2;
  const std::string summary = c.rank == 0 ? failure_summary(g.rows, c.options.output) : "";
  if (!summary.empty()) say(comm, summary);
  int failed = summary.empty() ? 0 : 1;
  // Only rank 0 has the summary; the others learn from this broadcast which status to return.
  MPI_Bcast(&failed, 1, MPI_INT, 0, comm);
  return failed;
}

void dry_run(const TaskContext& c) {
  if (c.rank != 0) return;
  for (std::size_t r = 0; r < c.table.rows.size(); ++r) {
    std::printf("%s\n", display(task_request(c, static_cast<long long>(r), 1).argv).c_str());
  }
}

}  // namespace

int run_farm(int argc, char** argv, MPI_Comm comm) {
  const ParsedCommandLine p = parse_command_line(argc, argv);
  if (p.stop) {
    if (rank_of(comm) == 0) std::fputs(p.text.c_str(), p.status == 0 ? stdout : stderr);
    return p.status;
  }
  std::string fault;
  std::string bytes;
  try {
    // The other ranks skip this with empty bytes and no fault, and hear of a failure from stop_on
    // before the broadcast.
    if (rank_of(comm) == 0) bytes = pack_table(prepare(p.options, size_of(comm)));
  } catch (const FarmError& e) {
    fault = e.what();
  }
  if (stop_on(fault, comm)) return 2;
  broadcast(bytes, 0, comm);
  TaskContext c = make_context(p.options, unpack_table(bytes), comm);
  if (p.options.dry_run) {
    dry_run(c);
    return 0;
  }
  // Checked after the dry run, which can therefore print commands whose program is not installed
  // here.
  if (stop_on(program_fault(c, comm), comm)) return 2;
  try {
    return run_tasks(c, comm);
  } catch (const Error& e) {
    say(comm, e.what());
    return 2;
  }
}

}  // namespace x2f::farm
