// The work exchange of one stage: vector blocks travel straight out of xf to the processes that
// evaluate them, are evaluated in the receive buffer and come back into the columns they left.
// Receives are posted first, the own share is evaluated while blocks travel, incoming blocks are
// served in arrival order.
#pragma once

#include <mpi.h>

#include <vector>

#include "evaluator/callbacks.hpp"
#include "evaluator/x2f.hpp"
#include "runtime/view.hpp"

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
  int stage;
  int icomm;
  int myrank;
  int nproc;
  int nx;
  int ldxf;
  int iflag;
  x2f_fcn fcn;
  int* eval_mode;
  double* eval_param;
  double* fbuf;
  Vec<double> stats;
  std::vector<CallbackError>* errors;  // evaluations that threw
};

// One stage's exchange, which owns the stage's receive buffer and counters. Its three steps run
// in this order, around the stage loop's first sort and failure check; the sanitizer build
// checks the order.
class Exchange {
 public:
  Exchange(const ExchangeStage& stage, ExchangeTables& tables) : st_(stage), t_(tables) {}
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange();

  // After the distribution: counts, receive buffer, receives posted, block starts.
  void post(int nvec);
  // After the first sort: sends, own share, serving the others, own results collected.
  void run(double* xf);
  // After the failure check: the result sends completed and the receive buffer released.
  void complete();

 private:
  enum class Step { created, posted, ran, completed };

  void count_and_post(int nvec);
  void send_blocks(Mat<double> xf);
  void evaluate_own_share(Mat<double> xf);
  void serve_others();
  void collect_own_results();
  void evaluate_column(double* column, int owner, int position) const;

  ExchangeStage st_;
  ExchangeTables& t_;
  Step step_ = Step::created;
  int nvec_ = 0;     // own vectors of the stage
  int nrecv_ = 0;    // other processes' vectors to evaluate here
  int nsent_ = 0;    // own vectors evaluated elsewhere
  int nposted_ = 0;  // blocks to receive, serve and send back
  int nsends_ = 0;   // own blocks sent, whose results come back
  std::vector<double> rbuf_;
};

}  // namespace x2f
