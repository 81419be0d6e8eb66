// The plan builder, the case table and the two test callbacks, on one process without MPI.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "driver/driver.hpp"
#include "runtime/random.hpp"
#include "tests/support/index.hpp"

namespace x2f::test {
namespace {

using Row = std::array<int, 10>;

// One input set for select_case with the two tables it must return. Entry k of gstrat and nattempt
// belongs to group k + 1, so {0, 4, 1} and {0, 3, 1} mean three attempts with strategy 4 for group
// 2, then one with strategy 1 for group 3.
struct CaseTable {
  // Becomes the test name suffix, so it must be unique within its suite and hold letters, digits
  // and underscores only.
  const char* what;
  int mode, world_size, nolocal, npref, npref_b;
  std::array<int, 3> gstrat, nattempt;
};

class SelectCase : public ::testing::TestWithParam<CaseTable> {};

TEST_P(SelectCase, GivesGroupTable) {
  const CaseTable& c = GetParam();
  // The -9 filler appears in no expected table, so an entry that select_case fails to write shows
  // up as a mismatch, even where the right value is 0.
  std::array<int, 3> g{-9, -9, -9};
  std::array<int, 3> n{-9, -9, -9};
  ASSERT_TRUE(select_case(c.mode, c.world_size, c.nolocal, c.npref, c.npref_b, g.data(), n.data()));
  EXPECT_EQ(g, c.gstrat);
  EXPECT_EQ(n, c.nattempt);
}

// The expected counts follow from P = max(world_size - nolocal, 0). Mode 3 gives group 2 P
// attempts. Mode 4 gives it min(P, cap), where the cap is npref if positive and 8 otherwise: 16
// processes with npref -3 give 8, while 4 with nolocal 1 and npref 12 give 3. Mode 5 gives group 1
// P attempts and group 2 npref_b clamped to 0..P, so npref_b 7 with P = 2 gives 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectCase,
    ::testing::Values(CaseTable{"case1", 1, 5, 0, 0, 0, {0, 0, 0}, {0, 0, 1}},
                      CaseTable{"case2", 2, 5, 0, 0, 0, {0, 0, 1}, {0, 0, 1}},
                      CaseTable{"case3_on_4", 3, 4, 0, 0, 0, {0, 4, 1}, {0, 4, 1}},
                      CaseTable{"case3_nolocal1", 3, 4, 1, 0, 0, {0, 4, 1}, {0, 3, 1}},
                      CaseTable{"case3_nolocal_is_W", 3, 4, 4, 0, 0, {0, 4, 1}, {0, 0, 1}},
                      CaseTable{"case3_nolocal_above_W", 3, 4, 6, 0, 0, {0, 4, 1}, {0, 0, 1}},
                      CaseTable{"case4_default_cap_16", 4, 16, 0, 0, 0, {0, 4, 1}, {0, 8, 1}},
                      CaseTable{"case4_default_cap_4", 4, 4, 0, 0, 0, {0, 4, 1}, {0, 4, 1}},
                      CaseTable{"case4_negative_cap", 4, 16, 0, -3, 0, {0, 4, 1}, {0, 8, 1}},
                      CaseTable{"case4_cap3", 4, 4, 0, 3, 0, {0, 4, 1}, {0, 3, 1}},
                      CaseTable{"case4_cap_above_P", 4, 4, 1, 12, 0, {0, 4, 1}, {0, 3, 1}},
                      CaseTable{"case4_nolocal_above_W", 4, 2, 3, 5, 0, {0, 4, 1}, {0, 0, 1}},
                      CaseTable{"case5_npref_b0_on_3", 5, 3, 0, 0, 0, {4, 4, 1}, {3, 0, 1}},
                      CaseTable{"case5_npref_b2", 5, 3, 0, 0, 2, {4, 4, 1}, {3, 2, 1}},
                      CaseTable{"case5_npref_b_above_P", 5, 3, 1, 0, 7, {4, 4, 1}, {2, 2, 1}},
                      CaseTable{"case5_negative_npref_b", 5, 3, 0, 0, -2, {4, 4, 1}, {3, 0, 1}},
                      CaseTable{"case5_nolocal_above_W", 5, 3, 4, 0, 2, {4, 4, 1}, {0, 0, 1}},
                      CaseTable{"case5_ignores_npref", 5, 3, 0, 1, 1, {4, 4, 1}, {3, 1, 1}}),
    [](const auto& test) { return std::string(test.param.what); });

// A rejected mode must also leave both output arrays untouched, which the surviving -9 entries
// show.
TEST(SelectCaseUnknown, RejectsModesOutsideOneToFive) {
  for (int mode : {0, 6, -1, 100}) {
    std::array<int, 3> g{-9, -9, -9};
    std::array<int, 3> n{-9, -9, -9};
    EXPECT_FALSE(select_case(mode, 4, 0, 0, 0, g.data(), n.data())) << mode;
    EXPECT_EQ(g, (std::array<int, 3>{-9, -9, -9})) << mode;
    EXPECT_EQ(n, (std::array<int, 3>{-9, -9, -9})) << mode;
  }
}

// The expected plan has one Row per stage, in stage order, and each Row holds the ten integer
// columns of that stage.
struct PlanCase {
  const char* what;
  int mode, world_size, nolocal, npref, npref_b;
  std::vector<Row> rows;
};

class BuildPlan : public ::testing::TestWithParam<PlanCase> {};

// Must equal the length of Row, since plan_rows copies this many columns into each one.
constexpr int ncol_i = 10;
constexpr int ncol_r = 50;

// Builds the plan of a case the way run_case does, over arrays full of leftovers.
std::vector<Row> plan_rows(const PlanCase& c, int& eval_mode, double& eval_param,
                           std::vector<double>& rplan) {
  std::array<int, 3> g{};
  std::array<int, 3> n{};
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this helper
  // returns one.
  EXPECT_TRUE(select_case(c.mode, c.world_size, c.nolocal, c.npref, c.npref_b, g.data(), n.data()));
  const int nstage = n[0] + n[1] + n[2];
  // The fillers 77 and 5.5 occur in no expected plan, so a cell that build_plan leaves unwritten
  // is noticed.
  std::vector<int> iplan(static_cast<std::size_t>(nstage) * ncol_i, 77);
  rplan.assign(static_cast<std::size_t>(nstage) * ncol_r, 5.5);
  build_plan(g.data(), n.data(), 3, nstage, -1, ncol_i, ncol_r, c.nolocal, iplan.data(),
             rplan.data(), eval_mode, eval_param);
  std::vector<Row> rows(static_cast<std::size_t>(nstage));
  for (int s = 0; s < nstage; ++s) {
    // The plan is stored column by column with nstage rows. With nstage 5, column index 5 of stage
    // index 1 is element 1 + 5 * 5 = 26.
    for (int col = 0; col < ncol_i; ++col) at(at(rows, s), col) = at(iplan, s + col * nstage);
  }
  return rows;
}

TEST_P(BuildPlan, FillsRowsAndResetsSettings) {
  const PlanCase& c = GetParam();
  // Start values that build_plan must replace: eval_param goes to zero and eval_mode to the
  // attempt count of group 2.
  int eval_mode = 42;
  double eval_param = 0.75;
  std::vector<double> rplan;
  const std::vector<Row> rows = plan_rows(c, eval_mode, eval_param, rplan);
  // Fatal on a mismatch, because the loop below indexes both lists by the same row number.
  ASSERT_EQ(rows.size(), c.rows.size());
  for (std::size_t s = 0; s < rows.size(); ++s) EXPECT_EQ(rows[s], c.rows[s]) << "row " << s + 1;
  for (double v : rplan) ASSERT_EQ(v, 0.0);
  EXPECT_EQ(eval_param, 0.0);
  // The counts are worked out again because plan_rows keeps its own to itself. For mode 5 on 2
  // processes with npref_b 1 they are {2, 1, 1}, so eval_mode must be 1.
  std::array<int, 3> g{};
  std::array<int, 3> n{};
  select_case(c.mode, c.world_size, c.nolocal, c.npref, c.npref_b, g.data(), n.data());
  EXPECT_EQ(eval_mode, n[1]);
}

// The two group 2 rows differ only in column 6, which is 1 on the first row of a group and 0 on
// its later rows.
const Row pref_first{2, 4, 0, 0, 0, 1, -1, 0, 0, 0};
const Row pref_next{2, 4, 0, 0, 0, 0, -1, 0, 0, 0};
const Row random_last{3, 1, 0, 0, 0, 1, -1, 0, 0, 0};

// Column 1 is the group, column 2 its strategy and column 7 the -1 handed to build_plan. Column 3
// carries nolocal in the strategy 4 rows only: with nolocal 1 on 3 processes the two group 2 rows
// hold 1 there, while the closing strategy 1 row holds 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildPlan,
    ::testing::Values(
        PlanCase{"case1", 1, 7, 0, 0, 0, {{3, 0, 0, 0, 0, 1, -1, 0, 0, 0}}},
        PlanCase{"case2", 2, 3, 0, 0, 0, {random_last}},
        PlanCase{"case3_on_4",
                 3,
                 4,
                 0,
                 0,
                 0,
                 {pref_first, pref_next, pref_next, pref_next, random_last}},
        PlanCase{"case3_nolocal1_on_3",
                 3,
                 3,
                 1,
                 0,
                 0,
                 {{2, 4, 1, 0, 0, 1, -1, 0, 0, 0}, {2, 4, 1, 0, 0, 0, -1, 0, 0, 0}, random_last}},
        PlanCase{"case4_default_cap_on_16",
                 4,
                 16,
                 0,
                 0,
                 0,
                 {pref_first, pref_next, pref_next, pref_next, pref_next, pref_next, pref_next,
                  pref_next, random_last}},
        PlanCase{"case5_npref_b0_on_3",
                 5,
                 3,
                 0,
                 0,
                 0,
                 {{1, 4, 0, 0, 0, 1, -1, 0, 0, 0},
                  {1, 4, 0, 0, 0, 0, -1, 0, 0, 0},
                  {1, 4, 0, 0, 0, 0, -1, 0, 0, 0},
                  random_last}},
        PlanCase{"case5_npref_b1_on_2",
                 5,
                 2,
                 0,
                 0,
                 1,
                 {{1, 4, 0, 0, 0, 1, -1, 0, 0, 0},
                  {1, 4, 0, 0, 0, 0, -1, 0, 0, 0},
                  pref_first,
                  random_last}},
        PlanCase{"case3_nolocal_above_W", 3, 2, 5, 0, 0, {random_last}}),
    [](const auto& test) { return std::string(test.param.what); });

TEST(BuildPlanColumns, CarriesColumnSevenAndSkipsEmptyGroups) {
  const std::array<int, 3> g{4, 2, 0};
  const std::array<int, 3> n{1, -2, 2};  // a negative count contributes no row
  // Rows actually filled, 1 + 0 + 2. The plain sum of the counts would be 1, so the size is given
  // by hand.
  const int nstage = 3;
  std::vector<int> iplan(nstage * ncol_i, 9);
  std::vector<double> rplan(nstage * ncol_r, 1.0);
  int eval_mode = 0;
  double eval_param = 1.0;
  build_plan(g.data(), n.data(), 3, nstage, 5, ncol_i, ncol_r, 2, iplan.data(), rplan.data(),
             eval_mode, eval_param);
  // Column-major, three values per column: groups 1, 3, 3, then strategies 4, 0, 0, then nolocal 2
  // in the strategy 4 row alone. Column 6 reads 1, 1, 0 because group 3 starts at the second row,
  // and column 7 repeats the 5 passed in.
  const std::vector<int> want{1, 3, 3, 4, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0,
                              1, 1, 0, 5, 5, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(iplan, want);
  // The count of group 2 is handed over as it stands, negative or not.
  EXPECT_EQ(eval_mode, -2);
}

// testfcn -----------------------------------------------------------------------------------

struct Call {
  // Cases fill these by position, so the order nout, nin, iflag, eval_mode matters.
  int nout, nin, iflag, eval_mode;
  double eval_param;
};

// Runs testfcn once and returns its nout results. The -123 filler exposes any result that was not
// written.
std::vector<double> call(const Call& c, const std::vector<double>& x) {
  std::vector<double> f(static_cast<std::size_t>(c.nout), -123.0);
  testfcn(&c.nout, &c.nin, x.data(), f.data(), &c.iflag, &c.eval_mode, &c.eval_param);
  return f;
}

void seed(int a, int b) {
  const std::array<int, 2> s{a, b};
  random_put_seed(s.data());
}

// Snapshot of the generator state. Two equal snapshots around a call are how these tests show that
// it drew nothing.
std::array<int, 2> state() {
  std::array<int, 2> s{};
  random_get_state(s[0], s[1]);
  return s;
}

struct Fixed {
  const char* what;
  Call call;
  std::vector<double> x, want;
};

class TestfcnFixed : public ::testing::TestWithParam<Fixed> {};

// Modes other than 0 draw nothing and do not depend on eval_param.
TEST_P(TestfcnFixed, GivesResultWithoutDrawing) {
  const Fixed& c = GetParam();
  seed(11, 22);
  const auto before = state();
  EXPECT_EQ(call(c.call, c.x), c.want);
  EXPECT_EQ(state(), before);
}

// Mode 2 swaps the first two inputs and sets every further result to x[0] + 1, so {7.0, 0.5} with
// nout 5 gives 0.5, 7, 8, 8, 8. The other modes listed give zeros throughout.
INSTANTIATE_TEST_SUITE_P(
    Modes, TestfcnFixed,
    ::testing::Values(
        Fixed{"mode2_nout3", {3, 2, 1, 2, 0.0}, {4.0, 0.25, 9.0}, {0.25, 4.0, 5.0}},
        Fixed{"mode2_nout5_nin3", {5, 3, 1, 2, 0.0}, {7.0, 0.5, -1.0}, {0.5, 7.0, 8.0, 8.0, 8.0}},
        Fixed{"mode2_nout2", {2, 2, 1, 2, 0.9}, {3.0, 0.125}, {0.125, 3.0}},
        Fixed{"mode1_zeros", {3, 2, 1, 1, 0.9}, {4.0, 0.25, 9.0}, {0.0, 0.0, 0.0}},
        Fixed{"mode3_zeros", {4, 2, 1, 3, 1.0}, {4.0, 0.25}, {0.0, 0.0, 0.0, 0.0}},
        Fixed{"mode_neg_zeros", {3, 2, 1, -1, 1.0}, {4.0, 0.25}, {0.0, 0.0, 0.0}}),
    [](const auto& test) { return std::string(test.param.what); });

// In mode 0 one draw u decides: u < eval_param succeeds, anything else fails.
TEST(TestfcnRandom, OneDrawDecidesAgainstEvalParam) {
  // With nin 2 the 99.0 lies past the inputs and must not influence any result.
  const std::vector<double> x{6.0, 0.5, 99.0};
  seed(1234, 5678);
  const double u = random_draw();
  // State after exactly one draw, which each probe below has to reproduce.
  const auto after_draw = state();
  struct Probe {
    double eval_param;
    int iflag;
    std::vector<double> want;
  };
  // Success gives the mode 2 results, here 0.5, 6, 7, 7. Failure returns the inputs with component
  // iflag negated and zeros after them. Neighbouring doubles of u pin the comparison down as
  // strictly less than.
  const std::vector<Probe> probes{
      {u, 1, {-6.0, 0.5, 0.0, 0.0}},                       // u == eval_param fails
      {std::nextafter(u, 0.0), 1, {-6.0, 0.5, 0.0, 0.0}},  // below u fails
      {std::nextafter(u, 1.0), 1, {0.5, 6.0, 7.0, 7.0}},   // just above u succeeds
      {u, 2, {6.0, -0.5, 0.0, 0.0}},                       // the flag component is the one negated
      {1.0, 1, {0.5, 6.0, 7.0, 7.0}},
      {0.0, 2, {6.0, -0.5, 0.0, 0.0}},
  };
  for (const Probe& p : probes) {
    // Reseeding makes the draw inside testfcn equal to u again, without which the limits built
    // around u would mean nothing.
    seed(1234, 5678);
    EXPECT_EQ(call({4, 2, p.iflag, 0, p.eval_param}, x), p.want) << p.eval_param;
    EXPECT_EQ(state(), after_draw) << "exactly one draw";
  }
}

TEST(TestfcnRandom, SuccessRateFollowsEvalParam) {
  seed(97, 31);
  const std::vector<double> x{1.0, 0.5};
  for (double p : {0.3, 0.6}) {
    int ok = 0;
    const int n = 20000;
    // The sign of the first result tells the outcome: success puts 0.5 there, failure puts -1.0
    // because iflag is 1.
    for (int i = 0; i < n; ++i) ok += call({3, 2, 1, 0, p}, x)[0] > 0 ? 1 : 0;
    // The standard deviation of the rate is about 0.0035 for 20000 trials, so 0.02 leaves nearly
    // six of them as margin.
    EXPECT_NEAR(static_cast<double>(ok) / n, p, 0.02);
  }
}

// testgrp -----------------------------------------------------------------------------------

TEST(Testgrp, SetsEvaluationPerGroup) {
  struct G {
    int igroup, eval_mode;
    double eval_param;
  };
  // The long decimals are 0.3 and 0.6 rounded to single precision and widened to double; plain 0.3
  // would fail the exact comparison. Group 3 sets only the mode, and group numbers outside 1..3
  // change neither setting, so the 7 and 0.125 set before the call remain.
  const std::vector<G> table{{1, 0, 0.300000011920928955},
                             {2, 0, 0.600000023841857910},
                             {3, 2, 0.125},
                             {0, 7, 0.125},
                             {4, 7, 0.125},
                             {-1, 7, 0.125}};
  for (const G& g : table) {
    int eval_mode = 7;
    double eval_param = 0.125;
    testgrp(&g.igroup, &eval_mode, &eval_param);
    EXPECT_EQ(eval_mode, g.eval_mode) << g.igroup;
    EXPECT_EQ(eval_param, g.eval_param) << g.igroup;
  }
}

// Test vectors and references ---------------------------------------------------------------

TEST(TestVectors, ColumnIndexThenOneDrawPerColumn) {
  const int ldxf = 3;
  const int nvec = 30;
  seed(4321, 8765);
  std::vector<double> draws(nvec);
  for (double& d : draws) d = random_draw();
  // Rewinds the generator so that fill_inputs meets the same numbers just recorded in draws.
  seed(4321, 8765);
  std::vector<double> xin(ldxf * nvec, -1.0);
  fill_inputs(ldxf, nvec, xin.data());
  for (int i = 0; i < nvec; ++i) {
    EXPECT_EQ(at(xin, i * ldxf), i + 1.0);
    EXPECT_EQ(at(xin, i * ldxf + 1), at(draws, i));
    EXPECT_EQ(at(xin, i * ldxf + 2), 0.0);
  }
  const auto after_fill = state();
  std::vector<double> fref(ldxf * nvec, -1.0);
  reference_results(2, 3, ldxf, nvec, xin.data(), fref.data());
  EXPECT_EQ(state(), after_fill) << "the reference pass draws nothing";
  // Each reference column is the mode 2 result of its input: for the first column, (1, u, 0)
  // becomes (u, 1, 2).
  for (int i = 0; i < nvec; ++i) {
    EXPECT_EQ(at(fref, i * ldxf), at(draws, i));
    EXPECT_EQ(at(fref, i * ldxf + 1), i + 1.0);
    EXPECT_EQ(at(fref, i * ldxf + 2), i + 2.0);
  }
}

}  // namespace
}  // namespace x2f::test
