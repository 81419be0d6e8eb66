// The results of a task, read from its standard output: either the numbers of its last
// non-empty line (separated by spaces, tabs, commas or semicolons), exactly one per result
// column, or name=value pairs anywhere in it, one for each result column (the last one given
// counts).
#pragma once

#include <string>
#include <vector>

namespace x2f::farm {

enum class ParseMode { last_line, keys };

// The values in the order of @p names; throws std::runtime_error saying what is wrong (no
// output, too few or too many numbers, a value that is not a number, a missing key).
std::vector<double> parse_results(const std::string& out, const std::vector<std::string>& names,
                                  ParseMode mode);

// One number, the whole of @p text (surrounding spaces allowed); false if it is not one.
bool parse_number(const std::string& text, double& value);

}  // namespace x2f::farm
