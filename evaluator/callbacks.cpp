/*
 * Marks a failed column through the sign of one row, and runs grpfcn so that what it throws ends
 * in a one-line record and a stop.
 */
#include "evaluator/callbacks.hpp"

#include <cmath>

#include "runtime/records.hpp"

namespace x2f {

void mark_failed(int nx, int iflag, double* column) {
  double& flag = column[iflag - 1];
  // Input 2.5 becomes -2.5 and -2.5 becomes 2.5, so a second flip restores it; a later row holding
  // 3 or -3 ends as -3.
  flag = iflag <= nx ? -flag : -std::fabs(flag);
}

void call_grpfcn(x2f_grpfcn grpfcn, const int& igroup, int& eval_mode, double& eval_param,
                 int stage) {
  try {
    grpfcn(&igroup, &eval_mode, &eval_param);
  } catch (...) {
    std::string message = current_exception_message();
    // The record stays one line of text.
    for (char& ch : message) {
      if (ch == '\n' || ch == '\r' || ch == '\t') ch = ' ';
    }
    if (message.empty()) message = "(no message)";
    write_list(Dest::err,
               {"x2f_mpi: exception from grpfcn at stage", stage, std::string_view(message)});
    stop();
  }
}

}  // namespace x2f
