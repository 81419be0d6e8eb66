#include "interface/run_checks.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "evaluator/contract.hpp"
#include "evaluator/setup_rule.hpp"
#include "evaluator/strategies/strata.hpp"
#include "interface/stage_groups.hpp"
#include "runtime/digest.hpp"
#include "runtime/mpi_layer.hpp"
#include "runtime/view.hpp"

namespace x2f {

namespace {

constexpr const char* kWho = "x2f::Evaluator::run: ";

std::string at_stage(int s, const std::string& what) {
  return "stage " + std::to_string(s) + ": " + what;
}

std::string num(long long v) {
  return std::to_string(v);
}

// The columns of this process.
std::string column_fault(const Columns& xf) {
  if (xf.nx < 1) return "nx = " + num(xf.nx) + "; a vector needs at least 1 component";
  if (xf.nf < 1) return "nf = " + num(xf.nf) + "; a result needs at least 1 component";
  if (xf.ld < xf.nx) return "ld = " + num(xf.ld) + " is below nx = " + num(xf.nx);
  if (xf.nf > xf.ld) return "nf = " + num(xf.nf) + " is above ld = " + num(xf.ld);
  if (xf.ncol < 0) return "ncol = " + num(xf.ncol) + " is negative";
  const long long doubles = static_cast<long long>(xf.ld) * xf.ncol;
  if (doubles > INT_MAX) {
    return "ld x ncol = " + num(doubles) + " doubles is beyond what one message may carry";
  }
  if (xf.ncol > 0 && xf.data == nullptr) return "the storage is null for ncol = " + num(xf.ncol);
  if (static_cast<long long>(xf.size) != doubles) {
    return "storage of " + num(static_cast<long long>(xf.size)) +
           " doubles is not ncol = " + num(xf.ncol) + " whole columns of ld = " + num(xf.ld);
  }
  return {};
}

// A stage's communicator: one this process belongs to, within the evaluator's.
std::string comm_fault(const RunContext& run, int s, int handle) {
  if (handle == run.comm) return {};
  bool usable = false;
  int n = 0;
  mpi_comm_probe(handle, usable, n);
  if (!usable) return at_stage(s, "its communicator is not one this process can use");
  int ierr = 0;
  std::vector<int> ranks(extent(n));
  mpi_ranks_in(handle, run.comm, ranks.data(), ierr);
  if (std::find(ranks.begin(), ranks.end(), -1) != ranks.end()) {
    return at_stage(s, "its communicator holds processes outside the evaluator's communicator");
  }
  return {};
}

// The strata settings as the set-up takes them: the direction rounded to single precision,
// the bands within the tables' bounds.
std::string strata_fault(const RunContext& run, const IntegerPlan& ip, int s, int nproc) {
  const Mat<const int> plan = ip.rows();
  if (!strata_bands_fit(plan(s, col::kStrataPerProcess), nproc)) {
    return at_stage(s, "strata: " + num(plan(s, col::kStrataPerProcess)) +
                           " strata per process on " + num(nproc) +
                           " processes make more bands than the strata tables allow");
  }
  if (plan(s, col::kParam) != 0) return {};
  double norm2 = 0.0;
  for (int k = 1; k <= run.xf.nx; ++k) {
    const auto u = static_cast<double>(static_cast<float>(ip.reals()(s, col::kDirection + k)));
    if (!std::isfinite(u)) {
      return at_stage(
          s, "strata direction component " + num(k) + " is not finite in single precision");
    }
    norm2 += u * u;
  }
  if (norm2 == 0.0) return at_stage(s, "strata direction is zero in single precision");
  return {};
}

// Where the walk over the stages stands: the latest set-up as the engine will have it, and
// the preferred-processor phase in progress.
struct Walk {
  LatestSetup latest;
  bool pref_from_before = false;  // the phase in progress began in an earlier run
  int pref_start = 0;
  int pref_attempts = 0;
  int pref_limit = 0;
  int strata_nx = -1;  // nx of the strata set-up in effect, when it began in an earlier run
};

std::string pref_fault(const Mat<const int>& plan, int s, bool setup, int nproc, Walk& w) {
  if (setup) {
    w.pref_start = s;
    w.pref_attempts = 0;
    w.pref_limit = plan(s, col::kParam) == 1 ? nproc - 1 : nproc;
  } else if (w.pref_from_before) {
    return at_stage(s,
                    "it continues the preferred-processor phase of an earlier run, whose "
                    "record belongs to other vectors; give it setup()");
  }
  w.pref_attempts += 1;
  if (w.pref_attempts <= w.pref_limit) return {};
  return at_stage(s, "attempt " + num(w.pref_attempts) +
                         " of the preferred-processor phase "
                         "that starts at stage " +
                         num(w.pref_start) +
                         " finds no process left "
                         "to try on a communicator of " +
                         num(nproc) +
                         " processes (nolocal = " + num(plan(w.pref_start, col::kParam)) + ")");
}

// Follows the set-up decisions of the stage loop; a set-up ends whatever began before.
bool take_setup(const Mat<const int>& plan, int s, Walk& w) {
  const int mode_p = plan(s, col::kStrategy);
  const int handle = plan(s, col::kComm);
  if (!walk_setup(w.latest, mode_p, plan(s, col::kSetup), true, handle)) return false;
  w.pref_from_before = false;
  w.strata_nx = -1;
  return true;
}

// A communicator that this process cannot use is a bad argument; the rest, a bad plan.
Fault stage_fault(const RunContext& run, const IntegerPlan& ip, int s, Walk& w) {
  const Mat<const int> plan = ip.rows();
  const int mode_p = plan(s, col::kStrategy);
  const bool setup = take_setup(plan, s, w);
  if (mode_p == kNoSharing) return {};
  const int handle = w.latest.icomm;
  std::string comm = comm_fault(run, s, handle);
  // A dynamic stage takes as many attempts as there are processes, at most: nothing to check.
  if (!comm.empty() || mode_p == X2F_DYNAMIC) return {Fault::Kind::argument, std::move(comm)};
  int nproc = 0;
  int ierr = 0;
  mpi_comm_size(handle, nproc, ierr);
  const auto planned = [](std::string text) { return Fault{Fault::Kind::plan, std::move(text)}; };
  if (mode_p == kStratified && setup) return planned(strata_fault(run, ip, s, nproc));
  if (mode_p == kStratified && w.strata_nx >= 0 && w.strata_nx != run.xf.nx) {
    return planned(at_stage(s, "it continues the strata set-up of an earlier run, made for nx = " +
                                   num(w.strata_nx) + "; give it setup()"));
  }
  if (mode_p == kPreferred) return planned(pref_fault(plan, s, setup, nproc, w));
  return {};
}

Fault local_fault(const RunContext& run, const EngineState& es) {
  const std::string fault = column_fault(run.xf);
  if (!fault.empty())
    return {Fault::Kind::argument, kWho + ("rank " + num(run.rank) + ": ") + fault};
  if (run.progress_live && (run.progress_rank < 0 || run.progress_rank >= run.size)) {
    return {Fault::Kind::argument,
            kWho + ("progress_rank = " + num(run.progress_rank) +
                    " is not a rank of the evaluator's " + num(run.size) + " processes")};
  }
  if (run.plan.nx() != run.xf.nx) {
    return {Fault::Kind::argument, kWho + ("the plan is for nx = " + num(run.plan.nx()) +
                                           ", the columns have nx = " + num(run.xf.nx))};
  }
  Walk w{.latest = latest_setup(es)};
  w.pref_from_before = es.setup_done && es.mode_p == kPreferred;
  if (es.setup_done && es.mode_p == kStratified) w.strata_nx = as_count(es.strata.uset.size());
  for (int s = 1; s <= run.plan.nstage(); ++s) {
    Fault f = stage_fault(run, run.plan, s, w);
    if (!f.text.empty()) return {f.kind, kWho + f.text};
  }
  return {};
}

// Everything the processes must share: the shape of a column, the stages as the caller gave
// them (the communicators aside: a handle is each process's own name for its communicator),
// and which callbacks take part in collectives.
long long run_digest(const RunContext& run) {
  Digest d;
  for (const int v : {run.xf.nx, run.xf.nf, run.xf.ld, run.plan.nx(), run.plan.nstage()})
    d.add_int(v);
  d.add_int(run.group_set ? 1 : 0);
  d.add_int(run.progress_set ? 1 : 0);
  d.add_int(run.stop_set ? 1 : 0);
  d.add_int(run.waiting_set ? 1 : 0);
  d.add_int(run.progress_live ? 1 : 0);
  if (run.progress_live) d.add_int(run.progress_rank);
  d.add_int(watches_stages(run) ? 1 : 0);
  const Mat<const int> plan = run.plan.rows();
  for (int s = 1; s <= run.plan.nstage(); ++s) {
    for (const int c : {col::kGroup, col::kStrategy, col::kParam, col::kStrataPerProcess,
                        col::kSetup, col::kStatsInterval}) {
      d.add_int(plan(s, c));
    }
    d.add_int(run.plan.dynamic(s) ? 1 : 0);
    if (!run.plan.has_direction(s)) continue;
    for (int k = 1; k <= run.plan.nx(); ++k) d.add_double(run.plan.reals()(s, col::kDirection + k));
  }
  return d.signed_value();
}

}  // namespace

bool watches_stages(const RunContext& run) {
  return run.plan.nstage() > 1 && (run.wait.report_after > 0.0 || run.wait.limit > 0.0);
}

std::string broadcast_text(const RunContext& run, int root, const std::string& text) {
  int n = run.rank == root ? as_count(text.size()) : 0;
  int ierr = 0;
  mpi_bcast(&n, 1, MPI_INT, root, run.comm, ierr);
  std::string out = run.rank == root ? text : std::string(extent(n), ' ');
  mpi_bcast(out.data(), n, MPI_CHAR, root, run.comm, ierr);
  return out;
}

void check_run(const RunContext& run, const EngineState& es, const Fault& fault) {
  const Fault error = fault.text.empty() ? local_fault(run, es) : fault;
  const long long h = run_digest(run);
  // The stages' groups are compared only when some process runs a stage on another
  // communicator than the evaluator's, and only once the plans agree.
  const bool own = error.text.empty() && stages_on_evaluator_comm(run, es);
  const long long mine[] = {error.text.empty() ? run.size : run.rank, h, -h, own ? 1 : 0};
  long long all[4] = {};
  watched_min(mine, all, 4, run.comm, kWho, "the run's agreement", run.wait);
  if (all[0] < run.size) {
    // The kind travels as the text's first character.
    const std::string agreed =
        broadcast_text(run, static_cast<int>(all[0]), static_cast<char>(error.kind) + error.text);
    throw_fault(static_cast<Fault::Kind>(agreed[0]), agreed.substr(1));
  }
  if (all[1] != -all[2]) {
    throw PlanError(
        std::string(kWho) +
        "the processes' stage plans differ (or their nx, nf, ld, or which of them "
        "set a group or progress callback, the progress rank or whether it is called during "
        "stages, a stop request, a function to call while waiting or whether they report long "
        "waits)");
  }
  if (all[3] == 1) return;
  const std::string groups = stage_group_fault(run, es);
  if (!groups.empty()) throw Error(kWho + groups);
}

void throw_if_any(const RunContext& run, const std::string& error) {
  const int mine = error.empty() ? run.size : run.rank;
  int first = 0;
  int ierr = 0;
  mpi_allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, run.comm, ierr);
  if (first < run.size) throw CallbackError(broadcast_text(run, first, error));
}

void throw_fault(Fault::Kind kind, const std::string& text) {
  switch (kind) {
    case Fault::Kind::plan:
      throw PlanError(text);
    case Fault::Kind::callback:
      throw CallbackError(text);
    case Fault::Kind::argument:
      break;
  }
  throw ArgumentError(text);
}

}  // namespace x2f
