/*
 * Turns exceptions into text and carries messages with their column numbers through one flat
 * character array.
 */
#include "runtime/outcome.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>

namespace x2f {

// Call it only inside a catch handler: rethrowing with no current exception terminates the
// program.
std::string current_exception_message() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

void pack_message(std::vector<char>& text, int column, const std::string& message) {
  // With 4-byte ints, column 7 and "bad" become 7, 3 and three characters, 11 bytes.
  const std::array<int, 2> head = {column, static_cast<int>(message.size())};
  const auto* bytes = reinterpret_cast<const char*>(head.data());
  text.insert(text.end(), bytes, bytes + sizeof head);
  text.insert(text.end(), message.begin(), message.end());
}

void unpack_messages(const char* text, std::size_t n, Messages& out) {
  std::size_t at = 0;
  std::array<int, 2> head{};
  while (at + sizeof head <= n) {
    std::memcpy(head.data(), text + at, sizeof head);
    at += sizeof head;
    // A negative length counts as 0, and one past the end is cut to what remains.
    const std::size_t len = std::min(static_cast<std::size_t>(std::max(head[1], 0)), n - at);
    out.emplace_back(head[0], std::string(text + at, len));
    at += len;
  }
}

}  // namespace x2f
