// Ranks as a message names them: "rank 3", "ranks 0, 2, 5", the first eight of a longer list.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace x2f {

inline std::string rank_list(const std::vector<int>& ranks) {
  constexpr std::size_t kShown = 8;
  std::string out = ranks.size() == 1 ? "rank " : "ranks ";
  for (std::size_t i = 0; i < std::min(ranks.size(), kShown); ++i) {
    out += (i == 0 ? "" : ", ") + std::to_string(ranks[i]);
  }
  if (ranks.size() > kShown) out += " and " + std::to_string(ranks.size() - kShown) + " more";
  return out;
}

}  // namespace x2f
