/*
 * Predicts what each call must append to this process's statistics file and compares it with the
 * bytes found there. after_call works out which stages were due, reads the file from where the
 * previous call ended, and passes each record to check_record, which compares its fields as text.
 * The call counter, the read offset and the opened flag carry over, so after_call must run exactly
 * once after every x2f_mpi call, in order.
 */
#include "tests/jobs/job_stats_file.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "runtime/records.hpp"

namespace x2f::test {

namespace {

constexpr std::size_t kField = 16;
// Field 1 holds the stage, field k + 1 slot k, the last field the call counter.
constexpr int kCallField = slot::kRecorded + 2;
// Length without the line end; the two bytes of CR LF are added where records are counted and cut.
constexpr std::size_t kRecord = kCallField * kField;

int field_of_slot(int k) {
  return k + 1;
}

// Fields count from 1: field 3 is characters 32 to 47. The record must be long enough, which
// after_call's size check ensures.
std::string field(const std::string& rec, int j) {
  return rec.substr(static_cast<std::size_t>(j - 1) * kField, kField);
}

// Binary mode keeps CR LF as two bytes on every platform, so offsets and sizes stay exact. A file
// that cannot be opened reads as empty.
std::string read_from(const std::string& path, std::size_t offset) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

void StatsFileModel::after_call(const JobPlan& plan, const Stats& stats, Errors& errors) {
  std::vector<int> due;
  for (int s = 1; s <= static_cast<int>(plan.stages.size()); ++s) {
    const int k = plan.stages[static_cast<std::size_t>(s - 1)].interval;
    // Any positive interval marks the file as opened for good, even if no record is due yet.
    opened_ = opened_ || k > 0;
    // The counter starts at 1, so interval 3 is due at calls 3, 6 and 9. Testing k > 0 first keeps
    // 0 out of the modulo.
    if (k > 0 && ncall_ % k == 0) due.push_back(s);
  }
  if (!opened_) {
    if (std::filesystem::exists(path_)) errors.add(path_ + " exists though no stage asked for it");
    ncall_ += 1;
    return;
  }
  const std::string added = read_from(path_, offset_);
  // Advances by what was really read, so a call with a wrong size does not shift the checks of
  // later calls.
  offset_ += added.size();
  const std::size_t want = due.size() * (kRecord + 2);
  if (added.size() != want) {
    std::ostringstream os;
    os << path_ << ": call " << ncall_ << " added " << added.size() << " bytes, expected "
       << due.size() << " records of " << kRecord << " characters and CR LF";
    errors.add(os.str());
  } else {
    for (std::size_t r = 0; r < due.size(); ++r) {
      check_record(added.substr(r * (kRecord + 2), kRecord + 2), due[r], plan, stats, errors);
    }
  }
  records_ += static_cast<int>(due.size());
  ncall_ += 1;
}

// Stage number and call counter, and for the first stages the slots whose value of that stage
// the call's statistics still hold; slots that no stage writes are 0.
void StatsFileModel::check_record(const std::string& rec, int s, const JobPlan& plan,
                                  const Stats& stats, Errors& errors) const {
  const auto stat = [&](int k) { return slot_value(stats, k); };
  const int nstage = static_cast<int>(plan.stages.size());
  // The expected numbers pass through float, so a counter of 16777217 would be expected as
  // 16777216.
  std::vector<std::pair<int, double>> want = {{1, static_cast<float>(s)},
                                              {kCallField, static_cast<float>(ncall_)}};
  const std::vector<int> written = written_slots(nstage);
  for (int k = 1; k <= slot::kRecorded; ++k) {
    if (std::find(written.begin(), written.end(), k) == written.end()) {
      want.emplace_back(field_of_slot(k), 0.0);
    }
  }
  // Stages beyond kStaged have no slots of their own; for them only the stage number, the call
  // counter and the zero slots are checked.
  if (s <= slot::kStaged) {
    want.insert(want.end(), {{field_of_slot(slot::kCpuStage), stat(slot::cpu_of_stage(s))},
                             {field_of_slot(slot::kWallStage), stat(slot::wall_of_stage(s))},
                             {field_of_slot(slot::kKept), stat(slot::kept_of_stage(s))},
                             {field_of_slot(slot::kReceived), stat(slot::received_of_stage(s))}});
    if (s == nstage) want.emplace_back(field_of_slot(slot::kLeft), stat(slot::kLeft));
    // What a stage leaves is what the next one has to do.
    if (s < nstage && s < slot::kStaged) {
      // Needs a slot for stage s + 1 too, so stage kStaged is left out when more stages follow.
      want.emplace_back(field_of_slot(slot::kLeft), stat(slot::to_do_of_stage(s + 1)));
    }
  }
  if (rec.substr(kRecord) != "\r\n") errors.add(path_ + ": a record does not end in CR LF");
  for (const auto& [j, value] : want) {
    // Compares the formatted text, so a different layout of the same number is also an error.
    if (field(rec, j) != x2f::exponent_field(value)) {
      std::ostringstream os;
      os << path_ << ": record of stage " << s << " in call " << ncall_ << " has field " << j
         << " '" << field(rec, j) << "', expected '" << x2f::exponent_field(value) << "'";
      errors.add(os.str());
    }
  }
}

}  // namespace x2f::test
