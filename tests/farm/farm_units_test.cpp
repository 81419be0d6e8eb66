// The units of x2f-farm: table reading, the command template, result parsing, the plan text,
// the failure message, the outputs, and running commands (exit codes, signals, time limits).
#include <gtest/gtest.h>
#include <mpi.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "command.hpp"
#include "error.hpp"
#include "outputs.hpp"
#include "parse.hpp"
#include "plan_text.hpp"
#include "spawn.hpp"
#include "table.hpp"
#include "task.hpp"
#include "wire.hpp"

namespace x2f::farm {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The name t.csv is only a label for messages; the text comes from memory. BadTablesNameTheirFault
// expects it back in the prefix "table t.csv: ".
Table csv(const std::string& text, char sep = ',') {
  std::istringstream in(text);
  return read_delimited(in, sep, "t.csv");
}

// Turns a throw into text, so that one check covers both that f threw and what it said. When f
// returns normally, the fixed text holds none of the phrases the tests look for, so a missing
// throw fails the check and is seen in its output.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// A folder of this test's own, removed at the end.
class TempDir {
 public:
  // MPI must be initialised before a TempDir is made. The rank is part of the name because
  // processes on different hosts can have equal process ids while sharing one temporary folder.
  TempDir() {
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    path_ = fs::temp_directory_path() /
            ("farm_units." + std::to_string(getpid()) + "." + std::to_string(rank));
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  // An empty name gives the folder itself with a trailing separator; the output and working
  // directory tests use this to name a folder.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

TEST(FarmTable, CsvQuotingAndLineEnds) {
  // One text covers a separator inside quotes, doubled quotes, CR LF ends, a line feed inside
  // quotes and an empty last field. The blank line at the end must not become a row, hence two
  // rows.
  const Table t = csv("a,b,c\r\n1,\"x, y\",\"say \"\"hi\"\"\"\r\n2,\"two\nlines\",\r\n\n");
  EXPECT_EQ(t.names, (Strings{"a", "b", "c"}));
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows[0], (Strings{"1", "x, y", "say \"hi\""}));
  EXPECT_EQ(t.rows[1], (Strings{"2", "two\nlines", ""}));
  // With a tab as separator the comma is ordinary text, so "2,3" stays one field.
  EXPECT_EQ(csv("p\tq\n1\t2,3\n", '\t').rows[0], (Strings{"1", "2,3"}));
}

TEST(FarmTable, BadTablesNameTheirFault) {
  struct Case {
    const char* text;
    const char* says;
  } cases[] = {
      {"a,b\n1,2\n3\n4,5\n", "line 3 has 1 fields, the header has 2"},
      {"a,b\n1,2,3\n", "line 2 has 3 fields"},
      {"a,b\n\"1,2\n", "never closed"},
      {"", "no header"},
  };
  for (const Case& c : cases) {
    const std::string e = error_of([&] { csv(c.text); });
    EXPECT_NE(e.find(c.says), std::string::npos) << c.text << " -> " << e;
    // rfind with start 0 can match only at the beginning, so this checks a prefix.
    EXPECT_EQ(e.rfind("table t.csv: ", 0), 0u) << e;
  }
  EXPECT_NE(error_of([] { read_table("/nonexistent/t.csv"); }).find("cannot be read"),
            std::string::npos);
}

// Builds a version 1.0 .npy file in memory: magic text, two version bytes, a two-byte header
// length, the header as a Python dict, then the raw data. Descr and shape go in unchecked, so
// tests can describe data that the reader has to refuse.
std::string npy(const std::string& descr, const std::string& shape, bool fortran,
                const std::string& data) {
  std::string header = "{'descr': '" + descr +
                       "', 'fortran_order': " + (fortran ? "True" : "False") +
                       ", 'shape': " + shape + ", }";
  // Pads with blanks to 108 characters, but would also cut a longer header, so descr and shape
  // must stay short.
  header.resize(118 - 10, ' ');
  header += '\n';
  std::string out = "\x93NUMPY";
  out += '\x01';
  // Appended as a single character, since a string literal would end at the null byte and add
  // nothing.
  out += '\x00';
  // The length goes low byte first: 108 blanks-padded characters and the line feed make 109,
  // stored as the bytes 109 and 0.
  out += static_cast<char>(header.size() & 0xff);
  out += static_cast<char>(header.size() >> 8);
  return out + header + data;
}

template <class T>
std::string bytes_of(std::vector<T> v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

TEST(FarmTable, NpyRowsInEitherOrder) {
  std::istringstream c_order(npy("<f8", "(2, 3)", false, bytes_of<double>({1, 2.5, 3, 4, 5, 0.1})));
  const Table t = read_npy(c_order, "a.npy");
  // The format carries no column names, so the reader numbers them from c1.
  EXPECT_EQ(t.names, (Strings{"c1", "c2", "c3"}));
  // Numbers become short text that keeps their value: 1.0 is "1" and 0.1 stays "0.1", without
  // trailing digits.
  EXPECT_EQ(t.rows, (std::vector<Strings>{{"1", "2.5", "3"}, {"4", "5", "0.1"}}));
  // In Fortran order the data runs down the columns: 1, 2 is the first column and -3, 4 the
  // second, so the rows read 1, -3 and 2, 4.
  std::istringstream f_order(npy("<i4", "(2, 2)", true, bytes_of<std::int32_t>({1, 2, -3, 4})));
  EXPECT_EQ(read_npy(f_order, "b.npy").rows, (std::vector<Strings>{{"1", "-3"}, {"2", "4"}}));
  std::istringstream one_d(npy("<f8", "(3,)", false, bytes_of<double>({1, 2, 3})));
  EXPECT_NE(error_of([&] { read_npy(one_d, "c.npy"); }).find("not 2-D"), std::string::npos);
  std::istringstream big(npy(">f8", "(1, 1)", false, bytes_of<double>({1})));
  EXPECT_NE(error_of([&] { read_npy(big, "d.npy"); }).find("little-endian"), std::string::npos);
  // The shape promises 4 x 2 doubles, 64 bytes, but only 16 follow.
  std::istringstream cut(npy("<f8", "(4, 2)", false, bytes_of<double>({1, 2})));
  EXPECT_NE(error_of([&] { read_npy(cut, "e.npy"); }).find("truncated"), std::string::npos);
}

TEST(FarmTable, PacksForTheOtherProcesses) {
  // The line feed inside a field and the row of two empty fields would be lost or split if the
  // packed form relied on separators.
  const Table t = csv("a,b\n1,\"x\ny\"\n,\n");
  const Table back = unpack_table(pack_table(t));
  EXPECT_EQ(back.names, t.names);
  EXPECT_EQ(back.rows, t.rows);
}

TEST(FarmCommand, SplitsLikeAShellWithoutExpanding) {
  struct Case {
    const char* line;
    Strings words;
  } cases[] = {
      {"./sim --alpha {alpha}", {"./sim", "--alpha", "{alpha}"}},
      {"a 'b c' \"d \\\" e\" f\\ g", {"a", "b c", "d \" e", "f g"}},
      {"echo '$(x)' \"$HOME\"", {"echo", "$(x)", "$HOME"}},
      {"  x\t y  ", {"x", "y"}},
  };
  // Quotes and backslashes group words and then vanish, while $(x) and $HOME stay as written, even
  // in double quotes where a shell would replace them.
  for (const Case& c : cases) EXPECT_EQ(split_words(c.line), c.words) << c.line;
  EXPECT_NE(error_of([] { split_words("a 'b"); }).find("unclosed"), std::string::npos);
}

TEST(FarmCommand, PlaceholdersByNamePositionRowAndAttempt) {
  const Strings names{"alpha", "mesh_file"};
  // {2} is a column counted from 1, {#} the row number and {@} the attempt, so row 7 at attempt 2
  // gives "7/2". Braces that hold no name or number, such as {print $1}, {} and the unclosed
  // {nope, pass through as text.
  const CommandTemplate t =
      parse_template({"./sim --a={alpha} {2} {#}/{@} {print $1} {} {nope"}, names, false);
  const Strings row{"0.5", "m 1.msh"};
  EXPECT_EQ(expand(t, {&row, 7, 2}),
            (Strings{"./sim", "--a=0.5", "m 1.msh", "7/2", "{print", "$1}", "{}", "{nope"}));
  // An unknown name, a position past the two columns and position 0 are refused while parsing,
  // before a row is expanded.
  for (const char* bad : {"x {beta}", "x {3}", "x {0}"}) {
    const std::string e = error_of([&] { parse_template({bad}, names, false); });
    EXPECT_NE(e.find("placeholder"), std::string::npos) << bad << " -> " << e;
  }
  EXPECT_NE(error_of([&] { parse_template({"x {beta}"}, names, false); }).find("alpha, mesh_file"),
            std::string::npos);
}

TEST(FarmCommand, HostileFieldsStayOneArgumentOrQuoted) {
  const Strings hostile{"a b", "it's", "x; rm -rf /", "$(touch p)", "`id`", "l1\nl2", "\"q\"", ""};
  for (const std::string& v : hostile) {
    const Strings row{v};
    // The template is split into words before the fields go in, so a field with blanks, quotes or
    // no characters at all still makes exactly one argument.
    const Strings direct =
        expand(parse_template({"prog", "-v", "{1}"}, {"v"}, false), {&row, 1, 1});
    EXPECT_EQ(direct, (Strings{"prog", "-v", v}));
    // In shell mode the line stays whole as the third argument, so the field has to be quoted
    // inside it. The expected text uses shell_quote itself: this checks that expand applies it,
    // and runs no shell.
    const Strings sh = expand(parse_template({"printf %s {v}"}, {"v"}, true), {&row, 1, 1});
    ASSERT_EQ(sh.size(), 3u);
    EXPECT_EQ(sh[2], "printf %s " + shell_quote(v));
  }
}

TEST(FarmCommand, FixedProgramAndLookup) {
  EXPECT_EQ(fixed_program(parse_template({"./sim {a}"}, {"a"}, false)), "./sim");
  // An empty result means there is no program to look up beforehand: here it depends on the row,
  // and below the shell line starts with cd.
  EXPECT_EQ(fixed_program(parse_template({"{a} x"}, {"a"}, false)), "");
  EXPECT_EQ(fixed_program(parse_template({"mysim --x {a} | tee"}, {"a"}, true)), "mysim");
  EXPECT_EQ(fixed_program(parse_template({"cd {a} && run"}, {"a"}, true)), "");
  // An empty string means the program was found; otherwise the result is the message. A name with
  // a slash is taken as a path and gets a different wording.
  EXPECT_EQ(check_program("sh"), "");
  EXPECT_EQ(check_program("/bin/sh"), "");
  EXPECT_EQ(check_program("no-such-program-x2f"), "no-such-program-x2f: command not found");
  EXPECT_EQ(check_program("./no/such"), "./no/such: not found");
}

TEST(FarmParse, ResultsFromTheLastLineOrKeys) {
  const Strings two{"a", "b"};
  // Blank lines at the end are skipped, so the last line that holds text counts.
  EXPECT_EQ(parse_results("log\n1.5 -2e3\n\n", two, ParseMode::last_line),
            (std::vector<double>{1.5, -2000}));
  EXPECT_EQ(parse_results("x=1\n3,4\n", two, ParseMode::last_line), (std::vector<double>{3, 4}));
  // The last value of a key wins: b=5 replaces b=2, while a keeps its value from the first line.
  EXPECT_EQ(parse_results("a=1 junk b=2\nb=5\n", two, ParseMode::keys),
            (std::vector<double>{1, 5}));
  struct Case {
    const char* out;
    ParseMode mode;
    const char* says;
  } cases[] = {
      {"", ParseMode::last_line, "printed nothing"},
      {" \n\n", ParseMode::last_line, "printed nothing"},
      {"1\n", ParseMode::last_line, "printed 1 values on its last line, expected 2"},
      {"1 2 3\n", ParseMode::last_line, "printed 3 values"},
      {"1 x2\n", ParseMode::last_line, "'x2' for b, not a number"},
      {"a=1\n", ParseMode::keys, "printed no b=value"},
      {"a=1 b=fast\n", ParseMode::keys, "b=fast, not a number"},
  };
  for (const Case& c : cases) {
    const std::string e = error_of([&] { parse_results(c.out, two, c.mode); });
    EXPECT_NE(e.find(c.says), std::string::npos) << c.out << " -> " << e;
  }
}

TEST(FarmPlan, ShortFormsAndErrors) {
  const StagePlan p = parse_plan("random,pref:2,dynamic:4");
  ASSERT_EQ(p.nstage(), 4);
  EXPECT_EQ(p.stages()[0].strategy(), 1);
  EXPECT_EQ(p.stages()[1].strategy(), 4);
  // "pref" makes a set-up stage and "dynamic" does not.
  EXPECT_TRUE(p.stages()[1].setup());
  EXPECT_FALSE(p.stages()[2].setup());
  EXPECT_EQ(p.stages()[3].attempt_limit(), 4);
  EXPECT_EQ(parse_plan(kDefaultPlan).stages()[0].attempt_limit(), 3);
  EXPECT_EQ(parse_plan("pref-away:1").stages()[0].param(), 1);
  for (const char* bad : {"", "dynamic:0", "fast", "random:2", "pref", "dynamic,,none", "pref:x"}) {
    // Each text must be refused with the option's name in front: empty plan or item, zero limit,
    // unknown name, and a parameter that is missing, unwanted or not a number.
    EXPECT_EQ(error_of([&] { parse_plan(bad); }).rfind("--plan: ", 0), 0u) << bad;
  }
}

TEST(FarmTask, FailureMessageCarriesTheFields) {
  RowResult r;
  // The reason itself contains "; ", so decoding must not cut it there.
  decode_failure(encode_failure(-1, 9, 0.25, "killed by signal 9; really"), r);
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(r.signal, 9);
  EXPECT_EQ(r.runtime, 0.25);
  EXPECT_EQ(r.reason, "killed by signal 9; really");
  RowResult other;
  // Text that encode_failure did not make is taken whole as the reason.
  decode_failure("unknown exception", other);
  EXPECT_EQ(other.reason, "unknown exception");
}

TEST(FarmOutputs, ResultTableReadsBack) {
  const TempDir dir;
  const Table in = csv("name,x\n\"a,b\",1\n\"q\"\"\",2\n");
  // The values are positional: success, attempts, rank, exit code, signal, runtime, reason,
  // results. A change in the order of RowResult's fields must be followed here.
  RowResult ok{true, 1, 0, 0, 0, 0.5, "", {0.1, 3}};
  RowResult bad{false, 3, 2, 4, 0, 1.0, "exit code 4", {}};
  write_results(dir.file("r.csv"), in, {"y", "z"}, {ok, bad});
  const Table back = read_table(dir.file("r.csv"));
  EXPECT_EQ(back.names, (Strings{"name", "x", "y", "z", "status", "attempts", "rank", "exit",
                                 "signal", "runtime", "reason"}));
  // Signal 0 is written as an empty field and the runtime with three decimals. A failed row keeps
  // its result columns, empty, so that every row has as many fields as the header.
  EXPECT_EQ(back.rows[0], (Strings{"a,b", "1", "0.1", "3", "ok", "1", "0", "0", "", "0.500", ""}));
  EXPECT_EQ(back.rows[1],
            (Strings{"q\"", "2", "", "", "failed", "3", "2", "4", "", "1.000", "exit code 4"}));
  // After a successful write no file with this temporary name may remain beside the result.
  EXPECT_FALSE(fs::exists(dir.file("r.csv.tmp." + std::to_string(getpid()))));
  EXPECT_NE(check_writable(dir.file("no/such/dir/r.csv")).find("cannot be written"),
            std::string::npos);
  EXPECT_NE(check_writable(dir.file("")).find("is a folder"), std::string::npos);
  EXPECT_EQ(check_writable(dir.file("fine.csv")), "");
}

TEST(FarmOutputs, JoblogInTheParallelizersColumns) {
  const TempDir dir;
  // Given out of order on purpose: the log lists sequence 1 before 2, and its start at 99 before
  // the one at 101. The line feed in a command is written as backslash and n, which keeps each
  // record on one line.
  write_joblog(dir.file("log"), {{2, "h", 100.0, 0.5, 0, 0, "b"},
                                 {1, "h", 101.0, 1, -1, 9, "a\nx"},
                                 {1, "g", 99.0, 2, 3, 0, "a"}});
  std::ifstream f(dir.file("log"));
  std::stringstream all;
  all << f.rdbuf();
  EXPECT_EQ(all.str(),
            "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n"
            "1\tg\t99.000\t2.000\t0\t0\t3\t0\ta\n"
            "1\th\t101.000\t1.000\t0\t0\t-1\t9\ta\\nx\n"
            "2\th\t100.000\t0.500\t0\t0\t0\t0\tb\n");
}

SpawnResult sh(const std::string& script, double timeout = 0, double grace = 2) {
  SpawnRequest req;
  req.argv = {"/bin/sh", "-c", script};
  req.env = current_environment();
  req.timeout = timeout;
  req.grace = grace;
  return run_command(req);
}

// Reads the process state from Linux's /proc. A missing file makes the read fail and counts as
// dead, and so does state Z, a process that has ended but is not yet reaped. The name is read as
// one word, which holds for the sleep processes tested here.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_text, name, state;
  return static_cast<bool>(stat >> pid_text >> name >> state) && state != "Z";
}

// A signal is delivered after kill returns: give it up to 10 s to take effect.
bool dies(pid_t pid) {
  for (int i = 0; i < 1000 && alive(pid); ++i) usleep(10000);
  return !alive(pid);
}

TEST(FarmSpawn, ExitCodesSignalsAndOutput) {
  // read fails at once at the end of input, so "no-stdin" shows that the command gets no input to
  // wait for.
  const SpawnResult ok = sh("echo out; echo err >&2; read x || echo no-stdin");
  EXPECT_TRUE(ok.started);
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.out, "out\nno-stdin\n");
  EXPECT_EQ(ok.err, "err\n");
  EXPECT_EQ(sh("exit 7").exit_code, 7);
  // $$ is the shell itself, so the signal ends the very process being waited for; the exit code is
  // then -1.
  const SpawnResult killed = sh("kill -SEGV $$");
  EXPECT_EQ(killed.signal, SIGSEGV);
  EXPECT_EQ(killed.exit_code, -1);
  // Started without a shell, so a missing program shows up as started being false with a system
  // message, not as a shell's exit code.
  SpawnRequest missing;
  missing.argv = {"no-such-program-x2f"};
  const SpawnResult none = run_command(missing);
  EXPECT_FALSE(none.started);
  EXPECT_NE(none.start_error.find("No such file"), std::string::npos) << none.start_error;
}

TEST(FarmSpawn, TimeoutEndsTheWholeGroup) {
  const TempDir dir;
  const std::string pids = dir.file("pids");
  // The final wait keeps the shell running past the 0.3 s limit. The recorded process is a child
  // of the shell, so it dies only if the signal reaches more than the shell.
  const SpawnResult r = sh("sleep 300 & echo $! > " + pids + "; sh -c 'sleep 300' & wait", 0.3);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGTERM);
  std::ifstream in(pids);
  pid_t child = 0;
  ASSERT_TRUE(static_cast<bool>(in >> child));
  EXPECT_TRUE(dies(child));
  // The shell ignores SIGTERM, and its children inherit that, so the command outlives the 0.2 s
  // grace and has to be ended by SIGKILL.
  const SpawnResult stubborn = sh("trap '' TERM; sleep 300 & wait; wait", 0.2, 0.2);
  EXPECT_TRUE(stubborn.timed_out);
  EXPECT_EQ(stubborn.signal, SIGKILL);
}

TEST(FarmSpawn, LeftoversDieWithTheCommand) {
  const TempDir dir;
  const std::string pids = dir.file("pids");
  // The sleep gives up both output streams, so it does not hold them open after the shell exits.
  // The command ends normally with code 0, and the process left behind must still be killed.
  const SpawnResult r = sh("sleep 300 >/dev/null 2>&1 & echo $! > " + pids + "; echo done");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "done\n");
  std::ifstream in(pids);
  pid_t child = 0;
  ASSERT_TRUE(static_cast<bool>(in >> child));
  EXPECT_TRUE(dies(child));
}

TEST(FarmSpawn, WorkdirAndEnvironment) {
  const TempDir dir;
  SpawnRequest req;
  req.argv = {"/bin/sh", "-c", "pwd; echo \"$FARM_X\""};
  req.env = {"FARM_X=a b", "PATH=/usr/bin:/bin"};
  req.workdir = dir.file("");
  const SpawnResult r = run_command(req);
  // The path is resolved because the temporary folder may be reached through a symbolic link;
  // without PWD in its environment the shell prints the real path.
  EXPECT_EQ(r.out, fs::canonical(dir.file("")).string() + "\na b\n");
}

TEST(FarmWire, BroadcastAndGatherStrings) {
  int rank = 0;
  int np = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &np);
  // The last rank sends, so the root need not be 0, and the others start with text that must be
  // replaced. The explicit length 2 keeps the null byte in the string.
  std::string b = rank == np - 1 ? pack_strings({"x", std::string("\0y", 2), ""}) : "junk";
  broadcast(b, np - 1, MPI_COMM_WORLD);
  EXPECT_EQ(unpack_strings(b), (Strings{"x", std::string("\0y", 2), ""}));
  // Rank r sends r letters, so lengths differ and rank 0 sends an empty string; each length then
  // shows which rank its entry came from.
  const std::vector<std::string> all =
      gather(std::string(static_cast<std::size_t>(rank), 'a'), 0, MPI_COMM_WORLD);
  if (rank == 0) {
    ASSERT_EQ(all.size(), static_cast<std::size_t>(np));
    for (int r = 0; r < np; ++r)
      EXPECT_EQ(all[static_cast<std::size_t>(r)].size(), static_cast<std::size_t>(r));
  } else {
    EXPECT_TRUE(all.empty());
  }
  // Eight bytes hold the number 5, low byte first, and only two characters follow. Such a cut
  // message must throw instead of being read past its end.
  EXPECT_THROW(unpack_strings(std::string("\x05\0\0\0\0\0\0\0ab", 10)), std::runtime_error);
}

}  // namespace
}  // namespace x2f::farm
