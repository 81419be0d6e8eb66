/*
 * Appends an event to one process-wide list for each intercepted MPI call, then passes the
 * unchanged arguments to the PMPI twin and returns its result. Entries follow call order, not
 * completion order, and stay until a caller clears the list.
 */
#include "tests/support/wire_log.hpp"

#include <mpi.h>

namespace x2f::test {

// Built on first use, so it is ready whichever wrapper runs first; the returned reference lets
// callers clear it.
std::vector<WireEvent>& wire_log() {
  static std::vector<WireEvent> log;
  return log;
}

}  // namespace x2f::test

using x2f::test::WireEvent;

extern "C" {

int MPI_Isend(const void* buf, int count, MPI_Datatype type, int dest, int tag, MPI_Comm comm,
              MPI_Request* request) {
  // Logged before forwarding, so a failed send still leaves an entry; count is in elements of
  // type, not bytes.
  x2f::test::wire_log().push_back({WireEvent::isend, dest, tag, count});
  return PMPI_Isend(buf, count, type, dest, tag, comm, request);
}

int MPI_Irecv(void* buf, int count, MPI_Datatype type, int source, int tag, MPI_Comm comm,
              MPI_Request* request) {
  x2f::test::wire_log().push_back({WireEvent::irecv, source, tag, count});
  return PMPI_Irecv(buf, count, type, source, tag, comm, request);
}

int MPI_Send(const void* buf, int count, MPI_Datatype type, int dest, int tag, MPI_Comm comm) {
  x2f::test::wire_log().push_back({WireEvent::send, dest, tag, count});
  return PMPI_Send(buf, count, type, dest, tag, comm);
}

int MPI_Recv(void* buf, int count, MPI_Datatype type, int source, int tag, MPI_Comm comm,
             MPI_Status* status) {
  // Holds the requested source, tag and capacity, so wildcards stay wildcards and a shorter
  // message doesn't lower count.
  x2f::test::wire_log().push_back({WireEvent::recv, source, tag, count});
  return PMPI_Recv(buf, count, type, source, tag, comm, status);
}

int MPI_Barrier(MPI_Comm comm) {
  // No peer or tag applies, hence -1.
  x2f::test::wire_log().push_back({WireEvent::barrier, -1, -1, 0});
  return PMPI_Barrier(comm);
}

int MPI_Allreduce(const void* sendbuf, void* recvbuf, int count, MPI_Datatype type, MPI_Op op,
                  MPI_Comm comm) {
  // same_everywhere() adds two of these, job_total() one.
  x2f::test::wire_log().push_back({WireEvent::allreduce, -1, -1, count});
  return PMPI_Allreduce(sendbuf, recvbuf, count, type, op, comm);
}

int MPI_Comm_size(MPI_Comm comm, int* size) {
  // world_size() also lands here.
  x2f::test::wire_log().push_back({WireEvent::comm_size, -1, -1, 0});
  return PMPI_Comm_size(comm, size);
}

}  // extern "C"
