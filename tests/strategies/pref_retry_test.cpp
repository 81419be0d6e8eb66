// The retry rule of the preferred-processor strategy seen from outside, through x2f_mpi: a phase
// of attempts whose evaluations fail on fixed (vector, process) pairs, then a stage that always
// succeeds. Every evaluation is logged with the vector, the evaluating process and the attempt.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <array>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "evaluator/contract.hpp"
#include "tests/support/evaluator_call.hpp"
#include "tests/support/plan_rows.hpp"
#include "tests/support/world.hpp"

namespace x2f::test {
namespace {

constexpr int kNx = 3;
constexpr int kLdxf = 4;
constexpr int kNf = 4;
constexpr int kIflag = 1;
constexpr int kNcolI = col::kLast;
constexpr int kNcolR = col::kDirection;

// Input rows: owner rank + 1 (also the flag component, so positive), index, a value.
std::vector<double> make_vectors(int owner, int nvec) {
  std::vector<double> xf(static_cast<std::size_t>(kLdxf * nvec), 0.0);
  for (int i = 0; i < nvec; ++i) {
    double* x = &xf[static_cast<std::size_t>(kLdxf * i)];
    x[0] = owner + 1;
    x[1] = i + 1;
    x[2] = 0.25 * (i + 1) + 3.0 * owner;
  }
  return xf;
}

void succeed(const double* x, double* f) {
  f[0] = x[0];
  f[1] = 10.0 * x[1] + x[2];
  f[2] = x[2] * x[2];
  f[3] = x[0] + x[1] - x[2];
}

// Fails about two times in three, on pairs that differ from attempt to attempt.
bool fails(int owner, int index, int evaluator, int attempt) {
  return (7 * owner + 3 * index + 5 * evaluator + attempt) % 3 != 0;
}

struct Evaluation {
  int owner, index, evaluator, attempt;  // attempt 0: the final stage
};
std::vector<Evaluation> g_log;
int g_npref = 0;

// eval_mode is the attempt the stage belongs to, 0 for the final stage.
void evaluate(const int* nout, const int* nin, const double* x, double* f, const int* iflag,
              const int* eval_mode, const double* /*eval_param*/) {
  const Evaluation e{static_cast<int>(x[0]) - 1, static_cast<int>(x[1]), world_rank(), *eval_mode};
  g_log.push_back(e);
  if (e.attempt > 0 && fails(e.owner, e.index, e.evaluator, e.attempt)) {
    std::copy(x, x + *nin, f);
    std::fill(f + *nin, f + *nout, 0.0);
    f[*iflag - 1] = -x[*iflag - 1];
    return;
  }
  succeed(x, f);
}

void group(const int* igroup, int* eval_mode, double* /*eval_param*/) {
  *eval_mode = *igroup <= g_npref ? *igroup : 0;
}

// npref preferred-processor stages (groups 1..npref, set-up at the first), then one
// own-evaluation stage, in arrays no wider than the columns x2f_mpi reads.
PlanRows make_plan(int npref, int nolocal) {
  const int nstage = npref + 1;
  std::vector<PlanRow> stages;
  for (int s = 1; s <= nstage; ++s) {
    stages.push_back({.group = s,
                      .mode_p = s <= npref ? kPreferred : kNoSharing,
                      .param = s <= npref ? nolocal : 0,
                      .setup = s == 1 || s == nstage ? 1 : 0,
                      .interval = 0});
  }
  return PlanRows(stages, {.ncol_i = kNcolI, .ncol_r = kNcolR});
}

std::vector<Evaluation> gather_log() {
  std::vector<int> mine;
  for (const Evaluation& e : g_log)
    mine.insert(mine.end(), {e.owner, e.index, e.evaluator, e.attempt});
  const std::vector<int> all = gather_all(mine);
  std::vector<Evaluation> log;
  for (std::size_t k = 0; k + 3 < all.size(); k += 4) {
    log.push_back({all[k], all[k + 1], all[k + 2], all[k + 3]});
  }
  return log;
}

// A process 1 without vectors once there are enough processes; small, uneven counts otherwise.
int nvec_of(int rank, int nproc) {
  return rank == 1 && nproc >= 4 ? 0 : 2 + rank % 3;
}

// A capacity c no smaller than that of the pass that placed an attempt: with every bucket
// allowed on at least e_min processes, a pass at capacity c with e_min * c >= ntotal cannot
// leave a vector unplaced (its allowed processes would hold e_min * c of the others), and
// capacities only grow from pass to pass.
int capacity_bound(int ntotal, int nproc, int e_min) {
  const int cap0 = ntotal / nproc + 1;
  float factor = 1.0F;
  int cap = cap0;
  while (static_cast<long long>(e_min) * cap < ntotal) {
    factor *= 1.08F;
    cap = static_cast<int>(static_cast<float>(cap0) * factor);
  }
  return cap;
}

bool loads_within_factor_two(int nproc) {
  int lo = nvec_of(0, nproc);
  int hi = lo;
  for (int r = 1; r < nproc; ++r) {
    lo = std::min(lo, nvec_of(r, nproc));
    hi = std::max(hi, nvec_of(r, nproc));
  }
  return lo > 0 && hi < 2 * lo;
}

using VectorId = std::pair<int, int>;  // owner, index

struct Scenario {
  std::string name;
  int nolocal;
  int npref;
};

void check_phase(const Scenario& sc, const std::vector<Evaluation>& log) {
  const int nproc = world_size();
  std::map<VectorId, std::vector<Evaluation>> by_vector;
  for (const Evaluation& e : log) by_vector[{e.owner, e.index}].push_back(e);
  int nvectors = 0;
  for (int o = 0; o < nproc; ++o) nvectors += nvec_of(o, nproc);
  ASSERT_EQ(static_cast<int>(by_vector.size()), nvectors);

  // Per attempt: the load of each process and the processes each vector may not go to.
  std::vector<std::vector<int>> load(static_cast<std::size_t>(sc.npref + 1),
                                     std::vector<int>(static_cast<std::size_t>(nproc), 0));
  std::vector<int> longest_list(static_cast<std::size_t>(sc.npref + 1), 0);
  std::vector<bool> all_at_home(static_cast<std::size_t>(sc.npref + 1), true);
  for (auto& [id, evals] : by_vector) {
    SCOPED_TRACE("vector " + std::to_string(id.second) + " of rank " + std::to_string(id.first));
    std::sort(evals.begin(), evals.end(), [](const Evaluation& a, const Evaluation& b) {
      return (a.attempt == 0 ? 1 << 20 : a.attempt) < (b.attempt == 0 ? 1 << 20 : b.attempt);
    });
    std::set<int> tried;
    if (sc.nolocal == 1) tried.insert(id.first);
    bool still_to_do = true;
    int attempt = 0;
    for (const Evaluation& e : evals) {
      if (e.attempt == 0) {
        EXPECT_TRUE(still_to_do) << "evaluated again after success";
        EXPECT_EQ(e.evaluator, id.first) << "final stage keeps the vector at home";
        still_to_do = false;
        continue;
      }
      ASSERT_TRUE(still_to_do) << "evaluated again at attempt " << e.attempt << " after success";
      EXPECT_EQ(e.attempt, ++attempt) << "attempts follow one another";
      EXPECT_EQ(tried.count(e.evaluator), 0U)
          << "attempt " << e.attempt << " on process " << e.evaluator + 1 << ", already listed";
      longest_list[static_cast<std::size_t>(e.attempt)] = std::max(
          longest_list[static_cast<std::size_t>(e.attempt)], static_cast<int>(tried.size()));
      tried.insert(e.evaluator);
      load[static_cast<std::size_t>(e.attempt)][static_cast<std::size_t>(e.evaluator)] += 1;
      if (e.evaluator != id.first) all_at_home[static_cast<std::size_t>(e.attempt)] = false;
      still_to_do = fails(id.first, id.second, e.evaluator, e.attempt);
    }
    EXPECT_GE(attempt, 1) << "every vector is offered at the first attempt";
    EXPECT_FALSE(still_to_do) << "a failure not offered again";
  }

  for (int a = 1; a <= sc.npref; ++a) {
    SCOPED_TRACE("attempt " + std::to_string(a));
    const std::vector<int>& l = load[static_cast<std::size_t>(a)];
    const int ntotal = std::accumulate(l.begin(), l.end(), 0);
    if (ntotal == 0) continue;
    if (a == 1 && sc.nolocal == 0 && loads_within_factor_two(nproc)) {
      EXPECT_TRUE(all_at_home[1]) << "balanced loads stay where they are";
      continue;
    }
    const int e_min = nproc - longest_list[static_cast<std::size_t>(a)];
    const int cap = capacity_bound(ntotal, nproc, e_min);
    for (int p = 0; p < nproc; ++p) {
      EXPECT_LE(l[static_cast<std::size_t>(p)], cap) << "process " << p + 1;
    }
  }
}

TEST(PrefRetry, FailedVectorsMoveOnToProcessesThatHaveNotTriedThem) {
  const int nproc = world_size();
  if (nproc < 3) GTEST_SKIP() << "needs at least 3 processes";
  const std::vector<Scenario> scenarios = {{"nolocal 1", 1, nproc - 1}, {"nolocal 0", 0, nproc}};
  for (const Scenario& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    const int nvec = nvec_of(world_rank(), nproc);
    std::vector<double> xf = make_vectors(world_rank(), nvec);
    std::vector<double> reference = xf;
    for (int i = 0; i < nvec; ++i) {
      succeed(&xf[static_cast<std::size_t>(kLdxf * i)],
              &reference[static_cast<std::size_t>(kLdxf * i)]);
    }
    g_npref = sc.npref;
    g_log.clear();
    EvaluatorCall{.fcn = evaluate,
                  .grpfcn = group,
                  .nx = kNx,
                  .nf = kNf,
                  .ldxf = kLdxf,
                  .iflag = kIflag,
                  .eval_mode = -1}
        .run(make_plan(sc.npref, sc.nolocal), nvec, xf);
    EXPECT_EQ(xf, reference);
    check_phase(sc, gather_log());
  }
}

}  // namespace
}  // namespace x2f::test
