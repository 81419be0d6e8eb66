/*
 * Checks what a finished job recorded against its plan and collects every mismatch as a text
 * instead of stopping at the first. The job-wide check sorts the logged evaluations into stages by
 * their barrier counts, then replays the stages in order. The set of vectors still to do passes
 * from one stage to the next, and each stage's counts by owner and evaluator are held against its
 * strategy and the count slots. The other checks take one process's own data: returned columns,
 * statistics slots, callbacks and sends.
 */
#include "tests/jobs/job_check.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "tests/jobs/job_report.hpp"
#include "tests/support/index.hpp"

namespace x2f::test {

namespace {

constexpr std::size_t kShownErrors = 25;

// One logged evaluation once its stage is known. The owner and evaluator are 0-based ranks and are
// equal when the vector was not moved.
struct Eval {
  int idx;  // 0-based position of the vector in the job
  int owner;
  int evaluator;
  int id;
  int eval_mode;
};

// The stages one barrier count can belong to: one stage of a strategy other than 0 (odd
// counts), or a run of strategy-0 stages between two such stages (even counts).
struct Window {
  // The defaults form an empty window, so for a count that keeps them even the first evaluation is
  // reported by split_by_stage: stage 0 is already past last = -1.
  int first = 0;
  int last = -1;
};

// State of the replay. The vectors of all processes share one 0-based index, process after
// process. tried_, stamp_ and nolocal_ carry over between stages, so run_stage must be called for
// stages 1, 2, 3 and so on in turn. The plan, report and errors are held by reference and must
// outlive the object.
class JobModel {
 public:
  JobModel(const JobPlan& plan, const JobReport& report, Errors& errors)
      : plan_(plan), r_(report), errors_(errors), np_(static_cast<int>(report.nvec.size())) {
    offset_.assign(static_cast<std::size_t>(np_) + 1, 0);
    // Running sums: nvec {3, 2} gives offset_ {0, 3, 5}, total_ 5 and owner_ {0, 0, 0, 1, 1}. The
    // extra last entry gives the last process an end to its range as well.
    for (int p = 0; p < np_; ++p) at(offset_, p + 1) = at(offset_, p) + at(r_.nvec, p);
    total_ = at(offset_, np_);
    owner_.resize(static_cast<std::size_t>(total_));
    for (int p = 0; p < np_; ++p) {
      std::fill(owner_.begin() + at(offset_, p), owner_.begin() + at(offset_, p + 1), p);
    }
    // Stage numbers go in rising order; window() relies on this to turn a barrier count into a
    // position in the list.
    for (int s = 1; s <= nstage(); ++s) {
      if (stage(s).mode_p != kNoSharing) nonzero_.push_back(s);
    }
  }

  void run();

 private:
  int nstage() const { return static_cast<int>(plan_.stages.size()); }
  const PlanRow& stage(int s) const { return plan_.stages[static_cast<std::size_t>(s - 1)]; }
  // Row o is the owner and column p the evaluator, so the diagonal holds what each process kept
  // and a column sum is the load of one process.
  int& m(std::vector<int>& mat, int o, int p) const {
    return mat[static_cast<std::size_t>(o * np_ + p)];
  }
  Window window(int barriers) const;
  std::vector<std::vector<Eval>> split_by_stage();
  bool locate(int id, int& idx) const;
  void run_stage(int s, std::vector<char>& todo);
  std::vector<int> per_owner(const std::vector<char>& todo) const;
  std::vector<char> evaluate(int s, const std::vector<char>& todo, std::vector<int>& mat);
  void check_balanced_start(int s, std::vector<int>& mat, const std::vector<int>& ntodo);
  void check_pref(int s, const Eval& e);
  void check_strategy(int s, std::vector<int>& mat, const std::vector<int>& ntodo);
  void check_slots(int s, std::vector<int>& mat, const std::vector<int>& ntodo,
                   const std::vector<int>& nleft);
  void check_failed(const std::vector<char>& todo);

  const JobPlan& plan_;
  const JobReport& r_;
  Errors& errors_;
  int np_;
  int total_ = 0;
  std::vector<int> offset_;
  std::vector<int> owner_;
  std::vector<int> nonzero_;
  // Indexed by the 1-based stage number; entry 0 stays empty.
  std::vector<std::vector<Eval>> evals_;
  // The last stage that evaluated the vector. 0 stands for none, which works because stages count
  // from 1.
  std::vector<int> stamp_;
  std::vector<std::uint64_t> tried_;  // processes that evaluated the vector in this phase
  // Set from the first stage of a preferred-processor phase and kept for the later stages of that
  // phase.
  int nolocal_ = 0;
};

// With strategies 0, 1, 0, 0, 2 the list nonzero_ is {2, 5}. Count 0 then gives the window 1..1,
// count 1 stage 2, count 2 the window 3..4 and count 3 stage 5. Count 4 gives 6..5, which is
// empty, as nothing may be evaluated after a last stage that shares.
Window JobModel::window(int barriers) const {
  const auto nz = static_cast<int>(nonzero_.size());
  Window w;
  if (barriers % 2 == 1) {
    const int k = (barriers - 1) / 2;
    if (k < nz) w.first = w.last = nonzero_[static_cast<std::size_t>(k)];
    return w;
  }
  const int k = barriers / 2;
  w.first = k == 0 ? 1 : nonzero_[static_cast<std::size_t>(k - 1)] + 1;
  w.last = k < nz ? nonzero_[static_cast<std::size_t>(k)] - 1 : nstage();
  if (k > nz) w.last = -1;
  return w;
}

// Turns an id of the log into the job-wide index. When the id names a process or column outside
// the job, idx is left as it was and must not be used.
bool JobModel::locate(int id, int& idx) const {
  const int o = owner_of(id);
  const int i = index_of(id);
  if (id < 1 || o >= np_ || i > at(r_.nvec, o)) return false;
  idx = at(offset_, o) + i - 1;
  return true;
}

// The k-th evaluation of a vector within one window is its evaluation at the k-th stage of
// the window: a vector stays to do from its first evaluation until it succeeds.
std::vector<std::vector<Eval>> JobModel::split_by_stage() {
  std::vector<std::vector<Eval>> evals(static_cast<std::size_t>(nstage()) + 1);
  for (int p = 0; p < np_; ++p) {
    // No real count is -1, so the first record opens a window even if no barrier was entered
    // before it.
    int current = -1;
    Window w;
    std::unordered_map<int, int> seen;
    for (const EvalRecord& rec : at(r_.log, p)) {
      if (rec.barriers < current) errors_.add(text("process ", p, ": barrier count went back"));
      if (rec.barriers != current) {
        current = rec.barriers;
        w = window(current);
        seen.clear();
      }
      int idx = 0;
      if (!locate(rec.id, idx)) {
        errors_.add(text("process ", p, " evaluated a column with unknown id ", rec.id));
        continue;
      }
      // In the window 3..4 the first evaluation of an id goes to stage 3, the second to stage 4,
      // and a third is an error. The counts in seen are cleared when the window changes, so each
      // window starts again at its first stage.
      const int s = w.first + seen[rec.id]++;
      if (s > w.last) {
        errors_.add(text("process ", p, " evaluated id ", rec.id, " after ", current,
                         " barriers, more often than stages ", w.first, "..", w.last, " allow"));
        continue;
      }
      evals[static_cast<std::size_t>(s)].push_back(
          {idx, at(owner_, idx), p, rec.id, rec.eval_mode});
    }
  }
  return evals;
}

// The log has to be split before any stage is replayed. All vectors start as to do, and those
// still marked after the last stage are the ones that must have come back as failed.
void JobModel::run() {
  evals_ = split_by_stage();
  stamp_.assign(static_cast<std::size_t>(total_), 0);
  tried_.assign(static_cast<std::size_t>(total_), 0);
  std::vector<char> todo(static_cast<std::size_t>(total_), 1);
  for (int s = 1; s <= nstage(); ++s) run_stage(s, todo);
  check_failed(todo);
}

void JobModel::check_pref(int s, const Eval& e) {
  // One bit per process in a 64-bit mask, so the evaluator's rank must be below 64. A vector tried
  // by processes 0 and 3 has the mask 1 + 8 = 9.
  const std::uint64_t bit = std::uint64_t{1} << e.evaluator;
  auto& tried = tried_[static_cast<std::size_t>(e.idx)];
  if ((tried & bit) != 0) {
    errors_.add(text("stage ", s, ": id ", e.id, " evaluated again by process ", e.evaluator,
                     " within one preferred-processor phase"));
  }
  if (nolocal_ == 1 && e.evaluator == e.owner) {
    errors_.add(text("stage ", s, ": id ", e.id, " evaluated by its owner with nolocal 1"));
  }
  tried |= bit;
}

std::vector<int> JobModel::per_owner(const std::vector<char>& todo) const {
  std::vector<int> n(static_cast<std::size_t>(np_), 0);
  for (int idx = 0; idx < total_; ++idx) at(n, at(owner_, idx)) += at(todo, idx);
  return n;
}

// The evaluations of stage s: each vector to do once, with its group's settings; returns which
// vectors are to do after the stage and fills the owner x evaluator counts.
std::vector<char> JobModel::evaluate(int s, const std::vector<char>& todo, std::vector<int>& mat) {
  const PlanRow& st = stage(s);
  const double pfail = plan_.pfail[static_cast<std::size_t>(st.group)];
  std::vector<char> next = todo;
  for (const Eval& e : evals_[static_cast<std::size_t>(s)]) {
    const auto idx = static_cast<std::size_t>(e.idx);
    // A refused evaluation is left out of mat and next, so the counts and the outcome of the first
    // one stand.
    if (todo[idx] == 0 || stamp_[idx] == s) {
      errors_.add(text("stage ", s, ": id ", e.id, " evaluated by process ", e.evaluator,
                       todo[idx] == 0 ? " though it was done" : " a second time"));
      continue;
    }
    stamp_[idx] = s;
    if (e.eval_mode != st.group) {
      errors_.add(text("stage ", s, ": eval_mode ", e.eval_mode, " instead of group ", st.group));
    }
    m(mat, e.owner, e.evaluator) += 1;
    if (st.mode_p == kPreferred) check_pref(s, e);
    next[idx] = fails_on(e.id, e.evaluator, st.group, pfail) ? 1 : 0;
  }
  for (int idx = 0; idx < total_; ++idx) {
    if (at(todo, idx) != 0 && at(stamp_, idx) != s) {
      errors_.add(text("stage ", s, ": vector ", idx - at(offset_, at(owner_, idx)) + 1,
                       " of process ", at(owner_, idx), " was to do but not evaluated"));
    }
  }
  return next;
}

// At the first attempt of a phase with nolocal 0, loads within a factor of two stay put.
void JobModel::check_balanced_start(int s, std::vector<int>& mat, const std::vector<int>& ntodo) {
  const auto [mn, mx] = std::minmax_element(ntodo.begin(), ntodo.end());
  // The division is between integers: loads of 4 and 7 give 1 and are checked, 4 and 8 give 2 and
  // are not. The test for zero must come first, as it guards the division.
  if (*mn == 0 || *mx / *mn >= 2) return;
  for (int o = 0; o < np_; ++o) {
    if (m(mat, o, o) != at(ntodo, o)) {
      errors_.add(text("stage ", s, ": balanced first attempt, yet process ", o,
                       " did not keep its vectors"));
    }
  }
}

void JobModel::run_stage(int s, std::vector<char>& todo) {
  const bool phase_start = starts_pref_phase(plan_, s);
  // The masks are cleared only where a phase begins, so a repeat is noticed across all stages of
  // one phase but not between two phases.
  if (phase_start) {
    std::fill(tried_.begin(), tried_.end(), 0);
    nolocal_ = stage(s).param;
  }
  const std::vector<int> ntodo = per_owner(todo);
  std::vector<int> mat(static_cast<std::size_t>(np_ * np_), 0);
  todo = evaluate(s, todo, mat);
  if (phase_start && nolocal_ != 1 && plan_.on_self[static_cast<std::size_t>(s - 1)] == 0) {
    check_balanced_start(s, mat, ntodo);
  }
  check_strategy(s, mat, ntodo);
  check_slots(s, mat, ntodo, per_owner(todo));
}

void JobModel::check_strategy(int s, std::vector<int>& mat, const std::vector<int>& ntodo) {
  // On a one-process communicator every process evaluates its own vectors, whatever the
  // strategy; the balance rules hold within that communicator only.
  const bool alone = plan_.on_self[static_cast<std::size_t>(s - 1)] != 0;
  // Treating such a stage as one without sharing turns the balance rules off and demands that
  // everything off the diagonal is zero.
  const int mode = alone ? kNoSharing : stage(s).mode_p;
  std::vector<int> load(static_cast<std::size_t>(np_), 0);
  int total = 0;
  for (int o = 0; o < np_; ++o) {
    total += at(ntodo, o);
    for (int p = 0; p < np_; ++p) at(load, p) += m(mat, o, p);
  }
  const auto [lmin, lmax] = std::minmax_element(load.begin(), load.end());
  // The average rounded down, plus one: 10 vectors on 3 processes give a target of 4. The total
  // must be complete, hence the separate loop above.
  const int ntarget = total / np_ + 1;
  for (int o = 0; o < np_; ++o) {
    for (int p = 0; p < np_; ++p) {
      const int n = m(mat, o, p);
      if (mode == kNoSharing && o != p && n != 0) {
        errors_.add(text("stage ", s, " (on its own): process ", p, " evaluated ", n,
                         " vectors of process ", o));
      }
      // Under strategy 1 each owner spreads its vectors evenly over all processes, itself
      // included: with 10 vectors on 4 processes, each process gets 2 or 3 of them.
      const int nbase = at(ntodo, o) / np_;
      if (mode == kRandom && n != nbase && n != nbase + 1) {
        errors_.add(text("stage ", s, " (strategy 1): process ", o, " gave ", n, " of ",
                         at(ntodo, o), " vectors to process ", p));
      }
      // Under strategy 2 vectors move only from a process above the target to one below it. With
      // 7, 1 and 2 to do and a target of 4, process 0 keeps 4 and gives 3 away, and neither
      // receiver may end above 4.
      if (mode == kLocalLevel && o != p && n != 0 &&
          (at(ntodo, o) <= ntarget || at(ntodo, p) >= ntarget)) {
        errors_.add(text("stage ", s, " (strategy 2): ", n, " vectors moved from process ", o, " (",
                         at(ntodo, o), " to do) to process ", p, " (", at(ntodo, p),
                         " to do), target ", ntarget));
      }
    }
    if (mode == kLocalLevel && m(mat, o, o) != std::min(at(ntodo, o), ntarget)) {
      errors_.add(text("stage ", s, " (strategy 2): process ", o, " kept ", m(mat, o, o), " of ",
                       at(ntodo, o), ", target ", ntarget));
    }
    if (mode == kLocalLevel && at(load, o) > ntarget) {
      errors_.add(text("stage ", s, " (strategy 2): process ", o, " evaluated ", at(load, o),
                       ", above the target ", ntarget));
    }
  }
  // Even shares from each owner are not enough: if all the extra vectors went to the same process,
  // each share would pass while the loads drifted apart. This bounds the sum.
  if (mode == kRandom && *lmax - *lmin > 1) {
    errors_.add(text("stage ", s, " (strategy 1): loads range from ", *lmin, " to ", *lmax));
  }
}

// The per-stage count slots of the first stages, and the count slots of the last stage, against
// the counts of the log; the sums over the processes against each other.
void JobModel::check_slots(int s, std::vector<int>& mat, const std::vector<int>& ntodo,
                           const std::vector<int>& nleft) {
  std::vector<std::pair<int, int>> slots;  // (slot, expected) per process below
  double kept_plus_received = 0.0;
  double todo_sum = 0.0;
  for (int p = 0; p < np_; ++p) {
    int received = 0;
    for (int o = 0; o < np_; ++o) received += o != p ? m(mat, o, p) : 0;
    const Stats& st = at(r_.stats, p);
    slots.clear();
    // A last stage that is also among the first kStaged ones is checked in both sets of slots.
    if (s <= slot::kStaged) {
      slots = {{slot::to_do_of_stage(s), at(ntodo, p)},
               {slot::received_of_stage(s), received},
               {slot::kept_of_stage(s), m(mat, p, p)}};
      // Both sums come from the reported slots and not from the log, so they test the statistics
      // of the processes against each other. For a stage beyond kStaged both stay 0 and agree.
      kept_plus_received +=
          slot_value(st, slot::kept_of_stage(s)) + slot_value(st, slot::received_of_stage(s));
      todo_sum += slot_value(st, slot::to_do_of_stage(s));
    }
    if (s == nstage()) {
      slots.insert(slots.end(), {{slot::kKept, m(mat, p, p)},
                                 {slot::kReceived, received},
                                 {slot::kLeft, at(nleft, p)},
                                 {slot::kToDo, at(ntodo, p)}});
    }
    for (const auto& [i, want] : slots) {
      if (slot_value(st, i) != want) {
        errors_.add(text("stage ", s, ": process ", p, " has ", slot_value(st, i), " in slot ", i,
                         ", expected ", want));
      }
    }
  }
  if (kept_plus_received != todo_sum) {
    errors_.add(text("stage ", s, ": kept + received over the processes is ", kept_plus_received,
                     ", to do was ", todo_sum));
  }
}

void JobModel::check_failed(const std::vector<char>& todo) {
  for (int o = 0; o < np_; ++o) {
    std::vector<int> want;
    for (int idx = at(offset_, o); idx < at(offset_, o + 1); ++idx) {
      if (at(todo, idx) != 0) want.push_back(vector_id(o, idx - at(offset_, o) + 1));
    }
    // want is built in column order, so got is sorted to match it; the comparison needs ids that
    // rise with the column. An id returned twice also makes the lists differ.
    std::vector<int> got = at(r_.failed, o);
    std::sort(got.begin(), got.end());
    if (got != want) {
      errors_.add(text("process ", o, " returned ", got.size(),
                       " vectors as failed; its last evaluations failed for ", want.size()));
    }
  }
}

}  // namespace

void Errors::add(const std::string& what) {
  // Every error is counted, but only the first kShownErrors texts are kept, so a badly broken job
  // does not flood the output.
  count_ += 1;
  if (shown_.size() < kShownErrors) shown_.push_back(what);
}

void check_job(const JobPlan& plan, const JobReport& report, Errors& errors) {
  JobModel(plan, report, errors).run();
}

// Sorts each returned column into result, input or neither. Ids of columns holding their input are
// appended to failed, which is not cleared first. Values are compared bit by bit, so a result that
// is merely close counts as wrong.
void check_results(const JobShape& shape, int nvec, const std::vector<double>& xin,
                   const std::vector<double>& xout, std::vector<int>& failed, Errors& errors) {
  std::vector<double> f(static_cast<std::size_t>(shape.ldxf));
  for (int i = 1; i <= nvec; ++i) {
    const std::size_t col = static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(shape.ldxf);
    const double* x = &xin[col];
    const double* y = &xout[col];
    success_result(x, shape.nx, f.data(), shape.ldxf);
    bool ok = true;
    bool restored = true;
    for (int k = 1; k <= shape.nf; ++k) {
      ok = ok && same_bits(y[k - 1], at(f, k - 1));
      restored = restored && same_bits(y[k - 1], failed_row(x, shape.nx, k));
    }
    const int id = static_cast<int>(x[shape.idrow - 1]);
    // A column whose result equals its input bit for bit satisfies both tests and counts as
    // succeeded.
    if (restored && !ok) failed.push_back(id);
    if (!ok && !restored) {
      errors.add(text("column ", i, " (id ", id, ") holds neither its result nor its input: row 1 ",
                      y[0], ", result ", f[0], ", input ", failed_row(x, shape.nx, 1)));
    }
  }
}

// The slots a run of nstage stages may fill; check_slot_layout demands 0 in all others. Only the
// first kStaged stages have slots of their own, hence the limit in the loop.
std::vector<int> written_slots(int nstage) {
  std::vector<int> slots = {slot::kCpuStage,       slot::kCpuServe,     slot::kCpuOwnShare,
                            slot::kCpuDistribute,  slot::kCpuFirstSort, slot::kCpuFailures,
                            slot::kCpuWaitVectors, slot::kCpuCollect,   slot::kCpuCompleteSends,
                            slot::kWallStage,      slot::kWallServe,    slot::kWallDistribute,
                            slot::kWallFirstSort,  slot::kWallFailures, slot::kKept,
                            slot::kReceived,       slot::kLeft,         slot::kToDo,
                            slot::kCpuAllButLast,  slot::kCpuLast,      slot::kWallAllButLast,
                            slot::kWallLast};
  for (int s = 1; s <= std::min(nstage, slot::kStaged); ++s) {
    slots.insert(slots.end(),
                 {slot::cpu_of_stage(s), slot::wall_of_stage(s), slot::to_do_of_stage(s),
                  slot::received_of_stage(s), slot::kept_of_stage(s)});
  }
  return slots;
}

void check_slot_layout(const JobPlan& plan, const Stats& stats, Errors& errors) {
  const int nstage = static_cast<int>(plan.stages.size());
  const std::vector<int> written = written_slots(nstage);
  for (int i = 1; i <= slot::kCount; ++i) {
    const bool zero = std::find(written.begin(), written.end(), i) == written.end();
    if (zero && slot_value(stats, i) != 0.0) {
      errors.add(text("slot ", i, " is ", slot_value(stats, i), ", not 0"));
    }
  }
  for (int i : {slot::kCpuStage, slot::kCpuServe, slot::kCpuOwnShare, slot::kCpuDistribute,
                slot::kCpuFirstSort, slot::kCpuFailures, slot::kCpuWaitVectors, slot::kCpuCollect,
                slot::kCpuCompleteSends, slot::kWallStage, slot::kWallServe, slot::kWallDistribute,
                slot::kWallFirstSort, slot::kWallFailures}) {
    // Written as a negated >= so that NaN is caught too, since any comparison with NaN is false;
    // isfinite adds infinity.
    if (!(slot_value(stats, i) >= 0.0) || !std::isfinite(slot_value(stats, i))) {
      errors.add(text("time slot ", i, " is ", slot_value(stats, i)));
    }
  }
  // The sums need a slot for each of the stages 1..nstage-1, so they can still be checked when
  // nstage is kStaged + 1, but not beyond.
  if (nstage > slot::kStaged + 1) return;
  // The sums are built stage by stage in this order, so they agree to the bit.
  double cpu = 0.0;
  double wall = 0.0;
  for (int s = 1; s < nstage; ++s) {
    cpu += slot_value(stats, slot::cpu_of_stage(s));
    wall += slot_value(stats, slot::wall_of_stage(s));
  }
  if (!same_bits(slot_value(stats, slot::kCpuAllButLast), cpu) ||
      !same_bits(slot_value(stats, slot::kWallAllButLast), wall)) {
    errors.add(text("the sums over stages 1..", nstage - 1, " (",
                    slot_value(stats, slot::kCpuAllButLast), ", ",
                    slot_value(stats, slot::kWallAllButLast), ") are not those of the stages"));
  }
  // Here the last stage needs its own slot as well, so the limit is one stage lower than for the
  // sums.
  if (nstage <= slot::kStaged &&
      (!same_bits(slot_value(stats, slot::kCpuLast),
                  slot_value(stats, slot::cpu_of_stage(nstage))) ||
       !same_bits(slot_value(stats, slot::kWallLast),
                  slot_value(stats, slot::wall_of_stage(nstage))) ||
       !same_bits(slot_value(stats, slot::kCpuStage), slot_value(stats, slot::kCpuLast)))) {
    errors.add("the slots of the last stage do not hold the last stage's times");
  }
}

void check_callbacks(const JobPlan& plan, const EvalContext& ctx, int barriers, Errors& errors) {
  std::vector<int> groups;
  int nonzero = 0;
  for (std::size_t s = 0; s < plan.stages.size(); ++s) {
    // The group callback is expected once per run of equal groups, not once per group: groups 0,
    // 0, 1, 0 give the calls 0, 1, 0. Testing s == 0 first avoids reading before the first stage.
    if (s == 0 || plan.stages[s].group != plan.stages[s - 1].group) {
      groups.push_back(plan.stages[s].group);
    }
    nonzero += plan.stages[s].mode_p != kNoSharing ? 1 : 0;
  }
  if (groups != ctx.groups_called) {
    errors.add(text("group callback called ", ctx.groups_called.size(), " times, expected ",
                    groups.size()));
  }
  if (barriers != 2 * nonzero) {
    errors.add(text(barriers, " barriers for ", nonzero, " stages of strategies 1..4"));
  }
  if (ctx.bad_settings != 0) {
    errors.add(text(ctx.bad_settings, " evaluations with settings of another group"));
  }
}

namespace {

// Columns sent and received at stage s from the count slots, when the slots still hold them.
bool stage_counts(const Stats& stats, int s, int nstage, int& nsent, int& nrecv) {
  // What a process sent is what it had to do less what it kept. Later stages have only the common
  // slots, which describe the last stage, so for a stage in between the result is false and the
  // two counts must be ignored.
  if (s <= slot::kStaged) {
    nsent = static_cast<int>(slot_value(stats, slot::to_do_of_stage(s)) -
                             slot_value(stats, slot::kept_of_stage(s)));
    nrecv = static_cast<int>(slot_value(stats, slot::received_of_stage(s)));
    return true;
  }
  nsent = static_cast<int>(slot_value(stats, slot::kToDo) - slot_value(stats, slot::kKept));
  nrecv = static_cast<int>(slot_value(stats, slot::kReceived));
  return s == nstage;
}

}  // namespace

void check_sends(const JobPlan& plan, const Stats& stats, const std::vector<SendRecord>& sends,
                 int rank, Errors& errors) {
  std::vector<int> nonzero;
  for (int s = 1; s <= static_cast<int>(plan.stages.size()); ++s) {
    if (plan.stages[static_cast<std::size_t>(s - 1)].mode_p != kNoSharing) nonzero.push_back(s);
  }
  const int ldxf = plan.shape.ldxf;
  std::vector<std::array<int, 2>> columns(nonzero.size(), {0, 0});  // vectors, results
  std::vector<std::vector<int>> peers(nonzero.size() * 2);
  for (const SendRecord& r : sends) {
    // Inverse of the count 2k + 1 that holds inside the k-th sharing stage: 1 gives 0, 3 gives 1.
    // Even counts are rejected below, before k is used as an index.
    const auto k = static_cast<std::size_t>((r.barriers - 1) / 2);
    const int kind = r.tag == tag::vector_block(rank)   ? 0
                     : r.tag == tag::result_block(rank) ? 1
                                                        : -1;
    // A valid send happens inside a sharing stage, carries one of this rank's two tags, goes to
    // another process and holds whole columns: with ldxf 3, 12 doubles are 4 columns and 10 are an
    // error.
    if (r.barriers % 2 == 0 || k >= nonzero.size() || kind < 0 || r.dest == rank || r.count <= 0 ||
        r.count % ldxf != 0) {
      errors.add(text("a send to ", r.dest, " with tag ", r.tag, " and ", r.count,
                      " doubles after ", r.barriers, " barriers"));
      continue;
    }
    // Two lists per stage, vectors at 2k and results at 2k + 1, as a process may send one block of
    // each kind to the same peer.
    std::vector<int>& seen = peers[2 * k + static_cast<std::size_t>(kind)];
    if (std::find(seen.begin(), seen.end(), r.dest) != seen.end()) {
      errors.add(text("stage ", nonzero[k], ": two blocks with tag ", r.tag, " to ", r.dest));
    }
    seen.push_back(r.dest);
    columns[k][static_cast<std::size_t>(kind)] += r.count / ldxf;
  }
  for (std::size_t k = 0; k < nonzero.size(); ++k) {
    const int s = nonzero[k];
    int nsent = 0;
    int nrecv = 0;
    if (!stage_counts(stats, s, static_cast<int>(plan.stages.size()), nsent, nrecv)) continue;
    // Each vector received from another process is answered by one result, so the results sent
    // must equal the vectors received.
    if (columns[k][0] != nsent || columns[k][1] != nrecv) {
      errors.add(text("stage ", s, ": sent ", columns[k][0], " vectors and ", columns[k][1],
                      " results; the slots say ", nsent, " and ", nrecv));
    }
  }
}

}  // namespace x2f::test
