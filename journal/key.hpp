// The key of a vector and the checksum of a record: SHA-256 (OpenSSL's), the key its first 128
// bits over the layout (nx, nf, ld, run name) and every input row an evaluation can read, the
// checksum its first 64 bits over a record's fields.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace x2f::journal {

using Key = std::array<unsigned char, 16>;

struct KeyHash {
  std::size_t operator()(const Key& k) const noexcept {
    std::size_t h = 0;
    for (std::size_t i = 0; i < sizeof h; ++i) h = (h << 8) | k[i];
    return h;
  }
};

// The column layout and name that every key of a journal shares.
struct Layout {
  int nx = 0;
  int nf = 0;
  int ld = 0;
  std::string name;
};

// Incremental SHA-256 over bytes; one context reused from digest to digest.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void begin();
  void add(const void* p, std::size_t n);
  std::array<unsigned char, 32> end();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

class KeyMaker {
 public:
  explicit KeyMaker(Layout layout);
  // Rows 1..nx and nf+1..ld of a column of ld doubles: what a task reads of its vector.
  Key key(const double* column);
  const Layout& layout() const { return layout_; }

 private:
  Layout layout_;
  std::vector<unsigned char> prefix_;
  Sha256 sha_;
};

// What one evaluation left behind.
enum class Result : std::uint8_t { succeeded, failed, threw };
std::string_view result_name(Result r);
// false for a name that is none of them.
bool result_of(std::string_view name, Result& r);

struct Record {
  Key key{};
  int owner = 0;   // rank of the vector's owner
  int column = 0;  // 1-based, in the owner's array
  int stage = 0;
  int rank = 0;  // the evaluating process
  int attempt = 1;
  double start = 0.0;  // wall clock, seconds since the epoch
  double end = 0.0;
  Result result = Result::failed;
  // What the exception said, when it threw: its type and traceback are empty in a record of a
  // file of format 1, which kept neither.
  std::string type;
  std::string message;
  std::string traceback;
  std::vector<double> f;  // rows 1..nf, when it succeeded
};

// The formats of a journal file: 1 kept the message alone of an evaluation that threw, 2 its
// type and traceback too. A file of either is read; files are written in the latest.
inline constexpr int kFormatMessageOnly = 1;
inline constexpr int kFormatTyped = 2;

// 64 bits of SHA-256 over every field but the checksum itself that a file of @p format holds.
std::int64_t checksum(Sha256& sha, const Record& r, int format = kFormatTyped);

}  // namespace x2f::journal
