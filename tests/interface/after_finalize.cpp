// An evaluator run after MPI_Finalize: refused with x2f::Error and the library's own text,
// instead of MPI's abort. Exits 0 when it was.
#include <mpi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "x2f/evaluator.hpp"
#include "x2f/plan.hpp"

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  std::string message = "(no error)";
  {
    x2f::Evaluator ev(MPI_COMM_WORLD);
    MPI_Finalize();
    std::vector<double> xf(4, 1.0);
    x2f::StagePlan plan(1);
    plan.add(x2f::Stage::random());
    try {
      ev.run(plan, x2f::Columns(xf, 1, 1, 1), [](const x2f::Task& t) {
        t.f[0] = t.x[0];
        return true;
      });
    } catch (const x2f::Error& e) {
      message = e.what();
    }
  }
  std::puts(message.c_str());
  return message == "x2f::Evaluator::run: MPI is already finalized; a run needs MPI" ? 0 : 1;
}
