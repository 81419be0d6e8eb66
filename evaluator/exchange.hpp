// The work exchange of one stage: vector blocks travel straight out of xf to the processes that
// evaluate them, are evaluated in the receive buffer and come back into the columns they left.
// Receives are posted first, the own share is evaluated while blocks travel, incoming blocks are
// served in arrival order.
#pragma once

#include <mpi.h>

#include <vector>

#include "evaluator/evaluation.hpp"
#include "evaluator/statistics.hpp"
#include "runtime/buffer.hpp"
#include "runtime/view.hpp"

namespace x2f {

class CallHooks;

// What travels beside the blocks of a per-column call (Bookkeeping::per_column): ahead of each
// vector block the owner's column of each vector, when the call asks for them; a result block that
// holds a failure says so by its tag, and a status per column follows it, then the messages of the
// evaluations that threw. Kept from stage to stage, sized at every stage of such a call, empty for
// x2f_mpi.
struct BesideBlocks {
  std::vector<EvalStatus> status;   // per own column: how its evaluation in this stage went
  Messages messages;                // own columns (1-based) whose evaluation threw
  std::vector<int> rcolumn;         // owner's column of each received column
  std::vector<EvalStatus> rstatus;  // status of each received column
  std::vector<std::vector<char>> rmessages;  // per process: its block's messages, packed
  std::vector<MPI_Request> req_columns;
  std::vector<MPI_Request> req_status_out;
  std::vector<MPI_Request> req_text_out;
};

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
  BesideBlocks beside;

  void recreate(int nproc);
};

// What one stage's exchange needs to know about the stage.
struct ExchangeStage {
  int stage;
  int icomm;
  int myrank;
  int nproc;
  int ldxf;
  EvalRef eval;
  bool per_column;             // false: only the blocks travel, every evaluation reports done
  bool columns;                // per column, and the owner's columns travel ahead of each block
  StageClock clock;            // the readings of the stage's time slots
  const int* iorig = nullptr;  // the owner's column of each current column, after the first sort
  Vec<double> stats;
  CallHooks* waiting = nullptr;  // called while the stage waits for a block; null: it blocks
};

// One stage's exchange, which holds the stage's receive buffer and counters. Its three steps run
// in this order, around the stage loop's first sort and failure check; the sanitizer build
// checks the order. run and complete take the processor-time reading that starts their timed
// part and give back the one that ends it, which starts the next phase.
class Exchange {
 public:
  // rbuf: the storage of the receive buffer, grown when the stage needs more.
  Exchange(const ExchangeStage& stage, ExchangeTables& tables, Buffer<double>& rbuf)
      : st_(stage), t_(tables), rbuf_store_(rbuf) {}
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange();

  // After the distribution: counts, receive buffer, receives posted, block starts.
  void post(int nvec);
  // After the first sort, from its closing reading: sends, own share, serving the others, own
  // results collected; the reading at the end of the collection.
  float run(double* xf, float t_sorted);
  // After the failure check, from its closing reading: the result sends completed; the reading
  // at their completion.
  float complete(float t_start);

 private:
  enum class Step { created, posted, ran, completed };

  void count_and_post(int nvec);
  void send_blocks(Mat<double> xf);
  float evaluate_own_share(Mat<double> xf, float t_start);
  float serve_others(float t_start);
  void serve_block(int p, Mat<double> rbuf);
  float collect_own_results(float t_start);
  void evaluate_block(double* first, int n, int owner, const int* columns, EvalStatus* status);
  // Beside the blocks: each does nothing unless the stage is per column.
  void reset_beside(int nvec);
  void post_columns(int p, int col);
  void send_columns(int p);
  void wait_columns(int p);
  EvalStatus* scratch_statuses(int n);
  EvalStatus* own_statuses(int first, int n);
  void keep_own_messages(int first);
  EvalStatus* served_statuses(int first, int n);
  void keep_served_messages(int p);
  bool block_failed(int p) const;
  void return_statuses(int p);
  void take_statuses(int p);
  void complete_beside();
  // The 1-based index of a completed request of `req` and the tag of what it received.
  int wait_any(std::vector<MPI_Request>& req, int& tag);

  ExchangeStage st_;
  ExchangeTables& t_;
  Step step_ = Step::created;
  int nvec_ = 0;     // own vectors of the stage
  int nrecv_ = 0;    // other processes' vectors to evaluate here
  int nsent_ = 0;    // own vectors evaluated elsewhere
  int nposted_ = 0;  // blocks to receive, serve and send back
  int nsends_ = 0;   // own blocks sent, whose results come back
  Buffer<double>& rbuf_store_;
  double* rbuf_ =
      nullptr;  // nrecv columns; every element is written by a receive before it is read
  // The statuses of the block evaluated last when they are not kept, and the messages of its
  // columns that threw.
  std::vector<EvalStatus> status_;
  Messages messages_;
};

}  // namespace x2f
