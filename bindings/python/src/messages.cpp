/*
 * Turns C++ names scoped under x2f:: into dotted Python names and leaves the rest of the text
 * alone.
 */
#include "messages.hpp"

#include <cctype>
#include <string_view>

namespace x2f_python {

namespace {

bool in_name(const std::string& text, std::size_t at) {
  // isalnum is undefined for negative values, which a plain char may hold for non-ASCII bytes.
  const auto c = static_cast<unsigned char>(text[at]);
  return std::isalnum(c) != 0 || c == '_';
}

}  // namespace

std::string python_names(std::string text) {
  constexpr std::string_view kScope = "x2f::";
  std::size_t at = text.find(kScope);
  while (at != std::string::npos) {
    // Once the scope is erased, at points to the name itself. "x2f::Evaluator::run: stage 2"
    // becomes "Evaluator.run: stage 2": the double colon turns into a dot, and the single colon
    // ends the name.
    text.erase(at, kScope.size());
    while (at < text.size() && (in_name(text, at) || text.compare(at, 2, "::") == 0)) {
      if (text.compare(at, 2, "::") == 0) text.replace(at, 2, ".");
      ++at;
    }
    at = text.find(kScope, at);
  }
  return text;
}

}  // namespace x2f_python
