// The job journal of x2f-farm: the library's journal of evaluations (RunOptions::journal), with
// keys that tie a row's result to what produced it. A rerun with the same journal folder takes
// every row whose success is recorded from it and runs only the others; the process that runs
// a row records it, so a killed job loses at most each process's last batch.
#pragma once

#include <string>
#include <vector>

#include "options.hpp"
#include "table.hpp"

namespace x2f::farm {

// The run name of the journal: the command, the working folder, the values read and how, and
// the table's column names. A journal of another command is refused, not reused.
std::string journal_run_name(const Options& o, const Table& t);

// A digest of a row's fields, an integer below 2^52 held exactly in a double: part of the
// row's key, so that a row whose fields changed is run again.
double row_digest(const std::vector<std::string>& fields);

}  // namespace x2f::farm
