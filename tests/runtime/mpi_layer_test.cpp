// The calling layer under a real job of three processes: handles, the 1-based Waitany index,
// released sends and the collectives the system uses.
#include "runtime/mpi_layer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "evaluator/contract.hpp"
#include "tests/support/index.hpp"

namespace x2f::test {
namespace {

struct Job {
  int comm = world_comm_handle();
  int rank = -1;
  int size = 0;
  int ierr = -1;
  Job() {
    mpi_comm_rank(comm, rank, ierr);
    mpi_comm_size(comm, size, ierr);
  }
};

TEST(MpiLayer, PlanHandleZeroIsTheWorld) {
  const int zero = 0;
  EXPECT_EQ(world_comm_handle(), static_cast<int>(MPI_Comm_c2f(MPI_COMM_WORLD)));
  EXPECT_EQ(stage_comm_handle(zero), world_comm_handle());
  int size = 0;
  int ierr = -1;
  mpi_comm_size(stage_comm_handle(zero), size, ierr);
  EXPECT_EQ(ierr, MPI_SUCCESS);
  EXPECT_EQ(size, 3);
}

TEST(MpiLayer, OtherPlanHandlesPassUnchanged) {
  MPI_Comm dup = MPI_COMM_NULL;
  MPI_Comm_dup(MPI_COMM_WORLD, &dup);
  const int handle = static_cast<int>(MPI_Comm_c2f(dup));
  EXPECT_EQ(stage_comm_handle(handle), handle);
  Job job;
  int rank = -1;
  int ierr = -1;
  mpi_comm_rank(stage_comm_handle(handle), rank, ierr);
  EXPECT_EQ(rank, job.rank);
  MPI_Comm_free(&dup);
}

TEST(MpiLayer, WaitanyOverNullTableIsUndefined) {
  std::vector<MPI_Request> table(3, MPI_REQUEST_NULL);
  int index = 0;
  int ierr = -1;
  mpi_waitany(3, table.data(), index, ierr);
  EXPECT_EQ(index, MPI_UNDEFINED);
}

// Only the entry of process 3 is active on rank 0, so the index is 3, then undefined.
TEST(MpiLayer, WaitanyIndexIsOneBased) {
  Job job;
  const int result_tag = tag::result_block(2);  // as rank 2 sends results back
  int value = -1;
  int ierr = -1;
  if (job.rank == 0) {
    std::vector<MPI_Request> table(static_cast<std::size_t>(job.size), MPI_REQUEST_NULL);
    mpi_irecv(&value, 1, MPI_INT, 2, result_tag, job.comm, table[2], ierr);
    int index = 0;
    mpi_waitany(job.size, table.data(), index, ierr);
    EXPECT_EQ(index, 3);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(table[2], MPI_REQUEST_NULL);
    mpi_waitany(job.size, table.data(), index, ierr);
    EXPECT_EQ(index, MPI_UNDEFINED);
  } else if (job.rank == 2) {
    value = 42;
    mpi_send(&value, 1, MPI_INT, 0, result_tag, job.comm, ierr);
  }
  mpi_barrier(job.comm, ierr);
}

// Vector blocks sent and released at once still arrive; the receiver completes each receive by
// Waitany and learns the sender's process index from it.
TEST(MpiLayer, ReleasedSendsAreDelivered) {
  Job job;
  const int n = 4;
  int ierr = -1;
  // Each sender's block must outlive its background send: the closing barrier comes only
  // after rank 0 has received everything.
  std::vector<double> block(n);
  if (job.rank == 0) {
    std::vector<double> blocks(static_cast<std::size_t>(n * job.size), 0.0);
    std::vector<MPI_Request> table(static_cast<std::size_t>(job.size), MPI_REQUEST_NULL);
    for (int r = 1; r < job.size; ++r) {
      mpi_irecv(&at(blocks, n * r), n, MPI_DOUBLE, r, tag::vector_block(r), job.comm, at(table, r),
                ierr);
    }
    std::vector<int> seen;
    for (int k = 1; k < job.size; ++k) {
      int index = 0;
      mpi_waitany(job.size, table.data(), index, ierr);
      seen.push_back(index);
      if (index < 2 || index > job.size) continue;
      for (int i = 0; i < n; ++i)
        EXPECT_EQ(at(blocks, n * (index - 1) + i), 10.0 * (index - 1) + i);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int>{2, 3}));
  } else {
    for (int i = 0; i < n; ++i) at(block, i) = 10.0 * job.rank + i;
    MPI_Request request = MPI_REQUEST_NULL;
    mpi_isend(block.data(), n, MPI_DOUBLE, 0, tag::vector_block(job.rank), job.comm, request, ierr);
    mpi_request_free(request, ierr);
    EXPECT_EQ(request, MPI_REQUEST_NULL);
  }
  mpi_barrier(job.comm, ierr);
}

TEST(MpiLayer, CollectivesCarryTheirData) {
  Job job;
  int ierr = -1;
  const int mine = 10 * (job.rank + 1);
  int high = 0;
  int low = 0;
  mpi_allreduce(&mine, &high, 1, MPI_INT, MPI_MAX, job.comm, ierr);
  mpi_allreduce(&mine, &low, 1, MPI_INT, MPI_MIN, job.comm, ierr);
  EXPECT_EQ(high, 30);
  EXPECT_EQ(low, 10);
  const double x = -0.5 * job.rank;
  double xmin = 0.0;
  mpi_allreduce(&x, &xmin, 1, MPI_DOUBLE, MPI_MIN, job.comm, ierr);
  EXPECT_EQ(xmin, -1.0);

  std::vector<int> all(static_cast<std::size_t>(job.size), -1);
  mpi_allgather(&mine, 1, MPI_INT, all.data(), 1, MPI_INT, job.comm, ierr);
  EXPECT_EQ(all, (std::vector<int>{10, 20, 30}));

  std::vector<int> gathered(static_cast<std::size_t>(job.size), -1);
  const int root = 0;
  mpi_gather(&job.rank, 1, MPI_INT, gathered.data(), 1, MPI_INT, root, job.comm, ierr);
  if (job.rank == 0) {
    EXPECT_EQ(gathered, (std::vector<int>{0, 1, 2}));
  }

  // Rank r sends r+1 values to rank 0 only: a ragged gather of 1 + 2 + 3 values.
  std::vector<int> send(static_cast<std::size_t>(job.rank + 1), job.rank);
  std::vector<int> counts = {1, 2, 3};
  std::vector<int> displs = {0, 1, 3};
  std::vector<int> ragged(6, -1);
  mpi_allgatherv(send.data(), job.rank + 1, MPI_INT, ragged.data(), counts.data(), displs.data(),
                 MPI_INT, job.comm, ierr);
  EXPECT_EQ(ragged, (std::vector<int>{0, 1, 1, 2, 2, 2}));

  std::vector<int> out(static_cast<std::size_t>(job.size));
  for (int p = 0; p < job.size; ++p) at(out, p) = 100 * job.rank + p;
  std::vector<int> in(static_cast<std::size_t>(job.size), -1);
  mpi_alltoall(out.data(), 1, MPI_INT, in.data(), 1, MPI_INT, job.comm, ierr);
  for (int p = 0; p < job.size; ++p) EXPECT_EQ(at(in, p), 100 * p + job.rank);
}

TEST(MpiLayer, BlockingSendReachesNamedSource) {
  Job job;
  int ierr = -1;
  const int table_tag = tag::kStrataTable;  // as rank 0 of a strata stage sends its table
  std::vector<int> table(5, -1);
  if (job.rank == 0) {
    for (int r = 1; r < job.size; ++r) {
      std::vector<int> t(5, r);
      mpi_send(t.data(), 5, MPI_INT, r, table_tag, job.comm, ierr);
    }
  } else {
    const int source = 0;
    mpi_recv(table.data(), 5, MPI_INT, source, table_tag, job.comm, ierr);
    EXPECT_EQ(table, std::vector<int>(5, job.rank));
  }
  mpi_barrier(job.comm, ierr);
}

}  // namespace
}  // namespace x2f::test
