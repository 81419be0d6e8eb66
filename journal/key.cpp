/*
 * Computes SHA-256 digests that identify a vector by its inputs and guard a journal record's
 * fields. KeyMaker lays out the tag and layout once as a prefix, then digests it ahead of the
 * column's rows for each key. A digest is begin, then add for each piece, then end; one object
 * holds one digest at a time. Numbers enter as their bytes in memory, so the digests depend on
 * byte order and type sizes.
 */
#include "journal/key.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace x2f::journal {

struct Sha256::Ctx {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  if (ctx_->md == nullptr) throw std::bad_alloc();
}
Sha256::~Sha256() = default;

void Sha256::begin() {
  EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr);
}
void Sha256::add(const void* p, std::size_t n) {
  EVP_DigestUpdate(ctx_->md, p, n);
}
std::array<unsigned char, 32> Sha256::end() {
  std::array<unsigned char, 32> out{};
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx_->md, out.data(), &n);
  return out;
}

namespace {

template <class T>
void put(std::vector<unsigned char>& out, const T& v) {
  const auto* p = reinterpret_cast<const unsigned char*>(&v);
  out.insert(out.end(), p, p + sizeof v);
}

template <class T>
void add(Sha256& sha, const T& v) {
  sha.add(&v, sizeof v);
}

// The length goes first so that neighbouring texts cannot run together: "ab", "c" and "a", "bc"
// digest differently.
void add_text(Sha256& sha, const std::string& text) {
  add(sha, text.size());
  sha.add(text.data(), text.size());
}

}  // namespace

KeyMaker::KeyMaker(Layout layout) : layout_(std::move(layout)) {
  const std::string tag = "x2f-key-1";
  prefix_.assign(tag.begin(), tag.end());
  put(prefix_, layout_.nx);
  put(prefix_, layout_.nf);
  put(prefix_, layout_.ld);
  put(prefix_, layout_.name.size());
  prefix_.insert(prefix_.end(), layout_.name.begin(), layout_.name.end());
}

Key KeyMaker::key(const double* column) {
  sha_.begin();
  sha_.add(prefix_.data(), prefix_.size());
  sha_.add(column, sizeof(double) * static_cast<std::size_t>(layout_.nx));
  // With nx = 3, nf = 5 and ld = 7, rows 1 to 3 and 6 to 7 count; rows 4 and 5 do not affect the
  // key.
  if (layout_.ld > layout_.nf) {
    sha_.add(column + layout_.nf,
             sizeof(double) * static_cast<std::size_t>(layout_.ld - layout_.nf));
  }
  const auto d = sha_.end();
  Key k{};
  std::copy_n(d.begin(), k.size(), k.begin());
  return k;
}

std::string_view result_name(Result r) {
  switch (r) {
    case Result::succeeded:
      return "succeeded";
    case Result::failed:
      return "failed";
    case Result::threw:
      return "threw";
  }
  return "failed";
}

// On an unknown name r keeps its value.
bool result_of(std::string_view name, Result& r) {
  for (const Result c : {Result::succeeded, Result::failed, Result::threw}) {
    if (name == result_name(c)) {
      r = c;
      return true;
    }
  }
  return false;
}

std::int64_t checksum(Sha256& sha, const Record& r, int format) {
  sha.begin();
  sha.add(r.key.data(), r.key.size());
  for (const int v : {r.owner, r.column, r.stage, r.rank, r.attempt}) add(sha, v);
  add(sha, r.start);
  add(sha, r.end);
  const std::string_view name = result_name(r.result);
  sha.add(name.data(), name.size());
  add_text(sha, r.message);
  // A format 1 record is digested without these two, since its file does not hold them.
  if (format >= kFormatTyped) {
    add_text(sha, r.type);
    add_text(sha, r.traceback);
  }
  sha.add(r.f.data(), sizeof(double) * r.f.size());
  const auto d = sha.end();
  std::uint64_t u = 0;
  // The first digest byte becomes the highest; copying the bits then keeps all 64, so a checksum
  // may be negative.
  for (std::size_t i = 0; i < sizeof u; ++i) u = (u << 8) | d[i];
  std::int64_t s = 0;
  std::memcpy(&s, &u, sizeof s);
  return s;
}

}  // namespace x2f::journal
