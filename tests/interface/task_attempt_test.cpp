// Task::attempt and Block::attempt: a vector that fails its first evaluations is told 1, 2, 3 in
// order, through static stages and through the retries within a dynamic stage, in both
// callable forms, whatever the number of processes.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/vector_ids.hpp"
#include "tests/support/world.hpp"
#include "x2f/evaluator.hpp"

namespace x2f::test {
namespace {

constexpr int kNx = 1;
constexpr int kNf = 1;
constexpr int kLd = 2;
constexpr int kSucceedsAt = 3;

// What an evaluation saw: the vector, its attempt and its stage, in this process's order.
struct Seen {
  int id;
  int attempt;
  int stage;
};

// Every fourth vector succeeds at once; the others fail (by returning false or by throwing)
// until their third attempt.
bool succeeds(int id, int attempt) {
  return id % 4 == 0 || attempt >= kSucceedsAt;
}

struct Case {
  const char* name;
  std::vector<Stage> stages;
};

StagePlan plan_of(const Case& c) {
  StagePlan plan(kNx);
  for (const Stage& s : c.stages) plan.add(s);
  return plan;
}

// The stage that a vector's attempt a is made in: each static stage makes one, a dynamic one
// up to its limit on the processes of the run.
int stage_of(const Case& c, int a, int nproc) {
  int before = 0;
  for (std::size_t s = 0; s < c.stages.size(); ++s) {
    const Stage& st = c.stages[s];
    before += st.is_dynamic() ? std::min(st.attempt_limit(), nproc) : 1;
    if (a <= before) return static_cast<int>(s) + 1;
  }
  return -1;
}

Report run(Evaluator& ev, const Case& c, bool block, std::vector<double>& xf,
           std::vector<Seen>& seen) {
  const Columns cols(xf, kLd, kNx, kNf);
  if (block) {
    return ev.run(plan_of(c), cols, [&](const Block& b) {
      for (int k = 0; k < b.ncol; ++k) {
        const int id = static_cast<int>(b.x[k * b.ld]);
        seen.push_back({id, b.attempt, b.stage});
        b.f[k * b.ld] = id;
        b.ok[static_cast<std::size_t>(k)] = succeeds(id, b.attempt);
      }
    });
  }
  return ev.run(plan_of(c), cols, [&](const Task& t) {
    const int id = static_cast<int>(t.x[0]);
    seen.push_back({id, t.attempt, t.stage});
    t.f[0] = id;
    if (!succeeds(id, t.attempt) && id % 2 == 1) throw std::runtime_error("not yet");
    return succeeds(id, t.attempt);
  });
}

TEST(TaskAttempt, AVectorIsToldWhichAttemptEachEvaluationIs) {
  const std::vector<Case> cases = {
      {"three static stages", {Stage::random(), Stage::loclev(), Stage::random()}},
      {"one dynamic stage, then static", {Stage::dynamic(3), Stage::random(), Stage::random()}},
      {"static, dynamic, static", {Stage::loclev(), Stage::dynamic(2), Stage::random()}},
      {"two dynamic stages", {Stage::dynamic(2), Stage::dynamic(2), Stage::dynamic(3)}},
  };
  const int rank = world_rank();
  const int nproc = world_size();
  const int ncol = 6 + 2 * rank;
  for (const Case& c : cases) {
    for (const bool block : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (block ? ", block" : ", per vector"));
      std::vector<double> xf(static_cast<std::size_t>(ncol * kLd));
      for (int j = 1; j <= ncol; ++j) xf[static_cast<std::size_t>((j - 1) * kLd)] = id_of(rank, j);
      Evaluator ev(MPI_COMM_WORLD);
      std::vector<Seen> seen;
      const Report r = run(ev, c, block, xf, seen);
      ASSERT_TRUE(r.all_succeeded());
      for (int j = 1; j <= ncol; ++j) {
        const int id = id_of(rank, j);
        EXPECT_EQ(r.outcomes[static_cast<std::size_t>(j - 1)].attempts, succeeds(id, 1) ? 1 : 3)
            << "id " << id;
      }
      // On each process, a vector's attempts come in increasing order.
      std::map<int, int> last;
      for (const Seen& s : seen) {
        EXPECT_GT(s.attempt, last[s.id]) << "id " << s.id << " on rank " << rank;
        last[s.id] = s.attempt;
      }
      std::vector<int> flat;
      for (const Seen& s : seen) flat.insert(flat.end(), {s.id, s.attempt, s.stage});
      const std::vector<int> all = gather_all(flat);
      std::map<int, std::vector<std::pair<int, int>>> by_id;  // id -> (attempt, stage)
      for (std::size_t k = 0; k + 2 < all.size(); k += 3)
        by_id[all[k]].emplace_back(all[k + 1], all[k + 2]);
      EXPECT_EQ(static_cast<long long>(by_id.size()), job_total(ncol));
      for (auto& [id, tries] : by_id) {
        std::sort(tries.begin(), tries.end());
        const int want = succeeds(id, 1) ? 1 : kSucceedsAt;
        ASSERT_EQ(static_cast<int>(tries.size()), want) << "id " << id;
        for (int a = 1; a <= want; ++a) {
          EXPECT_EQ(tries[static_cast<std::size_t>(a - 1)].first, a) << "id " << id;
          EXPECT_EQ(tries[static_cast<std::size_t>(a - 1)].second, stage_of(c, a, nproc))
              << "id " << id << " attempt " << a;
        }
      }
    }
  }
}

}  // namespace
}  // namespace x2f::test
