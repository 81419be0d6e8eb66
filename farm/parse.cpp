/*
 * Extracts a task's result numbers from the text it printed, either by position on the last line
 * that has any words or by name from NAME=value pairs anywhere. Both ways split lines with tokens
 * and convert with parse_number, and both throw a runtime_error saying what was printed instead.
 * The values come back in the order of the names asked for.
 */
#include "parse.hpp"

#include <charconv>
#include <map>
#include <stdexcept>

namespace x2f::farm {

namespace {

bool separator(char c) {
  return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '\r';
}

// A run of separators counts as one, so "1,,2" gives two words and no empty one.
std::vector<std::string> tokens(const std::string& line) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && separator(line[at])) ++at;
    const std::size_t from = at;
    while (at < line.size() && !separator(line[at])) ++at;
    if (at > from) out.push_back(line.substr(from, at - from));
  }
  return out;
}

std::string last_line(const std::string& out) {
  std::size_t end = out.size();
  // Walks back from the end, skipping lines without words, so trailing blank lines do no harm: "1
  // 2\n\n" gives "1 2".
  while (end > 0) {
    const std::size_t begin = out.rfind('\n', end - 1);
    const std::size_t from = begin == std::string::npos ? 0 : begin + 1;
    const std::string line = out.substr(from, end - from);
    if (!tokens(line).empty()) return line;
    if (begin == std::string::npos) break;
    end = begin;
  }
  return {};
}

std::string shorten(const std::string& s) {
  return s.size() <= 40 ? s : s.substr(0, 37) + "...";
}

std::vector<double> from_last_line(const std::string& out, const std::vector<std::string>& names) {
  const std::vector<std::string> words = tokens(last_line(out));
  if (words.empty()) throw std::runtime_error("printed nothing to read the results from");
  if (words.size() != names.size()) {
    throw std::runtime_error("printed " + std::to_string(words.size()) +
                             " values on its last line, " + "expected " +
                             std::to_string(names.size()));
  }
  std::vector<double> values(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!parse_number(words[i], values[i])) {
      throw std::runtime_error("printed '" + shorten(words[i]) + "' for " + names[i] +
                               ", not a number");
    }
  }
  return values;
}

std::vector<double> from_keys(const std::string& out, const std::vector<std::string>& names) {
  std::map<std::string, std::string> given;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    for (const std::string& t : tokens(out.substr(at, end - at))) {
      const std::size_t eq = t.find('=');
      // The last pair for a name wins, so a program may print e=1 and later e=2, and 2 is read. In
      // "e = 1" the parts are separate words and nothing is recorded.
      if (eq != std::string::npos && eq > 0) given[t.substr(0, eq)] = t.substr(eq + 1);
    }
    at = end + 1;
  }
  std::vector<double> values(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto it = given.find(names[i]);
    if (it == given.end()) throw std::runtime_error("printed no " + names[i] + "=value");
    if (!parse_number(it->second, values[i])) {
      throw std::runtime_error("printed " + names[i] + "=" + shorten(it->second) +
                               ", not a number");
    }
  }
  return values;
}

}  // namespace

bool parse_number(const std::string& text, double& value) {
  std::size_t from = 0;
  std::size_t to = text.size();
  while (from < to && (text[from] == ' ' || text[from] == '\t')) ++from;
  while (to > from && (text[to - 1] == ' ' || text[to - 1] == '\t' || text[to - 1] == '\r')) --to;
  // from_chars does not accept a leading plus sign, so it is skipped here.
  if (from < to && text[from] == '+') ++from;
  if (from == to) return false;
  const auto r = std::from_chars(text.data() + from, text.data() + to, value);
  // The whole text must be used up: "12abc" is refused, though value already holds 12 by then, so
  // callers should not rely on it after false.
  return r.ec == std::errc() && r.ptr == text.data() + to;
}

std::vector<double> parse_results(const std::string& out, const std::vector<std::string>& names,
                                  ParseMode mode) {
  return mode == ParseMode::keys ? from_keys(out, names) : from_last_line(out, names);
}

}  // namespace x2f::farm
