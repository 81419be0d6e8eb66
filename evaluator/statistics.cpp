/*
 * Fills a call's statistics array stage by stage and, on calls picked by an interval, appends it
 * as a record to a file of this process. Each stage goes through start, counts and end, which
 * overwrite the current-stage slots; stages up to slot::kStaged also keep copies of their own. The
 * file handle is shared by the whole process, while the counters that decide on opening and
 * writing come in with each StatsFile.
 */
#include "evaluator/statistics.hpp"

#include <array>
#include <string_view>

#include "evaluator/contract.hpp"
#include "runtime/clocks.hpp"
#include "runtime/mpi_layer.hpp"
#include "runtime/records.hpp"
#include "runtime/view.hpp"

namespace x2f {

namespace {

constexpr int kNameLength = 30;

std::string_view strip(std::string_view s) {
  const auto first = s.find_first_not_of(' ');
  // An empty or all-blank piece gives an empty view; substr at npos would throw.
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(' ');
  return s.substr(first, last - first + 1);
}

std::string number_piece(int k) {
  return std::string(strip(name_piece(k)));
}

std::FILE*& process_file() {
  static std::FILE* file = nullptr;
  return file;
}

}  // namespace

float cpu_reading() {
  float t = 0.0F;
  cpu_seconds(t);
  return t;
}

float StageClock::reading() const {
  switch (timing_) {
    case StageTiming::processor:
      return cpu_reading();
    case StageTiming::steady:
      return std::chrono::duration<float>(std::chrono::steady_clock::now() - start_).count();
    case StageTiming::none:
      break;
  }
  return 0.0F;
}

int StageClock::count() const {
  return timing_ == StageTiming::none ? 0 : clock_count(kClockWidth);
}

double cpu_between(float t0, float t1) {
  return static_cast<double>(t1) - static_cast<double>(t0);
}

void stats_stage_start(Vec<double> stats, int s, int ntodo) {
  stats(slot::kToDo) = ntodo;
  if (s <= slot::kStaged) stats(slot::to_do_of_stage(s)) = ntodo;
}

void stats_stage_counts(Vec<double> stats, int s, int kept, int received) {
  stats(slot::kKept) = kept;
  stats(slot::kReceived) = received;
  if (s <= slot::kStaged) {
    stats(slot::received_of_stage(s)) = received;
    stats(slot::kept_of_stage(s)) = kept;
  }
}

void stats_stage_end(Vec<double> stats, int s, int nstage, double cpu, double wall) {
  stats(slot::kCpuStage) = cpu;
  stats(slot::kWallStage) = wall;
  if (s <= slot::kStaged) {
    stats(slot::cpu_of_stage(s)) = cpu;
    stats(slot::wall_of_stage(s)) = wall;
  }
  // The sums add to what the slots already hold, so these must be zero before the first stage.
  // With nstage 3, stages 1 and 2 are summed and stage 3 sets the last-stage slots.
  if (s < nstage) {
    stats(slot::kCpuAllButLast) += cpu;
    stats(slot::kWallAllButLast) += wall;
  } else {
    stats(slot::kCpuLast) = cpu;
    stats(slot::kWallLast) = wall;
  }
}

void stats_file_name(const std::string& prefix, const int& k1, const int& k2,
                     const std::string& suffix, std::string& name) {
  std::string full(strip(prefix));
  if (k1 >= 0) full += "_" + number_piece(k1);
  if (k2 >= 0) full += "_" + number_piece(k2);
  full += ".";
  full += strip(suffix);
  // The names built here (x2fstats, a rank, out) always fit; a longer one would be cut.
  full.resize(kNameLength, ' ');
  name = full;
}

void stats_file_stage_start(StatsFile& sf, int k) {
  // nopen leaves 1 once a stage with a positive interval ends, so later stages open nothing; a
  // handle that another engine opened is reused.
  if (sf.nopen != 1 || process_file() != nullptr) return;
  int rank = 0;
  int ierr = 0;
  mpi_comm_rank(world_comm_handle(), rank, ierr);
  if (k <= 0) return;
  std::string name;
  stats_file_name("x2fstats", rank, -1, "out", name);
  process_file() = open_record_file(std::string(strip(name)));
}

void stats_file_stage_end(StatsFile& sf, int k, int s, Vec<const double> stats) {
  // Must precede the remainder below, which would divide by zero for k = 0.
  if (k <= 0) return;
  if (sf.ncall % k == 0 && process_file() != nullptr) {
    std::array<double, slot::kRecorded + 2> fields{};
    const Vec<double> field(fields.data(), as_count(fields.size()));
    field(1) = static_cast<float>(s);
    // Slot i lands in field i + 1, because the stage number takes field 1; the call number takes
    // the last.
    for (int i = 1; i <= slot::kRecorded; ++i) field(1 + i) = stats(i);
    field(slot::kRecorded + 2) = static_cast<float>(sf.ncall);
    write_file_record(process_file(), statistics_record(fields.data(), as_count(fields.size())));
  }
  sf.nopen += 1;
}

}  // namespace x2f
