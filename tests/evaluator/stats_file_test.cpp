// The statistics file of a process through a sequence of calls: opened once with replace
// semantics, a record per stage of every k-th call, the call counter in the last field.
// The counters live for the whole process, so the sequence is one test in its own job.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "evaluator/x2f.hpp"
#include "tests/support/stage_plan.hpp"
#include "tests/support/test_callbacks.hpp"

namespace {

using x2f_test::Stage;
using x2f_test::StagePlan;

constexpr int kLdxf = 3;
constexpr int kFieldWidth = 16;
constexpr int kFields = 35;

std::string file_name() {
  return "x2fstats_" + std::to_string(x2f_test::world_rank()) + ".out";
}

std::string read_file() {
  std::ifstream in(file_name(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Record {
  std::vector<double> fields;
};

// Splits the file into CR LF terminated records of 35 fields of 16 characters.
std::vector<Record> records(const std::string& text) {
  std::vector<Record> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find("\r\n", pos);
    EXPECT_NE(end, std::string::npos) << "record without CR LF";
    if (end == std::string::npos) break;
    const std::string line = text.substr(pos, end - pos);
    EXPECT_EQ(line.size(), static_cast<std::size_t>(kFields * kFieldWidth));
    Record r;
    for (std::size_t f = 0; f + kFieldWidth <= line.size(); f += kFieldWidth) {
      r.fields.push_back(std::strtod(line.substr(f, kFieldWidth).c_str(), nullptr));
    }
    out.push_back(r);
    pos = end + 2;
  }
  return out;
}

void call(const StagePlan& plan, int nvec) {
  std::vector<double> xf = x2f_test::make_vectors(nvec, kLdxf, x2f_test::world_rank());
  std::array<double, 100> stats{};
  int eval_mode = 0;
  double eval_param = 0.0;
  x2f::x2f_mpi(2, 3, kLdxf, nvec, xf.data(), 1, plan.iplan.data(), plan.rplan.data(), eval_mode,
               eval_param, plan.nstage, StagePlan::ncol_i, StagePlan::ncol_r, x2f_test::evaluate,
               x2f_test::group_rule, stats.data());
}

// Stage numbers, call numbers and the count slots (31, 32, 33) of every record.
void expect_records(const std::vector<Record>& got,
                    const std::vector<std::array<double, 4>>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].fields.front(), want[i][0]) << "record " << i;
    EXPECT_EQ(got[i].fields.back(), want[i][1]) << "record " << i;
    EXPECT_EQ(got[i].fields[33], want[i][2]) << "record " << i << ": slot 33";
    EXPECT_EQ(got[i].fields[31] + got[i].fields[32], want[i][3])
        << "record " << i << ": slots 31, 32";
  }
}

TEST(StatisticsFile, RecordsOfEveryKthCallInAReplacedFile) {
  {
    std::ofstream old(file_name());
    old << "left over from an earlier run\n";
  }
  const int nvec = 4;
  // Stage 1 fails the odd ids (2 of 4), stage 2 does the rest.
  const StagePlan every_second({{.group = 2, .mode_p = 0, .setup = 1, .interval = 2},
                                {.group = 5, .mode_p = 0, .interval = 2}});
  for (int c = 1; c <= 4; ++c) call(every_second, nvec);
  // {stage, call, slot 33 (still to do), slot 31 + 32 (kept + received)}
  expect_records(records(read_file()), {{1, 2, 2, 4}, {2, 2, 0, 2}, {1, 4, 2, 4}, {2, 4, 0, 2}});

  call(StagePlan({}), nvec);  // call 5: no stage, the call counter still rises
  testing::internal::CaptureStderr();
  call(StagePlan({{.group = 5, .mode_p = 9, .interval = 1}}), nvec);  // returns early
  testing::internal::GetCapturedStderr();
  call(StagePlan({{.group = 5, .mode_p = 0, .setup = 1, .interval = 1}}), nvec);  // call 6
  expect_records(records(read_file()),
                 {{1, 2, 2, 4}, {2, 2, 0, 2}, {1, 4, 2, 4}, {2, 4, 0, 2}, {1, 6, 0, 4}});
  EXPECT_EQ(read_file().find("left over"), std::string::npos);
}

}  // namespace
