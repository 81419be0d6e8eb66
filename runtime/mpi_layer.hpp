// Thin calling layer over the MPI operations the system uses. Every argument is taken by
// reference and passed on unchanged; the result code comes back through `ierr`, which callers
// store and never examine. Communicators are integer handles (the library's integer form).
#pragma once

#include <mpi.h>

namespace x2f {

// Integer handle of the world communicator, and the translation of a stage-plan handle where
// 0 stands for the world communicator.
int world_comm_handle();
int stage_comm_handle(const int& plan_handle);

// Whether the handle names an intracommunicator that this process can use, and then its size.
// Asked with error handlers that return, so a handle that is no communicator (null, freed, made
// up) is reported here instead of ending the job.
void mpi_comm_probe(const int& comm, bool& usable, int& size);
// The integer handle of a communicator, and back.
int comm_handle(MPI_Comm comm);
MPI_Comm comm_of_handle(const int& handle);
void mpi_comm_dup(const int& comm, int& newcomm, int& ierr);
void mpi_comm_free(int& comm, int& ierr);
void mpi_finalized(bool& finalized);
// ranks[r] = the rank in `other` of rank r of `comm`, or -1 for a process not in `other`.
void mpi_ranks_in(const int& comm, const int& other, int* ranks, int& ierr);

void mpi_init(int& ierr);
void mpi_finalize(int& ierr);
void mpi_comm_rank(const int& comm, int& rank, int& ierr);
void mpi_comm_size(const int& comm, int& size, int& ierr);
void mpi_barrier(const int& comm, int& ierr);
void mpi_isend(const void* buf, const int& count, const MPI_Datatype& type, const int& dest,
               const int& tag, const int& comm, MPI_Request& request, int& ierr);
void mpi_irecv(void* buf, const int& count, const MPI_Datatype& type, const int& source,
               const int& tag, const int& comm, MPI_Request& request, int& ierr);
void mpi_request_free(MPI_Request& request, int& ierr);
// `index` is the 1-based position of the completed request, or MPI_UNDEFINED when no request of
// the table is active.
void mpi_waitany(const int& count, MPI_Request* requests, int& index, int& ierr);
// The same, giving also the tag of the message a completed receive took.
void mpi_waitany_tag(const int& count, MPI_Request* requests, int& index, int& tag, int& ierr);
// The same without waiting: `done` tells whether a request completed (or none is active).
void mpi_testany_tag(const int& count, MPI_Request* requests, int& index, int& tag, bool& done,
                     int& ierr);
void mpi_wait(MPI_Request& request, int& ierr);
void mpi_waitall(const int& count, MPI_Request* requests, int& ierr);
// Waits for a message from source with tag and gives its length in elements of type.
void mpi_probe_count(const int& source, const int& tag, const int& comm, const MPI_Datatype& type,
                     int& count, int& ierr);
void mpi_bcast(void* buf, const int& count, const MPI_Datatype& type, const int& root,
               const int& comm, int& ierr);
void mpi_allreduce(const void* sendbuf, void* recvbuf, const int& count, const MPI_Datatype& type,
                   const MPI_Op& op, const int& comm, int& ierr);
void mpi_allgather(const void* sendbuf, const int& sendcount, const MPI_Datatype& sendtype,
                   void* recvbuf, const int& recvcount, const MPI_Datatype& recvtype,
                   const int& comm, int& ierr);
void mpi_allgatherv(const void* sendbuf, const int& sendcount, const MPI_Datatype& sendtype,
                    void* recvbuf, const int* recvcounts, const int* displs,
                    const MPI_Datatype& recvtype, const int& comm, int& ierr);
void mpi_alltoall(const void* sendbuf, const int& sendcount, const MPI_Datatype& sendtype,
                  void* recvbuf, const int& recvcount, const MPI_Datatype& recvtype,
                  const int& comm, int& ierr);
void mpi_gather(const void* sendbuf, const int& sendcount, const MPI_Datatype& sendtype,
                void* recvbuf, const int& recvcount, const MPI_Datatype& recvtype, const int& root,
                const int& comm, int& ierr);
void mpi_send(const void* buf, const int& count, const MPI_Datatype& type, const int& dest,
              const int& tag, const int& comm, int& ierr);
void mpi_recv(void* buf, const int& count, const MPI_Datatype& type, const int& source,
              const int& tag, const int& comm, int& ierr);

}  // namespace x2f
