/*
 * Works out how a strategy spreads one configuration's vectors over the processes, times single
 * x2f_mpi calls and writes results as JSON lines. spread_counts fills the two count arrays in
 * Config that traffic_of sums, so it has to run first. Traced and plain calls share run_call. The
 * reduction and the barriers span MPI_COMM_WORLD, so every process has to reach them in the same
 * order.
 */
#include "bench/bench_job.hpp"

#include "bench/phase_probe.hpp"
#include "evaluator/engine_state.hpp"
#include "evaluator/entry_checks.hpp"
#include "evaluator/strategies/loclev.hpp"
#include "evaluator/strategies/pref.hpp"
#include "evaluator/strategies/random.hpp"
#include "runtime/mpi_layer.hpp"
#include "runtime/random.hpp"
#include "tests/support/x2f_call.hpp"

namespace x2f_bench {

double reduce(double value, MPI_Op op) {
  double out = 0.0;
  MPI_Allreduce(&value, &out, 1, MPI_DOUBLE, op, MPI_COMM_WORLD);
  return out;
}

void spread_counts(Config& c, const Job& job) {
  c.nsend_to.assign(sz(job.nproc), 0);
  c.nrecv_from.assign(sz(job.nproc), 0);
  std::vector<int> pmap(sz(c.nvec), -1);
  const int icomm = x2f::world_comm_handle();
  switch (c.strategy) {
    case 1: {
      // The counts do not depend on the draws; a stream of its own leaves the process's alone.
      x2f::RandomState rng;
      x2f::x2f_random_p(job.nproc, icomm, job.rank, c.nvec, c.nvec, pmap.data(),
                        c.nrecv_from.data(), c.nsend_to.data(), rng);
      break;
    }
    case 2:
      x2f::x2f_loclev_p(job.nproc, icomm, job.rank, c.nvec, c.nvec, pmap.data(),
                        c.nrecv_from.data(), c.nsend_to.data());
      break;
    case 4: {
      x2f::PrefRecord pref;
      x2f::x2f_pref_init(pref, job.rank, c.nvec, 0);
      x2f::x2f_pref_p(job.nproc, job.rank, icomm, 1, pref, pmap.data(), c.nvec, c.nrecv_from.data(),
                      c.nsend_to.data());
      break;
    }
    default:
      // Every vector stays with its owner: with 5 vectors on rank 1 of 3, nsend_to becomes {0, 5,
      // 0} and nrecv_from stays all zero.
      c.nsend_to[sz(job.rank)] = c.nvec;
      break;
  }
}

Traffic traffic_of(const Config& c, const Job& job) {
  Traffic t;
  // The own entry of nsend_to counts the vectors that stay here. On rank 0 with nsend_to {4, 3, 0}
  // and 2 vectors from rank 1, evaluations is 6, nrecv 2, nposted 1 and nsends 1.
  t.evaluations = c.nsend_to[sz(job.rank)];
  for (int p = 0; p < job.nproc; ++p) {
    if (p == job.rank) continue;
    t.evaluations += c.nrecv_from[sz(p)];
    t.nrecv += c.nrecv_from[sz(p)];
    t.nposted += c.nrecv_from[sz(p)] != 0 ? 1 : 0;
    t.nsends += c.nsend_to[sz(p)] != 0 ? 1 : 0;
  }
  return t;
}

namespace {

CallSample run_call(const Config& c, double* xf, long long traced) {
  // Has to outlive the call, since the arguments hold pointers into its plan and statistics
  // arrays.
  OneStage one(c.strategy);
  x2f::test::X2fArgs a = one.call(c.nvec, xf, traced >= 0 ? traced_fcn : bench_fcn, bench_grp);
  MPI_Barrier(MPI_COMM_WORLD);
  // Starting before t0 and stopping after t1 keeps both probe calls outside the timed interval. A
  // count of 0 is still traced.
  if (traced >= 0) probe_start(traced);
  const double t0 = MPI_Wtime();
  x2f::test::call_x2f_mpi(a);
  const double t1 = MPI_Wtime();
  if (traced >= 0) probe_stop();
  return {t0, t1, one.stats};
}

}  // namespace

CallSample call_x2f(const Config& c, double* xf) {
  return run_call(c, xf, -1);
}

double entry_check_seconds(const Config& c, const double* xf) {
  constexpr int kBatch = 200;
  const OneStage one(c.strategy);
  const x2f::EntryArgs args{.nx = kNx,
                            .nf = kLdxf,
                            .ldxf = kLdxf,
                            .nvec = c.nvec,
                            .xf = xf,
                            .iflag = kFlagRow,
                            .iplan = one.iplan.data(),
                            .rplan = one.rplan.data(),
                            .nstage = 1,
                            .ncol_i = static_cast<int>(one.iplan.size()),
                            .ncol_r = static_cast<int>(one.rplan.size()),
                            .fcn = bench_fcn,
                            .grpfcn = bench_grp,
                            .stats = one.stats.data()};
  MPI_Barrier(MPI_COMM_WORLD);
  const double t0 = MPI_Wtime();
  // One check may be short against the clock's resolution, hence the batch. Its length must match
  // on all processes, as a shared stage's check contains a collective.
  for (int k = 0; k < kBatch; ++k) x2f::check_entry(args, x2f::default_engine());
  return (MPI_Wtime() - t0) / kBatch;
}

CallSample call_x2f_traced(const Config& c, double* xf, long long evaluations) {
  return run_call(c, xf, evaluations);
}

void Record::text(const std::string& key, const std::string& v) {
  line_ += (line_.empty() ? "{\"" : ",\"") + key + "\":\"" + v + "\"";
}

void Record::field(const std::string& key, double v) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%s\"%s\":%.9g", line_.empty() ? "{" : ",", key.c_str(), v);
  line_ += buf;
}

void Record::print(std::FILE* out) {
  // The closing brace stays in line_, so print a record once, after its last field.
  line_ += "}\n";
  std::fputs(line_.c_str(), stdout);
  std::fflush(stdout);
  if (out != nullptr) {
    std::fputs(line_.c_str(), out);
    std::fflush(out);
  }
}

}  // namespace x2f_bench
