// Text records: list records (free layout of texts and integers), the formatted layouts
// (set-up, statistics, name piece), the statistics-file writer and the stop.
// Every write is one complete line, written at once; a failed write ends the program with a
// diagnostic on standard error and a nonzero status.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace x2f {

enum class Dest { out, err };

// One item of a list record: a text written as it stands, or a 32-bit integer.
class Item {
 public:
  Item(const char* text) : v_(std::string_view(text)) {}  // NOLINT: items read like the record
  Item(std::string_view text) : v_(text) {}               // NOLINT
  Item(int value) : v_(value) {}                          // NOLINT
  const std::variant<std::string_view, int>& value() const { return v_; }

 private:
  std::variant<std::string_view, int> v_;
};

// Layouts, as the characters of one line without its line end.
std::string list_record(std::initializer_list<Item> items);
std::string integer_field(int value, int width);
std::string exponent_field(double value);  // width 16, 6 mantissa digits
std::string setup_record(std::string_view text, std::initializer_list<int> values);
std::string statistics_record(const double* values, int count);
std::string name_piece(int value);  // one integer right-justified in 30 characters

// Writes to standard output or standard error.
void write_line(Dest dest, const std::string& line);
void write_list(Dest dest, std::initializer_list<Item> items);

// A text file created anew (replacing any file of that name), written record by record with
// CR LF line ends; it stays open until the program ends or stops.
std::FILE* open_record_file(const std::string& name);
void write_file_record(std::FILE* file, const std::string& line);

// Ends the process: the stop text (if not empty) on standard error, every open file flushed and
// closed, exit status 1. The message-passing layer is left as it is.
[[noreturn]] void stop(std::string_view text = {});

}  // namespace x2f
