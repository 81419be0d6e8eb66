// The journal store: keys, records read back as written, damaged records skipped, commits cut
// short by a kill, and the refusals of the folder and of another layout.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "journal/key.hpp"
#include "journal/resume.hpp"
#include "journal/store.hpp"

namespace fs = std::filesystem;
using namespace x2f::journal;

namespace {

// The layout that every Writer here is given and that the reads start from. With nx = 2, nf = 3
// and ld = 5, rows 1 and 2 are inputs, rows 1 to 3 receive results, and rows 4 and 5 are read but
// never written by a task. The three values record_of puts in f match nf, so change them together.
const Layout kLayout{.nx = 2, .nf = 3, .ld = 5, .name = "run"};

// Gives each test an empty directory of its own and removes it afterwards, whatever the test left
// there. The process id and the test's name in the path keep tests running at the same time apart.
// file() names the journal of rank 0 of "job", the same identity the tests hand to Writer, so both
// sides agree on the path.
struct Folder : ::testing::Test {
  fs::path dir =
      fs::temp_directory_path() / ("x2f_journal_" + std::to_string(::getpid()) + "_" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }
  fs::path file() const { return journal_file(dir, "job", 0); }
};

// Builds record i from i alone, so a test can recompute what it expects instead of keeping what it
// wrote. For example, i = 3 gives owner 0, column 4, rank 1, a thrown std::out_of_range with
// message "bad 3" and no traceback; i = 7 gives mymodule.Fault with a traceback. Only one byte of
// the key depends on i, so keys repeat from i = 256 on.
Record record_of(int i) {
  Record r;
  r.key[0] = static_cast<unsigned char>(i);
  r.owner = i % 3;
  r.column = i + 1;
  r.stage = 1;
  r.start = 1.0 * i;
  r.end = 1.0 * i + 0.5;
  r.result = i % 4 == 3 ? Result::threw : Result::succeeded;
  r.rank = i % 2;
  if (r.result == Result::threw) {
    r.type = i % 8 == 3 ? "std::out_of_range" : "mymodule.Fault";
    r.message = "bad " + std::to_string(i);
    r.traceback =
        i % 8 == 3 ? "" : "Traceback (most recent call last):\n  line " + std::to_string(i);
  }
  if (r.result == Result::succeeded) r.f = {1.0 * i, -2.0 * i, 0.5};
  return r;
}

// Adds records from up to but not including to, and leaves committing or closing to the caller,
// which the kill test relies on.
void write(const fs::path& file, int from, int to, Writer& w) {
  for (int i = from; i < to; ++i) w.add(record_of(i));
  (void)file;
}

// Collects the accepted records in the order they are delivered. A refused file leaves here as a
// JournalError, and counts is then not filled in.
std::vector<Record> read_all(const fs::path& file, ReadCounts* counts = nullptr) {
  std::vector<Record> out;
  const ReadCounts n = read_records(file, kLayout, [&](Record&& r) { out.push_back(r); });
  if (counts != nullptr) *counts = n;
  return out;
}

}  // namespace

TEST(JournalKey, CoversTheRowsATaskReadsAndTheLayout) {
  KeyMaker keys(kLayout);
  std::vector<double> c{1, 2, 3, 4, 5, 6};  // room for the widest layout below
  const Key k = keys.key(c.data());
  // These are indexes from 0, so index 2 (row 3) is the one left out. The step of 1e-12 is far
  // above the spacing of doubles near 5, so each value really changes, and a key made from rounded
  // values would fail here.
  for (const int row : {0, 1, 3, 4}) {  // rows 1..nx and nf+1..ld
    std::vector<double> d = c;
    d[static_cast<std::size_t>(row)] += 1e-12;
    EXPECT_NE(keys.key(d.data()), k) << "row " << row + 1;
  }
  std::vector<double> d = c;
  d[2] = 99;  // row 3: a result row beyond nx, not read
  EXPECT_EQ(keys.key(d.data()), k);
  // Each layout differs from kLayout in a single field, so a field missing from the key shows up
  // as an equal key.
  for (Layout other : {Layout{3, 3, 5, "run"}, Layout{2, 4, 5, "run"}, Layout{2, 3, 6, "run"},
                       Layout{2, 3, 5, "other"}}) {
    EXPECT_NE(KeyMaker(other).key(c.data()), k);
  }
}

TEST_F(Folder, RecordsComeBackAsWrittenAndDamagedOnesAreSkipped) {
  {
    Writer w(file(), kLayout, {"job", 0, 1}, 1000);
    write(file(), 0, 8, w);
    w.close();
  }
  ReadCounts n;
  std::vector<Record> back = read_all(file(), &n);
  ASSERT_EQ(back.size(), 8u);
  EXPECT_EQ(n.bad, 0);
  for (int i = 0; i < 8; ++i) {
    const Record& r = back[static_cast<std::size_t>(i)];
    EXPECT_EQ(r.key, record_of(i).key);
    EXPECT_EQ(r.f, record_of(i).f);
    EXPECT_EQ(r.message, record_of(i).message);
    EXPECT_EQ(r.type, record_of(i).type);
    EXPECT_EQ(r.traceback, record_of(i).traceback);
    EXPECT_EQ(r.rank, record_of(i).rank);
    EXPECT_EQ(r.column, i + 1);
  }
  {
    Database db(file().string(), "file:" + file().string(), SQLITE_OPEN_READWRITE);
    // Column i + 1 belongs to record i, so each update damages one record. Records 1, 2, 4, 3 and
    // 7 are hit in turn, leaving 0, 5 and 6: three read back and five counted as bad. The
    // traceback update needs column 8, since record 3 has an empty traceback already and would not
    // change.
    db.exec("UPDATE evaluations SET col = 77 WHERE col = 2");             // checksum
    db.exec("UPDATE evaluations SET f = x'00' WHERE col = 3");            // structure
    db.exec("UPDATE evaluations SET outcome = 'maybe' WHERE col = 5");    // structure
    db.exec("UPDATE evaluations SET type = 'ValueError' WHERE col = 4");  // checksum
    db.exec("UPDATE evaluations SET traceback = '' WHERE col = 8");       // checksum
  }
  back = read_all(file(), &n);
  EXPECT_EQ(back.size(), 3u);
  EXPECT_EQ(n.bad, 5);
}

// A file of format 1, as journals written before the records kept an exception's type: made
// here with that format's schema and checksums, it reads with no type or traceback, its
// checksums still guard its records, and a format this build does not know is refused.
TEST_F(Folder, AFileOfTheFirstFormatReadsWithNoType) {
  // Builds the file from nothing on each call, because CREATE TABLE would fail on tables left by
  // the previous one. The meta rows agree with kLayout, so only the format can be the cause of a
  // refusal.
  const auto make = [&](const std::string& format) {
    fs::remove(file());
    Database db(file().string(), "file:" + file().string(),
                SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    db.exec(
        "CREATE TABLE meta(name TEXT PRIMARY KEY, value TEXT NOT NULL);"
        "CREATE TABLE evaluations(key BLOB NOT NULL, owner INTEGER NOT NULL, col INTEGER NOT "
        "NULL, stage INTEGER NOT NULL, rank INTEGER NOT NULL, attempt INTEGER NOT NULL,"
        " t_start REAL NOT NULL, t_end REAL NOT NULL, outcome TEXT NOT NULL, message TEXT NOT "
        "NULL, f BLOB, checksum INTEGER NOT NULL);");
    db.exec("INSERT INTO meta VALUES('format', '" + format +
            "'), ('nx', '2'), ('nf', '3'), ('ld', '5'), ('run_name', 'run'), ('job', 'old'),"
            " ('rank', '0'), ('size', '1')");
    Statement put = db.prepare("INSERT INTO evaluations VALUES(?,?,?,?,?,?,?,?,?,?,?,?)");
    Sha256 sha;
    for (int i = 0; i < 8; ++i) {
      Record r = record_of(i);
      // This format has no columns for these two, so they are emptied before the checksum is taken
      // over the record.
      r.type.clear();
      r.traceback.clear();
      put.bind(1, std::span<const unsigned char>(r.key));
      int at = 2;
      for (const int v : {r.owner, r.column, r.stage, r.rank, r.attempt})
        put.bind(at++, static_cast<std::int64_t>(v));
      put.bind(7, r.start);
      put.bind(8, r.end);
      put.bind(9, std::string(result_name(r.result)));
      // The checksum below is still taken over the original "bad 7", so the stored row no longer
      // matches it.
      put.bind(10, i == 7 ? std::string("changed") : r.message);
      if (r.result == Result::succeeded) {
        put.bind(11, std::span<const unsigned char>(
                         reinterpret_cast<const unsigned char*>(r.f.data()), 8 * r.f.size()));
      }
      put.bind(12, checksum(sha, r, kFormatMessageOnly));
      put.step();
      put.reset();
    }
  };
  make("1");
  ReadCounts n;
  const std::vector<Record> back = read_all(file(), &n);
  ASSERT_EQ(back.size(), 7u);
  EXPECT_EQ(n.bad, 1);  // record 7, whose message changed after its checksum
  for (std::size_t i = 0; i < back.size(); ++i) {
    EXPECT_EQ(back[i].message, record_of(static_cast<int>(i)).message);
    EXPECT_EQ(back[i].f, record_of(static_cast<int>(i)).f);
    EXPECT_EQ(back[i].rank, record_of(static_cast<int>(i)).rank);
    EXPECT_EQ(back[i].type, "");
    EXPECT_EQ(back[i].traceback, "");
  }
  const Key want[] = {record_of(3).key};
  Index ix = read_index({file()}, kLayout, want);
  EXPECT_TRUE(ix.known[want[0]].threw);
  EXPECT_EQ(ix.known[want[0]].message, "bad 3");
  EXPECT_EQ(ix.known[want[0]].type, "");
  make("3");
  try {
    read_all(file());
    ADD_FAILURE() << "read a file of format 3";
  } catch (const JournalError& e) {
    EXPECT_NE(std::string(e.what()).find("is of format 3, this run reads 1 and 2"),
              std::string::npos)
        << e.what();
  }
}

// A child process writes and dies by SIGKILL: with a commit half done (the -wal file cut inside
// its last frame), or with a batch not yet committed.
TEST_F(Folder, AKillLosesOnlyTheLastBatch) {
  for (const bool torn : {false, true}) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    const pid_t child = ::fork();
    if (child == 0) {
      // The writer lives only in the child, and SIGKILL runs no destructors, so nothing closes the
      // journal and the -wal file stays behind for the parent.
      Writer w(file(), kLayout, {"job", 0, 1}, 60000);
      write(file(), 0, 10, w);
      w.commit();
      write(file(), 10, 20, w);
      if (torn) w.commit();
      ::kill(::getpid(), SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    const fs::path wal = file().string() + "-wal";
    ASSERT_TRUE(fs::exists(wal));
    // A frame holds a whole database page plus its header, more than 100 bytes, so the cut falls
    // inside the last frame. That frame carries the second commit's mark; without it SQLite drops
    // the whole transaction, and records 10 to 19 go, just as when they were never committed.
    if (torn) fs::resize_file(wal, fs::file_size(wal) - 100);
    recover(file());
    EXPECT_FALSE(fs::exists(wal));
    ReadCounts n;
    const std::vector<Record> back = read_all(file(), &n);
    EXPECT_EQ(back.size(), 10u) << (torn ? "torn commit" : "open batch");
    EXPECT_EQ(n.bad, 0);
  }
}

TEST_F(Folder, ATruncatedFileYieldsWhatItStillHolds) {
  {
    Writer w(file(), kLayout, {"job", 0, 1}, 1000);
    // Two hundred different records, each added ten times, make the file many pages long, so
    // losing 1500 bytes at the end leaves much of it in place. Repeated keys are all stored.
    for (int i = 0; i < 2000; ++i) w.add(record_of(i % 200));
    w.close();
  }
  fs::resize_file(file(), fs::file_size(file()) - 1500);
  ReadCounts n;
  const std::vector<Record> back = read_all(file(), &n);
  EXPECT_LT(back.size(), 2000u);
  EXPECT_GE(n.bad, 1);
}

TEST_F(Folder, AnotherLayoutOrNameIsRefused) {
  {
    Writer w(file(), kLayout, {"job", 0, 1}, 1000);
    w.close();
  }
  // Passes only if reading throws a JournalError whose text contains what, so the message must
  // name both the file's value and the run's.
  const auto refused = [&](Layout l, const std::string& what) {
    try {
      read_records(file(), l, [](Record&&) {});
      ADD_FAILURE() << "accepted " << what;
    } catch (const JournalError& e) {
      EXPECT_NE(std::string(e.what()).find(what), std::string::npos) << e.what();
    }
  };
  refused({3, 3, 5, "run"}, "written for nx = 2, this run has nx = 3");
  refused({2, 1, 5, "run"}, "written for nf = 3, this run has nf = 1");
  refused({2, 3, 5, "x"}, "written for run name run, this run has run name x");
  EXPECT_NO_THROW(read_records(file(), {2, 3, 9, "run"}, [](Record&&) {}));  // ld: in the keys
}

TEST_F(Folder, TheIndexKeepsTheSuccessAndCountsFailures) {
  // Shares its key with the successful record_of(1), which makes the two attempts at the same
  // vector.
  Record fail = record_of(1);
  fail.result = Result::failed;
  fail.f.clear();
  {
    Writer w(file(), kLayout, {"job", 0, 1}, 1000);
    // The success sits between two failures, so neither taking the first record nor taking the
    // last would give the expected result.
    w.add(fail);
    w.add(record_of(1));
    w.add(fail);
    w.add(record_of(3));
    w.close();
  }
  const Key want[] = {record_of(1).key, record_of(3).key, record_of(5).key};
  Index ix = read_index({file()}, kLayout, want);
  EXPECT_TRUE(ix.known[want[0]].succeeded);
  EXPECT_EQ(ix.known[want[0]].f, record_of(1).f);
  EXPECT_FALSE(ix.known[want[1]].succeeded);
  EXPECT_TRUE(ix.known[want[1]].threw);
  EXPECT_EQ(ix.known[want[1]].message, "bad 3");
  EXPECT_EQ(ix.known[want[1]].type, "std::out_of_range");
  EXPECT_EQ(ix.known[want[1]].rank, 1);
  // Record 5 was asked for but never written, so it has no failures. Key 1 still counts both of
  // its failures although its success is the outcome kept.
  EXPECT_EQ(ix.known[want[2]].failures, 0);
  EXPECT_EQ(ix.failures[want[0]], 2);
}

TEST_F(Folder, TheLockIsHeldAgainstAnyOtherOpening) {
  // Held through a pointer so that it can be released halfway. The second lock is refused even
  // within the same process, and is granted once the first is destroyed.
  auto held = std::make_unique<FolderLock>(dir);
  EXPECT_THROW(FolderLock{dir}, JournalError);
  held.reset();
  EXPECT_NO_THROW(FolderLock{dir});
}
