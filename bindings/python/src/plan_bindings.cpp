// x2f.Stage and x2f.StagePlan: the C++ plan builder as it is, so that Python plans take the
// same stages and settings and are checked by the same rules (PlanError is a ValueError).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <vector>

#include "bindings.hpp"
#include "comm.hpp"
#include "x2f/plan.hpp"

namespace py = pybind11;

namespace x2f_python {

namespace {

using x2f::Stage;
using x2f::StagePlan;

// A setter that returns the very Python object, so that chained calls keep its attributes
// (the communicator it holds).
template <class Value>
auto chained(Stage& (Stage::*method)(Value)) {
  // self arrives as a py::object rather than a Stage&, so the Python wrapper is at hand to return.
  // The cast yields a reference to the Stage inside that wrapper, so the setter changes it in
  // place, and the reference the setter returns is dropped. If the setter throws, nothing is
  // returned and the error goes to the translators.
  return [method](py::object self, Value value) {
    (self.cast<Stage&>().*method)(value);
    return self;
  };
}

// The plan's integer or real table as an (nstage, ncol) array.
template <class T>
py::array_t<T> table(const std::vector<T>& data, int nstage, int ncol) {
  // Fortran order, because data is taken column by column: element k lands in row k % nstage and
  // column k / nstage. With nstage = 2 and ncol = 3, data[3] becomes out[1, 1] and data[4] becomes
  // out[0, 2]. A C-ordered array filled by the same flat copy would scramble stages and columns.
  py::array_t<T, py::array::f_style> out({nstage, ncol});
  // The copy runs to data.end(), so data must hold no more than nstage * ncol elements. The array
  // owns its memory, so it outlives data, and writing to it from Python does not change the plan.
  std::copy(data.begin(), data.end(), out.mutable_data());
  return out;
}

void bind_stage(py::module_& m) {
  // dynamic_attr gives each Stage object a __dict__. Without it, communicator(comm) below could
  // not store _comm on the object.
  py::class_<Stage> stage(m, "Stage", py::dynamic_attr(),
                          "One stage of a plan: a strategy and its settings. Build one with a "
                          "factory (Stage.random(), ...) and chain the setters.");
  // The two strata factories share a name, and pybind11 chooses by the second argument: strata(2,
  // 1) takes the coordinate form, strata(2, [0.5, 0.5]) the direction form, where pybind11/stl.h
  // converts the list to a vector.
  stage.def_static("none", &Stage::none, "No sharing: every process evaluates its own vectors.")
      .def_static("random", &Stage::random, "Random spread over the processes.")
      .def_static("loclev", &Stage::loclev, "Local levelling of the counts.")
      .def_static("strata", py::overload_cast<int, int>(&Stage::strata), py::arg("nstrat_proc"),
                  py::arg("coordinate"),
                  "Strata along coordinate k (1..nx), nstrat_proc strata per process.")
      .def_static("strata", py::overload_cast<int, std::vector<double>>(&Stage::strata),
                  py::arg("nstrat_proc"), py::arg("direction"),
                  "Strata along a direction of nx components.")
      .def_static("pref", &Stage::pref, py::arg("nolocal"),
                  "Preferred-processor attempts; nolocal=1 keeps every process from "
                  "evaluating its own vectors.")
      .def_static("dynamic", &Stage::dynamic, py::arg("max_attempts") = 1,
                  "Processes that run out of work take waiting vectors from the others.")
      .def_static("with_strategy", &Stage::with_strategy, py::arg("mode_p"),
                  "Any strategy number, checked when the stage is added to a plan.");
  // Setter and getter share a name, as in the C++ class, and the number of arguments decides:
  // stage.group(2) sets and returns the stage, stage.group() returns the number. On the C++ side,
  // the explicit type in chained<int> selects the setter's overload, and overload_cast<> with
  // const_ selects the getter. A new setter needs its exact parameter type there, or the member
  // pointer will not match.
  stage
      .def("group", chained<int>(&Stage::group), py::arg("igroup"),
           "Sets the stage's group: the group callback runs when the group changes.")
      .def("group", py::overload_cast<>(&Stage::group, py::const_), "The stage's group.")
      .def("param", chained<int>(&Stage::param), py::arg("value"),
           "Sets the strategy's parameter (strata: the coordinate; pref: nolocal).")
      .def("param", py::overload_cast<>(&Stage::param, py::const_), "The strategy's parameter.")
      .def("strata_per_process", chained<int>(&Stage::strata_per_process), py::arg("nstrat_proc"),
           "Sets the number of strata per process of a strata stage.")
      .def("strata_per_process", py::overload_cast<>(&Stage::strata_per_process, py::const_),
           "The number of strata per process.")
      .def("direction", chained<std::vector<double>>(&Stage::direction), py::arg("uset"),
           "Sets the strata direction, nx components.")
      .def("direction", py::overload_cast<>(&Stage::direction, py::const_),
           "The strata direction; empty for a coordinate or another strategy.")
      .def("comm", chained<int>(&Stage::comm), py::arg("handle"),
           "Sets the stage's communicator as an integer handle (comm.py2f()); 0 is the world.")
      .def("comm", py::overload_cast<>(&Stage::comm, py::const_),
           "The stage's communicator handle.")
      .def("setup", chained<bool>(&Stage::setup), py::arg("again") = true,
           "Sets the strategy up again at this stage (True) or carries over its state.")
      .def("stats_every", chained<int>(&Stage::stats_every), py::arg("calls"),
           "Appends the stage's statistics to the file of each process every `calls` runs; "
           "0 never.")
      .def("stats_every", py::overload_cast<>(&Stage::stats_every, py::const_),
           "How often the statistics are written; 0 never.");
  // Written out instead of using chained, because it has two things to do: give the C++ stage its
  // MPI_Comm and keep the Python communicator on the wrapper. It returns self, so it chains like
  // the other setters.
  stage.def(
      "communicator",
      [](py::object self, py::object comm) {
        // Comes before the attribute is stored: comm_of throws for an object that is not a
        // communicator and for COMM_NULL, and _comm then keeps its previous value.
        self.cast<Stage&>().communicator(comm_of(comm));
        self.attr("_comm") = comm;  // the MPI_Comm lives as long as its Python object
        return self;
      },
      py::arg("comm"), "Sets the stage's communicator, an mpi4py.MPI.Comm.");
  // Reads the Python attribute and not the C++ stage, so a handle set through comm(handle) does
  // not show here; a stage set up only that way gives None.
  stage.def(
      "communicator", [](py::object self) { return py::getattr(self, "_comm", py::none()); },
      "The mpi4py.MPI.Comm given to communicator(comm), or None.");
  // The getter of setup cannot share its name as the others do: its setter has a default argument,
  // so a bare stage.setup() already means setup(True). Hence the separate property
  // setup_requested.
  stage.def_property_readonly("strategy", &Stage::strategy, "The strategy number, 0..5.")
      .def_property_readonly("setup_requested", py::overload_cast<>(&Stage::setup, py::const_),
                             "setup() was called: the strategy is set up again at this stage")
      .def_property_readonly("is_dynamic", &Stage::is_dynamic, "Whether the stage is dynamic().")
      .def_property_readonly("attempt_limit", &Stage::attempt_limit,
                             "Attempts per vector of a dynamic stage.");
}

// In add, keep_alive<1, 2> ties the lifetime of the Stage object (argument 2) to the plan
// (argument 1, self). The stage's _comm attribute holds a reference to the communicator, so
// dropping the Python variable for the stage does not drop that reference while the plan lives.
// Since __len__ is the number of stages, an empty plan is false in a Python condition; test
// against None to ask whether there is a plan.
void bind_plan(py::module_& m) {
  py::class_<StagePlan>(m, "StagePlan",
                        "The stages of a run, checked one by one as they are added.")
      .def(py::init<int>(), py::arg("nx"), "An empty plan for vectors of nx inputs.")
      .def(
          "add",
          [](py::object self, const Stage& st) {
            // A stage that is refused throws here, before self is returned, so a chain of add
            // calls stops at the first bad stage.
            self.cast<StagePlan&>().add(st);
            return self;
          },
          py::arg("stage"), py::keep_alive<1, 2>(),
          "Checks the stage and appends it; raises PlanError (a ValueError) naming the stage.")
      .def("check_processes", &StagePlan::check_processes, py::arg("nproc"),
           "Raises PlanError when the plan cannot run on nproc processes.")
      .def_property_readonly("nstage", &StagePlan::nstage, "The number of stages.")
      .def_property_readonly("nx", &StagePlan::nx, "The number of inputs of every vector.")
      .def_property_readonly("ncol_i", &StagePlan::ncol_i, "The columns of the integer table.")
      .def_property_readonly("ncol_r", &StagePlan::ncol_r, "The columns of the real table.")
      .def_property_readonly("has_dynamic", &StagePlan::has_dynamic,
                             "Whether a stage is dynamic().")
      .def_property_readonly(
          "iplan",
          [](const StagePlan& p) { return table(p.iplan_array(), p.nstage(), p.ncol_i()); },
          "The integer table, (nstage, ncol_i); PlanError for a plan with a dynamic stage.")
      .def_property_readonly(
          "rplan",
          [](const StagePlan& p) { return table(p.rplan_array(), p.nstage(), p.ncol_r()); },
          "The real table, (nstage, ncol_r).")
      .def("__len__", &StagePlan::nstage, "The number of stages.");
}

}  // namespace

// Stage is registered first so that the signature pybind11 writes into the docstring of
// StagePlan.add shows its Python name rather than the C++ one.
void bind_plans(py::module_& m) {
  bind_stage(m);
  bind_plan(m);
}

}  // namespace x2f_python
