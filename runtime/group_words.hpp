// Whether the processes of each stage's communicator all give that communicator for the stage.
// A stage plan's communicator handle is each process's own name for its communicator, so the
// processes cannot compare handles; members that disagree would wait for each other for ever.
//
// Each process describes its group of each stage by three words: a digest of its members as
// ranks of a base communicator in the group's order, a digest of the same ranks sorted, and
// their count. Gathered from every process of the base, the processes that give the same
// ordered digest form a class, and the groups are consistent when every class is exactly the
// members it names, that is when the sorted digest of the class's ranks is the one its members
// sent. Every process so reaches the same verdict from the same data. Two distinct
// communicators over the same processes in the same order cannot be told apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace x2f {

inline constexpr std::size_t kGroupWords = 3;  // ordered digest, sorted digest, count

// The three words of the communicator `handle` as ranks of `base` (of `base_size` processes);
// false when some member is not in `base`.
bool describe_group(int handle, int base, int base_size, std::uint64_t* words);

// The words of every process of the base (row r: rank r's kGroupWords words for each stage).
class GatheredGroups {
 public:
  GatheredGroups(const std::vector<std::uint64_t>& all, int nstage, int size)
      : all_(all), nstage_(nstage), size_(size) {}
  std::uint64_t word(int r, int s, std::size_t w) const;
  // The processes that give the same ordered digest at stage s, in ascending rank order.
  std::map<std::uint64_t, std::vector<int>> classes(int s) const;
  // Whether every class of stage s is exactly the members it names.
  bool consistent(int s) const;

 private:
  const std::vector<std::uint64_t>& all_;
  int nstage_;
  int size_;
};

}  // namespace x2f
