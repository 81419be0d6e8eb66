/*
 * Folds the records of the given journal files into one index. The reader hands over one record at
 * a time, and nothing is kept of an unwanted key but its count of failures. Records of a wanted
 * key are merged into its entry as they come.
 */
#include "journal/resume.hpp"

#include <utility>

namespace x2f::journal {

namespace {

void take(Known& k, Record&& r) {
  if (k.succeeded) return;  // the first success found stands: all are of the same vector
  if (r.result == Result::succeeded) {
    k.succeeded = true;
    k.f = std::move(r.f);
    k.threw = false;
    return;
  }
  ++k.failures;
  // On equal end times the record read later wins; a first failure ending at 0.0 also gets in.
  if (r.end >= k.latest) {
    k.latest = r.end;
    k.threw = r.result == Result::threw;
    k.type = std::move(r.type);
    k.message = std::move(r.message);
    k.traceback = std::move(r.traceback);
    k.rank = r.rank;
  }
}

}  // namespace

Index read_index(const std::vector<std::filesystem::path>& files, const Layout& layout,
                 std::span<const Key> wanted) {
  Index index;
  index.known.reserve(wanted.size());
  for (const Key& k : wanted) index.known.try_emplace(k);
  for (const auto& file : files) {
    const ReadCounts n = read_records(file, layout, [&](Record&& r) {
      if (r.result != Result::succeeded) ++index.failures[r.key];
      const auto it = index.known.find(r.key);
      if (it != index.known.end()) take(it->second, std::move(r));
    });
    index.counts.records += n.records;
    index.counts.bad += n.bad;
    ++index.files;
  }
  return index;
}

}  // namespace x2f::journal
