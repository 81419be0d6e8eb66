// How the engine evaluates one column, whoever the caller is: a type-erased reference to an
// evaluation that works on a column of ldxf doubles in place, told where the column came from,
// and that says how it went. x2f_mpi's evaluation is its fcn under the sign rule; the evaluator
// object's is any callable returning success. The engine hands over whole blocks of columns
// (a process's own share, a block received from one owner), which an evaluation may take in
// one call; one that does not is called column by column.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "runtime/outcome.hpp"

namespace x2f {

// Where a column under evaluation came from: the owner's 1-based index in the stage
// communicator, the owner's column of the vector in the caller's order (0 when it did not
// travel with the vector), and the column's 1-based position in the block the owner assigned.
struct Origin {
  int owner = 0;
  int column = 0;
  int position = 0;
};

// A block of `ncol` columns of ldxf doubles from `first`, all of one owner (its 1-based index).
// columns[k] is the owner's column of the block's k-th column (null when the columns did not
// travel with the vectors: 0 then); the evaluation sets status[k], and appends (k, message)
// to `messages` for each column whose evaluation threw. `round` counts the evaluations of
// each of the block's vectors in this stage, this one included (a dynamic stage's retries).
struct BlockRun {
  double* first = nullptr;
  int ldxf = 0;
  int ncol = 0;
  int owner = 0;
  const int* columns = nullptr;
  int round = 1;
  EvalStatus* status = nullptr;
  Messages* messages = nullptr;

  Origin origin(int k) const {
    return {.owner = owner, .column = columns != nullptr ? columns[k] : 0, .position = k + 1};
  }
};

// The evaluation of a block column by column, for an evaluation that takes one column at a
// time: e.evaluate(column, origin, message) as EvalRef describes it.
template <class E>
void evaluate_each(E& e, const BlockRun& run) {
  std::string message;
  for (int k = 0; k < run.ncol; ++k) {
    double* column = run.first + static_cast<std::ptrdiff_t>(k) * run.ldxf;
    run.status[k] = e.evaluate(column, run.origin(k), message);
    if (run.status[k] == EvalStatus::threw) run.messages->emplace_back(k, std::move(message));
  }
}

class EvalRef {
 public:
  // Refers to an object, which must outlive the reference, with void evaluate_block(const
  // BlockRun&), which gets the blocks whole, or else with EvalStatus evaluate(double* column,
  // const Origin&, std::string& message), called column by column; `message` receives what an
  // exception said.
  template <class E>
  explicit EvalRef(E& evaluation) : obj_(&evaluation), block_(&blockwise<E>) {}

  void block(const BlockRun& run) const { block_(obj_, run); }

 private:
  template <class E>
  static void blockwise(void* obj, const BlockRun& run) {
    E& e = *static_cast<E*>(obj);
    if constexpr (requires { e.evaluate_block(run); }) {
      e.evaluate_block(run);
    } else {
      evaluate_each(e, run);
    }
  }

  void* obj_;
  void (*block_)(void*, const BlockRun&);
};

}  // namespace x2f
