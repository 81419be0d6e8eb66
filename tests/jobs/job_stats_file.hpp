// What the statistics file of this process must hold after each call: a model of the file's
// opening and of the call counter, and the records of the stages that were due.
#pragma once

#include <cstddef>
#include <string>

#include "tests/jobs/job_check.hpp"
#include "tests/jobs/job_plan.hpp"

namespace x2f::test {

class StatsFileModel {
 public:
  explicit StatsFileModel(int world_rank)
      : path_("x2fstats_" + std::to_string(world_rank) + ".out") {}
  // Reads what the call appended and checks it against the plan and the call's statistics.
  void after_call(const JobPlan& plan, const Stats& stats, Errors& errors);
  int records() const { return records_; }

 private:
  void check_record(const std::string& rec, int s, const JobPlan& plan, const Stats& stats,
                    Errors& errors) const;

  std::string path_;
  int ncall_ = 1;
  bool opened_ = false;
  std::size_t offset_ = 0;
  int records_ = 0;
};

}  // namespace x2f::test
