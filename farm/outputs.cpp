/*
 * Moves results between processes as packed strings and turns them into files. Each pack function
 * has an unpack twin that reads the fields by position, so the two must change together. The
 * result table and the job log are built whole in memory and go through write_atomically, while
 * the output files of single tasks are written in place.
 */
#include "outputs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "error.hpp"
#include "parse.hpp"
#include "wire.hpp"

namespace x2f::farm {

namespace {

std::string errno_text() {
  // Reads errno, so it must be called right after the failing call, before another one can change
  // it.
  return std::error_code(errno, std::generic_category()).message();
}

std::string field(const std::string& s, char sep) {
  // Only the separator in use forces quotes, so a comma stays bare in a TSV. Inner quotes are
  // doubled: a"b is written as "a""b".
  if (s.find_first_of(std::string{sep, '"', '\n', '\r'}) == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

double to_double(const std::string& s) {
  double v = 0;
  parse_number(s, v);
  return v;
}

int to_int(const std::string& s) {
  // Going through double loses nothing, since a double holds every 32-bit integer exactly.
  return static_cast<int>(to_double(s));
}

// Writes @p text to @p path through a temporary file beside it and a rename, so that readers
// see the old file or the whole new one.
void write_atomically(const std::string& path, const std::string& text, const std::string& what) {
  // The temporary file sits in the same folder so that the rename stays within one file system;
  // the process id keeps two runs on one host from sharing it.
  const std::string tmp = path + ".tmp." + std::to_string(getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw FarmError(what + " " + path + ": cannot be written: " + errno_text());
    out << text;
    // Flushing brings out a write error, such as a full disk, while the old file is still in
    // place. The enclosing block closes the stream before the rename.
    out.flush();
    if (!out) {
      std::remove(tmp.c_str());
      throw FarmError(what + " " + path + ": cannot be written");
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    // Saved before remove, which may overwrite errno.
    const std::string why = errno_text();
    std::remove(tmp.c_str());
    throw FarmError(what + " " + path + ": cannot be written: " + why);
  }
}

std::string fixed3(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

// The job log has one line per attempt and tabs between columns, so a newline or tab inside a
// command would break its layout.
std::string one_line(std::string s) {
  std::string out;
  for (char c : s)
    out += c == '\n' ? std::string("\\n") : c == '\t' ? std::string("\\t") : std::string(1, c);
  return out;
}

}  // namespace

std::string number_text(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  // to_chars writes no terminating null, so the string's length comes from r.ptr.
  return std::string(buf, r.ptr);
}

// Eight fixed fields come first and the values follow. A new fixed field must also move the start
// index 8 in unpack_row, or it would be read as a value.
std::string pack_row(long long row, const RowResult& r) {
  std::vector<std::string> parts{std::to_string(row),         r.ok ? "1" : "0",
                                 std::to_string(r.attempts),  std::to_string(r.rank),
                                 std::to_string(r.exit_code), std::to_string(r.signal),
                                 number_text(r.runtime),      r.reason};
  for (double v : r.values) parts.push_back(number_text(v));
  return pack_strings(parts);
}

RowResult unpack_row(const std::string& bytes, long long& row) {
  const std::vector<std::string> p = unpack_strings(bytes);
  RowResult r;
  row = std::stoll(p.at(0));
  r.ok = p.at(1) == "1";
  r.attempts = to_int(p.at(2));
  r.rank = to_int(p.at(3));
  r.exit_code = to_int(p.at(4));
  r.signal = to_int(p.at(5));
  r.runtime = to_double(p.at(6));
  r.reason = p.at(7);
  for (std::size_t i = 8; i < p.size(); ++i) r.values.push_back(to_double(p[i]));
  return r;
}

std::string pack_attempt(const Attempt& a) {
  return pack_strings({std::to_string(a.row), a.host, number_text(a.start), number_text(a.runtime),
                       std::to_string(a.exit_code), std::to_string(a.signal), a.command});
}

Attempt unpack_attempt(const std::string& bytes) {
  const std::vector<std::string> p = unpack_strings(bytes);
  // The braces fill Attempt in the order its members are declared, which is also the order used by
  // pack_attempt.
  return {std::stoll(p.at(0)), p.at(1), to_double(p.at(2)), to_double(p.at(3)), to_int(p.at(4)),
          to_int(p.at(5)),     p.at(6)};
}

std::string check_writable(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return path + ": is a folder";
  const std::string probe = path + ".tmp." + std::to_string(getpid());
  // The probe is named like the later temporary file, and an existing output is left untouched.
  // O_EXCL refuses a name already in use, so the unlink below removes only a file made here.
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return path + ": cannot be written: " + errno_text();
  close(fd);
  unlink(probe.c_str());
  return {};
}

void write_results(const std::string& path, const Table& input,
                   const std::vector<std::string>& value_names,
                   const std::vector<RowResult>& rows) {
  // The length test comes first because size() - 4 would wrap around on a shorter path.
  const bool tsv = path.size() >= 4 && path.compare(path.size() - 4, 4, ".tsv") == 0;
  const char sep = tsv ? '\t' : ',';
  std::string text;
  const auto line = [&](const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      text += (i ? std::string(1, sep) : std::string()) + field(fields[i], sep);
    }
    text += '\n';
  };
  std::vector<std::string> header = input.names;
  header.insert(header.end(), value_names.begin(), value_names.end());
  header.insert(header.end(), kStatusColumns.begin(), kStatusColumns.end());
  line(header);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const RowResult& r = rows[i];
    std::vector<std::string> f = input.rows[i];
    for (std::size_t k = 0; k < value_names.size(); ++k) {
      // A failed row gets empty cells rather than none, which keeps the status columns aligned
      // with the header.
      f.push_back(r.ok && k < r.values.size() ? number_text(r.values[k]) : "");
    }
    // An exit code of -1 and a signal of 0 mean there was none and are left blank: an attempt
    // ended by signal 9 shows an empty exit and a 9 under signal.
    f.insert(f.end(), {r.ok ? "ok" : "failed", std::to_string(r.attempts), std::to_string(r.rank),
                       r.exit_code >= 0 ? std::to_string(r.exit_code) : "",
                       r.signal != 0 ? std::to_string(r.signal) : "", fixed3(r.runtime), r.reason});
    line(f);
  }
  write_atomically(path, text, "output table");
}

void write_joblog(const std::string& path, std::vector<Attempt> attempts) {
  // Attempts arrive grouped by the process that made them; sorting puts a row's retries together,
  // and equal keys keep their order of arrival.
  std::stable_sort(attempts.begin(), attempts.end(), [](const Attempt& a, const Attempt& b) {
    return a.row != b.row ? a.row < b.row : a.start < b.start;
  });
  std::string text = "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n";
  for (const Attempt& a : attempts) {
    text += std::to_string(a.row) + "\t" + a.host + "\t" + fixed3(a.start) + "\t" +
            fixed3(a.runtime) + "\t0\t0\t" + std::to_string(a.exit_code) + "\t" +
            std::to_string(a.signal) + "\t" + one_line(a.command) + "\n";
  }
  write_atomically(path, text, "job log");
}

void write_task_output(const std::string& dir, long long row, const std::string& out,
                       const std::string& err) {
  std::error_code ec;
  // The error code is not looked at: if the folder is missing, opening the file below fails and is
  // reported there.
  std::filesystem::create_directories(dir, ec);
  for (const auto& [ext, text] : {std::pair{".out", &out}, std::pair{".err", &err}}) {
    // The name holds the row but not the attempt, so a later call for the same row replaces its
    // files.
    const std::string path = dir + "/" + std::to_string(row) + ext;
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << *text;
    if (!f) throw FarmError("--results: " + path + ": cannot be written");
  }
}

}  // namespace x2f::farm
