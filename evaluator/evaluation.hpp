// How the engine evaluates one column, whoever the caller is: a type-erased reference to an
// evaluation that works on a column of ldxf doubles in place, told where the column came from,
// and that says how it went. x2f_mpi's evaluation is its fcn under the sign rule; the evaluator
// object's is any callable returning success.
#pragma once

#include <string>

namespace x2f {

// How one evaluation went. Under the sign rule every evaluation reports `done` and the owner
// reads the failure from the flag row.
enum class EvalStatus : int { done = 0, failed = 1, threw = 2 };

// Where a column under evaluation came from: the owner's 1-based index in the stage
// communicator, the owner's column of the vector in the caller's order (0 when it did not
// travel with the vector), and the column's 1-based position in the block the owner assigned.
struct Origin {
  int owner = 0;
  int column = 0;
  int position = 0;
};

class EvalRef {
 public:
  // Refers to an object with EvalStatus evaluate(double* column, const Origin&, std::string&
  // message), which must outlive the reference. `message` receives what an exception said.
  template <class E>
  explicit EvalRef(E& evaluation)
      : obj_(&evaluation),
        call_([](void* obj, double* column, const Origin& from, std::string& message) {
          return static_cast<E*>(obj)->evaluate(column, from, message);
        }) {}

  EvalStatus operator()(double* column, const Origin& from, std::string& message) const {
    return call_(obj_, column, from, message);
  }

 private:
  void* obj_;
  EvalStatus (*call_)(void*, double*, const Origin&, std::string&);
};

}  // namespace x2f
