// Progress through the C entry: the callback gets the run's user data during each stage on the
// chosen process and after each stage everywhere, with counts that never go backwards and end
// at the outcomes the statuses give; static and dynamic stages of sleeping tasks, some of
// which fail in every stage.
#include <gtest/gtest.h>
#include <mpi.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/progress/progress_checks.hpp"
#include "tests/support/world.hpp"
#include "x2f/x2f.h"

namespace x2f::test {
namespace {

constexpr int kNx = 1;
constexpr int kLd = 1;
constexpr int kNcolI = 10;
constexpr int kNcolR = 50;
constexpr int kPerProcess = 60;
constexpr auto kTaskTime = std::chrono::milliseconds(8);
constexpr double kInterval = 0.01;  // a stage lasts about 50 intervals

// What the callbacks share through user_data.
struct Shared {
  std::vector<Progress> seen;
  int wrong_data = 0;
};

// Every third id fails; later stages take longer, for them to last many intervals as well.
int sleeping_task(const x2f_task* t, void* user_data) {
  if (user_data == nullptr) return 0;
  std::this_thread::sleep_for(t->stage == 1 ? kTaskTime : 3 * kTaskTime);
  return static_cast<int>(t->x[0]) % 3 == 1 ? 0 : 1;
}

void record(const x2f_progress* p, void* user_data) {
  auto* sh = static_cast<Shared*>(user_data);
  sh->seen.push_back(Progress{.stage = p->stage,
                              .nstage = p->nstage,
                              .done = p->done,
                              .failed = p->failed,
                              .left = p->left,
                              .total = p->total,
                              .in_flight = p->in_flight,
                              .seconds = p->seconds,
                              .elapsed = p->elapsed,
                              .rank = p->rank,
                              .stage_end = p->stage_end != 0});
  if (p->rank != world_rank()) sh->wrong_data += 1;
}

struct Case {
  const char* name;
  std::vector<int> strategies;  // of each stage; X2F_DYNAMIC with 3 attempts
  int progress_rank;            // -1: the last
};

TEST(ProgressC, TheCallbackGetsUserDataDuringEveryStageKindAndEndsAtTheOutcomes) {
  const int rank = world_rank();
  const int nproc = world_size();
  const Case cases[] = {{"one static stage", {X2F_RANDOM}, 0},
                        {"dynamic", {X2F_DYNAMIC}, -1},
                        {"static then dynamic", {X2F_RANDOM, X2F_DYNAMIC}, 0}};
  for (const Case& c : cases) {
    const int nstage = static_cast<int>(c.strategies.size());
    std::vector<int> iplan(static_cast<std::size_t>(nstage * kNcolI), 0);
    std::vector<double> rplan(static_cast<std::size_t>(nstage * kNcolR), 0.0);
    const auto at = [&](int s, int col) -> int& {
      return iplan[static_cast<std::size_t>((s - 1) + (col - 1) * nstage)];
    };
    for (int s = 1; s <= nstage; ++s) {
      const int strategy = c.strategies[static_cast<std::size_t>(s - 1)];
      at(s, 1) = s;
      at(s, 2) = strategy;
      at(s, 3) = strategy == X2F_DYNAMIC ? 3 : 0;
      at(s, 4) = 1;
      at(s, 6) = 1;
    }
    std::vector<double> xf(static_cast<std::size_t>(kPerProcess));
    for (int j = 0; j < kPerProcess; ++j) xf[static_cast<std::size_t>(j)] = rank * kPerProcess + j;
    const int chosen = c.progress_rank < 0 ? nproc - 1 : c.progress_rank;
    x2f_run_options options = x2f_run_options_default();
    EXPECT_EQ(options.progress, nullptr);
    EXPECT_EQ(options.progress_bar, 0);
    options.progress = record;
    options.progress_rank = chosen;
    options.progress_interval = kInterval;
    Shared sh;
    std::vector<x2f_status> status(static_cast<std::size_t>(kPerProcess));
    int eval_mode = 0;
    double eval_param = 0.0;
    char message[512] = "";
    const int rc =
        x2f_run_opts_c(0, kNx, 1, kLd, kPerProcess, xf.data(), iplan.data(), rplan.data(), nstage,
                       kNcolI, kNcolR, &eval_mode, &eval_param, sleeping_task, nullptr, &sh,
                       nullptr, status.data(), message, static_cast<int>(sizeof message), &options);
    ASSERT_EQ(rc, X2F_OK) << c.name << ": " << message;
    EXPECT_EQ(sh.wrong_data, 0) << c.name;
    long long failed = 0;
    for (const x2f_status& st : status) failed += st.succeeded == 0 ? 1 : 0;
    failed = job_total(failed);
    EXPECT_EQ(failed, kPerProcess / 3 * nproc) << c.name;
    expect_progress(sh.seen,
                    {.total = static_cast<long long>(kPerProcess) * nproc,
                     .failed = failed,
                     .nstage = nstage,
                     .nproc = nproc,
                     .chosen = rank == chosen},
                    c.name);
    if (rank == chosen) {
      EXPECT_TRUE(saw_in_flight(sh.seen)) << c.name;
    }
  }
}

}  // namespace
}  // namespace x2f::test
