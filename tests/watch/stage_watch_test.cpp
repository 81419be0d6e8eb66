// A process that comes late to a stage after the first, because its evaluations in the stage
// before take long: the processes that wait report it on standard error (only the lowest rank
// among them), and at the limit every process throws x2f::Error naming it, the late one too
// once it comes. The late process's evaluation lasts at least 3 s and until the report (or the
// end of the others' run) has been written, so no case depends on how fast a process runs.
#include <gtest/gtest.h>
#include <mpi.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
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

// At least 3 s, and until the file holds the text (a minute at most).
void sleep_until_text(const std::string& path, const std::string& text) {
  std::this_thread::sleep_for(std::chrono::seconds(3));
  for (int i = 0; i < 6000 && read_file(path).find(text) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

struct Case {
  const char* name;
  bool dynamic;    // stage 2 is a dynamic stage, else a random one
  bool last_late;  // the last rank comes late, else rank 0
  bool limited;
  bool halves = false;  // stage 2 runs on halves of the world: ranks below n / 2, and the rest
};

// Stage 1 evaluates every process's own vectors and fails them all; stage 2 takes them, on
// `comm`.
StagePlan two_stages(bool dynamic, MPI_Comm comm) {
  StagePlan plan(kNx);
  plan.add(Stage::none());
  plan.add((dynamic ? Stage::dynamic() : Stage::random()).communicator(comm));
  return plan;
}

// The half of the world this process is in, freed with the object.
class Half {
 public:
  Half() { MPI_Comm_split(MPI_COMM_WORLD, upper(world_rank()) ? 1 : 0, 0, &comm_); }
  ~Half() { MPI_Comm_free(&comm_); }
  Half(const Half&) = delete;
  Half& operator=(const Half&) = delete;
  MPI_Comm comm() const { return comm_; }
  static bool upper(int rank) { return rank >= world_size() / 2; }

 private:
  MPI_Comm comm_ = MPI_COMM_NULL;
};

// One case on every process, in the folder; the last reporter's files are removed after it.
void check_case(const Case& c, const std::string& folder) {
  const int rank = world_rank();
  const int n = world_size();
  const std::string who = "x2f::Evaluator::run: ";
  {
    const int late = c.last_late ? n - 1 : 0;
    const int first = c.halves ? n / 2 : 0;  // the lowest rank of the late one's stage
    const int reporter = late == first ? first + 1 : first;
    const std::string err_of_reporter = folder + "/err." + std::to_string(reporter);
    const std::string ended = folder + "/ended";
    const std::string report = " in stage 2 for rank " + std::to_string(late) + " (of " +
                               std::to_string(n - first) + " processes)";
    Evaluator ev(MPI_COMM_WORLD);
    std::optional<Half> half;
    if (c.halves) half.emplace();
    MPI_Barrier(MPI_COMM_WORLD);
    RunOptions options;
    options.wait_report = 1.0;
    if (c.limited) options.wait_limit = 2.0;
    std::vector<double> xf(kLd * kNcol, 1.0);
    bool slept = false;
    const auto fn = [&](const Task& t) {
      if (t.stage == 1 && rank == late && !slept) {
        slept = true;
        sleep_until_text(c.limited ? ended : err_of_reporter, c.limited ? "ended" : report);
      }
      return t.stage == 2;
    };
    std::string error;
    {
      const ErrToFile to_file(folder + "/err." + std::to_string(rank));
      try {
        const Report r = ev.run(two_stages(c.dynamic, c.halves ? half->comm() : MPI_COMM_WORLD),
                                Columns(xf, kLd, kNx, kNx), fn, options);
        EXPECT_TRUE(r.all_succeeded());
      } catch (const x2f::Error& e) {
        error = e.what();
      }
    }
    if (rank == reporter && c.limited) std::ofstream(ended) << "ended";
    const std::string err = read_file(folder + "/err." + std::to_string(rank));
    if (rank == reporter) {
      EXPECT_NE(err.find(who + "rank " + std::to_string(rank) + " has waited "), std::string::npos)
          << err;
      EXPECT_NE(err.find(report), std::string::npos) << err;
    } else {
      // One report, from the lowest rank that waits.
      EXPECT_EQ(err.find("has waited"), std::string::npos) << err;
    }
    if (c.limited) {
      EXPECT_EQ(error, who + "rank " + std::to_string(late) +
                           " did not arrive in stage 2 within 2 s; the run ended on the "
                           "processes that did, which cannot run collectively on this "
                           "communicator any more");
    } else {
      EXPECT_EQ(error, "");
    }
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank == 0) {
      for (int r = 0; r < n; ++r) std::remove((folder + "/err." + std::to_string(r)).c_str());
      std::remove(ended.c_str());
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }
}

void check_cases(const std::vector<Case>& cases) {
  const std::string folder = shared_folder("x2f_stage_watch");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check_case(c, folder);
  }
  if (world_rank() == 0) std::remove(folder.c_str());
}

TEST(StageWatch, TheLateRankIsNamedWithItsStage) {
  check_cases({
      {"random stage, the last rank late", false, true, false},
      {"random stage, rank 0 late", false, false, false},
      {"dynamic stage, the last rank late", true, true, false},
      // Named as a rank of the evaluator's communicator, not of its half; the lower half
      // does not wait.
      {"random stage on halves, the last rank late", false, true, false, true},
  });
}

// A wait ended at the limit leaves a barrier unfinished on the late process, after which the
// job is fit for nothing collective (Open MPI's next duplicate of the world may hang): each
// such case runs in a job of its own (tests/watch/CMakeLists.txt).
TEST(StageWatch, TheLimitEndsARandomStage) {
  check_cases({{"random stage, the limit", false, true, true}});
}

TEST(StageWatch, TheLimitEndsADynamicStage) {
  check_cases({{"dynamic stage, the limit, rank 0 late", true, false, true}});
}

}  // namespace
}  // namespace x2f::test
