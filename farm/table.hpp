// The input table: one task per row, every field kept as the text it will be substituted as.
// CSV or TSV with a header line (RFC 4180 quoting: fields in double quotes may hold the
// separator, newlines and doubled quotes), or a NumPy .npy file holding a 2-D array of numbers.
#pragma once

#include <istream>
#include <string>
#include <vector>

namespace x2f::farm {

struct Table {
  std::vector<std::string> names;              // one per column
  std::vector<std::vector<std::string>> rows;  // each as many fields as names
};

// Reads @p path by its extension: .npy as NumPy, .tsv and .tab as tab-separated, anything else
// as comma-separated unless @p separator is given (not '\0'). Throws FarmError naming the file
// (and the line of a ragged row).
Table read_table(const std::string& path, char separator = '\0');
// A delimited text table from @p in; @p where names it in messages.
Table read_delimited(std::istream& in, char separator, const std::string& where);
// A .npy array of rows from @p in; columns are named c1, c2, ...
Table read_npy(std::istream& in, const std::string& where);

// The table as one string and back, to hand it from the process that read it to the others.
std::string pack_table(const Table& table);
Table unpack_table(const std::string& bytes);

}  // namespace x2f::farm
