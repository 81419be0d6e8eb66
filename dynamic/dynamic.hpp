// The dynamic stage: every process starts on its own columns, in its own memory; a process that
// runs out takes a chunk of the columns still waiting at another process, evaluates them and
// puts the results back in place at their owner, until no work is left anywhere. No master:
// every process evaluates.
//
// On one host, each owner's waiting columns form a queue in its shared-memory segment
// (dynamic_window.hpp) whose two ends are one 64-bit word: the owner claims chunks from the
// front, other processes from the back, both by compare-and-swap, so a claim never waits for
// the owner; a thief reads every queue and takes from the longest. Across hosts a thief asks
// another host, any of whose processes answers between two of its tasks for every queue of its
// host (dynamic_hosts.cpp); in a first round for a chunk for the thief's whole host, shared out
// through that host's memory (dynamic_import.hpp). A chunk is a fraction of what is left in that
// queue (guided self-scheduling: 1/(2P) of it for the owner, 1/P for a thief), bounded by what that
// queue's tasks have cost so far, wherever they ran (chunk_rule.hpp): at least about 20 us of work,
// so cheap tasks cost few claims, and at most about 1 ms, so that expensive ones end evenly (200 us
// and 5 ms across hosts, where a claim costs more).
//
// A failed vector is retried in the same stage on a process that has not tried it yet, up to
// the attempt limit: the work runs in rounds, round r holding the vectors with r - 1 failed
// attempts, grouped into buckets of vectors that share the list of processes that tried them.
// Results and outcomes (except which process evaluated) do not depend on who took what: every
// evaluation gets the column as its owner holds it, and its result becomes the column, or
// nothing changes.
//
// Collective over the stage's communicator; all processes pass the same nx, ldxf and limit.
#pragma once

#include <mpi.h>

#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/outcome.hpp"

namespace x2f {

// A block of consecutive columns to evaluate in place, all of one owner; valid during the call.
struct DynamicBlock {
  double* first = nullptr;  // ncol columns of ldxf doubles, each a vector in rows 1..nx
  int ldxf = 0;
  int ncol = 0;
  int owner = 0;             // rank of the owner in the stage's communicator
  const int* ids = nullptr;  // the owner's id of each column (DynamicStage::ids)
  int round = 1;             // each vector's evaluation in this stage: 1 first, 2 a retry, ...
  // Set by the evaluation for each column. After done the column holds the result; after
  // failed or threw it holds what it held, and threw adds (k, the exception's message).
  EvalStatus* status = nullptr;
  Messages* messages = nullptr;
};

// A non-owning reference to an evaluation of blocks, callable as void(const DynamicBlock&).
// An exception that escapes it counts as threw, with its what(), for every column of the
// block (which the evaluation must then have left as they were).
class DynamicFn {
 public:
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, DynamicFn> &&
           std::is_invocable_v<std::remove_reference_t<F>&, const DynamicBlock&>) DynamicFn(F&& fn)
  noexcept  // NOLINT(google-explicit-constructor): a reference
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(fn)))),
        call_([](void* obj, const DynamicBlock& b) {
          (*static_cast<std::remove_reference_t<F>*>(obj))(b);
        }) {}
  void operator()(const DynamicBlock& b) const { call_(obj_, b); }

 private:
  void* obj_;
  void (*call_)(void*, const DynamicBlock&);
};

// How the work moves: automatic claims through shared-memory windows when the communicator is
// on one host; across hosts, the processes of each host share their queues that way and ask
// other hosts, any of whose processes answers between two tasks. two_sided asks the owners
// themselves, on one host too; two_hosts takes the two halves of the communicator for two hosts
// (to try those ways on one host).
enum class DynamicTransport { automatic, two_sided, two_hosts };

class DynamicWindowCache;

struct DynamicStage {
  MPI_Comm comm = MPI_COMM_NULL;
  int nx = 0;
  int ldxf = 0;
  int ncol = 0;              // columns to do on this process, 0 allowed
  double* xf = nullptr;      // ldxf x ncol, column-major: inputs in, results out, in place
  const int* ids = nullptr;  // ncol ids handed to the evaluation with their columns;
                             // nullptr: 1..ncol
  int max_attempts = 1;      // evaluations per vector at most; more than the processes count as
                             // one per process
  DynamicTransport transport = DynamicTransport::automatic;
  // Where the window is kept between stages on `comm` on one host (nullptr, or one for
  // another communicator: a window for this stage only).
  DynamicWindowCache* windows = nullptr;
  // Called while this process waits for the others (for an answer, at a round's end), which
  // it then does by testing; none: it blocks there.
  void (*idle)(void*) = nullptr;
  void* idle_arg = nullptr;
};

// How each column fared in the stage, in the order of the columns.
struct DynamicOutcomes {
  // done: the column holds the result; otherwise its input, threw when an attempt threw.
  std::vector<EvalStatus> status;
  std::vector<int> attempts;   // evaluations in this stage, at least 1
  std::vector<int> last_rank;  // the process that evaluated it last
  // For the columns that threw: the message of the latest attempt that threw, by ascending
  // 0-based column.
  Messages errors;
};

// This process's part of the stage.
struct DynamicStats {
  int own_evaluated = 0;         // evaluations of own vectors made here
  int evaluated_for_others = 0;  // evaluations of other processes' vectors made here
  int taken_by_others = 0;       // evaluations of own vectors made elsewhere
  int chunks = 0;                // chunks taken from other processes
  int own_chunks = 0;            // chunks claimed from the own queues
  int rounds = 0;                // rounds of attempts (1 when nothing was retried)
  int remote_requests = 0;       // requests for work sent from here to other hosts
  int host_requests = 0;         // of those, the requests for a chunk for the whole host
  double wait_seconds = 0.0;     // looking for work that was not there, and the round ends
};

DynamicStats run_dynamic_stage(const DynamicStage& stage, DynamicFn fn, DynamicOutcomes& out);

}  // namespace x2f
