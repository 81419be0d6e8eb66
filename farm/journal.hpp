// The seam where a job journal plugs in to resume a killed job: before the run, the rows it
// holds as finished are taken from it and not run again; during the run, each finished row is
// handed to it by the process that ran it. The journal itself is not part of this program yet:
// open_journal refuses, before any task runs.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "outputs.hpp"

namespace x2f::farm {

class JournalHooks {
 public:
  virtual ~JournalHooks() = default;
  // The result of @p row (1-based) when an earlier run finished it.
  virtual std::optional<RowResult> finished(long long row) = 0;
  // Called once per row that succeeded, on the process that ran it.
  virtual void record(long long row, const RowResult& result) = 0;
};

// Collective over the job's processes once it exists; throws FarmError.
std::unique_ptr<JournalHooks> open_journal(const std::string& path);

}  // namespace x2f::farm
