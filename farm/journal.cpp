#include "journal.hpp"

#include <cstdint>

namespace x2f::farm {

namespace {

// Every piece followed by a separator that no field holds, so that ("ab", "c") and ("a", "bc")
// differ.
void append(std::string& out, const std::vector<std::string>& pieces) {
  for (const std::string& p : pieces) {
    out += p;
    out += '\x1f';
  }
  out += '\x1e';
}

}  // namespace

std::string journal_run_name(const Options& o, const Table& t) {
  std::string name = "x2f-farm";
  name += '\x1e';
  append(name, o.command);
  append(name, {o.shell ? "shell" : "argv", o.workdir, std::to_string(static_cast<int>(o.parse))});
  append(name, o.values);
  append(name, t.names);
  return name;
}

// 64-bit FNV-1a, cut to the 52 bits a double holds exactly.
double row_digest(const std::vector<std::string>& fields) {
  std::string bytes;
  append(bytes, fields);
  std::uint64_t h = 14695981039346656037ULL;
  for (const char ch : bytes) {
    h ^= static_cast<unsigned char>(ch);
    h *= 1099511628211ULL;
  }
  return static_cast<double>(h >> 12);
}

}  // namespace x2f::farm
