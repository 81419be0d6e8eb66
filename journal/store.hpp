// The journal files: one SQLite database per process and run, written by that process alone.
//
// The writer keeps its database in WAL mode under locking_mode=EXCLUSIVE, so no shared-memory
// index is ever made (it does not work on the shared file systems of clusters): a commit
// appends its pages to the -wal file, whose frames carry checksums, so a commit cut short by a
// kill is found and dropped when the file is next opened. Readers come after the writers are
// gone: recover() folds a dead writer's -wal file back into the database (and rolls back a
// half-done conversion), after which the file is a plain rollback-journal database that any
// SQLite client opens, immutable if it likes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "journal/key.hpp"
#include "journal/sqlite.hpp"

namespace x2f::journal {

// Who wrote a journal file, as its meta table says.
struct Origin {
  std::string job;
  int rank = 0;
  int size = 0;
};

class Writer {
 public:
  // Creates @p path; commits at least every @p commit_ms milliseconds while records come in.
  Writer(const std::filesystem::path& path, const Layout& layout, const Origin& origin,
         int commit_ms);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void add(const Record& r);
  // Commits what was added (a no-op when nothing was).
  void commit();
  // Commits, then leaves a plain rollback-journal database behind.
  void close();

 private:
  void begin_if_idle();
  std::unique_ptr<Database> db_;
  std::optional<Statement> insert_;
  Sha256 sha_;
  std::chrono::steady_clock::duration every_;
  std::chrono::steady_clock::time_point opened_batch_;
  bool in_batch_ = false;
};

// Makes a dead writer's file whole: its committed records in the database, no -wal file, any
// hot journal rolled back.
void recover(const std::filesystem::path& path);

struct ReadCounts {
  long long records = 0;
  long long bad = 0;  // failed the checksum or the structure: skipped
};

// Reads every record of @p path after checking its meta against @p layout (JournalError when
// it was written for another nx, nf or run name). A record that fails its checksum or whose
// fields do not fit is counted and skipped; a file damaged beyond some row yields the rows
// before it, the rest counted as one bad record.
ReadCounts read_records(const std::filesystem::path& path, const Layout& layout,
                        const std::function<void(Record&&)>& each);

// The journal files of a folder (x2f-*.sqlite), sorted by name.
std::vector<std::filesystem::path> journal_files(const std::filesystem::path& folder);
// The file of one process in one run.
std::filesystem::path journal_file(const std::filesystem::path& folder, const std::string& job,
                                   int rank);

// An open-file-description lock on the folder's lock file, held while the object lives; the
// kernel drops it when the process dies however it dies.
class FolderLock {
 public:
  // Throws JournalError when another job holds it.
  explicit FolderLock(const std::filesystem::path& folder);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace x2f::journal
