/*
 * Packs an exception's type, rank, traceback and message into one string and takes it apart again.
 * The type, the rank and the traceback's length each end in a separator, and the traceback and
 * message follow joined. Text without the mark or the three separators decodes as a message alone.
 */
#include "interface/vector_error.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include "runtime/outcome.hpp"

namespace x2f {

namespace {

// Starts an encoded error; never the first character of a message from a callable's text.
constexpr char kMark = '\x1e';
constexpr char kSep = '\x1f';

std::string demangled(const std::type_info* type) {
  if (type == nullptr) return "unknown exception";
  int status = 0;
  // The demangler allocates the name with malloc, so free has to release it.
  const std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type->name());
}

// The dynamic type of a std::exception in flight, else the static type it was thrown as.
const std::type_info* thrown_type() {
  // Needs an exception being handled: a bare throw without one calls std::terminate.
  try {
    throw;
  } catch (const std::exception& e) {
    return &typeid(e);
  } catch (...) {
    return abi::__cxa_current_exception_type();
  }
}

}  // namespace

VectorError current_vector_error() {
  VectorError e;
  e.type = demangled(thrown_type());
  e.message = current_exception_message();
  return e;
}

std::string encode_vector_error(const VectorError& e) {
  if (e.type.empty() && e.traceback.empty() && e.rank < 0) return e.message;
  // Type "E", rank 2, traceback "ab" and message "no" give E, 2, 2 and "abno" after the mark.
  return kMark + e.type + kSep + std::to_string(e.rank) + kSep +
         std::to_string(e.traceback.size()) + kSep + e.traceback + e.message;
}

namespace {

VectorError message_only(const std::string& text) {
  VectorError e;
  e.message = text;
  return e;
}

}  // namespace

VectorError decode_vector_error(const std::string& text) {
  if (text.empty() || text[0] != kMark) return message_only(text);
  const std::size_t a = text.find(kSep, 1);
  const std::size_t b = a == std::string::npos ? a : text.find(kSep, a + 1);
  const std::size_t c = b == std::string::npos ? b : text.find(kSep, b + 1);
  if (c == std::string::npos) return message_only(text);
  VectorError e;
  e.type = text.substr(1, a - 1);
  e.rank = std::atoi(text.substr(a + 1, b - a - 1).c_str());
  // Cutting by length lets traceback and message contain separators; the bound keeps a count
  // beyond the text from passing its end.
  const std::size_t n =
      std::min<std::size_t>(std::strtoull(text.c_str() + b + 1, nullptr, 10), text.size() - c - 1);
  e.traceback = text.substr(c + 1, n);
  e.message = text.substr(c + 1 + n);
  return e;
}

}  // namespace x2f
