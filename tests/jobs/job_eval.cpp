/*
 * Supplies the callbacks and input vectors of a whole-job test and records what the callbacks see.
 * They share one context per process, whose shape, rank and failure probabilities must be set
 * before job_fcn runs. Failure depends only on id, evaluator and group, so a checker can recompute
 * every outcome.
 */
#include "tests/jobs/job_eval.hpp"

#include <chrono>

namespace x2f::test {

namespace {
enum StreamKey : std::uint64_t { kVectorKey = 3 };

void busy_wait(int microseconds) {
  if (microseconds <= 0) return;
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
  while (std::chrono::steady_clock::now() < end) {
  }
}
}  // namespace

EvalContext& eval_context() {
  static EvalContext ctx;
  return ctx;
}

bool fails_on(int id, int evaluator, int group, double pfail) {
  return hash_unit(static_cast<std::uint64_t>(id), static_cast<std::uint64_t>(evaluator),
                   static_cast<std::uint64_t>(group)) < pfail;
}

void success_result(const double* x, int nx, double* f, int nout) {
  for (int k = 1; k <= nout; ++k) {
    double v = 1.0;
    for (int j = 1; j <= nx; ++j) v += x[j - 1] * x[j - 1] / (j + k);
    // The index k % nx is 0-based and wraps, so it stays within x even when nout exceeds nx; nx
    // must be positive.
    f[k - 1] = v + 1.0e-3 * x[k % nx];
  }
}

double failed_row(const double* x, int nx, int k) {
  return k <= nx ? x[k - 1] : k + 0.5;
}

void job_fcn(const int* nout, const int* nin, const double* x, double* f, const int* iflag,
             const int* eval_mode, const double* eval_param) {
  EvalContext& ctx = eval_context();
  const int id = static_cast<int>(x[ctx.shape.idrow - 1]);
  ctx.log.push_back({barrier_count(), id, *eval_mode});
  busy_wait(ctx.eval_us);
  const bool known = *eval_mode >= 1 && *eval_mode <= kSafeGroup;
  // The range test guards the array index. Exact comparison works because job_grpfcn hands out
  // this same stored value.
  if (!known || *eval_param != ctx.pfail[static_cast<std::size_t>(*eval_mode)]) {
    ctx.bad_settings += 1;
  }
  if (!fails_on(id, ctx.world_rank, *eval_mode, *eval_param)) {
    success_result(x, *nin, f, *nout);
    return;
  }
  for (int k = 1; k <= *nout; ++k) f[k - 1] = failed_row(x, *nin, k);
  // The negated flag row marks the failure; a flag of 0 becomes -0.0.
  f[*iflag - 1] = -f[*iflag - 1];
}

void job_grpfcn(const int* igroup, int* eval_mode, double* eval_param) {
  EvalContext& ctx = eval_context();
  ctx.groups_called.push_back(*igroup);
  *eval_mode = *igroup;
  *eval_param =
      (*igroup >= 1 && *igroup <= kSafeGroup) ? ctx.pfail[static_cast<std::size_t>(*igroup)] : -1.0;
}

std::vector<double> make_job_vectors(const JobShape& shape, int nvec, int rank, std::uint64_t seed,
                                     int iteration) {
  JobRng rng(seed, kVectorKey + 16 * static_cast<std::uint64_t>(iteration),
             static_cast<std::uint64_t>(rank));
  std::vector<double> xf(static_cast<std::size_t>(nvec) * static_cast<std::size_t>(shape.ldxf));
  for (int i = 1; i <= nvec; ++i) {
    double* col = &xf[static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(shape.ldxf)];
    for (int k = 1; k <= shape.ldxf; ++k) {
      const bool flag_row = k == shape.iflag;
      double v = flag_row ? rng.unit() * 4.0 : rng.unit() * 6.0 - 2.0;
      // Both draws happen in rows beyond nx too, although their value is replaced (row 7 gets
      // -106), so the random sequence does not depend on nx.
      if (rng.chance(0.05)) v = 0.0;
      col[k - 1] = k > shape.nx ? -99.0 - k : v;
    }
    // Written last, because the loop has filled this row as well.
    col[shape.idrow - 1] = vector_id(rank, i);
  }
  return xf;
}

}  // namespace x2f::test
