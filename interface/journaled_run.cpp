/*
 * Prepares a run from a journal folder: locks it, mends its files, fills the columns whose results
 * are on record and opens a recorder for new ones. The constructor needs open, recover_all, resume
 * and agree_on_left in that order. Processes meet in collective calls between these steps, so open
 * and resume keep a journal error as text until throw_if_any can share it. Afterwards left_ steers
 * the work: part copies those columns out, and put_back returns them.
 */
#include "interface/journaled_run.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "journal/resume.hpp"
#include "runtime/column_copy.hpp"
#include "runtime/mpi_layer.hpp"

namespace x2f {

namespace fs = std::filesystem;

namespace {

const std::string kWho = "x2f::Evaluator::run: ";

// A name for this job's files, made on rank 0 and shared: files of earlier jobs keep theirs.
std::string job_name(const RunContext& run) {
  // Eleven hex digits of time, five random ones and the closing zero make 17 characters. The
  // 44-bit and 20-bit masks keep the numbers within those widths, so nothing is cut off.
  std::array<char, 17> name{};
  if (run.rank == 0) {
    std::random_device rd;
    const auto stamp = static_cast<unsigned long long>(journal::wall_now() * 1e3);
    std::snprintf(name.data(), name.size(), "%011llx%05x", stamp & 0xFFFFFFFFFFFull,
                  rd() & 0xFFFFFu);
  }
  int ierr = 0;
  mpi_bcast(name.data(), static_cast<int>(name.size()), MPI_CHAR, 0, run.comm, ierr);
  return {name.data()};
}

journal::Layout layout_of(const RunContext& run, const RunOptions& options) {
  return {.nx = run.xf.nx, .nf = run.xf.nf, .ld = run.xf.ld, .name = options.journal_name};
}

// The dead writers' files made whole, shared out among the processes.
void recover_all(const RunContext& run, const std::vector<fs::path>& files) {
  // Rank r takes files r, r + size and so on: with 5 files on 2 processes, rank 0 mends 0, 2 and
  // 4, rank 1 mends 1 and 3. The shares stay disjoint only while every process lists the files in
  // the same order.
  for (std::size_t i = extent(run.rank); i < files.size(); i += extent(run.size)) {
    try {
      journal::recover(files[i]);
    } catch (const journal::JournalError&) {
      // A file too damaged to open is counted when it is read.
    }
  }
}

// What the latest failed attempt on record threw, as the run that made it kept it.
VectorError thrown_of(const journal::Known& k) {
  if (!k.threw) return {};
  return {.type = k.type, .message = k.message, .traceback = k.traceback, .rank = k.rank};
}

}  // namespace

JournaledRun::JournaledRun(const RunContext& run, const RunOptions& options,
                           OutcomeLedger& ledger) {
  open(run, options);
  const std::vector<fs::path> files = journal::journal_files(options.journal);
  recover_all(run, files);
  throw_if_any(run, {});  // every file whole before anyone reads
  throw_if_any(run, resume(run, options, ledger));
  agree_on_left(run);
}

// The folder, made if need be, and the lock, taken by rank 0 for the whole job.
void JournaledRun::open(const RunContext& run, const RunOptions& options) {
  std::string error;
  try {
    std::error_code ec;
    fs::create_directories(options.journal, ec);
    if (ec || !fs::is_directory(options.journal)) {
      error = kWho + "journal folder " + options.journal + " cannot be created" +
              (ec ? ": " + ec.message() : std::string(": it is not a folder"));
    } else if (run.rank == 0) {
      // Held in a member, so the lock lasts until this object goes. A JournalError raised here is
      // kept as text below.
      lock_.emplace(options.journal);
    }
  } catch (const journal::JournalError& e) {
    error = kWho + e.what();
  }
  // Every process comes here, failed or not; throwing directly from the block above would leave
  // the others waiting.
  throw_if_any(run, error);
}

// Returns an empty text on success and the message on failure, so that the constructor can let all
// processes agree before anyone throws.
std::string JournaledRun::resume(const RunContext& run, const RunOptions& options,
                                 OutcomeLedger& ledger) {
  // Done first and outside the try block because it broadcasts: every process must take part
  // before one of them can drop out with an error of its own.
  const std::string job = job_name(run);
  const journal::Layout layout = layout_of(run, options);
  try {
    journal::KeyMaker keys(layout);
    std::vector<journal::Key> mine(extent(run.xf.ncol));
    // All keys are made before any column is filled, because a result is written over the vector
    // in the same column and the key could not be made from it afterwards.
    for (int j = 1; j <= run.xf.ncol; ++j) mine[extent(j - 1)] = keys.key(run.xf.column(j).data());
    journal::Index index =
        journal::read_index(journal::journal_files(options.journal), layout, mine);
    bad_ = index.counts.bad;
    for (int j = 1; j <= run.xf.ncol; ++j) {
      const journal::Known& k = index.known[mine[extent(j - 1)]];
      // A success wins over failures recorded for the same vector. A failed vector is settled only
      // under journal_keep_failed, and otherwise goes to left_ to be tried again. Columns with
      // equal vectors share a key and so get the same record.
      if (k.succeeded) {
        copy_column(k.f.data(), as_count(k.f.size()), run.xf.column(j).data());
        ledger.journaled(extent(j - 1), true, {});
        prior_.done += 1;
      } else if (options.journal_keep_failed && k.failures > 0) {
        ledger.journaled(extent(j - 1), false, thrown_of(k));
        prior_.failed += 1;
      } else {
        left_.push_back(j);
      }
    }
    if (bad_ > 0 && run.rank == 0) {
      std::fprintf(stderr, "%sjournal folder %s: skipped %lld damaged records\n", kWho.c_str(),
                   options.journal.c_str(), bad_);
    }
    // Opened after the old journals are read, under a name made from job and rank, so each process
    // writes a file of its own. The failures are moved out of the index, which is not used again.
    recorder_ = std::make_unique<journal::Recorder>(
        journal::journal_file(options.journal, job, run.rank), layout,
        journal::Origin{.job = job, .rank = run.rank, .size = run.size}, options.journal_commit_ms,
        std::move(index.failures));
  } catch (const journal::JournalError& e) {
    return kWho + e.what();
  } catch (const fs::filesystem_error& e) {
    return kWho + "journal folder " + options.journal + ": " + e.what();
  }
  return {};
}

// What every process has left; the column maps only when some process filled columns.
void JournaledRun::agree_on_left(const RunContext& run) {
  const auto nleft = static_cast<long long>(left_.size());
  const std::array<long long, 3> mine{nleft, run.xf.ncol - nleft, prior_.failed};
  std::array<long long, 3> all{};
  int ierr = 0;
  mpi_allreduce(mine.data(), all.data(), 3, MPI_LONG_LONG, MPI_SUM, run.comm, ierr);
  job_left_ = all[0];
  job_total_ = all[0] + all[1];
  job_failed_ = all[2];
  // Both tests use job-wide sums, so either all processes return here or none does, and the
  // gathers below always find their partners.
  if (all[1] == 0 || job_left_ == 0) return;
  const int count = static_cast<int>(left_.size());
  std::vector<int> counts(extent(run.size));
  mpi_allgather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, run.comm, ierr);
  std::vector<int> displs(extent(run.size), 0);
  // Counts of 3, 0 and 2 give offsets 0, 3 and 3 in a list of 5; the process with nothing left
  // gets an empty entry in the map.
  for (std::size_t r = 1; r < displs.size(); ++r) displs[r] = displs[r - 1] + counts[r - 1];
  std::vector<int> every(extent(displs.back() + counts.back()));
  mpi_allgatherv(left_.data(), count, MPI_INT, every.data(), counts.data(), displs.data(), MPI_INT,
                 run.comm, ierr);
  map_.emplace();
  for (std::size_t r = 0; r < counts.size(); ++r) {
    const auto first = every.begin() + displs[r];
    map_->of_rank.emplace_back(first, first + counts[r]);
  }
}

// The result points into copy_, so it holds until the next call of part or the end of this object.
// Column k + 1 of the copy stands for column left_[k]: with left_ = {2, 5}, the second one is the
// caller's column 5. Columns are copied at their full length ld.
Columns JournaledRun::part(const Columns& xf) {
  const auto ld = extent(xf.ld);
  copy_.resize(ld * left_.size());
  for (std::size_t k = 0; k < left_.size(); ++k)
    copy_column(xf.column(left_[k]).data(), as_count(ld), copy_.data() + k * ld);
  return {copy_.data(), xf.ld, static_cast<int>(left_.size()), xf.nx, xf.nf};
}

// Needs an earlier call of part and columns of the same ld, since it finds each copy by that
// stride. Columns filled from the journal are not in left_ and keep their results.
void JournaledRun::put_back(const Columns& xf) const {
  const auto ld = extent(xf.ld);
  for (std::size_t k = 0; k < left_.size(); ++k)
    copy_column(copy_.data() + k * ld, as_count(ld), xf.column(left_[k]).data());
}

}  // namespace x2f
