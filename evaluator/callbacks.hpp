// The caller's callbacks meet C++ exceptions here. An exception from fcn is a failed evaluation
// of that vector: the call goes on, the vector is offered again in the next stage, and what the
// exception said is kept for the call. An exception from grpfcn stops the process with a record.
#pragma once

#include <string>
#include <vector>

#include "runtime/outcome.hpp"
#include "x2f/x2f.hpp"

namespace x2f {

// One evaluation that ended in an exception, kept on the process that ran it. The vector is the
// `position`-th column (1-based) of the block that process `owner` (1-based index in the stage
// communicator) assigned to this process at stage `stage`; the owner can match it to its column.
struct ThrownEvaluation {
  int stage = 0;
  int owner = 0;
  int position = 0;
  std::string message;
};

// The column of a vector whose evaluation threw keeps its input. Row iflag gets the failure
// marker that the owner's sign flip turns back: minus the input value when iflag is an input row
// (as a failed fcn writes it), minus the magnitude of what the row holds otherwise.
void mark_failed(int nx, int iflag, double* column);

// grpfcn(igroup, eval_mode, eval_param); an exception from it writes a record naming the stage
// and stops the process. It runs between stages, when no message of this process is in flight.
void call_grpfcn(x2f_grpfcn grpfcn, const int& igroup, int& eval_mode, double& eval_param,
                 int stage);

}  // namespace x2f
