// One call of x2f_mpi on every process of a job, with a valid call changed by the edits on the
// command line, so that a script can check each process's own output and exit status. After a
// return it prints "probe: returned" and whether every result equals the serial evaluation (or
// xf is as it was).
//   entry_probe [rR:]NAME=VALUE ...    (rR: applies the edit on world rank R only)
// NAME is a scalar argument (nx nf ldxf nvec iflag nstage ncol_i ncol_r); a pointer argument set
// to null (xf fcn grpfcn stats iplan rplan); grpfcn=throw; plan=M,M,... (a stage of strategy M
// per entry, set up at its first stage); iplan(S,C)=V; rplan(S,C)=V (a double, nan and inf
// too); comm(S)=null|made_up|freed|inter|world|half, the communicator of stage S (half: the
// processes of the same rank parity); kept=freed, a first
// stage without set-up on the freed communicator of an earlier call's set-up; entry=c, the call
// through x2f_mpi_c. Handles are this process's own, so the communicator edits print
// "probe: communicator H" first.
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "evaluator/contract.hpp"
#include "tests/support/evaluator_call.hpp"
#include "tests/support/plan_rows.hpp"
#include "tests/support/test_callbacks.hpp"
#include "tests/support/world.hpp"
#include "tests/support/x2f_call.hpp"
#include "x2f/x2f.h"
#include "x2f/x2f.hpp"

namespace x2f::test {
namespace {

struct Probe {
  int nx = 2;
  int nf = 3;
  int ldxf = 3;
  int nvec = 4;
  int iflag = 1;
  int ncol_i = PlanWidth{}.ncol_i;
  int ncol_r = PlanWidth{}.ncol_r;
  int nstage = -1;  // the plan's own count unless an edit sets it
  bool null_xf = false;
  bool null_iplan = false;
  bool null_rplan = false;
  bool null_stats = false;
  bool kept_freed = false;
  bool c_entry = false;  // through x2f_mpi_c
  x2f_fcn fcn = evaluate;
  x2f_grpfcn grpfcn = group_rule;
  PlanRows plan{{{.group = 1, .mode_p = kRandom, .setup = 1}}};
  Mat<int> iplan() { return view(plan.iplan, plan.nstage); }
  Mat<double> rplan() { return view(plan.rplan, plan.nstage); }
};

void throwing_group(const int* igroup, int* /*eval_mode*/, double* /*eval_param*/) {
  throw std::runtime_error("no settings for group " + std::to_string(*igroup));
}

// A strata stage takes its direction from the plan; every stage uses the world.
PlanRows plan_of(const std::string& modes) {
  std::vector<PlanRow> stages;
  std::istringstream in(modes);
  for (std::string m; std::getline(in, m, ',');) {
    PlanRow st{.group = 1, .mode_p = std::atoi(m.c_str())};
    st.setup = stages.empty() || stages.back().mode_p != st.mode_p ? 1 : 0;
    if (st.mode_p == kStratified) {
      st.nstrat_proc = 2;
      st.direction = {0.6, 0.8};
    }
    stages.push_back(st);
  }
  return PlanRows(stages);
}

int comm_handle(const std::string& kind) {
  MPI_Comm c = MPI_COMM_NULL;
  if (kind == "freed") {
    MPI_Comm_dup(MPI_COMM_WORLD, &c);
    const int h = static_cast<int>(MPI_Comm_c2f(c));
    MPI_Comm_free(&c);
    return h;
  }
  if (kind == "inter") {
    // Even and odd ranks, joined through their leaders 0 and 1.
    const int rank = world_rank();
    MPI_Comm half = MPI_COMM_NULL;
    MPI_Comm_split(MPI_COMM_WORLD, rank % 2, rank, &half);
    MPI_Intercomm_create(half, 0, MPI_COMM_WORLD, 1 - rank % 2, 7, &c);
  }
  if (kind == "half") MPI_Comm_split(MPI_COMM_WORLD, world_rank() % 2, world_rank(), &c);
  if (kind == "world") c = MPI_COMM_WORLD;
  if (kind == "made_up") return 12345;
  return static_cast<int>(MPI_Comm_c2f(c));
}

// Stage and column of an edit named "iplan(S,C)", "rplan(S,C)" or "comm(S)".
std::array<int, 2> cell(const std::string& name) {
  const std::size_t comma = name.find(',');
  return {std::atoi(name.c_str() + name.find('(') + 1),
          comma == std::string::npos ? col::kComm : std::atoi(name.c_str() + comma + 1)};
}

bool starts(const std::string& name, const char* prefix) {
  return name.rfind(prefix, 0) == 0;
}

void apply(Probe& p, const std::string& name, const std::string& value) {
  const int v = std::atoi(value.c_str());
  if (name == "plan") p.plan = plan_of(value);
  if (name == "nx") p.nx = v;
  if (name == "nf") p.nf = v;
  if (name == "ldxf") p.ldxf = v;
  if (name == "nvec") p.nvec = v;
  if (name == "iflag") p.iflag = v;
  if (name == "nstage") p.nstage = v;
  if (name == "ncol_i") p.ncol_i = v;
  if (name == "ncol_r") p.ncol_r = v;
  if (name == "xf") p.null_xf = true;
  if (name == "iplan") p.null_iplan = true;
  if (name == "rplan") p.null_rplan = true;
  if (name == "stats") p.null_stats = true;
  if (name == "kept") p.kept_freed = true;
  if (name == "entry") p.c_entry = value == "c";
  if (name == "fcn") p.fcn = nullptr;
  if (name == "grpfcn") p.grpfcn = value == "throw" ? throwing_group : nullptr;
  if (!starts(name, "iplan(") && !starts(name, "rplan(") && !starts(name, "comm(")) return;
  const auto [s, c] = cell(name);
  if (starts(name, "iplan(")) p.iplan()(s, c) = v;
  if (starts(name, "comm(")) {
    p.iplan()(s, c) = comm_handle(value);
    std::printf("probe: communicator %d\n", p.iplan()(s, c));
  }
  if (starts(name, "rplan(")) p.rplan()(s, c) = std::strtod(value.c_str(), nullptr);
}

// Edits are applied in order, the plan first so that cell edits land on the chosen plan.
Probe probe_from(int argc, char** argv) {
  Probe p;
  const std::string mine = "r" + std::to_string(world_rank()) + ":";
  for (const bool plans : {true, false}) {
    for (int i = 1; i < argc; ++i) {
      std::string edit = argv[i];
      if (edit[0] == 'r' && edit.find(':') != std::string::npos) {
        if (edit.rfind(mine, 0) != 0) continue;
        edit.erase(0, mine.size());
      }
      const std::string name = edit.substr(0, edit.find('='));
      if ((name == "plan") == plans) apply(p, name, edit.substr(edit.find('=') + 1));
    }
  }
  return p;
}

// A call whose set-up keeps a duplicate of the world, which is then freed; the probe's call
// reuses it, its first stage asking for no set-up.
void keep_freed_comm(Probe& p) {
  MPI_Comm dup = MPI_COMM_NULL;
  MPI_Comm_dup(MPI_COMM_WORLD, &dup);
  const int handle = static_cast<int>(MPI_Comm_c2f(dup));
  std::vector<double> xf = make_vectors(1, 3, world_rank());
  EvaluatorCall earlier{.fcn = evaluate, .grpfcn = group_rule};
  earlier.run(PlanRows({{.group = 1, .mode_p = kRandom, .comm = handle, .setup = 1}}), 1, xf);
  std::printf("probe: communicator %d\n", handle);
  MPI_Comm_free(&dup);
  p.iplan()(1, col::kSetup) = 0;
}

void call(Probe& p) {
  const int rank = world_rank();
  const int nvec = std::max(p.nvec, 0);
  const int rows = std::max(p.ldxf, 1);
  std::vector<double> xf = make_vectors(nvec, rows, rank);
  const std::vector<double> xin = xf;
  Stats stats{};
  X2fArgs a{.nx = p.nx,
            .nf = p.nf,
            .ldxf = p.ldxf,
            .nvec = p.nvec,
            .xf = p.null_xf ? nullptr : xf.data(),
            .iflag = p.iflag,
            .iplan = p.null_iplan ? nullptr : p.plan.iplan.data(),
            .rplan = p.null_rplan ? nullptr : p.plan.rplan.data(),
            .nstage = p.nstage >= 0 ? p.nstage : p.plan.nstage,
            .ncol_i = p.ncol_i,
            .ncol_r = p.ncol_r,
            .fcn = p.fcn,
            .grpfcn = p.grpfcn,
            .stats = p.null_stats ? nullptr : stats.data()};
  call_x2f_mpi(a, p.c_entry ? Entry::c : Entry::cxx);
  std::printf("probe: returned\n");
  if (xf == serial_reference(xin, nvec, rows, p.nx, p.nf, kNeverFail)) {
    std::printf("probe: results right\n");
  } else {
    std::printf("probe: %s\n", xf == xin ? "xf unchanged" : "results wrong");
  }
}

}  // namespace
}  // namespace x2f::test

int main(int argc, char** argv) {
  MPI_Init(nullptr, nullptr);
  x2f::test::Probe p = x2f::test::probe_from(argc, argv);
  if (p.kept_freed) x2f::test::keep_freed_comm(p);
  x2f::test::call(p);
  MPI_Finalize();
  return 0;
}
