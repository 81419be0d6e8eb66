// Checks of one x2f_mpi call of a whole-job test. The job check runs on one process over the
// evaluation logs and statistics of all processes; the local checks run on every process.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "tests/jobs/job_eval.hpp"
#include "tests/jobs/job_plan.hpp"
#include "tests/support/evaluator_call.hpp"

namespace x2f::test {

// What every process reports after a call.
struct JobReport {
  std::vector<int> nvec;                     // per process
  std::vector<std::vector<EvalRecord>> log;  // per evaluating process, in the order run
  std::vector<Stats> stats;                  // per process
  std::vector<std::vector<int>> failed;      // per owner: ids returned as still failed
  // Per owner: succeeded, attempts and last rank of each vector, from the evaluator's run.
  std::vector<std::vector<int>> outcomes;
};

class Errors {
 public:
  void add(const std::string& what);
  bool empty() const { return count_ == 0; }
  int count() const { return count_; }
  const std::vector<std::string>& shown() const { return shown_; }

 private:
  int count_ = 0;
  std::vector<std::string> shown_;
};

// Every vector to do at a stage evaluated exactly once there, with its group's settings;
// failures carried to the next stage; the count slots of every process; the distribution
// rules of strategies kNoSharing, kRandom, kLocalLevel and kPreferred (no process twice per
// vector within a phase, never the owner with nolocal 1); and the ids returned as failed.
void check_job(const JobPlan& plan, const JobReport& report, Errors& errors);

// Rows 1..nf of every column against the serial evaluation, or the restored input of a vector
// that still failed (its id goes to `failed`).
void check_results(const JobShape& shape, int nvec, const std::vector<double>& xin,
                   const std::vector<double>& xout, std::vector<int>& failed, Errors& errors);
// The slots that some stage of a call of nstage stages writes.
std::vector<int> written_slots(int nstage);
// Slots that no stage writes, and the per-stage sums of the time slots.
void check_slot_layout(const JobPlan& plan, const Stats& stats, Errors& errors);
// The group callback at stage 1 and at every change of group, and two barriers per stage of a
// strategy other than kNoSharing.
void check_callbacks(const JobPlan& plan, const EvalContext& ctx, int barriers, Errors& errors);
// The blocks this process sent: inside the stages of strategies other than kNoSharing only,
// vector blocks and result blocks tagged with the rank, whole columns, at most one of each kind
// per peer and stage, as many columns as the stage's count slots say it sent and received.
void check_sends(const JobPlan& plan, const Stats& stats, const std::vector<SendRecord>& sends,
                 int rank, Errors& errors);

}  // namespace x2f::test
