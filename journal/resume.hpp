// What the journals of a folder say about a run's vectors: for each key wanted, its latest
// successful record, or else how its failed attempts went.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "journal/key.hpp"
#include "journal/store.hpp"

namespace x2f::journal {

struct Known {
  bool succeeded = false;
  std::vector<double> f;  // rows 1..nf, when it succeeded
  int failures = 0;       // failed attempts on record
  double latest = 0.0;    // end time of the latest failed attempt
  // Whether that latest failed attempt threw, and then what it said and where it ran.
  bool threw = false;
  std::string type;
  std::string message;
  std::string traceback;
  int rank = -1;
};

struct Index {
  std::unordered_map<Key, Known, KeyHash> known;  // only the keys wanted
  // Failed attempts on record for every key, so that an attempt at any vector gets its number.
  std::unordered_map<Key, int, KeyHash> failures;
  ReadCounts counts;
  int files = 0;
};

// Reads every journal file of @p folder written for @p layout, keeping what concerns the keys
// in @p wanted. Throws JournalError for a file written for another layout or run name.
Index read_index(const std::vector<std::filesystem::path>& files, const Layout& layout,
                 std::span<const Key> wanted);

}  // namespace x2f::journal
