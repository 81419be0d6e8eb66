// The 1-based, column-major views and their helpers, and, in the sanitizer build, the checks
// that stop an index outside a view's extent or a step of the exchange taken out of order.
#include "runtime/view.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "evaluator/contract.hpp"
#include "evaluator/exchange.hpp"

namespace x2f::test {
namespace {

// Counting from 0 makes every value equal its own offset in the store, so a test can check an
// address by reading a value. A negative n would wrap to a huge size in the cast.
std::vector<int> iota_from(int first, int n) {
  std::vector<int> v(static_cast<std::size_t>(n));
  std::iota(v.begin(), v.end(), first);
  return v;
}

TEST(Views, MatrixElementsAreColumnMajorFromOne) {
  std::vector<int> store = iota_from(0, 12);
  // Twelve elements with a leading dimension of 4 make 3 columns, the count being derived from the
  // size of the store.
  const Mat<int> a = view(store, 4);
  ASSERT_EQ(a.ld(), 4);
  ASSERT_EQ(a.ncol(), 3);
  for (int j = 1; j <= 3; ++j) {
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(a(i, j), (i - 1) + (j - 1) * 4) << i << "," << j;
  }
  EXPECT_EQ(a.col(2), store.data() + 4);
  // The second argument leaves the pointer alone. It tells how many columns are wanted: 2 from
  // column 2 just fit in 3, while col(2, 3) is one of the calls that must stop below.
  EXPECT_EQ(a.col(2, 2), store.data() + 4);
  // A const view still writes its elements, since only the element type makes them read-only.
  // Element (3, 2) lies at offset 2 + 1 * 4 = 6.
  a(3, 2) = -1;
  EXPECT_EQ(store[6], -1);
  const Mat<const int> c = a;
  EXPECT_EQ(c(3, 2), -1);
}

TEST(Views, VectorElementsFromOne) {
  std::vector<double> store = {0.5, 1.5, 2.5};
  const Vec<double> v = view(store);
  ASSERT_EQ(v.size(), 3);
  EXPECT_EQ(v(1), 0.5);
  EXPECT_EQ(v(3), 2.5);
  EXPECT_EQ(v.at(2, 2), store.data() + 1);
  v(2) = 9.0;
  EXPECT_EQ(store[1], 9.0);
  const Vec<const double> c = v;
  EXPECT_EQ(c(2), 9.0);
}

TEST(Views, ExtentsOfCountsThatMayBeNegative) {
  EXPECT_EQ(extent(5), 5U);
  EXPECT_EQ(extent(0), 0U);
  EXPECT_EQ(extent(-3), 0U);
  EXPECT_EQ(Vec<int>(nullptr, -2).size(), 0);
  EXPECT_EQ(Mat<int>(nullptr, 3, -1).ncol(), 0);
  const std::vector<int> five(5, 0);
  // A leading dimension of 0 must give no columns instead of a division by zero.
  EXPECT_EQ(view(five, 0).ncol(), 0);
  EXPECT_EQ(view(five, 2).ncol(), 2);  // a partial column is not a column
}

TEST(Views, SumOfTheFirstElements) {
  const std::vector<int> v = {4, -1, 7, 100};
  // The 100 is left out of the first three, so reading one element too many would show at once.
  EXPECT_EQ(sum_first(v, 3), 10);
  EXPECT_EQ(sum_first(v, 0), 0);
  EXPECT_EQ(sum_first(v, -2), 0);
  EXPECT_EQ(sum_first(v, 4), 110);
}

#ifdef X2F_SANITIZE

class Checks : public ::testing::Test {
 protected:
  // In this style the child process runs the test again from its start, up to the statement that
  // must die, instead of carrying on from a plain fork.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

constexpr const char* kFailed = "x2f internal check failed";

TEST_F(Checks, IndicesOutsideAMatrixStop) {
  std::vector<int> store(12, 0);
  const Mat<int> a = view(store, 4);
  EXPECT_DEATH(a(0, 1), kFailed);
  // Offset 4 is still inside the store, where a(1, 2) lives, so each index has to be checked
  // against its own extent and not just the final offset.
  EXPECT_DEATH(a(5, 1), kFailed);
  EXPECT_DEATH(a(1, 0), kFailed);
  EXPECT_DEATH(a(1, 4), kFailed);
  EXPECT_DEATH(a.col(4), kFailed);
  EXPECT_DEATH(a.col(2, 3), kFailed);
  EXPECT_DEATH(a.col(1, -1), kFailed);
}

TEST_F(Checks, IndicesOutsideAVectorStop) {
  std::vector<int> store(3, 0);
  const Vec<int> v = view(store);
  EXPECT_DEATH(v(0), kFailed);
  EXPECT_DEATH(v(4), kFailed);
  // Element 3 exists, but two elements from there would reach a fourth.
  EXPECT_DEATH(v.at(3, 2), kFailed);
  EXPECT_DEATH(sum_first(store, 4), kFailed);
}

TEST_F(Checks, ExchangeStepsOutOfOrderStop) {
  ExchangeTables tables;
  tables.recreate(1);
  std::vector<double> stats(slot::kCount, 0.0);
  // A stub that reports success without touching the column, so a stop cannot come from the
  // evaluation itself.
  struct NoEvaluation {
    EvalStatus evaluate(double* /*column*/, const Origin& /*from*/, std::string& /*message*/) {
      return EvalStatus::done;
    }
  } none;
  const ExchangeStage stage{.stage = 1,
                            .icomm = 0,
                            .myrank = 0,
                            .nproc = 1,
                            .ldxf = 2,
                            .eval = EvalRef(none),
                            .per_column = false,
                            .columns = false,
                            .clock = StageClock(StageTiming::none),
                            .stats = view(stats)};
  std::vector<double> xf(2, 1.0);
  Buffer<double> rbuf;
  // Each statement builds a new Exchange, so run is the first step taken on it.
  EXPECT_DEATH(Exchange(stage, tables, rbuf).run(xf.data(), 0.0F), kFailed);
  EXPECT_DEATH(Exchange(stage, tables, rbuf).complete(0.0F), kFailed);
  // An exchange left before it completes is a forgotten step too.
  EXPECT_DEATH(Exchange(stage, tables, rbuf).post(0), kFailed);
}

#else

TEST(Checks, CompiledOutOfThisBuild) {
  GTEST_SKIP() << "the internal checks are compiled in by the sanitizer build (X2F_SANITIZE)";
}

#endif

}  // namespace
}  // namespace x2f::test
