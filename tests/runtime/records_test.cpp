// Layouts of every record the system writes, character for character, and the field rules at
// their edges.
#include "runtime/records.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace x2f::test {
namespace {

// One row of a table: the text a call returned and the text it must equal. The calls run while the
// table is built, so check only compares finished strings.
struct Case {
  const char* what;
  std::string got;
  std::string expected;
  std::size_t last_column;  // where the record ends, as a guard on the expected text itself
};

// Builds long expected texts from one field; zero or negative times gives an empty string.
std::string repeated(const std::string& piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

// The first and last values differ from the 33 between them, so a field that is lost, added or
// shifted at either end changes the text. With 35 fields of 16 characters the record is 560 long.
std::string stats_line() {
  std::vector<double> v(35, 0.25);
  v.front() = 1.0;
  v.back() = 4.0;
  return statistics_record(v.data(), 35);
}

// The rows pin two layouts. A list record opens with one blank and gives each integer 12 columns,
// so "mode =" with 5 ends at 1 + 6 + 12 = 19. A set-up record has no leading blank and gives each
// integer 6, so "mode=" with 3 ends at 5 + 6 = 11. Text that follows an integer in a list record
// is set off by one blank.
std::vector<Case> system_records() {
  return {
      {"unknown mode", list_record({"mode =", 7, "has not implemented yet!"}),
       " mode =           7 has not implemented yet!", 44},
      {"set-up line 1", setup_record("mode=", {3}), "mode=     3", 11},
      {"set-up line 2", setup_record("nolocal", {1}), "nolocal     1", 13},
      {"set-up line 3", setup_record("distribution strategies:", {1, 2, 4}),
       "distribution strategies:     1     2     4", 42},
      {"set-up line 4", setup_record("number of attempts     :", {1, 3, 12}),
       "number of attempts     :     1     3    12", 42},
      {"test failed", list_record({"Test Failed!"}), " Test Failed!", 13},
      {"failed mode", list_record({"mode =", 5}), " mode =           5", 19},
      {"succeed", list_record({"succeed in mode=", 3, 20}),
       " succeed in mode=           3          20", 41},
      {"unknown mode_p", list_record({"x2f_mpi: not yet coded for mode_p = ", 9}),
       " x2f_mpi: not yet coded for mode_p =            9", 49},
      {"statistics record", stats_line(),
       "    0.100000E+01" + repeated("    0.250000E+00", 33) + "    0.400000E+01", 560},
      {"name piece", name_piece(3), std::string(29, ' ') + "3", 30},
      {"name piece negative", name_piece(-1), std::string(28, ' ') + "-1", 30},
      {"bucket sum", list_record({"bucket_sort: bad bucket_totals array, sum exceeds nlist"}),
       " bucket_sort: bad bucket_totals array, sum exceeds nlist", 56},
      {"bucket full", list_record({"bucket_sort: can't move into bucket", 4}),
       " bucket_sort: can't move into bucket           4", 48},
      {"marble sum", list_record({"marble_sort: bad bucket_totals array, sum exceeds nlist"}),
       " marble_sort: bad bucket_totals array, sum exceeds nlist", 56},
      {"marble full", list_record({"marble_sort: can't move into bucket", 12}),
       " marble_sort: can't move into bucket          12", 48},
      {"loclev", list_record({"x2f_loclev_p: could not make all processor assignments"}),
       " x2f_loclev_p: could not make all processor assignments", 55},
      {"strata norm", list_record({"x2f_strata_init: norm of uset is not equal to 1.0"}),
       " x2f_strata_init: norm of uset is not equal to 1.0", 50},
      {"strata mode", list_record({"x2f_strata_init: bad value of mode = ", 5}),
       " x2f_strata_init: bad value of mode =            5", 50},
      {"strata count", list_record({"x2f_strata_p: found less than ntogo vectors to evaluate"}),
       " x2f_strata_p: found less than ntogo vectors to evaluate", 56},
      {"pref limit", list_record({"npref & nproc:", 3, 2}),
       " npref & nproc:           3           2", 39},
  };
}

// Limits of each field. An integer too wide for 6 columns becomes six asterisks and its neighbours
// keep their places. An exponent field scales the value to 0.1 or more and below 1 before rounding
// to six digits, so 0.9999996 rounds up to 1 and is written 0.100000E+01. A three-digit exponent
// takes the place of the letter E, which keeps the width at 16: 1.0e-101 is 0.1 times ten to the
// -100 and ends in -100.
std::vector<Case> field_edges() {
  return {
      {"negative list integer", list_record({"x", -7}), " x          -7", 14},
      {"integer after integer", list_record({"t", 1, -1, 0}),
       " t           1          -1           0", 38},
      {"text after text", list_record({"ab", "cd "}), " abcd ", 6},
      {"list int min", list_record({"v", INT_MIN}), " v -2147483648", 14},
      {"list int max", list_record({"v", INT_MAX}), " v  2147483647", 14},
      {"width 6 low limit", integer_field(-99999, 6), "-99999", 6},
      {"width 6 below low limit", integer_field(-100000, 6), "******", 6},
      {"width 6 high limit", integer_field(999999, 6), "999999", 6},
      {"width 6 above high limit", integer_field(1000000, 6), "******", 6},
      {"width 6 zero", integer_field(0, 6), "     0", 6},
      {"set-up overflow still written", setup_record("t", {1000000, 5, -100000}),
       "t******     5******", 19},
      {"name piece int min", name_piece(INT_MIN), std::string(19, ' ') + "-2147483648", 30},
      {"1.5", exponent_field(1.5), "    0.150000E+01", 16},
      {"-1.5", exponent_field(-1.5), "   -0.150000E+01", 16},
      {"zero", exponent_field(0.0), "    0.000000E+00", 16},
      {"round half up digit", exponent_field(1234567.0), "    0.123457E+07", 16},
      {"two thirds", exponent_field(2.0 / 3.0), "    0.666667E+00", 16},
      {"carry raises exponent", exponent_field(0.9999996), "    0.100000E+01", 16},
      {"no carry below half", exponent_field(0.99999949), "    0.999999E+00", 16},
      {"negative carry", exponent_field(-99.99996), "   -0.100000E+03", 16},
      {"exponent -98", exponent_field(1.0e-99), "    0.100000E-98", 16},
      {"exponent -99", exponent_field(1.0e-100), "    0.100000E-99", 16},
      {"exponent -100 drops letter", exponent_field(1.0e-101), "    0.100000-100", 16},
      {"exponent -119", exponent_field(1.0e-120), "    0.100000-119", 16},
      {"negative exponent -119", exponent_field(-1.0e-120), "   -0.100000-119", 16},
      {"exponent +99", exponent_field(0.5e99), "    0.500000E+99", 16},
      {"carry into +100", exponent_field(9.9999996e98), "    0.100000+100", 16},
      {"exponent +121", exponent_field(1.0e120), "    0.100000+121", 16},
      {"negative exponent +121", exponent_field(-1.0e120), "   -0.100000+121", 16},
      {"largest double", exponent_field(DBL_MAX), "    0.179769+309", 16},
      {"smallest subnormal", exponent_field(4.9406564584124654e-324), "    0.494066-323", 16},
      {"float item exactly widened", exponent_field(static_cast<double>(0.1f)), "    0.100000E+00",
       16},
  };
}

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Names the row in a failure message, since all rows share the same two expectations.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.expected);
    // Compares the expected text with its own column count, not with the result, so a miscounted
    // run of blanks in a table row shows up even when both strings agree.
    EXPECT_EQ(c.expected.size(), c.last_column);
  }
}

TEST(Records, EverySystemRecordHasItsExactCharacters) {
  check(system_records());
}

TEST(Records, FieldRulesAtTheirEdges) {
  check(field_edges());
}

// A list record never passes column 80: an integer that does not fit starts a new line.
TEST(Records, IntegerThatDoesNotFitStartsNewLine) {
  // The leading blank, "t" and six integers fill 1 + 1 + 6 * 12 = 74 columns; a seventh would end
  // at 86, so it moves to the next line as a whole.
  const std::string rec = list_record({"t", 1, 2, 3, 4, 5, 6, 7});
  const std::size_t nl = rec.find('\n');
  // Must stop the test here: without a line break the position is npos, and the substr calls below
  // would compare meaningless pieces.
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(rec.substr(0, nl),
            " t           1           2           3           4           5           6");
  const std::string rest = rec.substr(nl + 1);
  EXPECT_EQ(rest.find('\n'), std::string::npos);
  // The moved integer keeps its full 12-column field at the end of the new line. How many further
  // blanks precede it is left open.
  EXPECT_EQ(rest.substr(rest.size() - 12), "           7");
  // The 7 is the only character on the second line that is not blank, so no earlier integer was
  // repeated there.
  EXPECT_EQ(rest.find_first_not_of(' '), rest.size() - 1);
}

// Unlike an integer, a text is split where the line is full: the leading blank and 79 letters make
// 80 columns, and the other 21 of the 100 go to the next line.
TEST(Records, LongTextIsContinuedAfterColumn80) {
  const std::string text(100, 'a');
  const std::string rec = list_record({std::string_view(text)});
  const std::size_t nl = rec.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(rec.substr(0, nl), " " + std::string(79, 'a'));
  const std::string rest = rec.substr(nl + 1);
  EXPECT_LE(rest.size(), 80u);
  // Counting letters instead of comparing the whole line shows that none was lost or doubled at
  // the break, whatever blanks the continuation begins with.
  EXPECT_EQ(std::count(rest.begin(), rest.end(), 'a'), 21);
}

// The exact limit: one blank and 79 letters are 80 columns, which must not cause a break. One
// letter more would be the first to need a second line.
TEST(Records, EightyCharactersStayOnOneLine) {
  const std::string text(79, 'b');
  EXPECT_EQ(list_record({std::string_view(text)}), " " + text);
}

// Gives a test a file name of its own and removes the file afterwards, also when an assertion
// ended the test early.
class RecordFile : public ::testing::Test {
 protected:
  // The process id keeps test processes running at the same time in one directory from overwriting
  // each other's file.
  std::string path = "rt_record_file_" + std::to_string(getpid()) + ".out";
  void TearDown() override { std::remove(path.c_str()); }
  // Reads in binary mode so that the CR LF pairs arrive unchanged. A file that cannot be opened
  // reads as an empty string, which then fails the comparison.
  std::string content() const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

// The file replaces an older one of that name; each record ends in CR LF and is on disk as soon
// as it is written. A name padded with blanks names the same file.
TEST_F(RecordFile, ReplacesOldFileAndEndsRecordsWithCrLf) {
  { std::ofstream(path) << "an older and much longer content that must vanish\n"; }
  // Only the name passed here is padded; content() and TearDown use the plain path, so the test
  // finds the records only if the blanks were dropped.
  std::FILE* f = open_record_file(path + "    ");
  ASSERT_NE(f, nullptr);
  write_file_record(f, exponent_field(1.5));
  write_file_record(f, "second");
  // Read through a second stream while f is still open: records held back in the buffer of f would
  // be missing here. The exact match also shows that nothing of the older text remains.
  EXPECT_EQ(content(), "    0.150000E+01\r\nsecond\r\n");
}

}  // namespace
}  // namespace x2f::test
