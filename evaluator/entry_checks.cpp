#include "evaluator/entry_checks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <vector>

#include "evaluator/contract.hpp"
#include "evaluator/setup_rule.hpp"
#include "evaluator/stage_kinds.hpp"
#include "runtime/digest.hpp"
#include "runtime/group_words.hpp"
#include "runtime/mpi_layer.hpp"
#include "runtime/records.hpp"
#include "runtime/view.hpp"

namespace x2f {

namespace {

// A fault waits for the agreement, so that the other processes learn of it and stop as well; a
// fatal one leaves no communicator to agree on and stops the process at once.
enum class Severity { none, fault, fatal };

// Only the first fault writes its record; the gravest one decides.
class Findings {
 public:
  void add(Severity s, std::initializer_list<Item> record) {
    if (severity_ == Severity::none) write_list(Dest::err, record);
    severity_ = std::max(severity_, s);
  }
  bool clean() const { return severity_ == Severity::none; }
  bool fatal() const { return severity_ == Severity::fatal; }

 private:
  Severity severity_ = Severity::none;
};

// The rows of a column and the counts, then the callbacks and arrays a call with stages uses.
void check_arguments(const EntryArgs& a, Findings& f) {
  struct Rule {
    const char* record;
    int value;
    bool ok;
  };
  const Rule rules[] = {
      {"x2f_mpi: bad value of nx = ", a.nx, a.nx >= 0},
      {"x2f_mpi: bad value of nf = ", a.nf, a.nf >= 1},
      {"x2f_mpi: bad value of ldxf = ", a.ldxf, a.ldxf >= std::max({1, a.nx, a.nf})},
      {"x2f_mpi: bad value of nvec = ", a.nvec, a.nvec >= 0},
      {"x2f_mpi: bad value of iflag = ", a.iflag, a.iflag >= 1 && a.iflag <= a.ldxf},
  };
  for (const Rule& r : rules) {
    if (!r.ok) f.add(Severity::fault, {r.record, r.value});
  }
  if (a.nvec > 0 && a.xf == nullptr) f.add(Severity::fault, {"x2f_mpi: null pointer given for xf"});
  if (a.nstage <= 0) return;
  if (a.fcn == nullptr) f.add(Severity::fault, {"x2f_mpi: null pointer given for fcn"});
  if (a.grpfcn == nullptr) f.add(Severity::fault, {"x2f_mpi: null pointer given for grpfcn"});
  if (a.stats == nullptr) f.add(Severity::fault, {"x2f_mpi: null pointer given for stats"});
}

// Without the plan's rows the stages, and so the communicator to agree on, are unknown.
bool plan_readable(const EntryArgs& a, Findings& f) {
  if (a.iplan == nullptr) {
    f.add(Severity::fatal, {"x2f_mpi: null pointer given for iplan"});
  } else if (a.ncol_i < col::kLast) {
    f.add(Severity::fatal, {"x2f_mpi: bad value of ncol_i = ", a.ncol_i});
  }
  return !f.fatal();
}

// A stage as the loop meets it: its kind, whether it sets up, the communicator it uses.
struct WalkStage {
  int s;
  const StageKind& kind;
  bool setup;
  int comm;
};

// Visits every stage that the loop runs, deciding each set-up as the loop does from the latest
// set-up; ends at a stage of unknown strategy, where the loop returns.
template <class Visit>
void walk(const EntryArgs& a, const EngineState& es, Visit&& visit) {
  const Mat<const int> plan(a.iplan, a.nstage, a.ncol_i);
  LatestSetup latest = latest_setup(es);
  for (int s = 1; s <= a.nstage; ++s) {
    const int mode_p = plan(s, col::kStrategy);
    const StageKind* kind = find_stage_kind(mode_p, false);
    if (kind == nullptr) return;
    // A stage without messages reads no communicator, and a plan of such stages is checked
    // without the message-passing library.
    const int comm = kind->messages ? stage_comm_handle(plan(s, col::kComm)) : latest.icomm;
    const bool setup = walk_setup(latest, mode_p, plan(s, col::kSetup), false, comm);
    visit(WalkStage{s, *kind, setup, latest.icomm});
  }
}

// What the first walk finds: the first stage with messages (0: none) and its communicator, and
// the digest of everything the processes must agree on.
struct Survey {
  int shared_stage = 0;
  int shared_comm = 0;
  Digest plan;
  std::vector<std::optional<int>> comms;  // each stage's communicator as the loop uses it
  bool one_comm = true;                   // every stage with messages uses the first one's
};

void check_comm(const EntryArgs& a, const WalkStage& st, bool first, Findings& f) {
  bool usable = false;
  int size = 0;
  mpi_comm_probe(st.comm, usable, size);
  if (usable) return;
  // Without the first one there is nothing to agree on.
  const Severity s = first ? Severity::fatal : Severity::fault;
  if (st.setup) {
    const int handle = Mat<const int>(a.iplan, a.nstage, a.ncol_i)(st.s, col::kComm);
    f.add(s, {"x2f_mpi: bad iplan column", col::kComm, "at stage", st.s, "value", handle});
  } else {
    f.add(s, {"x2f_mpi: kept communicator", st.comm, "not usable at stage", st.s});
  }
}

// A strata direction from the plan: finite and not zero once rounded to single precision, as the
// set-up takes it.
void check_direction(const EntryArgs& a, int s, Findings& f, Digest& d) {
  if (a.ncol_r < col::kDirection + a.nx) {
    f.add(Severity::fault, {"x2f_mpi: bad value of ncol_r = ", a.ncol_r});
    return;
  }
  if (a.rplan == nullptr) {
    f.add(Severity::fault, {"x2f_mpi: null pointer given for rplan"});
    return;
  }
  const Mat<const double> rplan(a.rplan, a.nstage, a.ncol_r);
  double norm2 = 0.0;
  for (int k = 1; k <= a.nx; ++k) {
    const double v = rplan(s, col::kDirection + k);
    const auto u = static_cast<double>(static_cast<float>(v));
    if (!std::isfinite(u)) {
      f.add(Severity::fault, {"x2f_mpi: bad rplan column", col::kDirection + k, "at stage", s});
      return;
    }
    norm2 += u * u;
    d.add_double(v);
  }
  if (norm2 == 0.0) f.add(Severity::fault, {"x2f_mpi: zero strata direction at stage", s});
}

Survey survey(const EntryArgs& a, const EngineState& es, Findings& f) {
  Survey sv;
  const Mat<const int> plan(a.iplan, a.nstage, a.ncol_i);
  for (const int v : {a.nstage, a.ncol_i, a.ncol_r}) sv.plan.add_int(v);
  // The communicator column is left out: a handle is this process's own name for its
  // communicator.
  for (int s = 1; s <= a.nstage; ++s) {
    for (const int c : {col::kGroup, col::kStrategy, col::kParam, col::kStrataPerProcess,
                        col::kSetup, col::kStatsInterval}) {
      sv.plan.add_int(plan(s, c));
    }
  }
  bool probed = false;
  int probed_comm = 0;
  sv.comms.assign(extent(a.nstage), std::nullopt);
  walk(a, es, [&](const WalkStage& st) {
    if (!st.kind.messages) return;
    const bool first = sv.shared_stage == 0;
    if (first) {
      sv.shared_stage = st.s;
      sv.shared_comm = st.comm;
    }
    sv.comms[extent(st.s - 1)] = st.comm;
    sv.one_comm = sv.one_comm && st.comm == sv.shared_comm;
    if (!probed || st.comm != probed_comm) check_comm(a, st, first, f);
    probed = true;
    probed_comm = st.comm;
    if (st.kind.reads_direction && st.setup && plan(st.s, col::kParam) == 0)
      check_direction(a, st.s, f, sv.plan);
  });
  return sv;
}

std::uint64_t shape_digest(const EntryArgs& a) {
  Digest d;
  for (const int v : {a.nx, a.ldxf, a.iflag}) d.add_int(v);
  return d.value();
}

// The groups of the later stages, among the processes of the first stage's communicator: a
// stage whose communicator some process shares with processes outside it is left unchecked,
// since those cannot be reached here.
void agree_groups(const Survey& sv, int nstage) {
  int size = 0;
  int ierr = 0;
  mpi_comm_size(sv.shared_comm, size, ierr);
  std::vector<std::uint64_t> mine(extent(nstage) * kGroupWords, 0);
  for (int s = 1; s <= nstage; ++s) {
    const std::optional<int>& c = sv.comms[extent(s - 1)];
    std::uint64_t* words = &mine[extent(s - 1) * kGroupWords];
    if (c && !describe_group(*c, sv.shared_comm, size, words)) words[2] = 0;
  }
  std::vector<std::uint64_t> all(mine.size() * extent(size));
  const int count = as_count(mine.size());
  mpi_allgather(mine.data(), count, MPI_UINT64_T, all.data(), count, MPI_UINT64_T, sv.shared_comm,
                ierr);
  const GatheredGroups groups(all, nstage, size);
  for (int s = 1; s <= nstage; ++s) {
    bool reached = sv.comms[extent(s - 1)].has_value();
    for (int r = 0; r < size && reached; ++r) reached = groups.word(r, s, 2) != 0;
    if (!reached || groups.consistent(s)) continue;
    write_list(Dest::err, {"x2f_mpi: the processes' stage communicators differ at stage", s});
    stop();
  }
}

// One bitwise-and over the processes of each value and of its complement gives the and and the
// or of the value at once: they are equal only when every process sent the same value.
void agree(const Survey& sv, std::uint64_t shape, bool ok, int nstage) {
  const std::uint64_t plan = sv.plan.value();
  const std::uint64_t mine[] = {plan, ~plan, shape, ~shape, ok ? 1U : 0U, sv.one_comm ? 1U : 0U};
  std::uint64_t all[std::size(mine)] = {};
  int ierr = 0;
  mpi_allreduce(mine, all, static_cast<int>(std::size(mine)), MPI_UINT64_T, MPI_BAND,
                sv.shared_comm, ierr);
  if (!ok) stop();
  if (all[4] == 0) {
    write_list(Dest::err, {"x2f_mpi: another process found a bad argument"});
    stop();
  }
  if (all[0] != ~all[1]) {
    write_list(Dest::err, {"x2f_mpi: the processes' stage plans differ"});
    stop();
  }
  if (all[2] != ~all[3]) {
    write_list(Dest::err, {"x2f_mpi: the processes' nx, ldxf or iflag differ"});
    stop();
  }
  if (all[5] == 0) agree_groups(sv, nstage);
}

// The set-up settings of the strategies against the size of their communicators; the plans
// agree by now, so every process reaches the same verdict.
void check_strategies(const EntryArgs& a, const EngineState& es) {
  walk(a, es, [&](const WalkStage& st) {
    if (!st.setup || st.kind.check_setup == nullptr) return;
    int nproc = 0;
    int ierr = 0;
    mpi_comm_size(st.comm, nproc, ierr);
    st.kind.check_setup(a, st.s, nproc);
  });
}

}  // namespace

void check_entry(const EntryArgs& a, const EngineState& es) {
  Findings f;
  check_arguments(a, f);
  if (a.nstage <= 0) {
    if (!f.clean()) stop();
    return;
  }
  if (!plan_readable(a, f)) stop();
  const Survey sv = survey(a, es, f);
  if (f.fatal()) stop();
  if (sv.shared_stage == 0) {
    if (!f.clean()) stop();
    return;
  }
  agree(sv, shape_digest(a), f.clean(), a.nstage);
  check_strategies(a, es);
}

}  // namespace x2f
