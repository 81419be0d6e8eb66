// The evaluation side of whole-job tests: vectors that carry a job-wide id, an evaluation whose
// failures are fixed by (vector, evaluating process, group) and whose successes are a known
// function of the input, and a log of every evaluation made by this process.
#pragma once

#include <array>
#include <vector>

#include "tests/jobs/job_plan.hpp"

namespace x2f::test {

// Ids are owner * 2^20 + i for the i-th vector (1-based) of a process.
constexpr int kIdShift = 20;
inline int vector_id(int owner, int i) {
  return (owner << kIdShift) + i;
}
inline int owner_of(int id) {
  return (id - 1) >> kIdShift;
}
inline int index_of(int id) {
  return ((id - 1) & ((1 << kIdShift) - 1)) + 1;
}

// One evaluation: the number of barriers this process had entered when it ran (which tells
// the stage), the vector's id and the eval_mode it was given.
struct EvalRecord {
  int barriers;
  int id;
  int eval_mode;
};

struct EvalContext {
  int world_rank = 0;
  JobShape shape;
  std::array<double, kSafeGroup + 1> pfail{};
  std::vector<EvalRecord> log;
  std::vector<int> groups_called;
  int bad_settings = 0;  // evaluations whose eval_param did not match their eval_mode
  int eval_us = 0;       // busy-wait of every evaluation, so that calls can be made long
};

// One non-blocking send of this process, with the barrier count at the time.
struct SendRecord {
  int barriers;
  int dest;
  int tag;
  int count;
};

EvalContext& eval_context();
// Non-blocking sends of this process since the last reset (interposed on MPI_Isend).
std::vector<SendRecord>& send_log();
// Barriers entered by this process since the last reset (interposed on MPI_Barrier).
int& barrier_count();

bool fails_on(int id, int evaluator, int group, double pfail);
// f(1..nout) of a successful evaluation of x(1..nx); every value is positive.
void success_result(const double* x, int nx, double* f, int nout);
// What a failed column holds once its flag is flipped back: x(1..nx), then k + 0.5 in row k.
double failed_row(const double* x, int nx, int k);

void job_fcn(const int* nout, const int* nin, const double* x, double* f, const int* iflag,
             const int* eval_mode, const double* eval_param);
void job_grpfcn(const int* igroup, int* eval_mode, double* eval_param);

// The vectors of one process: ids in row idrow, random values elsewhere (row iflag never
// negative, and sometimes exactly 0, so that a failure may hand back -0.0).
std::vector<double> make_job_vectors(const JobShape& shape, int nvec, int rank, std::uint64_t seed,
                                     int iteration);

}  // namespace x2f::test
