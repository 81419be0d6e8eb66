// The one kind of error the farm reports to its user before any task runs: a message that
// names what is wrong (the table and line, the placeholder, the command), printed once.
#pragma once

#include <stdexcept>

namespace x2f::farm {

class FarmError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace x2f::farm
