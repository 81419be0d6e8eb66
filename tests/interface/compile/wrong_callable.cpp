// Must not compile: a callable of the wrong shape for Evaluator::run. The test that builds it
// looks for the evaluator's own message in the compiler's output.
#include <vector>

#include "x2f/evaluator.hpp"

int main() {
  x2f::Evaluator ev(MPI_COMM_WORLD);
  x2f::StagePlan plan(1);
  std::vector<double> xf(4);
#if defined(X2F_PROBE_BLOCK)
  ev.run(plan, x2f::Columns(xf, 2, 1, 1), [](const x2f::Block&) { return 1; });
#else
  ev.run(plan, x2f::Columns(xf, 2, 1, 1), [](const x2f::Task&) { return 1; });
#endif
}
