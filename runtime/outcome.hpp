// How an evaluation went, as every layer passes it on: the status of each column, the messages
// of the evaluations that threw, what an exception in flight says, and the form in which
// messages travel between processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace x2f {

// One byte: a block's statuses are kept per column while it is evaluated, and a process may
// evaluate a million columns of its own in one block. Under x2f_mpi's sign rule every
// evaluation reports `done` and the owner reads the failure from the flag row.
enum class EvalStatus : std::uint8_t { done = 0, failed = 1, threw = 2 };

// (column, what the exception said) for each evaluation that threw; whose column index it is
// (0- or 1-based, in a block or in the caller's order) says the holder.
using Messages = std::vector<std::pair<int, std::string>>;

// What the exception in flight says; for one of no standard type, "unknown exception".
std::string current_exception_message();

// A message travels as its column, its length, and its characters; messages follow one another.
void pack_message(std::vector<char>& text, int column, const std::string& message);
// The messages packed in n bytes from `text`, appended to `out`.
void unpack_messages(const char* text, std::size_t n, Messages& out);

}  // namespace x2f
