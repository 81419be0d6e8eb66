// The Python callables as the evaluator calls them. Both callback forms go through the block
// entry of the evaluator: each call takes the GIL once for a block and holds it only while it
// makes the Python objects and runs the Python code; the evaluator runs without it. A Python
// exception is the failure of its vector (per-vector form) or of every vector of the block
// (block form), with its text kept.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include "interrupt.hpp"
#include "views.hpp"
#include "x2f/evaluator.hpp"

namespace x2f_python {

// What a per-vector callback gets as its third argument. `column` is 0-based, as Python
// indexes the owner's array.
struct TaskInfo {
  int owner;
  int column;
  int stage;
  int group;
  int eval_mode;
  double eval_param;
  int attempt;
};

// fn(x, f, task) -> bool for each column of the block: x the vector's nx inputs (read-only),
// f its nf outputs.
class VectorCall {
 public:
  VectorCall(pybind11::object fn, int nf, const Views& views, Interrupt& interrupt)
      : fn_(std::move(fn)), nf_(nf), views_(views), interrupt_(interrupt) {}
  void operator()(const x2f::Block& block) const;

 private:
  struct TaskSlot {
    pybind11::object object;
    TaskInfo* info = nullptr;
  };
  struct Slots {
    TaskSlot task;
    ColumnView x;
    ColumnView f;
  };
  bool call(const x2f::Block& block, std::size_t k, Slots& slots) const;
  pybind11::object fn_;
  int nf_;
  const Views& views_;
  Interrupt& interrupt_;
};

// What a block callback gets as its third argument: the owner of every vector of the block
// and their 0-based columns in the owner's array. The array of columns is made when it is
// first asked for, from the block's own list while the call lasts, and at its end when the
// callback keeps the object.
struct BlockInfo {
  int owner;
  std::span<const int> from;  // the block's 1-based columns, during the call
  int stage;
  int group;
  int eval_mode;
  double eval_param;
  int attempt;
  pybind11::object made;

  const pybind11::object& columns();
  void settle(pybind11::handle self);  // at the end of the call
};

// fn_block(X, F, tasks) -> ok: X the block's inputs, (nx, ncol), read-only; F its outputs,
// (nf, ncol); ok one truth value per column, or a single one for the whole block.
class BlockCall {
 public:
  BlockCall(pybind11::object fn, int nf, const Views& views, Interrupt& interrupt)
      : fn_(std::move(fn)), nf_(nf), views_(views), interrupt_(interrupt) {}
  void operator()(const x2f::Block& block) const;

 private:
  void call(const x2f::Block& block) const;
  pybind11::object fn_;
  int nf_;
  const Views& views_;
  Interrupt& interrupt_;
};

// A Python exception as "Type: message", without its traceback.
std::string exception_text(const pybind11::error_already_set& e);

// The truth of a callback's answer; None (a callback that forgot to return) is refused.
bool answer_of(pybind11::handle result);

// fn(a, b, c), the GIL held; a Python exception comes out as pybind11::error_already_set.
pybind11::object call_python(pybind11::handle fn, pybind11::handle a, pybind11::handle b,
                             pybind11::handle c);

// A Python exception out of a callback, as its text ("Type: message"), for the evaluator.
class CallbackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// group(igroup, eval_mode, eval_param) -> None or (eval_mode, eval_param). The evaluator may
// copy the function without the GIL, so it refers to *fn, which the caller keeps alive.
x2f::GroupFunction group_function(const pybind11::object* fn);
// progress(Progress), its answer ignored; x2f.progress_bar() runs without the GIL.
x2f::ProgressFunction progress_function(const pybind11::object* fn);

void bind_callback_types(pybind11::module_& m);

}  // namespace x2f_python
