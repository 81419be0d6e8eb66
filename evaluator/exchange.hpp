// The work exchange of one stage: vector blocks travel straight out of xf to the processes that
// evaluate them, are evaluated in the receive buffer and come back into the columns they left.
// Receives are posted first, the own share is evaluated while blocks travel, incoming blocks are
// served in arrival order.
#pragma once

#include <mpi.h>

#include <vector>

#include "evaluator/x2f.hpp"

namespace x2f {

// Per-process tables, nproc entries each, indexed by the 1-based process index; recreated at
// every set-up and kept from stage to stage.
struct ExchangeTables {
  std::vector<int> nrecv_from;
  std::vector<int> nsend_to;
  std::vector<int> rbuf_first;
  std::vector<int> xf_first;
  std::vector<MPI_Request> req_in;
  std::vector<MPI_Request> req_back;
  std::vector<MPI_Request> req_res;

  void recreate(int nproc);
};

// What one stage's exchange needs to know about the stage.
struct ExchangeStage {
  int stage = 1;
  int icomm = 0;
  int myrank = 0;
  int nproc = 1;
  int nx = 0;
  int ldxf = 0;
  int iflag = 1;
  x2f_fcn fcn = nullptr;
  int* eval_mode = nullptr;
  double* eval_param = nullptr;
  double* fbuf = nullptr;
  double* stats = nullptr;
};

// Buffers and counters of one stage's exchange.
struct ExchangeState {
  int nrecv = 0;
  int nsent = 0;
  int nposted = 0;
  int nsends = 0;
  std::vector<double> rbuf;
};

// After the distribution: counts, receive buffer, receives posted, block starts.
void exchange_post(const ExchangeStage& st, int nvec, ExchangeTables& t, ExchangeState& ex);
// After the first sort: sends, own share, serving the others, own results collected.
void exchange_run(const ExchangeStage& st, double* xf, ExchangeTables& t, ExchangeState& ex);
// After the failure check: the result sends completed and the receive buffer released.
void exchange_complete(const ExchangeStage& st, ExchangeTables& t, ExchangeState& ex);

}  // namespace x2f
