// What crosses the wire in a stage, seen through the profiling interface: no call of the library
// at all for a plan of own stages; one agreement reduction before a shared stage opens; for a
// shared stage, receives posted first in process order, blocks tagged by their sender, and every
// block matched by the peer's receive of the same size.
#include <gtest/gtest.h>
#include <mpi.h>

#include <array>
#include <vector>

#include "evaluator/contract.hpp"
#include "tests/support/evaluator_call.hpp"
#include "tests/support/plan_rows.hpp"
#include "tests/support/test_callbacks.hpp"
#include "tests/support/wire_log.hpp"

namespace x2f::test {
namespace {

constexpr int kLdxf = 3;

void call(const PlanRows& plan, int nvec) {
  std::vector<double> xf = make_vectors(nvec, kLdxf, world_rank());
  wire_log().clear();
  EvaluatorCall{.fcn = evaluate, .grpfcn = group_rule, .ldxf = kLdxf}.run(plan, nvec, xf);
}

// Not even the checks at entry ask the library anything for a plan of own stages.
TEST(Wire, AnOwnStageSendsNothingAndEntersNoBarrier) {
  call(PlanRows({{.group = 5, .mode_p = kNoSharing, .setup = 1}}), 5);
  EXPECT_TRUE(wire_log().empty());
}

// The processes agree on their plans in one reduction, before the stage opens.
TEST(Wire, OneAgreementPrecedesTheFirstBarrier) {
  call(PlanRows({{.group = 5, .mode_p = kNoSharing, .setup = 1},
                 {.group = 5, .mode_p = kRandom, .setup = 1}}),
       4);
  int reductions = 0;
  for (const WireEvent& e : wire_log()) {
    if (e.kind == WireEvent::barrier) break;
    EXPECT_TRUE(e.kind == WireEvent::allreduce || e.kind == WireEvent::comm_size)
        << "event kind " << e.kind << " before the stage opens";
    if (e.kind == WireEvent::allreduce) ++reductions;
  }
  EXPECT_EQ(reductions, 1);
}

// counts[kind][p * n + q]: doubles that p sent to q (or q posted to receive from p) per kind.
enum Flow { vector_sent, vector_posted, result_sent, result_posted, kFlows };

TEST(Wire, EveryBlockIsTaggedBySenderAndMatchedByItsPeer) {
  const int me = world_rank();
  const int n = world_size();
  const int nvec = 3 + 5 * me;
  call(PlanRows({{.group = 5, .mode_p = kRandom, .setup = 1}}), nvec);
  const auto& log = wire_log();

  std::vector<int> counts(static_cast<std::size_t>(kFlows * n * n), 0);
  auto cell = [&](Flow f, int from, int to) -> int& {
    return counts[static_cast<std::size_t>((f * n + from) * n + to)];
  };
  int barriers = 0;
  bool sent_any = false;
  int last_vector_source = -1;
  for (const WireEvent& e : log) {
    if (e.kind == WireEvent::allreduce || e.kind == WireEvent::comm_size) continue;
    if (e.kind == WireEvent::barrier) ++barriers;
    if (e.kind == WireEvent::isend && e.tag == tag::vector_block(me)) {
      sent_any = true;
      cell(vector_sent, me, e.peer) += e.count;
    } else if (e.kind == WireEvent::isend) {
      EXPECT_EQ(e.tag, tag::result_block(me));
      cell(result_sent, me, e.peer) += e.count;
    } else if (e.kind == WireEvent::irecv && e.tag == tag::vector_block(e.peer)) {
      EXPECT_FALSE(sent_any) << "vector receives are posted before any send";
      EXPECT_GT(e.peer, last_vector_source) << "vector receives in increasing process order";
      last_vector_source = e.peer;
      cell(vector_posted, e.peer, me) += e.count;
    } else if (e.kind == WireEvent::irecv) {
      EXPECT_EQ(e.tag, tag::result_block(e.peer));
      cell(result_posted, e.peer, me) += e.count;
    }
    if (e.kind != WireEvent::barrier) {
      EXPECT_NE(e.peer, me) << "no message to itself";
      EXPECT_EQ(e.count % kLdxf, 0) << "whole columns only";
    }
  }
  EXPECT_EQ(barriers, 2) << "one barrier opens the stage, one closes it";
  std::vector<int> all(counts.size(), 0);
  MPI_Allreduce(counts.data(), all.data(), static_cast<int>(counts.size()), MPI_INT, MPI_SUM,
                MPI_COMM_WORLD);
  counts = all;
  for (int p = 0; p < n; ++p) {
    for (int q = 0; q < n; ++q) {
      EXPECT_EQ(cell(vector_sent, p, q), cell(vector_posted, p, q)) << p << " -> " << q;
      // The results of p's vectors come back from q in a block of the same size.
      EXPECT_EQ(cell(result_sent, q, p), cell(vector_sent, p, q)) << p << " -> " << q;
      EXPECT_EQ(cell(result_posted, q, p), cell(vector_sent, p, q)) << p << " -> " << q;
    }
  }
}

}  // namespace
}  // namespace x2f::test
