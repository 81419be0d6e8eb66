/*
 * Reduces a communicator to words that processes can compare, then judges the words gathered from
 * all of them. describe_group fills the words of one process for one stage; GatheredGroups sorts
 * the ranks into classes by ordered digest and checks each class against the sorted digest.
 */
#include "runtime/group_words.hpp"

#include <algorithm>
#include <numeric>

#include "runtime/digest.hpp"
#include "runtime/mpi_layer.hpp"
#include "runtime/view.hpp"

namespace x2f {

namespace {

std::uint64_t digest_of(const std::vector<int>& ranks) {
  Digest d;
  for (const int r : ranks) d.add_int(r);
  return d.value();
}

}  // namespace

bool describe_group(int handle, int base, int base_size, std::uint64_t* words) {
  std::vector<int> ranks(extent(base_size));
  int n = base_size;
  if (handle == base) {
    std::iota(ranks.begin(), ranks.end(), 0);
  } else {
    int ierr = 0;
    mpi_comm_size(handle, n, ierr);
    ranks.resize(extent(n));
    mpi_ranks_in(handle, base, ranks.data(), ierr);
  }
  words[0] = digest_of(ranks);
  std::sort(ranks.begin(), ranks.end());
  words[1] = digest_of(ranks);
  words[2] = static_cast<std::uint64_t>(n);
  // A member outside the base is -1 and sorts to the front, so one look suffices; an empty group
  // passes.
  return ranks.empty() || ranks.front() >= 0;
}

std::uint64_t GatheredGroups::word(int r, int s, std::size_t w) const {
  // Stages count from 1: with two stages, r = 1, s = 2, w = 0 reads word (1 * 2 + 1) * 3 = 9.
  return all_[(extent(r) * extent(nstage_) + extent(s - 1)) * kGroupWords + w];
}

std::map<std::uint64_t, std::vector<int>> GatheredGroups::classes(int s) const {
  std::map<std::uint64_t, std::vector<int>> out;
  for (int r = 0; r < size_; ++r) out[word(r, s, 0)].push_back(r);
  return out;
}

bool GatheredGroups::consistent(int s) const {
  const auto all = classes(s);
  return std::all_of(all.begin(), all.end(), [&](const auto& c) {
    // The ranks of a class already ascend, so their digest compares directly with the sorted one.
    return digest_of(c.second) == word(c.second.front(), s, 1);
  });
}

}  // namespace x2f
