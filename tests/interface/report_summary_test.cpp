// Report::summary on a run with failures of two exception types and one without an exception,
// through a static and a dynamic stage, on each process's own evaluator (one process, no
// clock read), so that every line of the text is known.
#include <gtest/gtest.h>
#include <mpi.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "x2f/evaluator.hpp"

namespace {

constexpr int kNx = 1;
constexpr int kLd = 1;

bool evaluate(const x2f::Task& t) {
  const int id = static_cast<int>(t.x[0]);
  const std::string at = std::to_string(id) + " at stage " + std::to_string(t.stage);
  if (id == 1 || id == 4) throw std::runtime_error("bad " + at);
  if (id == 2) throw std::invalid_argument("no " + at);
  t.f[0] = id;
  return id != 3;
}

x2f::Report run(x2f::Timing timing) {
  x2f::StagePlan plan(kNx);
  plan.add(x2f::Stage::random().group(1).setup()).add(x2f::Stage::dynamic(1).group(2));
  std::vector<double> xf = {0, 1, 2, 3, 4, 5};
  x2f::RunOptions opt;
  opt.timing = timing;
  x2f::Evaluator ev(MPI_COMM_SELF);
  return ev.run(plan, x2f::Columns(xf, kLd, kNx, 1), evaluate, opt);
}

TEST(ReportSummary, CountsEachStageAndTheFailuresByType) {
  EXPECT_EQ(run(x2f::Timing::none).summary(),
            "6 vectors: 2 succeeded, 4 failed\n"
            "stage 1, random, group 1: 6 to do, 4 left; evaluated here 6 own, 0 of other "
            "processes; not timed\n"
            "stage 2, dynamic, group 2: 4 to do, 4 left; evaluated here 4 own, 0 of other "
            "processes; not timed\n"
            "failed vectors by error type:\n"
            "  2 std::runtime_error, first column 2: bad 1 at stage 2\n"
            "  1 (no exception: the evaluation reported a failure), first column 4\n"
            "  1 std::invalid_argument, first column 3: no 2 at stage 2\n");
}

TEST(ReportSummary, NamesTheClockOfTheTimes) {
  const std::string text = run(x2f::Timing::wall).summary();
  EXPECT_NE(text.find("wall, "), std::string::npos) << text;
  EXPECT_NE(text.find(" steady clock\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" steady clock; waited "), std::string::npos) << text;
  EXPECT_EQ(text.find("not timed"), std::string::npos) << text;
}

}  // namespace
