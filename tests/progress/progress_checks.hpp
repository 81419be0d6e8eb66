// What the progress tests check of the calls one process saw, whatever the interface that
// made them: the counts add up to the job's and never go backwards, the calls during a stage
// are the chosen process's alone and come more than once in a stage of many intervals, and
// the last call holds the outcomes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "x2f/evaluator.hpp"

namespace x2f::test {

struct Expected {
  long long total;   // vectors of the job
  long long failed;  // failed for good, from the outcomes
  int nstage;
  int nproc;
  bool chosen;        // this process is the one called during stages
  bool known = true;  // in_flight is known during stages
};

inline void expect_progress(const std::vector<Progress>& seen, const Expected& e,
                            const std::string& name) {
  std::vector<int> during(static_cast<std::size_t>(e.nstage + 1), 0);
  for (std::size_t k = 0; k < seen.size(); ++k) {
    const Progress& p = seen[k];
    EXPECT_EQ(p.done + p.failed + p.left, p.total) << name << ", call " << k;
    EXPECT_EQ(p.total, e.total) << name << ", call " << k;
    if (p.stage_end) {
      EXPECT_EQ(p.in_flight, 0) << name << ", call " << k;
    } else {
      during[static_cast<std::size_t>(p.stage)] += 1;
      EXPECT_GE(p.in_flight, e.known ? 0 : -1) << name << ", call " << k;
      EXPECT_LE(p.in_flight, e.nproc) << name << ", call " << k;
    }
    if (k == 0) continue;
    const Progress& a = seen[k - 1];
    EXPECT_LE(a.done, p.done) << name << ", call " << k;
    EXPECT_LE(a.failed, p.failed) << name << ", call " << k;
    EXPECT_GE(a.left, p.left) << name << ", call " << k;
    EXPECT_LE(a.stage, p.stage) << name << ", call " << k;
  }
  for (int s = 1; s <= e.nstage; ++s) {
    if (e.chosen) {
      EXPECT_GT(during[static_cast<std::size_t>(s)], 1) << name << ", stage " << s;
    } else {
      EXPECT_EQ(during[static_cast<std::size_t>(s)], 0) << name << ", stage " << s;
    }
  }
  ASSERT_FALSE(seen.empty()) << name;
  const Progress& last = seen.back();
  EXPECT_TRUE(last.stage_end) << name;
  EXPECT_EQ(last.stage, e.nstage) << name;
  EXPECT_EQ(last.failed, e.failed) << name;
  EXPECT_EQ(last.done, last.total - e.failed) << name;
  EXPECT_EQ(last.left, 0) << name;
}

// Whether some call during a stage saw an evaluation in progress.
inline bool saw_in_flight(const std::vector<Progress>& seen) {
  for (const Progress& p : seen) {
    if (!p.stage_end && p.in_flight > 0) return true;
  }
  return false;
}

}  // namespace x2f::test
