// A process that comes late to the run's agreement, or never: the processes that came report
// who they wait for on standard error, and at the limit they throw x2f::Error naming it. The
// late process waits for the report itself (it reads the reporter's standard error, sent to a
// file), so no case depends on how fast a process runs.
#include <gtest/gtest.h>
#include <mpi.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/err_file.hpp"
#include "tests/support/world.hpp"
#include "x2f/evaluator.hpp"
#include "x2f/plan.hpp"

namespace x2f::test {
namespace {

constexpr int kNx = 2;
constexpr int kLd = 2;
constexpr int kNcol = 4;

// Until the file holds the text, for at most a minute.
void wait_for_text(const std::string& path, const std::string& text) {
  for (int i = 0; i < 6000 && read_file(path).find(text) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// One run on every process; the error it threw, if any.
std::string run_once(Evaluator& ev, const RunOptions& options) {
  std::vector<double> xf(kLd * kNcol, 1.0);
  StagePlan plan(kNx);
  plan.add(Stage::random().setup());
  try {
    ev.run(
        plan, Columns(xf, kLd, kNx, kNx), [](const Task&) { return true; }, options);
  } catch (const x2f::Error& e) {
    return e.what();
  }
  return "";
}

struct Case {
  const char* name;
  int late;      // the rank that comes late, or never
  bool limited;  // the others end their wait at the limit; the late one never calls
  int reporter;  // the rank whose standard error names the late one
  std::string report;
};

TEST(ArrivalWatch, TheLateRankIsNamedAndTheLimitEndsTheWait) {
  const int rank = world_rank();
  const int last = world_size() - 1;
  const std::string who = "x2f::Evaluator::run: ";
  const std::string for_last = " in the run's agreement for rank " + std::to_string(last) +
                               " (of " + std::to_string(world_size()) + " processes)";
  const std::string for_zero = " in the run's agreement for rank 0's answer";
  const std::vector<Case> cases = {
      {"the last rank comes late", last, false, 0, for_last},
      {"rank 0 comes late", 0, false, last, for_zero},
      {"the last rank never comes", last, true, 0, for_last},
      {"rank 0 never comes", 0, true, last, for_zero},
  };
  const std::string folder = shared_folder("x2f_watch");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Evaluator ev(MPI_COMM_WORLD);
    const std::string err_file = folder + "/err";
    MPI_Barrier(MPI_COMM_WORLD);
    RunOptions options;
    options.wait_report = 1.0;
    if (c.limited) options.wait_limit = 2.0;
    std::string error;
    if (rank == c.late) {
      wait_for_text(err_file, c.report);
      if (!c.limited) error = run_once(ev, options);
    } else if (rank == c.reporter) {
      {
        const ErrToFile to_file(err_file);
        error = run_once(ev, options);
      }
      const std::string err = read_file(err_file);
      EXPECT_NE(err.find(who + "rank " + std::to_string(rank) + " has waited"), std::string::npos)
          << err;
      EXPECT_NE(err.find(c.report), std::string::npos) << err;
    } else {
      error = run_once(ev, options);
    }
    if (!c.limited) {
      EXPECT_EQ(error, "");
    } else if (c.late != 0 && rank != c.late) {
      EXPECT_EQ(error, who + "rank " + std::to_string(c.late) +
                           " did not arrive in the run's agreement within 2 s; the run ended on "
                           "the processes that did, which cannot run collectively on this "
                           "communicator any more");
    } else if (rank != c.late) {
      // Without rank 0 nobody knows who else came; each waits twice the limit for its answer.
      EXPECT_EQ(error, who +
                           "rank 0 did not answer in the run's agreement within 4 s; the run "
                           "ended on this process, which cannot run collectively on this "
                           "communicator any more");
    }
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank == 0) std::remove(err_file.c_str());
  }
  if (rank == 0) std::remove(folder.c_str());
}

}  // namespace
}  // namespace x2f::test
