/*
 * Runs Python callables on behalf of the evaluator and turns what they do into its terms.
 * VectorCall walks a block column by column and BlockCall hands over the whole block once; both
 * wrap the block's memory in NumPy views, go through call_python, and write verdicts to block.ok
 * and exceptions to block.failures. Both first offer a Python exception to the shared Interrupt,
 * which may claim it and end the block early. Group and progress callbacks have no vector to
 * blame, so their exceptions leave as CallbackError, carrying only text. The classes registered at
 * the end must exist before a callback runs, since its arguments are cast to them.
 */
#include "callbacks.hpp"

#include <algorithm>

#include "errors.hpp"

namespace py = pybind11;

namespace x2f_python {

// Needs the GIL. An exception without a message gives its type alone: ValueError() becomes
// "ValueError", not "ValueError: ".
std::string exception_text(const py::error_already_set& e) {
  const std::string type = py::str(e.type().attr("__name__"));
  const std::string text = py::str(e.value());
  return text.empty() ? type : type + ": " + text;
}

// A Python exception of the given type, raised into the catch of the callback's caller.
[[noreturn]] void raise(PyObject* type, const std::string& text) {
  // The error must be set first: error_already_set takes the pending Python error when it is
  // constructed.
  PyErr_SetString(type, text.c_str());
  throw py::error_already_set();
}

bool answer_of(py::handle result) {
  if (result.ptr() == Py_True) return true;
  if (result.ptr() == Py_False) return false;
  // Tested before the general truth value, which would quietly read None as False.
  if (result.is_none()) raise(PyExc_TypeError, "the callback returned None, not True or False");
  // Takes other objects by their truth, such as a NumPy bool. A negative value means that the test
  // itself raised, as for an array of several elements.
  const int truth = PyObject_IsTrue(result.ptr());
  if (truth < 0) throw py::error_already_set();
  return truth != 0;
}

py::object call_python(py::handle fn, py::handle a, py::handle b, py::handle c) {
  PyObject* args[] = {a.ptr(), b.ptr(), c.ptr()};
  // The arguments are borrowed from the caller for the length of the call. The result is a new
  // reference, so it is stolen below; borrowing it would leak one object per call.
  PyObject* result = PyObject_Vectorcall(fn.ptr(), args, 3, nullptr);
  if (result == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(result);
}

bool VectorCall::call(const x2f::Block& block, std::size_t k, Slots& slots) const {
  // One Task object serves the columns of a block, unless a callback keeps it.
  TaskSlot& task = slots.task;
  // A count of 1 means that only the slot holds the object, so it can be changed in place. If the
  // callback stored it, say in a list, the count is 2 and a new one is made; otherwise the stored
  // task would change its column with the next vector.
  if (!task.object || Py_REFCNT(task.object.ptr()) > 1) {
    task.object = py::cast(TaskInfo{block.owner, 0, block.stage, block.group, block.eval_mode,
                                    block.eval_param, block.attempt});
    // Points into the C++ value inside the Python object, so it must be renewed together with the
    // object.
    task.info = &task.object.cast<TaskInfo&>();
  }
  // Set for every vector, as a reused object still carries the previous column; 1-based column 7
  // becomes 6.
  task.info->column = block.columns[k] - 1;
  // Inputs and outputs share the leading dimension: with ld = 10, column k = 2 starts 20 values
  // into both x and f.
  const auto offset = static_cast<std::ptrdiff_t>(k) * block.ld;
  const py::handle x = slots.x.at(block.x + offset);
  const py::handle f = slots.f.at(block.f + offset);
  return answer_of(call_python(fn_, x, f, task.object));
}

void VectorCall::operator()(const x2f::Block& block) const {
  py::gil_scoped_acquire gil;
  // Declared after the GIL is taken, so that its Python references are dropped before the GIL is
  // released.
  Slots slots{{}, {views_, block.nx, false}, {views_, nf_, true}};
  // Once the run is asked to stop, the rest of the block fails uncalled.
  for (std::size_t k = 0; k < block.ok.size() && !interrupt_.asked(); ++k) {
    try {
      // Written only when the call returns; after an exception or an early stop the entry stays as
      // the evaluator handed it over.
      block.ok[k] = call(block, k, slots);
    } catch (py::error_already_set& e) {
      // A claimed exception is no failure of the vector: nothing is recorded, and evaluated() is
      // not called for it.
      if (interrupt_.take(e)) return;
      // The index is the position in the block, not the owner's column number.
      block.failures->emplace_back(static_cast<int>(k), python_error(e));
    } catch (const std::exception& e) {
      block.errors->emplace_back(static_cast<int>(k), e.what());
    }
    // Reached after a failed vector as well as a good one, so one bad column does not stop the
    // others.
    block.evaluated(static_cast<int>(k));
  }
}

void BlockCall::call(const x2f::Block& block) const {
  const auto ncol = static_cast<py::ssize_t>(block.ncol);
  const py::object x = views_.block(block.x, block.nx, ncol, block.ld, false);
  const py::object f = views_.block(block.f, nf_, ncol, block.ld, true);
  const py::object info = py::cast(BlockInfo{block.owner,
                                             block.columns,
                                             block.stage,
                                             block.group,
                                             block.eval_mode,
                                             block.eval_param,
                                             block.attempt,
                                             {}});
  py::object result;
  try {
    result = call_python(fn_, x, f, info);
  } catch (...) {
    // The callback may have stored the object before it raised, so it is settled on this path too;
    // its span must not outlive the call.
    info.cast<BlockInfo&>().settle(info);
    throw;
  }
  info.cast<BlockInfo&>().settle(info);
  if (result.ptr() == Py_True || result.ptr() == Py_False) {
    std::fill(block.ok.begin(), block.ok.end(), result.ptr() == Py_True);
    return;
  }
  if (result.is_none())
    raise(PyExc_TypeError, "the block callback returned None, not its ok array");
  // NumPy's bool is a byte 1 or 0, as the block's ok: contiguous, the verdicts are copied whole.
  const auto ok = py::array_t<bool, py::array::c_style | py::array::forcecast>::ensure(result);
  if (!ok) throw py::error_already_set();
  // A scalar that is not Python's own True or False, such as a NumPy bool, arrives here with no
  // dimensions and decides the whole block.
  if (ok.ndim() == 0) {
    std::fill(block.ok.begin(), block.ok.end(), *ok.data());
    return;
  }
  // The dimension count is tested first, so shape(0) exists when it is read. An array of shape (1,
  // ncol) is refused as well, and block.ok is still untouched at this point.
  if (ok.ndim() != 1 || ok.shape(0) != ncol) {
    raise(PyExc_ValueError, "the block callback returned " + std::to_string(ok.size()) +
                                " ok values for a block of " + std::to_string(ncol) + " columns");
  }
  std::copy_n(ok.data(), ncol, block.ok.begin());
}

// Builds the array once and returns the same one afterwards; 1-based {3, 5} becomes {2, 4}. The
// first request must come before settle() empties the span.
const py::object& BlockInfo::columns() {
  if (made) return made;
  py::array_t<std::int32_t> array(static_cast<py::ssize_t>(from.size()));
  std::int32_t* c = array.mutable_data();
  for (std::size_t k = 0; k < from.size(); ++k) c[k] = from[k] - 1;
  made = std::move(array);
  return made;
}

void BlockInfo::settle(py::handle self) {
  // The caller's own reference counts as 1 and the handle adds none, so more means that someone
  // kept the object. Only then is the array made, while the block's list can still be read.
  if (Py_REFCNT(self.ptr()) > 1) columns();
  from = {};
}

// An exception fails every column of the block, each keeping it.
void BlockCall::operator()(const x2f::Block& block) const {
  // Lives outside the GIL's scope, so the verdicts and failures below are filled in after the GIL
  // is released.
  x2f::VectorError error;
  {
    py::gil_scoped_acquire gil;
    try {
      call(block);
      return;
    } catch (py::error_already_set& e) {
      if (interrupt_.take(e)) {
        // A claimed exception fails the whole block but adds no entry to the failures.
        std::fill(block.ok.begin(), block.ok.end(), false);
        return;
      }
      error = python_error(e);
    } catch (const std::exception& e) {
      error.message = e.what();
    }
  }
  std::fill(block.ok.begin(), block.ok.end(), false);
  for (int k = 0; k < block.ncol; ++k) block.failures->emplace_back(k, error);
}

x2f::GroupFunction group_function(const py::object* fn) {
  return [fn](int igroup, int& eval_mode, double& eval_param) {
    py::gil_scoped_acquire gil;
    try {
      const py::object result = (*fn)(igroup, eval_mode, eval_param);
      // None leaves both settings, passed by reference, as they were.
      if (result.is_none()) return;
      // Converted as a pair before either setting is assigned, so an answer of the wrong form
      // changes neither. (2, 0.5) sets mode 2 and parameter 0.5.
      const auto settings = result.cast<std::pair<int, double>>();
      eval_mode = settings.first;
      eval_param = settings.second;
    } catch (py::error_already_set& e) {
      // The text is taken while the GIL is held; the exception that leaves holds no Python object,
      // as the GIL is released on the way out.
      throw CallbackError("group callback: " + exception_text(e));
    } catch (const py::cast_error&) {
      throw CallbackError("group callback: return None or (eval_mode, eval_param)");
    }
  };
}

// The ready-made progress bar, callable from Python too.
struct ProgressBar {
  x2f::ProgressFunction fn;
};

x2f::ProgressFunction progress_function(const py::object* fn) {
  // Unwraps the C++ function, so the run calls the bar directly instead of through its Python
  // __call__.
  if (py::isinstance<ProgressBar>(*fn)) return fn->cast<const ProgressBar&>().fn;
  return [fn](const x2f::Progress& progress) {
    py::gil_scoped_acquire gil;
    try {
      (*fn)(progress);
    } catch (py::error_already_set& e) {
      throw CallbackError("progress callback: " + exception_text(e));
    }
  };
}

void bind_callback_types(py::module_& m) {
  py::class_<TaskInfo>(m, "Task", "Where the vector of a per-vector callback comes from.")
      .def_readonly("owner", &TaskInfo::owner, "rank of the process that owns the vector")
      .def_readonly("column", &TaskInfo::column, "0-based column in the owner's array")
      .def_readonly("stage", &TaskInfo::stage, "1-based stage of the plan")
      .def_readonly("group", &TaskInfo::group, "the stage's group")
      .def_readonly("eval_mode", &TaskInfo::eval_mode, "the evaluation mode of the stage")
      .def_readonly("eval_param", &TaskInfo::eval_param, "the evaluation parameter of the stage")
      .def_readonly("attempt", &TaskInfo::attempt,
                    "which evaluation of the vector in this run: 1 first, 2 the first retry")
      .def("__repr__", [](const TaskInfo& t) {
        return "Task(owner=" + std::to_string(t.owner) + ", column=" + std::to_string(t.column) +
               ", stage=" + std::to_string(t.stage) + ", attempt=" + std::to_string(t.attempt) +
               ")";
      });
  // The length comes from the array once it is made, because settle() empties the span; asking for
  // it does not build the array.
  py::class_<BlockInfo>(m, "BlockTasks", "Where the vectors of a block come from.")
      .def_readonly("owner", &BlockInfo::owner, "rank of the process that owns every vector")
      .def_property_readonly("columns", &BlockInfo::columns, "0-based columns in the owner's array")
      .def_readonly("stage", &BlockInfo::stage, "1-based stage of the plan")
      .def_readonly("group", &BlockInfo::group, "the stage's group")
      .def_readonly("eval_mode", &BlockInfo::eval_mode, "the evaluation mode of the stage")
      .def_readonly("eval_param", &BlockInfo::eval_param, "the evaluation parameter of the stage")
      .def_readonly("attempt", &BlockInfo::attempt,
                    "which evaluation of every vector of the block: 1 first, 2 the first retry")
      .def(
          "__len__", [](BlockInfo& b) { return b.made ? py::len(b.made) : b.from.size(); },
          "The number of columns of the block.");
  py::class_<x2f::Progress>(m, "Progress",
                            "The state of a run, during a stage or after it; job-wide counts.")
      .def_readonly("stage", &x2f::Progress::stage, "1-based stage running or just finished")
      .def_readonly("nstage", &x2f::Progress::nstage, "stages of the plan")
      .def_readonly("done", &x2f::Progress::done, "vectors evaluated successfully")
      .def_readonly("failed", &x2f::Progress::failed, "vectors that failed for good")
      .def_readonly("left", &x2f::Progress::left, "vectors still to do over the whole job")
      .def_readonly("total", &x2f::Progress::total, "vectors of the whole job")
      .def_readonly("in_flight", &x2f::Progress::in_flight,
                    "evaluations in progress over the job (one per process busy evaluating); "
                    "-1 when unknown (a block callback); 0 after a stage")
      .def_readonly("seconds", &x2f::Progress::seconds, "wall time of the stage so far")
      .def_readonly("elapsed", &x2f::Progress::elapsed, "wall time of the run so far")
      .def_readonly("rank", &x2f::Progress::rank, "rank of this process")
      .def_readonly("stage_end", &x2f::Progress::stage_end,
                    "True after a stage (on every process), False during one");
  py::class_<ProgressBar>(m, "ProgressBar", "The progress callback that progress_bar() makes.")
      .def(
          "__call__", [](const ProgressBar& bar, const x2f::Progress& p) { bar.fn(p); },
          py::arg("progress"), "Draws the bar for the state of the run.");
  m.def(
      "progress_bar",
      [](int rank, double log_every) { return ProgressBar{x2f::progress_bar(rank, log_every)}; },
      py::arg("rank") = 0, py::arg("log_every") = 10.0,
      "A progress callback for process `rank`: the done fraction, counts, failures, rate, "
      "elapsed time and an estimate of the time left on standard error, one line redrawn on a "
      "terminal, else a line per stage and at most one every `log_every` seconds during one.");
}

}  // namespace x2f_python
