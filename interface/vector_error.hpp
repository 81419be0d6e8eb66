// A vector's error as the engine carries it: one string per column, so the type, traceback and
// rank travel inside the message, and the outcomes take them apart again.
#pragma once

#include <string>

#include "x2f/error.hpp"

namespace x2f {

// The exception in flight, its type demangled; rank is left for the caller.
VectorError current_vector_error();

// The error as one string; a plain message (no type, traceback or rank) stays itself.
std::string encode_vector_error(const VectorError& e);
// The error of an encoded string; a plain message is its message alone.
VectorError decode_vector_error(const std::string& text);

}  // namespace x2f
