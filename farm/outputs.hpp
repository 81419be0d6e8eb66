// What a job leaves behind: the result table (input order, written atomically: a temporary
// file beside it, then a rename), the job log (one line per attempt, in the columns of the
// command-line parallelizers), and each task's output files.
#pragma once

#include <string>
#include <vector>

#include "table.hpp"

namespace x2f::farm {

// The columns of the result table after the input and the values.
inline const std::vector<std::string> kStatusColumns = {"status", "attempts", "rank",  "exit",
                                                        "signal", "runtime",  "reason"};

// How a row fared over the whole job.
struct RowResult {
  bool ok = false;
  int attempts = 0;
  int rank = -1;       // the process that evaluated it last
  int exit_code = -1;  // of the last attempt; -1 when it did not exit
  int signal = 0;      // that ended the last attempt
  double runtime = 0;  // seconds, of the last attempt
  std::string reason;  // why the last attempt failed
  std::vector<double> values;
};

// One attempt at one row, as the process that made it saw it.
struct Attempt {
  long long row = 0;  // 1-based
  std::string host;
  double start = 0;    // seconds since the epoch
  double runtime = 0;  // seconds
  int exit_code = -1;
  int signal = 0;
  std::string command;
};

std::string pack_row(long long row, const RowResult& r);
RowResult unpack_row(const std::string& bytes, long long& row);
std::string pack_attempt(const Attempt& a);
Attempt unpack_attempt(const std::string& bytes);

// Empty when @p path can be written (a file can be made in its folder and it is not a folder),
// else why not.
std::string check_writable(const std::string& path);

// Writes the result table: the input columns, @p value_names, then status, attempts, rank,
// exit, signal, runtime, reason. TSV when @p path ends in .tsv, CSV otherwise. Throws
// FarmError when it cannot be written.
void write_results(const std::string& path, const Table& input,
                   const std::vector<std::string>& value_names, const std::vector<RowResult>& rows);

// Writes the job log, attempts sorted by row and start time. Throws FarmError.
void write_joblog(const std::string& path, std::vector<Attempt> attempts);

// DIR/<row>.out and DIR/<row>.err; throws FarmError.
void write_task_output(const std::string& dir, long long row, const std::string& out,
                       const std::string& err);

// The shortest text that reads back as @p v.
std::string number_text(double v);

}  // namespace x2f::farm
