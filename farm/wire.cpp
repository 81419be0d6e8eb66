/*
 * Turns string lists into flat bytes and moves such bytes between processes. Both collectives send
 * sizes before contents, so the receiving side can make room first; every process of the
 * communicator must call them in the same order with the same root.
 */
#include "wire.hpp"

#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace x2f::farm {

namespace {

// MPI takes counts and offsets as int, so a larger size throws here instead of wrapping to a
// negative count.
int as_count(std::size_t n) {
  if (n > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw std::runtime_error("x2f-farm: more than 2 GiB to send in one message");
  }
  return static_cast<int>(n);
}

}  // namespace

// Lengths are 8 bytes in the machine's own byte order: {"ab", ""} packs to 8 + 2 + 8 = 18 bytes,
// and an empty list to none.
std::string pack_strings(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) {
    const std::uint64_t n = s.size();
    out.append(reinterpret_cast<const char*>(&n), sizeof n);
    out += s;
  }
  return out;
}

std::vector<std::string> unpack_strings(const std::string& bytes) {
  std::vector<std::string> items;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::uint64_t n = 0;
    if (bytes.size() - at < sizeof n) throw std::runtime_error("truncated string list");
    std::memcpy(&n, bytes.data() + at, sizeof n);
    at += sizeof n;
    // Comparing with the bytes left, not at + n, keeps a huge corrupt length from overflowing past
    // the check.
    if (bytes.size() - at < n) throw std::runtime_error("truncated string list");
    items.emplace_back(bytes, at, static_cast<std::size_t>(n));
    at += static_cast<std::size_t>(n);
  }
  return items;
}

void broadcast(std::string& bytes, int root, MPI_Comm comm) {
  long long n = static_cast<long long>(bytes.size());
  MPI_Bcast(&n, 1, MPI_LONG_LONG, root, comm);
  // Replaces the old size on the receivers; all processes now hold the same n, so as_count throws
  // on all or none.
  bytes.resize(static_cast<std::size_t>(n));
  MPI_Bcast(bytes.data(), as_count(bytes.size()), MPI_CHAR, root, comm);
}

std::vector<std::string> gather(const std::string& bytes, int root, MPI_Comm comm) {
  int rank = 0;
  int np = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &np);
  const int mine = as_count(bytes.size());
  std::vector<int> counts(static_cast<std::size_t>(np));
  MPI_Gather(&mine, 1, MPI_INT, counts.data(), 1, MPI_INT, root, comm);
  std::vector<int> offsets(static_cast<std::size_t>(np), 0);
  std::size_t total = 0;
  // At the root, counts 3, 0, 5 give offsets 0, 3, 3 and total 8; elsewhere the counts stay zero.
  for (std::size_t r = 0; r < counts.size(); ++r) {
    offsets[r] = as_count(total);
    total += static_cast<std::size_t>(counts[r]);
  }
  std::string all(rank == root ? total : 0, '\0');
  MPI_Gatherv(bytes.data(), mine, MPI_CHAR, all.data(), counts.data(), offsets.data(), MPI_CHAR,
              root, comm);
  std::vector<std::string> parts;
  if (rank != root) return parts;
  // A process that sent nothing still gets an empty entry, so the index stays the rank.
  for (std::size_t r = 0; r < counts.size(); ++r) {
    parts.emplace_back(all, static_cast<std::size_t>(offsets[r]),
                       static_cast<std::size_t>(counts[r]));
  }
  return parts;
}

}  // namespace x2f::farm
