/*
 * Reads a task table from delimited text or a NumPy array into strings, and packs it into one
 * string and back. read_table picks the reader by the file's extension, and both readers take the
 * whole stream into memory first. Delimited text goes through RecordReader, a cursor that yields
 * the header and then the rows; a .npy file has its header decoded to find the element type, shape
 * and data offset, and each element is then formatted as text. Inner helpers throw FarmError
 * without the table's name, and the readers catch it and put the name in front.
 */
#include "table.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "error.hpp"
#include "wire.hpp"

namespace x2f::farm {

namespace {

// Splits delimited text into records of fields, honouring double quotes.
class RecordReader {
 public:
  // Keeps a reference to the text, which must outlive the reader.
  RecordReader(const std::string& text, char sep) : text_(text), sep_(sep) {}

  // The next record (false at the end); line() is the line it started on.
  bool next(std::vector<std::string>& fields) {
    fields.clear();
    while (at_ < text_.size() && (text_[at_] == '\n' || text_[at_] == '\r')) skip_newline();
    // The end is tested after blank lines are skipped, so trailing newlines do not make an extra
    // record. In a one-column table an empty value therefore has to be written as "".
    if (at_ >= text_.size()) return false;
    start_line_ = line_;
    std::string field;
    bool quoted = false;
    for (;;) {
      if (at_ >= text_.size()) break;
      const char c = text_[at_];
      // A quote opens a quoted field only as its first character; in 5"x it is ordinary text. The
      // flag stays set until the separator, so text after the closing quote is appended as it
      // stands: "ab"c gives abc.
      if (c == '"' && field.empty() && !quoted) {
        quoted = true;
        read_quoted(field);
        continue;
      }
      if (c == sep_) {
        fields.push_back(std::move(field));
        field.clear();
        quoted = false;
        ++at_;
        continue;
      }
      if (c == '\n' || c == '\r') {
        skip_newline();
        break;
      }
      field += c;
      ++at_;
    }
    // The last field has no separator after it and is added here, so "a,b," yields three fields,
    // the last one empty.
    fields.push_back(std::move(field));
    return true;
  }
  int line() const { return start_line_; }

 private:
  // Counts \r\n, \n and a lone \r as one line end each. The cursor must be on one of these
  // characters.
  void skip_newline() {
    if (text_[at_] == '\r' && at_ + 1 < text_.size() && text_[at_ + 1] == '\n') ++at_;
    ++at_;
    ++line_;
  }
  // Starts with the cursor on the opening quote and leaves it just after the closing one. A
  // doubled quote stands for one, so "a""b" is read as a"b. The opening line is remembered because
  // an unclosed quote is noticed only at the end of the text.
  void read_quoted(std::string& field) {
    const int opened = line_;
    ++at_;
    for (;;) {
      if (at_ >= text_.size()) {
        throw FarmError("a quoted field opened on line " + std::to_string(opened) +
                        " is never closed");
      }
      const char c = text_[at_++];
      if (c == '"') {
        if (at_ < text_.size() && text_[at_] == '"') {
          field += '"';
          ++at_;
          continue;
        }
        return;
      }
      if (c == '\n') ++line_;
      field += c;
    }
  }

  const std::string& text_;
  char sep_;
  std::size_t at_ = 0;
  int line_ = 1;
  int start_line_ = 1;
};

std::string slurp(std::istream& in) {
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// The value of `key` in a .npy header dictionary, as the text up to the next ',' or '}' outside
// brackets.
std::string npy_field(const std::string& header, const std::string& key) {
  const std::size_t k = header.find("'" + key + "'");
  // A missing key gives an empty string, which npy_type refuses as a type and npy_shape turns into
  // no dimensions, so read_npy reports it either way.
  if (k == std::string::npos) return {};
  std::size_t at = header.find(':', k);
  if (at == std::string::npos) return {};
  ++at;
  int depth = 0;
  std::string value;
  for (; at < header.size(); ++at) {
    const char c = header[at];
    if (c == '(') ++depth;
    if (c == ')') --depth;
    // The depth keeps the comma inside a tuple from ending the value: 'shape': (3, 4), is returned
    // as (3,4).
    if (depth == 0 && (c == ',' || c == '}')) break;
    if (c != ' ' && c != '\'') value += c;
  }
  return value;
}

// Takes each run of digits as one dimension: (3,4) gives 3 and 4, while (5,) gives only 5, which
// read_npy rejects as not 2-D.
std::vector<std::size_t> npy_shape(const std::string& text) {
  std::vector<std::size_t> dims;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] < '0' || text[at] > '9') {
      ++at;
      continue;
    }
    std::size_t n = 0;
    const auto r = std::from_chars(text.data() + at, text.data() + text.size(), n);
    dims.push_back(n);
    at = static_cast<std::size_t>(r.ptr - text.data());
  }
  return dims;
}

template <class T>
std::string number_text(const char* p) {
  T v;
  // Copied and not cast, since an element in the byte string need not be aligned for T.
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::is_floating_point_v<T>) {
    char buf[64];
    // Writes the shortest text that reads back as the same double. A float is widened first, so
    // 0.1f comes out as 0.10000000149011612.
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v));
    return std::string(buf, r.ptr);
  } else {
    return std::to_string(v);
  }
}

using Formatter = std::string (*)(const char*);

// The formatter and size of a little-endian (or byte) NumPy type code such as <f8.
bool npy_type(const std::string& descr, Formatter& fmt, std::size_t& size) {
  // A big-endian code, starting with '>', is refused here, because number_text copies the bytes
  // without swapping them.
  if (descr.size() < 3 || (descr[0] != '<' && descr[0] != '|' && descr[0] != '=')) return false;
  const std::string code = descr.substr(1);
  struct Kind {
    const char* code;
    Formatter fmt;
    std::size_t size;
  };
  static const Kind kinds[] = {
      {"f8", number_text<double>, 8},        {"f4", number_text<float>, 4},
      {"i8", number_text<std::int64_t>, 8},  {"i4", number_text<std::int32_t>, 4},
      {"i2", number_text<std::int16_t>, 2},  {"i1", number_text<std::int8_t>, 1},
      {"u8", number_text<std::uint64_t>, 8}, {"u4", number_text<std::uint32_t>, 4},
      {"u2", number_text<std::uint16_t>, 2}, {"u1", number_text<std::uint8_t>, 1},
      {"b1", number_text<std::uint8_t>, 1}};
  for (const Kind& k : kinds) {
    if (code == k.code) {
      fmt = k.fmt;
      size = k.size;
      return true;
    }
  }
  return false;
}

std::string npy_header(const std::string& bytes, std::size_t& data_at) {
  if (bytes.size() < 10 || bytes.compare(0, 6, "\x93NUMPY") != 0) {
    throw FarmError("not a NumPy .npy file");
  }
  // The cast to an unsigned byte keeps values above 127 from being sign-extended and spoiling the
  // length put together below.
  const auto b = [&](std::size_t i) { return static_cast<std::size_t>(std::uint8_t(bytes[i])); };
  const bool wide = b(6) >= 2;
  // The length is stored low byte first, in two bytes for version 1 and four from version 2 on. In
  // version 1, bytes 118 and 0 mean a header of 118 bytes, so the data starts at 10 + 118 = 128.
  const std::size_t len = wide ? b(8) | b(9) << 8 | b(10) << 16 | b(11) << 24 : b(8) | b(9) << 8;
  const std::size_t from = wide ? 12 : 10;
  if (bytes.size() < from + len) throw FarmError("a truncated .npy header");
  data_at = from + len;
  return bytes.substr(from, len);
}

}  // namespace

Table read_delimited(std::istream& in, char separator, const std::string& where) {
  const std::string text = slurp(in);
  Table t;
  try {
    RecordReader reader(text, separator);
    if (!reader.next(t.names)) throw FarmError("it is empty: no header line");
    std::vector<std::string> fields;
    while (reader.next(fields)) {
      // Ragged rows are refused here, so later code can index any row by a column number of the
      // header.
      if (fields.size() != t.names.size()) {
        throw FarmError("line " + std::to_string(reader.line()) + " has " +
                        std::to_string(fields.size()) + " fields, the header has " +
                        std::to_string(t.names.size()));
      }
      t.rows.push_back(fields);
    }
  } catch (const FarmError& e) {
    throw FarmError("table " + where + ": " + e.what());
  }
  return t;
}

Table read_npy(std::istream& in, const std::string& where) {
  const std::string bytes = slurp(in);
  try {
    std::size_t data_at = 0;
    const std::string header = npy_header(bytes, data_at);
    Formatter fmt = nullptr;
    std::size_t size = 0;
    const std::string descr = npy_field(header, "descr");
    if (!npy_type(descr, fmt, size)) {
      throw FarmError("element type " + descr + " is not a little-endian number type");
    }
    const std::vector<std::size_t> shape = npy_shape(npy_field(header, "shape"));
    if (shape.size() != 2) throw FarmError("the array is not 2-D (one task per row)");
    const bool fortran = npy_field(header, "fortran_order") == "True";
    const std::size_t nrow = shape[0];
    const std::size_t ncol = shape[1];
    if (bytes.size() - data_at < nrow * ncol * size) throw FarmError("the data is truncated");
    Table t;
    for (std::size_t c = 0; c < ncol; ++c) t.names.push_back("c" + std::to_string(c + 1));
    t.rows.assign(nrow, std::vector<std::string>(ncol));
    for (std::size_t r = 0; r < nrow; ++r) {
      for (std::size_t c = 0; c < ncol; ++c) {
        // Position of the element in file order. For 2 rows and 3 columns, row 0, column 2 is
        // element 0 * 3 + 2 = 2 when stored by rows and 2 * 2 + 0 = 4 when stored by columns.
        const std::size_t k = fortran ? c * nrow + r : r * ncol + c;
        t.rows[r][c] = fmt(bytes.data() + data_at + k * size);
      }
    }
    return t;
  } catch (const FarmError& e) {
    throw FarmError("table " + where + ": " + e.what());
  }
}

Table read_table(const std::string& path, char separator) {
  // Binary mode keeps array bytes and line ends as they are in the file; RecordReader deals with
  // the line ends itself.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw FarmError("table " + path + ": cannot be read: " +
                    std::error_code(errno, std::generic_category()).message());
  }
  const auto ends_with = [&](const std::string& ext) {
    return path.size() >= ext.size() &&
           path.compare(path.size() - ext.size(), ext.size(), ext) == 0;
  };
  // Tested before the separator, so a separator given for a .npy file has no effect.
  if (ends_with(".npy")) return read_npy(in, path);
  if (separator == '\0') separator = ends_with(".tsv") || ends_with(".tab") ? '\t' : ',';
  return read_delimited(in, separator, path);
}

// Lays the table out as the column count, the names, then the fields row by row: columns a and b
// with one row 1, 2 become "2", "a", "b", "1", "2". The number of rows is not stored but follows
// from the length.
std::string pack_table(const Table& table) {
  std::vector<std::string> parts{std::to_string(table.names.size())};
  parts.insert(parts.end(), table.names.begin(), table.names.end());
  for (const auto& row : table.rows) parts.insert(parts.end(), row.begin(), row.end());
  return pack_strings(parts);
}

Table unpack_table(const std::string& bytes) {
  const std::vector<std::string> parts = unpack_strings(bytes);
  Table t;
  const std::size_t ncol = std::stoul(parts.at(0));
  t.names.assign(parts.begin() + 1, parts.begin() + 1 + static_cast<std::ptrdiff_t>(ncol));
  // Without the ncol > 0 test a table with no columns would loop forever, as the step would be 0.
  for (std::size_t at = 1 + ncol; at + ncol <= parts.size() && ncol > 0; at += ncol) {
    t.rows.emplace_back(parts.begin() + static_cast<std::ptrdiff_t>(at),
                        parts.begin() + static_cast<std::ptrdiff_t>(at + ncol));
  }
  return t;
}

}  // namespace x2f::farm
