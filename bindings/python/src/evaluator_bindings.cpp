// x2f._core.Evaluator: the C++ evaluator on an mpi4py communicator, run on a NumPy array in
// place. The GIL is released for the whole run and taken back only by the callbacks.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <span>
#include <string>
#include <utility>

#include "bindings.hpp"
#include "callbacks.hpp"
#include "checks.hpp"
#include "comm.hpp"
#include "interrupt.hpp"
#include "views.hpp"
#include "x2f/evaluator.hpp"

namespace py = pybind11;

namespace x2f_python {

namespace {

x2f::Evaluator make_evaluator(MPI_Comm comm) {
  py::gil_scoped_release nogil;  // collective: the communicator is duplicated
  return x2f::Evaluator(comm);
}

// The evaluator and the Python communicator it was made on, kept alive with it.
class PyEvaluator {
 public:
  explicit PyEvaluator(py::object comm)
      : comm_(std::move(comm)), evaluator_(make_evaluator(comm_of(comm_))) {}

  py::object comm() const { return comm_; }
  x2f::Evaluator& evaluator() { return evaluator_; }

 private:
  py::object comm_;
  x2f::Evaluator evaluator_;
};

// The journal of evaluations, as RunOptions takes it.
struct JournalArgs {
  std::string folder;
  std::string name;
  int commit_ms;
  bool keep_failed;
};

struct RunArgs {
  int nf;
  bool block;
  int eval_mode;
  double eval_param;
  py::object group;
  py::object progress;
  int progress_rank;
  double progress_interval;
  JournalArgs journal;
};

x2f::Report run_without_gil(x2f::Evaluator& ev, const x2f::StagePlan& plan, x2f::Columns xf,
                            py::object fn, const RunArgs& args, const x2f::RunOptions& options,
                            const std::string& fault, Interrupt& interrupt) {
  // run_with_fault is the evaluator's hidden friend, found through its argument.
  const Views views;
  if (args.block) {
    const BlockCall call(std::move(fn), args.nf, views, interrupt);
    py::gil_scoped_release nogil;
    return run_with_fault(ev, plan, xf, x2f::BlockRef(call), options, fault);
  }
  const VectorCall call(std::move(fn), args.nf, views, interrupt);
  py::gil_scoped_release nogil;
  return run_with_fault(ev, plan, xf, x2f::BlockRef(call), options, fault);
}

// The package's frozen dataclasses StageStats and PhaseTime, set once at import and never
// released (they live as long as the interpreter). Their instances are filled here field by
// field: the generated __init__ sets each field through object.__setattr__, which for the
// twenty fields of a stage costs microseconds, more than a short run's own work.
py::handle stage_stats_type;
py::handle phase_time_type;

// The field names in the order the fillers below give the values, interned once: a name made
// anew for every field of every run cost as much as setting the field.
constexpr std::array kPhaseFields = {"cpu", "wall"};
constexpr std::array kStageFields = {"stage",
                                     "group",
                                     "strategy",
                                     "todo",
                                     "kept",
                                     "received",
                                     "left",
                                     "whole",
                                     "distribution",
                                     "first_sort",
                                     "serving",
                                     "failure_check",
                                     "own_share_cpu",
                                     "wait_cpu",
                                     "collect_cpu",
                                     "complete_cpu",
                                     "evaluated_for_others",
                                     "taken_by_others",
                                     "chunks",
                                     "wait_seconds"};

template <std::size_t N>
using Names = std::array<py::handle, N>;
Names<kPhaseFields.size()> phase_names;
Names<kStageFields.size()> stage_names;

template <std::size_t N>
void intern(const std::array<const char*, N>& fields, Names<N>& names) {
  for (std::size_t k = 0; k < N; ++k) {
    names[k] = PyUnicode_InternFromString(fields[k]);
    if (!names[k]) throw py::error_already_set();
  }
}

void set_stats_types(const py::object& stage, const py::object& phase) {
  stage_stats_type = stage.inc_ref();
  phase_time_type = phase.inc_ref();
  intern(kPhaseFields, phase_names);
  intern(kStageFields, stage_names);
}

// A new instance of type with its fields set, in order, to values.
template <std::size_t N>
py::object filled(py::handle type, const Names<N>& names, const std::array<py::object, N>& values) {
  auto object = py::reinterpret_steal<py::object>(
      PyType_GenericNew(reinterpret_cast<PyTypeObject*>(type.ptr()), nullptr, nullptr));
  if (!object) throw py::error_already_set();
  for (std::size_t k = 0; k < N; ++k) {
    if (PyObject_GenericSetAttr(object.ptr(), names[k].ptr(), values[k].ptr()) != 0)
      throw py::error_already_set();
  }
  return object;
}

py::object phase_of(const x2f::PhaseTime& p) {
  return filled(phase_time_type, phase_names, {py::float_(p.cpu), py::float_(p.wall)});
}

py::object stage_object(const x2f::StageStats& s) {
  using py::int_, py::float_;
  return filled(stage_stats_type, stage_names,
                {int_(s.stage),
                 int_(s.group),
                 int_(s.strategy),
                 int_(s.todo),
                 int_(s.kept),
                 int_(s.received),
                 int_(s.left),
                 phase_of(s.whole),
                 phase_of(s.distribution),
                 phase_of(s.first_sort),
                 phase_of(s.serving),
                 phase_of(s.failure_check),
                 float_(s.own_share_cpu),
                 float_(s.wait_cpu),
                 float_(s.collect_cpu),
                 float_(s.complete_cpu),
                 int_(s.evaluated_for_others),
                 int_(s.taken_by_others),
                 int_(s.chunks),
                 float_(s.wait_seconds)});
}

template <class T>
py::array_t<T> array_of(std::span<const T> values) {
  return py::array_t<T>(static_cast<py::ssize_t>(values.size()), values.data());
}

// A run's outcomes, moved out of its report and kept alive by the NumPy arrays that show
// their fields in place.
struct KeptOutcomes {
  x2f::Outcomes outcomes;
};

// A writeable array of @p values (NumPy's bool has the layout of the 1-or-0 bytes), which
// keeps @p owner alive.
template <class T>
py::array field_of(std::span<const T> values, const py::dtype& type, py::handle owner) {
  return {type,
          {static_cast<py::ssize_t>(values.size())},
          {static_cast<py::ssize_t>(sizeof(T))},
          values.data(),
          owner};
}

// (succeeded, attempts, last_rank, errors, stages, stats, eval_mode, eval_param, journaled,
// journal_bad_records); errors maps a column to (type, message, traceback, rank).
py::tuple report_tuple(x2f::Report report) {
  py::dict errors;
  for (const auto& [j, e] : report.outcomes.thrown()) {
    errors[py::int_(j)] = py::make_tuple(e.type, e.message, e.traceback, e.rank);
  }
  const py::object kept = py::cast(KeptOutcomes{std::move(report.outcomes)});
  const x2f::Outcomes& outcomes = kept.cast<const KeptOutcomes&>().outcomes;
  py::list stages;
  for (const x2f::StageStats& s : report.stages) stages.append(stage_object(s));
  const auto slots = report.stats();
  const py::dtype int32 = py::dtype::of<int>();
  return py::make_tuple(
      field_of(outcomes.succeeded(), py::dtype::of<bool>(), kept),
      field_of(outcomes.attempts(), int32, kept), field_of(outcomes.last_rank(), int32, kept),
      errors, stages, array_of(std::span<const double>(slots)), report.eval_mode, report.eval_param,
      field_of(outcomes.journaled(), py::dtype::of<bool>(), kept), report.journal_bad_records);
}

// The columns of an array that passed check_run; none for one that did not, which the run
// never reaches: the fault stops it first.
x2f::Columns columns_of(const Verdict& verdict, py::handle xf, int nx, int nf) {
  if (verdict.kind != Verdict::kOk) return {};
  auto a = py::reinterpret_borrow<py::array>(xf);
  return {static_cast<double*>(a.mutable_data()), static_cast<int>(a.shape(0)),
          static_cast<int>(a.shape(1)), nx, nf};
}

py::tuple run(PyEvaluator& self, const x2f::StagePlan& plan, py::object xf, py::object fn,
              const RunArgs& args) {
  x2f::Evaluator& ev = self.evaluator();
  const Verdict verdict = check_run(xf, fn, plan.nx(), args.nf);
  const x2f::Columns columns = columns_of(verdict, xf, plan.nx(), args.nf);
  x2f::RunOptions options;
  // The stages' cpu fields hold processor time, which is all that Python's StageStats names.
  options.timing = x2f::Timing::processor;
  options.eval_mode = args.eval_mode;
  options.eval_param = args.eval_param;
  if (!args.group.is_none()) options.group = group_function(&args.group);
  if (!args.progress.is_none()) options.progress = progress_function(&args.progress);
  options.progress_rank = args.progress_rank;
  options.progress_interval = args.progress_interval;
  options.journal = args.journal.folder;
  options.journal_name = args.journal.name;
  options.journal_commit_ms = args.journal.commit_ms;
  options.journal_keep_failed = args.journal.keep_failed;
  Interrupt interrupt(ev.comm(), ev.rank());
  options.stop = &interrupt.request();
  options.while_waiting = [&interrupt] { interrupt.while_waiting(); };
  // An interrupt of this process is raised again in place of the run's error or report.
  try {
    x2f::Report report = run_without_gil(ev, plan, columns, std::move(fn), args, options,
                                         fault_of(verdict, ev.rank()), interrupt);
    interrupt.raise_if_taken();
    return report_tuple(std::move(report));
  } catch (const x2f::Error& e) {
    interrupt.raise_if_taken();
    raise_fault(e);
    throw;
  }
}

}  // namespace

void bind_evaluator(py::module_& m) {
  bind_callback_types(m);
  m.def("_set_stats_types", &set_stats_types, py::arg("stage_stats"), py::arg("phase_time"));
  py::class_<KeptOutcomes>(m, "_Outcomes", "A run's outcomes, under the arrays of its result.");
  py::class_<PyEvaluator>(m, "Evaluator")
      .def(py::init<py::object>(), py::arg("comm"))
      .def_property_readonly("comm", &PyEvaluator::comm)
      .def_property_readonly("rank", [](PyEvaluator& e) { return e.evaluator().rank(); })
      .def_property_readonly("size", [](PyEvaluator& e) { return e.evaluator().size(); })
      .def(
          "run",
          [](PyEvaluator& self, const x2f::StagePlan& plan, py::object xf, py::object fn, int nf,
             bool block, int eval_mode, double eval_param, py::object group, py::object progress,
             int progress_rank, double progress_interval, std::string journal,
             std::string journal_name, int journal_commit_ms, bool journal_keep_failed) {
            return run(self, plan, std::move(xf), std::move(fn),
                       {nf,
                        block,
                        eval_mode,
                        eval_param,
                        std::move(group),
                        std::move(progress),
                        progress_rank,
                        progress_interval,
                        {std::move(journal), std::move(journal_name), journal_commit_ms,
                         journal_keep_failed}});
          },
          py::arg("plan"), py::arg("xf"), py::arg("fn"), py::arg("nf"), py::arg("block"),
          py::arg("eval_mode"), py::arg("eval_param"), py::arg("group"), py::arg("progress"),
          py::arg("progress_rank"), py::arg("progress_interval"), py::arg("journal"),
          py::arg("journal_name"), py::arg("journal_commit_ms"), py::arg("journal_keep_failed"));
}

}  // namespace x2f_python
