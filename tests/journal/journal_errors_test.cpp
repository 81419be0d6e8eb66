// A failure's error through the journal: a run that keeps the journal's failures gives back for
// every vector the error of the run that evaluated it (type, message, traceback, rank), in both
// callable forms, through static and dynamic stages; the records number a vector's attempts
// 1, 2, ... whichever process made them.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "journal/store.hpp"
#include "tests/support/journal_folder.hpp"
#include "tests/support/vector_ids.hpp"
#include "tests/support/world.hpp"
#include "x2f/evaluator.hpp"

namespace x2f::test {
namespace {

constexpr int kNx = 2;
constexpr int kNf = 2;
constexpr int kLd = 3;

struct NotAnException {
  int id;
};

std::vector<double> make_columns(int rank) {
  const int ncol = 7 + 3 * rank;
  std::vector<double> xf(static_cast<std::size_t>(ncol * kLd));
  Columns c(xf, kLd, kNx, kNf);
  for (int j = 1; j <= ncol; ++j) {
    c(1, j) = id_of(rank, j);
    c(2, j) = 0.25 * j;
    c(3, j) = -1.0 * j;  // below nf: read by the callable, part of the key
  }
  return xf;
}

// What happens to a vector, by its id: one in five succeeds, the others fail in four ways.
enum class Fate { succeeds, out_of_range, not_an_exception, returns_false, typed };
Fate fate_of(double id) {
  return static_cast<Fate>(static_cast<int>(id) % 5);
}

bool per_vector(const Task& t) {
  switch (fate_of(t.x[0])) {
    case Fate::succeeds:
      t.f[0] = t.x[0] + t.x[1];
      t.f[1] = t.x[1];
      return true;
    case Fate::out_of_range:
      throw std::out_of_range("id " + std::to_string(static_cast<int>(t.x[0])));
    case Fate::not_an_exception:
      throw NotAnException{static_cast<int>(t.x[0])};
    case Fate::returns_false:
      return false;
    case Fate::typed:
      break;
  }
  throw std::invalid_argument("stage " + std::to_string(t.stage));
}

// The block form, with the kinds of errors a binding gives: typed with a traceback, and plain.
void per_block(const Block& b) {
  for (int k = 0; k < b.ncol; ++k) {
    const double* x = b.x + k * b.ld;
    double* f = b.f + k * b.ld;
    switch (fate_of(x[0])) {
      case Fate::succeeds:
        f[0] = x[0] + x[1];
        f[1] = x[1];
        b.ok[static_cast<std::size_t>(k)] = true;
        break;
      case Fate::out_of_range:
        b.errors->emplace_back(k, "plain " + std::to_string(static_cast<int>(x[0])));
        break;
      case Fate::typed:
      case Fate::not_an_exception: {
        VectorError e;
        e.type = "mymodule.Fault";
        e.message = "id " + std::to_string(static_cast<int>(x[0]));
        e.traceback = "Traceback (most recent call last):\n  File \"m.py\", line " +
                      std::to_string(b.stage) + "\nmymodule.Fault: " + e.message + "\n";
        b.failures->emplace_back(k, e);
        break;
      }
      case Fate::returns_false:
        break;
    }
  }
}

StagePlan plan_of(bool dynamic) {
  StagePlan plan(kNx);
  if (dynamic) return plan.add(Stage::dynamic(3));
  return plan.add(Stage::random().setup()).add(Stage::loclev().setup());
}

struct Case {
  const char* name;
  bool block;
  bool dynamic;
};

// Whether every vector's records in the folder number its attempts 1, 2, ..., n.
bool attempts_numbered(const std::string& folder) {
  std::map<journal::Key, std::vector<int>> tried;
  const journal::Layout layout{.nx = kNx, .nf = kNf, .ld = kLd, .name = ""};
  for (const auto& file : journal::journal_files(folder)) {
    journal::read_records(file, layout,
                          [&](journal::Record&& r) { tried[r.key].push_back(r.attempt); });
  }
  bool numbered = !tried.empty();
  for (auto& [key, attempts] : tried) {
    std::sort(attempts.begin(), attempts.end());
    for (std::size_t a = 0; a < attempts.size(); ++a)
      numbered &= attempts[a] == static_cast<int>(a) + 1;
  }
  return numbered;
}

Report run(Evaluator& ev, const Case& c, std::vector<double>& xf, const RunOptions& options) {
  const Columns cols(xf, kLd, kNx, kNf);
  if (c.block) return ev.run(plan_of(c.dynamic), cols, per_block, options);
  return ev.run(plan_of(c.dynamic), cols, per_vector, options);
}

TEST(JournalErrors, AKeptFailureComesBackWithTheErrorOfTheRunThatMadeIt) {
  const Case cases[] = {{"per vector, static", false, false},
                        {"per vector, dynamic", false, true},
                        {"block, static", true, false},
                        {"block, dynamic", true, true}};
  const int rank = world_rank();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JournalFolder folder;
    Evaluator ev(MPI_COMM_WORLD);
    RunOptions options;
    options.journal = folder.path();
    std::vector<double> first = make_columns(rank);
    const Report r1 = run(ev, c, first, options);
    int typed = 0;
    for (const auto& [j, e] : r1.outcomes.thrown()) typed += e.type.empty() ? 0 : 1;
    EXPECT_GT(job_total(typed), 0);
    MPI_Barrier(MPI_COMM_WORLD);  // every journal closed
    if (rank == 0) {
      EXPECT_TRUE(attempts_numbered(folder.path()));
    }

    options.journal_keep_failed = true;
    std::vector<double> again = make_columns(rank);
    int calls = 0;
    const Report r2 = ev.run(
        plan_of(c.dynamic), Columns(again, kLd, kNx, kNf), [&](const Task&) { return ++calls < 0; },
        options);
    EXPECT_EQ(job_total(calls), 0);
    EXPECT_EQ(again, first);
    ASSERT_EQ(r2.outcomes.size(), r1.outcomes.size());
    EXPECT_EQ(r2.outcomes.thrown().size(), r1.outcomes.thrown().size());
    for (std::size_t j = 0; j < r1.outcomes.size(); ++j) {
      const Outcome a = r1.outcomes[j];
      const Outcome b = r2.outcomes[j];
      EXPECT_TRUE(b.journaled) << "column " << j + 1;
      EXPECT_EQ(b.succeeded, a.succeeded) << "column " << j + 1;
      EXPECT_EQ(b.error, a.error) << "column " << j + 1;
      EXPECT_EQ(b.thrown.type, a.thrown.type) << "column " << j + 1;
      EXPECT_EQ(b.thrown.message, a.thrown.message) << "column " << j + 1;
      EXPECT_EQ(b.thrown.traceback, a.thrown.traceback) << "column " << j + 1;
      EXPECT_EQ(b.thrown.rank, a.thrown.rank) << "column " << j + 1;
    }
  }
}

}  // namespace
}  // namespace x2f::test
