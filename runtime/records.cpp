#include "runtime/records.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace x2f {

namespace {

constexpr std::size_t list_line_limit = 80;
constexpr int list_integer_width = 12;
constexpr int setup_integer_width = 6;
constexpr int name_piece_width = 30;
constexpr int exponent_width = 16;

// Files opened by open_record_file, closed by stop (or by the normal end of the program).
std::vector<std::FILE*>& open_files() {
  static std::vector<std::FILE*> files;
  return files;
}

void flush_and_close_files() {
  std::fflush(nullptr);
  for (std::FILE* f : open_files()) std::fclose(f);
  open_files().clear();
}

// An output failure ends the program; the exit skips MPI's exit handlers, which would only
// complain about the missing finalisation and hide the diagnostic.
[[noreturn]] void fail(const char* what, int error) {
  std::fprintf(stderr, "x2f: %s failed: %s\n", what, std::strerror(error));
  std::fflush(stderr);
  flush_and_close_files();
  std::_Exit(2);
}

// Writes the whole text and flushes it, so every record reaches its stream complete and in
// program order.
void put(std::FILE* stream, const std::string& text, const char* what) {
  errno = 0;
  const bool ok =
      std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
  if (!ok) {
    const int error = errno != 0 ? errno : EIO;
    std::clearerr(stream);
    fail(what, error);
  }
}

// Builds a list record line by line, starting a new line when an item does not fit.
class ListBuilder {
 public:
  void text(std::string_view t) {
    while (t.size() > room()) {
      const std::size_t n = room();
      line_.append(t.substr(0, n));
      t.remove_prefix(n);
      new_line();
    }
    line_.append(t);
  }
  void integer(int value) {
    const std::string field = integer_field(value, list_integer_width);
    if (field.size() > room()) new_line();
    line_.append(field);
  }
  std::string finish() { return std::move(done_) + line_; }

 private:
  std::size_t room() const { return list_line_limit - line_.size(); }
  // A continuation line begins in column 2, as the first line does.
  void new_line() {
    done_ += line_ + '\n';
    line_ = " ";
  }
  std::string done_;
  std::string line_;
};

// The mantissa digits (6) and the decimal exponent e of |v| = 0.dddddd x 10^e, rounded to
// nearest; a carry (0.9999996) already shows up as a raised exponent in the printed form.
void mantissa_and_exponent(double magnitude, std::string& digits, int& exponent) {
  if (magnitude == 0.0) {
    digits = "000000";
    exponent = 0;
    return;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.5e", magnitude);  // d.ddddde±xx
  digits.assign(1, buf[0]);
  digits.append(buf + 2, 5);
  exponent = std::atoi(buf + 8) + 1;
}

std::string exponent_part(int e) {
  char buf[16];
  const int magnitude = e < 0 ? -e : e;
  const char sign = e < 0 ? '-' : '+';
  if (magnitude <= 99) {
    std::snprintf(buf, sizeof buf, "E%c%02d", sign, magnitude);
  } else {
    std::snprintf(buf, sizeof buf, "%c%03d", sign, magnitude);
  }
  return buf;
}

std::string right_justified(const std::string& text, int width) {
  const auto w = static_cast<std::size_t>(width);
  if (text.size() > w) return std::string(w, '*');
  return std::string(w - text.size(), ' ') + text;
}

}  // namespace

std::string list_record(std::initializer_list<Item> items) {
  ListBuilder builder;
  bool after_integer = false;
  bool first = true;
  for (const Item& item : items) {
    if (const auto* t = std::get_if<std::string_view>(&item.value())) {
      if (first || after_integer) builder.text(" ");
      builder.text(*t);
      after_integer = false;
    } else {
      builder.integer(std::get<int>(item.value()));
      after_integer = true;
    }
    first = false;
  }
  return builder.finish();
}

std::string integer_field(int value, int width) {
  return right_justified(std::to_string(value), width);
}

std::string exponent_field(double value) {
  if (!std::isfinite(value)) return std::string(exponent_width, '*');
  std::string digits;
  int exponent = 0;
  mantissa_and_exponent(std::fabs(value), digits, exponent);
  const std::string body =
      std::string(value < 0.0 ? "-" : "") + "0." + digits + exponent_part(exponent);
  return right_justified(body, exponent_width);
}

std::string setup_record(std::string_view text, std::initializer_list<int> values) {
  std::string line(text);
  for (int v : values) line += integer_field(v, setup_integer_width);
  return line;
}

std::string statistics_record(const double* values, int count) {
  std::string line;
  line.reserve(static_cast<std::size_t>(count) * exponent_width);
  for (int i = 0; i < count; ++i) line += exponent_field(values[i]);
  return line;
}

std::string name_piece(int value) {
  return integer_field(value, name_piece_width);
}

void write_line(Dest dest, const std::string& line) {
  if (dest == Dest::out) {
    put(stdout, line + '\n', "writing to standard output");
  } else {
    put(stderr, line + '\n', "writing to standard error");
  }
}

void write_list(Dest dest, std::initializer_list<Item> items) {
  write_line(dest, list_record(items));
}

std::FILE* open_record_file(const std::string& name) {
  const std::string path = name.substr(0, name.find_last_not_of(' ') + 1);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) fail(("creating file " + path).c_str(), errno);
  open_files().push_back(file);
  return file;
}

void write_file_record(std::FILE* file, const std::string& line) {
  put(file, line + "\r\n", "writing a record file");
}

void stop(std::string_view text) {
  if (!text.empty()) write_line(Dest::err, std::string(text));
  flush_and_close_files();
  // A stop is a failure: the shell, the launcher and a batch system must see it as one.
  std::_Exit(1);
}

}  // namespace x2f
