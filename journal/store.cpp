/*
 * Writes evaluation records to an SQLite file in timed batches and reads such files back row by
 * row. A Writer makes schema and meta in one transaction, add() fills a batch and commits it once
 * it is old enough, and close() leaves WAL mode. The file of a writer that died needs recover()
 * before read_records(), which opens it as immutable. Reading checks the meta against the layout
 * first, then the shape and checksum of each row before the callback gets it. FolderLock keeps out
 * other jobs that take the same lock.
 */
#include "journal/store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace x2f::journal {

namespace fs = std::filesystem;

namespace {

// Format 2 (this one) added the type and traceback of an exception; a file of format 1 has
// neither column, and its records read with both empty.
constexpr const char* kSchema =
    "CREATE TABLE meta(name TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE evaluations(key BLOB NOT NULL, owner INTEGER NOT NULL, col INTEGER NOT NULL,"
    " stage INTEGER NOT NULL, rank INTEGER NOT NULL, attempt INTEGER NOT NULL,"
    " t_start REAL NOT NULL, t_end REAL NOT NULL, outcome TEXT NOT NULL, message TEXT NOT NULL,"
    " f BLOB, type TEXT NOT NULL, traceback TEXT NOT NULL, checksum INTEGER NOT NULL);";

// A file: URI of a path, with the characters that URIs reserve escaped.
std::string uri_of(const fs::path& path, std::string_view query) {
  std::string out = "file:";
  for (const char ch : fs::absolute(path).string()) {
    // Left as they are, '?' would start the query, '#' would cut the path short and '%' would be
    // read as an escape. '#' is 0x23, so its two halves give "%23" and a folder a#b becomes a%23b.
    if (ch == '%' || ch == '?' || ch == '#') {
      static const char* hex = "0123456789ABCDEF";
      const auto u = static_cast<unsigned char>(ch);
      out += '%';
      out += hex[u >> 4];
      out += hex[u & 15];
    } else {
      out += ch;
    }
  }
  if (!query.empty()) out.append("?").append(query);
  return out;
}

// A view of the vector's own memory in the machine's byte order, not a copy: the vector must stay
// unchanged while it is used.
std::span<const unsigned char> bytes_of(const std::vector<double>& v) {
  return {reinterpret_cast<const unsigned char*>(v.data()), v.size() * sizeof(double)};
}

void write_meta(Database& db, const Layout& layout, const Origin& origin) {
  Statement put = db.prepare("INSERT INTO meta(name, value) VALUES(?, ?)");
  const std::pair<const char*, std::string> rows[] = {{"format", std::to_string(kFormatTyped)},
                                                      {"nx", std::to_string(layout.nx)},
                                                      {"nf", std::to_string(layout.nf)},
                                                      {"ld", std::to_string(layout.ld)},
                                                      {"run_name", layout.name},
                                                      {"job", origin.job},
                                                      {"rank", std::to_string(origin.rank)},
                                                      {"size", std::to_string(origin.size)}};
  for (const auto& [name, value] : rows) {
    put.bind(1, std::string(name));
    put.bind(2, value);
    put.step();
    put.reset();
  }
}

}  // namespace

Writer::Writer(const fs::path& path, const Layout& layout, const Origin& origin, int commit_ms)
    : every_(std::chrono::milliseconds(std::max(commit_ms, 0))) {
  db_ = std::make_unique<Database>(path.string(), uri_of(path, ""),
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // Exclusive before WAL: the index of the -wal file then lives in this process's memory.
  db_->exec("PRAGMA locking_mode=EXCLUSIVE");
  db_->exec("PRAGMA journal_mode=WAL");
  db_->exec("PRAGMA synchronous=FULL");
  // Schema and meta are committed together, so a file has both or neither, and a reader that finds
  // the table can count on the meta rows.
  db_->exec("BEGIN");
  db_->exec(kSchema);
  write_meta(*db_, layout, origin);
  db_->exec("COMMIT");
  insert_.emplace(db_->prepare(
      "INSERT INTO evaluations(key, owner, col, stage, rank, attempt, t_start, t_end, outcome,"
      " message, f, type, traceback, checksum) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
}

Writer::~Writer() {
  try {
    close();
  } catch (const JournalError&) {
    // A destructor during unwinding: the batch is lost as if the process had died.
  }
}

void Writer::begin_if_idle() {
  if (in_batch_) return;
  db_->exec("BEGIN");
  in_batch_ = true;
  // A batch's age counts from its first record, not from the last commit.
  opened_batch_ = std::chrono::steady_clock::now();
}

void Writer::add(const Record& r) {
  begin_if_idle();
  Statement& s = *insert_;
  s.bind(1, std::span<const unsigned char>(r.key));
  int i = 2;
  for (const int v : {r.owner, r.column, r.stage, r.rank, r.attempt})
    s.bind(i++, static_cast<std::int64_t>(v));
  s.bind(7, r.start);
  s.bind(8, r.end);
  s.bind(9, std::string(result_name(r.result)));
  s.bind(10, r.message);
  // For a failed attempt parameter 11 stays unbound and is stored as NULL, because the reset after
  // the row before cleared it. record_of() rejects a failed record that has values.
  if (r.result == Result::succeeded) s.bind(11, bytes_of(r.f));
  s.bind(12, r.type);
  s.bind(13, r.traceback);
  s.bind(14, checksum(sha_, r));
  s.step();
  s.reset();
  // The age is looked at only here, so a batch stays open until the next add(), commit() or
  // close(). With 1000 ms and records at 0, 400 and 1100 ms, the third one commits all three.
  if (std::chrono::steady_clock::now() - opened_batch_ >= every_) commit();
}

void Writer::commit() {
  if (!in_batch_) return;
  // Cleared first, so that after a COMMIT that throws, the close() in the destructor does not
  // issue it again.
  in_batch_ = false;
  db_->exec("COMMIT");
}

void Writer::close() {
  if (!db_) return;
  commit();
  // The statement goes before the connection it belongs to; with db_ empty, a second close() does
  // nothing.
  insert_.reset();
  db_->exec("PRAGMA journal_mode=DELETE");
  db_.reset();
}

void recover(const fs::path& path) {
  // Without SQLITE_OPEN_CREATE a missing file is an error instead of a new empty journal.
  Database db(path.string(), uri_of(path, ""), SQLITE_OPEN_READWRITE);
  db.exec("PRAGMA locking_mode=EXCLUSIVE");
  db.exec("PRAGMA journal_mode=DELETE");
}

namespace {

std::string meta_value(Database& db, const char* name) {
  Statement get = db.prepare("SELECT value FROM meta WHERE name = ?");
  get.bind(1, std::string(name));
  // A missing row reads as an empty string, so a file without a format is refused in check_meta().
  return get.step() ? get.text(0) : std::string();
}

bool has_schema(Database& db) {
  Statement s = db.prepare("SELECT count(*) FROM sqlite_master WHERE name = 'evaluations'");
  return s.step() && s.integer(0) == 1;
}

// The file's format, after checking its meta against the layout.
int check_meta(Database& db, const Layout& layout) {
  const auto differs = [&](const char* name, const std::string& mine, const char* what) {
    const std::string theirs = meta_value(db, name);
    if (theirs == mine) return;
    throw JournalError("journal " + db.path() + " was written for " + what + theirs +
                       ", this run has " + what + mine);
  };
  const std::string format = meta_value(db, "format");
  if (format != std::to_string(kFormatMessageOnly) && format != std::to_string(kFormatTyped)) {
    throw JournalError("journal " + db.path() + " is of format " + format + ", this run reads " +
                       std::to_string(kFormatMessageOnly) + " and " + std::to_string(kFormatTyped));
  }
  differs("nx", std::to_string(layout.nx), "nx = ");
  differs("nf", std::to_string(layout.nf), "nf = ");
  differs("run_name", layout.name, "run name ");
  // Only the two known formats get this far, so the text is sure to be a number.
  return std::stoi(format);
}

// The record of the statement's current row, or false when its fields do not fit.
bool record_of(const Statement& s, int nf, Record& r) {
  const auto key = s.blob(0);
  // The size must match exactly before the copy, which would otherwise run past the key or leave
  // part of it stale.
  if (key.size() != r.key.size()) return false;
  std::copy(key.begin(), key.end(), r.key.begin());
  const auto narrow = [&](int i) { return static_cast<int>(s.integer(i)); };
  r.owner = narrow(1);
  r.column = narrow(2);
  r.stage = narrow(3);
  r.rank = narrow(4);
  r.attempt = narrow(5);
  r.start = s.real(6);
  r.end = s.real(7);
  if (!result_of(s.text(8), r.result)) return false;
  r.message = s.text(9);
  r.type = s.text(11);
  r.traceback = s.text(12);
  const auto f = s.blob(10);
  // The same record is filled for row after row, so values left from a rejected row must go.
  r.f.clear();
  if (r.result != Result::succeeded) return f.empty();
  // With nf = 3 the blob must have 24 bytes; any other size makes the record bad.
  if (f.size() != sizeof(double) * static_cast<std::size_t>(nf)) return false;
  r.f.resize(static_cast<std::size_t>(nf));
  // The bytes are copied because the blob dies with the next step, and its address need not be
  // aligned for doubles.
  std::memcpy(r.f.data(), f.data(), f.size());
  return true;
}

}  // namespace

ReadCounts read_records(const fs::path& path, const Layout& layout,
                        const std::function<void(Record&&)>& each) {
  ReadCounts n;
  std::unique_ptr<Database> db;
  try {
    // An immutable file is read without locks or a look for changes, so its writer must be gone by
    // now.
    db = std::make_unique<Database>(path.string(), uri_of(path, "immutable=1"),
                                    SQLITE_OPEN_READONLY);
    if (!has_schema(*db)) return n;  // died before its first commit
  } catch (const JournalError&) {
    n.bad = 1;
    return n;
  }
  // Outside the try blocks on purpose: a file of another layout must stop the caller, while a
  // damaged one is only counted.
  const int format = check_meta(*db, layout);
  Sha256 sha;
  Record r;
  try {
    // For the older format two empty literals stand in for the absent columns, so the checksum is
    // column 13 in both formats.
    Statement s = db->prepare(
        std::string("SELECT key, owner, col, stage, rank, attempt, t_start, t_end, outcome,"
                    " message, f, ") +
        (format >= kFormatTyped ? "type, traceback" : "'', ''") + ", checksum FROM evaluations");
    while (s.step()) {
      // The shape is checked first, and the checksum is computed by the rules of the file's own
      // format.
      if (!record_of(s, layout.nf, r) || checksum(sha, r, format) != s.integer(13)) {
        ++n.bad;
        continue;
      }
      ++n.records;
      each(std::move(r));
    }
  } catch (const JournalError&) {
    ++n.bad;  // damaged from here on
  }
  return n;
}

std::vector<fs::path> journal_files(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    // The ending leaves out SQLite's side files, such as x2f-7-0.sqlite-wal, and the lock file.
    if (e.is_regular_file() && name.starts_with("x2f-") && name.ends_with(".sqlite"))
      files.push_back(e.path());
  }
  // Directory order is unspecified; sorting makes it repeatable. It goes by text, so
  // x2f-7-10.sqlite comes before x2f-7-2.sqlite.
  std::sort(files.begin(), files.end());
  return files;
}

fs::path journal_file(const fs::path& folder, const std::string& job, int rank) {
  // The prefix and ending must stay in step with the filter in journal_files(), or the file is
  // never found again.
  return folder / ("x2f-" + job + "-" + std::to_string(rank) + ".sqlite");
}

FolderLock::FolderLock(const fs::path& folder) {
  const fs::path file = folder / "x2f-journal.lock";
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    throw JournalError("journal folder " + folder.string() +
                       " cannot be written: " + std::strerror(errno));
  }
  // The zeroed fields matter: start 0 with length 0 locks the whole file, and
  // open-file-description locks require a pid of 0.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) return;
  // Saved at once, since close() may overwrite errno.
  const int err = errno;
  ::close(fd_);
  fd_ = -1;
  if (err == EAGAIN || err == EACCES) {
    throw JournalError("journal folder " + folder.string() +
                       " is being written by another running job");
  }
  throw JournalError("journal folder " + folder.string() +
                     " cannot be locked: " + std::strerror(err));
}

FolderLock::~FolderLock() {
  // Closing the descriptor gives up the lock. The file itself stays, and its mere presence does
  // not mean that the folder is locked.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace x2f::journal
