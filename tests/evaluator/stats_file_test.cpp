// The statistics file of a process through a sequence of calls: opened once with replace
// semantics, a record per stage of every k-th call, the call counter in the last field; an
// evaluator object's records, with its own call counter, in the same file.
// The counters live for the whole process, so the sequence is one test in its own job.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "evaluator/contract.hpp"
#include "tests/support/evaluator_call.hpp"
#include "tests/support/plan_rows.hpp"
#include "tests/support/test_callbacks.hpp"
#include "x2f/evaluator.hpp"

namespace x2f::test {
namespace {

constexpr int kLdxf = 3;
constexpr int kFieldWidth = 16;
// The stage, the recorded slots and the call number.
constexpr int kFields = slot::kRecorded + 2;

std::string file_name() {
  return "x2fstats_" + std::to_string(world_rank()) + ".out";
}

std::string read_file() {
  std::ifstream in(file_name(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Record {
  std::vector<double> fields;
  // Field 1 is the stage number, so slot k is field k + 1.
  double slot(int k) const { return fields[static_cast<std::size_t>(k)]; }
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

void call(const PlanRows& plan, int nvec) {
  std::vector<double> xf = make_vectors(nvec, kLdxf, world_rank());
  EvaluatorCall{.fcn = evaluate, .grpfcn = group_rule, .ldxf = kLdxf}.run(plan, nvec, xf);
}

// Stage numbers, call numbers and the count slots (kept, received, left) of every record.
void expect_records(const std::vector<Record>& got,
                    const std::vector<std::array<double, 4>>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].fields.front(), want[i][0]) << "record " << i;
    EXPECT_EQ(got[i].fields.back(), want[i][1]) << "record " << i;
    EXPECT_EQ(got[i].slot(slot::kLeft), want[i][2]) << "record " << i << ": left";
    EXPECT_EQ(got[i].slot(slot::kKept) + got[i].slot(slot::kReceived), want[i][3])
        << "record " << i << ": kept and received";
  }
}

TEST(StatisticsFile, RecordsOfEveryKthCallInAReplacedFile) {
  {
    std::ofstream old(file_name());
    old << "left over from an earlier run\n";
  }
  const int nvec = 4;
  // Stage 1 fails the odd ids (2 of 4), stage 2 does the rest.
  const PlanRows every_second({{.group = 2, .mode_p = kNoSharing, .setup = 1, .interval = 2},
                               {.group = 5, .mode_p = kNoSharing, .interval = 2}});
  for (int c = 1; c <= 4; ++c) call(every_second, nvec);
  // {stage, call, left (still to do), kept + received}
  expect_records(records(read_file()), {{1, 2, 2, 4}, {2, 2, 0, 2}, {1, 4, 2, 4}, {2, 4, 0, 2}});

  call(PlanRows({}), nvec);  // call 5: no stage, the call counter still rises
  testing::internal::CaptureStderr();
  call(PlanRows({{.group = 5, .mode_p = 9, .interval = 1}}), nvec);  // returns early
  testing::internal::GetCapturedStderr();
  call(PlanRows({{.group = 5, .mode_p = kNoSharing, .setup = 1, .interval = 1}}), nvec);  // call 6
  expect_records(records(read_file()),
                 {{1, 2, 2, 4}, {2, 2, 0, 2}, {1, 4, 2, 4}, {2, 4, 0, 2}, {1, 6, 0, 4}});
  EXPECT_EQ(read_file().find("left over"), std::string::npos);

  // An evaluator object counts its own calls and appends to the process's file.
  Evaluator ev(MPI_COMM_WORLD);
  x2f::StagePlan plan(2);
  plan.add(x2f::Stage::none().group(5).setup().stats_every(1));
  auto fn = [](const Task& t) {
    std::fill(t.f.begin(), t.f.end(), 1.0);
    return true;
  };
  for (int c = 1; c <= 2; ++c) {
    std::vector<double> xf = make_vectors(nvec, kLdxf, world_rank());
    ev.run(plan, Columns(xf, kLdxf, 2, 3), fn);
  }
  expect_records(records(read_file()), {{1, 2, 2, 4},
                                        {2, 2, 0, 2},
                                        {1, 4, 2, 4},
                                        {2, 4, 0, 2},
                                        {1, 6, 0, 4},
                                        {1, 1, 0, 4},
                                        {1, 2, 0, 4}});
}

}  // namespace
}  // namespace x2f::test
