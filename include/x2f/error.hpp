/// @file error.hpp
/// @brief The exceptions of x2f's object interface: one base, x2f::Error, and a class for each
/// cause, so that a caller can tell a bad argument, a bad plan and a callback that ended the
/// run apart. Evaluator::run throws each of them on every process of its communicator alike.
#pragma once

#include <stdexcept>
#include <string>

namespace x2f {

/// @brief An error of the evaluator interface. Its message names the argument, or the stage
/// and setting, that is wrong, or the rank and text of a callback exception that ended the run.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// @brief A bad argument to the evaluator: the columns (their shape or storage), a null
/// callable, nx of the plan against the columns, a communicator that cannot be used.
class ArgumentError : public Error {
 public:
  using Error::Error;
};

/// @brief A stage or plan that the evaluator would refuse or stop on; the message names the
/// stage. Thrown by StagePlan's checks (on the process that builds the plan) as by
/// Evaluator::run (on every process, when the processes' plans differ or a stage does not fit
/// them).
class PlanError : public Error {
 public:
  using Error::Error;
};

/// @brief A group or progress callback threw on some process, which ended the run.
class CallbackError : public Error {
 public:
  using Error::Error;
};

/// @brief What an evaluation that threw left in its vector's outcome: the exception's type
/// beside its message, where it was raised when the binding knows, and who evaluated it.
struct VectorError {
  /// The exception's type: the demangled C++ name (for any thrown type, std::exception or
  /// not), or a binding's name for it (Python: the class's qualified name); empty when the
  /// message came without one (Block::errors).
  std::string type;
  /// What it said: what() of a std::exception, "unknown exception" for another C++ type.
  std::string message;
  /// Where it was raised, when the binding keeps it (Python: the formatted traceback).
  std::string traceback;
  /// Rank, in the evaluator's communicator, of the process whose evaluation threw.
  int rank = -1;
};

}  // namespace x2f
