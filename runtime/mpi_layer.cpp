/*
 * Runs each MPI operation on an integer handle turned back into a communicator, in one of two
 * ways. Normally the blocking call is made; with a wait check set, a non-blocking or polling form
 * takes its place and gives turns while it waits. Point-to-point calls choose by wait_checked,
 * collectives by collectives_checked, through small templates that take both forms as lambdas.
 * Request positions leave here counted from 1, where the library counts from 0.
 */
#include "runtime/mpi_layer.hpp"

#include <vector>

#include "runtime/wait_check.hpp"

namespace x2f {

namespace {

// Buffers, MPI_BOTTOM among them, reach the library exactly as given: nothing here translates
// addresses.
MPI_Comm comm_of(const int& handle) {
  return MPI_Comm_f2c(static_cast<MPI_Fint>(handle));
}

// Both handlers that an error with a handle that names no communicator may reach (the world's,
// or MPI_COMM_SELF's in newer versions of the standard) return for the time of one question.
class ReturningErrors {
 public:
  // Both old handlers are fetched before either is replaced, so that the destructor can put back
  // what was there. Each fetch gives a reference of its own, which has to be freed.
  ReturningErrors() {
    MPI_Comm_get_errhandler(MPI_COMM_WORLD, &world_);
    MPI_Comm_get_errhandler(MPI_COMM_SELF, &self_);
    MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
    MPI_Comm_set_errhandler(MPI_COMM_SELF, MPI_ERRORS_RETURN);
  }
  // Restores first and frees after: the free drops only the reference taken in the constructor,
  // and the communicator keeps its handler.
  ~ReturningErrors() {
    MPI_Comm_set_errhandler(MPI_COMM_WORLD, world_);
    MPI_Comm_set_errhandler(MPI_COMM_SELF, self_);
    MPI_Errhandler_free(&world_);
    MPI_Errhandler_free(&self_);
  }
  // A copy would restore and free the same two handlers a second time.
  ReturningErrors(const ReturningErrors&) = delete;
  ReturningErrors& operator=(const ReturningErrors&) = delete;

 private:
  MPI_Errhandler world_ = MPI_ERRHANDLER_NULL;
  MPI_Errhandler self_ = MPI_ERRHANDLER_NULL;
};

// A non-blocking operation started, then waited for with turns.
template <class Started>
int started_and_waited(Started started) {
  MPI_Request request = MPI_REQUEST_NULL;
  const int ierr = started(request);
  // An operation that failed to start leaves nothing to wait for, so its code is returned at once.
  return ierr != MPI_SUCCESS ? ierr : checked_wait(request);
}

// A blocking operation, or, when a wait check is set, its non-blocking form and a wait that
// turns.
template <class Blocking, class Started>
int blocking_or_checked(Blocking blocking, Started started) {
  return wait_checked() ? started_and_waited(started) : blocking();
}

// The same for a collective, whose two forms do not match each other: only when every process
// of the communicator has the check set for collectives.
template <class Blocking, class Started>
int collective(Blocking blocking, Started started) {
  return collectives_checked() ? started_and_waited(started) : blocking();
}

// MPI_Testany until one completes (or none is active), turning in between.
int checked_waitany(int count, MPI_Request* requests, int& index, MPI_Status& status) {
  int done = 0;
  for (;;) {
    const int ierr = MPI_Testany(count, requests, &index, &done, &status);
    // With no active request the library reports done and an index of MPI_UNDEFINED, so an empty
    // table ends the loop instead of turning for ever. An error ends it as well.
    if (ierr != MPI_SUCCESS || done != 0) return ierr;
    wait_turn();
  }
}

}  // namespace

int world_comm_handle() {
  return static_cast<int>(MPI_Comm_c2f(MPI_COMM_WORLD));
}

int stage_comm_handle(const int& plan_handle) {
  return plan_handle == 0 ? world_comm_handle() : plan_handle;
}

int comm_handle(MPI_Comm comm) {
  return static_cast<int>(MPI_Comm_c2f(comm));
}

MPI_Comm comm_of_handle(const int& handle) {
  return comm_of(handle);
}

// Collective over comm. The result starts as the null communicator, so a failure that writes
// nothing gives back a null handle rather than an arbitrary one.
void mpi_comm_dup(const int& comm, int& newcomm, int& ierr) {
  MPI_Comm dup = MPI_COMM_NULL;
  ierr = MPI_Comm_dup(comm_of(comm), &dup);
  newcomm = comm_handle(dup);
}

// The library clears only the local copy, so the caller's handle is set to the null handle here,
// whatever ierr says.
void mpi_comm_free(int& comm, int& ierr) {
  MPI_Comm c = comm_of(comm);
  ierr = MPI_Comm_free(&c);
  comm = comm_handle(MPI_COMM_NULL);
}

// One of the few calls allowed before initialisation and after finalisation.
void mpi_finalized(bool& finalized) {
  int flag = 0;
  MPI_Finalized(&flag);
  finalized = flag != 0;
}

// Translates the ranks 0 to n-1 of comm through the groups of the two communicators; `ranks` needs
// room for n values. If the members of comm are ranks 4 and 2 of other, the result is 4, 2. Only
// the translation's code reaches ierr.
void mpi_ranks_in(const int& comm, const int& other, int* ranks, int& ierr) {
  MPI_Group group = MPI_GROUP_NULL;
  MPI_Group other_group = MPI_GROUP_NULL;
  int n = 0;
  MPI_Comm_size(comm_of(comm), &n);
  MPI_Comm_group(comm_of(comm), &group);
  MPI_Comm_group(comm_of(other), &other_group);
  std::vector<int> own(static_cast<std::size_t>(n));
  for (int r = 0; r < n; ++r) own[static_cast<std::size_t>(r)] = r;
  ierr = MPI_Group_translate_ranks(group, n, own.data(), other_group, ranks);
  for (int r = 0; r < n; ++r) {
    // MPI_UNDEFINED differs between libraries; -1 is fixed and lies below every real rank, which
    // describe_group relies on after sorting.
    if (ranks[r] == MPI_UNDEFINED) ranks[r] = -1;
  }
  // The groups are objects of this process, separate from their communicators, and would pile up
  // if not freed.
  MPI_Group_free(&group);
  MPI_Group_free(&other_group);
}

void mpi_init(int& ierr) {
  ierr = MPI_Init(nullptr, nullptr);
}

void mpi_finalize(int& ierr) {
  ierr = MPI_Finalize();
}

void mpi_comm_rank(const int& comm, int& rank, int& ierr) {
  ierr = MPI_Comm_rank(comm_of(comm), &rank);
}

void mpi_comm_size(const int& comm, int& size, int& ierr) {
  ierr = MPI_Comm_size(comm_of(comm), &size);
}

void mpi_comm_probe(const int& comm, bool& usable, int& size) {
  // Set first, so that the early return for a null handle reports unusable with size 0.
  usable = false;
  size = 0;
  const MPI_Comm c = comm_of(comm);
  // The world needs no validity test, so its error handlers stay as they are.
  if (c == MPI_COMM_WORLD) {
    usable = MPI_Comm_size(c, &size) == MPI_SUCCESS;
    return;
  }
  if (c == MPI_COMM_NULL) return;
  // Lives to the end of the function, so it covers both questions below.
  const ReturningErrors returning;
  int inter = 0;
  // The order matters: the size is asked only once the handle has proved to be a communicator and
  // not an intercommunicator, whose size would count the local group alone.
  usable = MPI_Comm_test_inter(c, &inter) == MPI_SUCCESS && inter == 0 &&
           MPI_Comm_size(c, &size) == MPI_SUCCESS;
}

void mpi_barrier(const int& comm, int& ierr) {
  ierr = collective([&] { return MPI_Barrier(comm_of(comm)); },
                    [&](MPI_Request& r) { return MPI_Ibarrier(comm_of(comm), &r); });
}

// The buffer must stay unchanged until the request completes.
void mpi_isend(const void* buf, const int& count, const MPI_Datatype& type, const int& dest,
               const int& tag, const int& comm, MPI_Request& request, int& ierr) {
  ierr = MPI_Isend(buf, count, type, dest, tag, comm_of(comm), &request);
}

// The buffer must be left alone until the request completes; count is the most it can take, not
// the exact length.
void mpi_irecv(void* buf, const int& count, const MPI_Datatype& type, const int& source,
               const int& tag, const int& comm, MPI_Request& request, int& ierr) {
  ierr = MPI_Irecv(buf, count, type, source, tag, comm_of(comm), &request);
}

// Gives up the request without waiting: it becomes null, while the operation still runs to its
// end, so the buffer stays in use with no notice of when it is free.
void mpi_request_free(MPI_Request& request, int& ierr) {
  ierr = MPI_Request_free(&request);
}

void mpi_waitany(const int& count, MPI_Request* requests, int& index, int& ierr) {
  MPI_Status status;
  ierr = wait_checked() ? checked_waitany(count, requests, index, status)
                        : MPI_Waitany(count, requests, &index, MPI_STATUS_IGNORE);
  // Position 0 becomes 1. MPI_UNDEFINED is kept as it is, since adding one would hide it from
  // callers.
  if (index != MPI_UNDEFINED) index += 1;
}

void mpi_waitany_tag(const int& count, MPI_Request* requests, int& index, int& tag, int& ierr) {
  MPI_Status status;
  ierr = wait_checked() ? checked_waitany(count, requests, index, status)
                        : MPI_Waitany(count, requests, &index, &status);
  // Without a completed request there is no message, hence the wildcard. The standard defines the
  // tag for receives only, so it means nothing after a completed send.
  tag = index != MPI_UNDEFINED ? status.MPI_TAG : MPI_ANY_TAG;
  if (index != MPI_UNDEFINED) index += 1;
}

// Three outcomes: done false, nothing has completed yet; done true with MPI_UNDEFINED, no request
// is active; done true with a position, that request completed. It never blocks, so it gives no
// turn and ignores the wait check.
void mpi_testany_tag(const int& count, MPI_Request* requests, int& index, int& tag, bool& done,
                     int& ierr) {
  MPI_Status status;
  int flag = 0;
  ierr = MPI_Testany(count, requests, &index, &flag, &status);
  done = flag != 0;
  // The status holds nothing usable until the test reports done, so done is looked at first.
  tag = done && index != MPI_UNDEFINED ? status.MPI_TAG : MPI_ANY_TAG;
  if (done && index != MPI_UNDEFINED) index += 1;
}

void mpi_wait(MPI_Request& request, int& ierr) {
  ierr = checked_wait(request);
}

void mpi_waitall(const int& count, MPI_Request* requests, int& ierr) {
  if (!wait_checked()) {
    ierr = MPI_Waitall(count, requests, MPI_STATUSES_IGNORE);
    return;
  }
  int done = 0;
  // The assignment keeps the latest code in ierr, so an error leaves the loop just as completion
  // does. Null requests count as complete, and a table of them ends at the first test.
  while ((ierr = MPI_Testall(count, requests, &done, MPI_STATUSES_IGNORE)) == MPI_SUCCESS &&
         done == 0) {
    wait_turn();
  }
}

// The message is only looked at and stays queued, so a receive must still follow to take it.
void mpi_probe_count(const int& source, const int& tag, const int& comm, const MPI_Datatype& type,
                     int& count, int& ierr) {
  MPI_Status status;
  if (!wait_checked()) {
    ierr = MPI_Probe(source, tag, comm_of(comm), &status);
  } else {
    int found = 0;
    while ((ierr = MPI_Iprobe(source, tag, comm_of(comm), &found, &status)) == MPI_SUCCESS &&
           found == 0) {
      wait_turn();
    }
  }
  // After a failed probe the status is not read and count keeps its old value. A length that is no
  // whole number of elements gives MPI_UNDEFINED.
  if (ierr == MPI_SUCCESS) ierr = MPI_Get_count(&status, type, &count);
}

// The lambdas capture the arguments by reference, which is enough because collective calls the
// chosen one before it returns. The same holds for the collectives below.
void mpi_bcast(void* buf, const int& count, const MPI_Datatype& type, const int& root,
               const int& comm, int& ierr) {
  ierr = collective(
      [&] { return MPI_Bcast(buf, count, type, root, comm_of(comm)); },
      [&](MPI_Request& r) { return MPI_Ibcast(buf, count, type, root, comm_of(comm), &r); });
}

void mpi_allreduce(const void* sendbuf, void* recvbuf, const int& count, const MPI_Datatype& type,
                   const MPI_Op& op, const int& comm, int& ierr) {
  ierr = collective([&] { return MPI_Allreduce(sendbuf, recvbuf, count, type, op, comm_of(comm)); },
                    [&](MPI_Request& r) {
                      return MPI_Iallreduce(sendbuf, recvbuf, count, type, op, comm_of(comm), &r);
                    });
}

// recvcount is the share of one process, not the total: 3 elements from each of 4 processes need
// room for 12.
void mpi_allgather(const void* sendbuf, const int& sendcount, const MPI_Datatype& sendtype,
                   void* recvbuf, const int& recvcount, const MPI_Datatype& recvtype,
                   const int& comm, int& ierr) {
  ierr = collective(
      [&] {
        return MPI_Allgather(sendbuf, sendcount, sendtype, recvbuf, recvcount, recvtype,
                             comm_of(comm));
      },
      [&](MPI_Request& r) {
        return MPI_Iallgather(sendbuf, sendcount, sendtype, recvbuf, recvcount, recvtype,
                              comm_of(comm), &r);
      });
}

// Counts and displacements are in elements of recvtype: counts 2, 3 with displacements 0, 2 put
// the data of rank 1 in elements 2 to 4.
void mpi_allgatherv(const void* sendbuf, const int& sendcount, const MPI_Datatype& sendtype,
                    void* recvbuf, const int* recvcounts, const int* displs,
                    const MPI_Datatype& recvtype, const int& comm, int& ierr) {
  ierr = collective(
      [&] {
        return MPI_Allgatherv(sendbuf, sendcount, sendtype, recvbuf, recvcounts, displs, recvtype,
                              comm_of(comm));
      },
      [&](MPI_Request& r) {
        return MPI_Iallgatherv(sendbuf, sendcount, sendtype, recvbuf, recvcounts, displs, recvtype,
                               comm_of(comm), &r);
      });
}

// Both counts are per partner: block j sent by rank i arrives as block i at rank j.
void mpi_alltoall(const void* sendbuf, const int& sendcount, const MPI_Datatype& sendtype,
                  void* recvbuf, const int& recvcount, const MPI_Datatype& recvtype,
                  const int& comm, int& ierr) {
  ierr = collective(
      [&] {
        return MPI_Alltoall(sendbuf, sendcount, sendtype, recvbuf, recvcount, recvtype,
                            comm_of(comm));
      },
      [&](MPI_Request& r) {
        return MPI_Ialltoall(sendbuf, sendcount, sendtype, recvbuf, recvcount, recvtype,
                             comm_of(comm), &r);
      });
}

// The receive arguments matter at the root only, and recvcount is again per sender.
void mpi_gather(const void* sendbuf, const int& sendcount, const MPI_Datatype& sendtype,
                void* recvbuf, const int& recvcount, const MPI_Datatype& recvtype, const int& root,
                const int& comm, int& ierr) {
  ierr = collective(
      [&] {
        return MPI_Gather(sendbuf, sendcount, sendtype, recvbuf, recvcount, recvtype, root,
                          comm_of(comm));
      },
      [&](MPI_Request& r) {
        return MPI_Igather(sendbuf, sendcount, sendtype, recvbuf, recvcount, recvtype, root,
                           comm_of(comm), &r);
      });
}

// The check of this process alone decides, unlike for collectives, because a non-blocking send
// matches a blocking receive and the reverse.
void mpi_send(const void* buf, const int& count, const MPI_Datatype& type, const int& dest,
              const int& tag, const int& comm, int& ierr) {
  ierr = blocking_or_checked(
      [&] { return MPI_Send(buf, count, type, dest, tag, comm_of(comm)); },
      [&](MPI_Request& r) { return MPI_Isend(buf, count, type, dest, tag, comm_of(comm), &r); });
}

// The status is dropped, so a caller that needs the length asks mpi_probe_count beforehand.
void mpi_recv(void* buf, const int& count, const MPI_Datatype& type, const int& source,
              const int& tag, const int& comm, int& ierr) {
  ierr = blocking_or_checked(
      [&] { return MPI_Recv(buf, count, type, source, tag, comm_of(comm), MPI_STATUS_IGNORE); },
      [&](MPI_Request& r) { return MPI_Irecv(buf, count, type, source, tag, comm_of(comm), &r); });
}

}  // namespace x2f
