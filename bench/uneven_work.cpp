#include "bench/uneven_work.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <stdexcept>

namespace x2f_bench {

namespace {

constexpr double kMeanUs = 1000.0;
constexpr double kPi = 3.14159265358979323846;

// splitmix64: a small generator whose sequence is fixed on every platform.
class Stream {
 public:
  explicit Stream(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in (0, 1).
  double uniform() { return (static_cast<double>(next() >> 11) + 0.5) / 9007199254740992.0; }
  // Standard normal, Box-Muller.
  double normal() {
    // Separate statements fix the order of the two draws; swapping them would change every random
    // scenario.
    const double u = uniform();
    const double v = uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * kPi * v);
  }

 private:
  std::uint64_t state_;
};

// Log-normal with mean kMeanUs: mu = ln(mean) - sigma^2 / 2.
std::vector<double> lognormal(int ntask, double sigma, std::uint64_t seed) {
  Stream s(seed);
  // With sigma = 2, mu is 6.908 - 2 = 4.908, so the median task is only about 135 us although the
  // mean is 1000.
  const double mu = std::log(kMeanUs) - 0.5 * sigma * sigma;
  std::vector<double> cost(static_cast<std::size_t>(ntask));
  for (double& c : cost) c = std::exp(mu + sigma * s.normal());
  return cost;
}

// One task in a hundred of 50 ms, at places a shuffle picks; the rest 0.5 ms.
std::vector<double> giants(int ntask, std::uint64_t seed) {
  std::vector<int> order(static_cast<std::size_t>(ntask));
  std::iota(order.begin(), order.end(), 0);
  Stream s(seed);
  for (int i = ntask - 1; i > 0; --i) {
    const auto j = static_cast<int>(s.next() % static_cast<std::uint64_t>(i + 1));
    std::swap(order[static_cast<std::size_t>(i)], order[static_cast<std::size_t>(j)]);
  }
  std::vector<double> cost(static_cast<std::size_t>(ntask), 500.0);
  // 16,000 tasks get 160 giants, for a mean of 995 us; below 100 tasks there is still one.
  for (int k = 0; k < std::max(1, ntask / 100); ++k) {
    cost[static_cast<std::size_t>(order[static_cast<std::size_t>(k)])] = 50000.0;
  }
  return cost;
}

std::vector<double> by_owner(int ntask, int nproc) {
  std::vector<double> cost(static_cast<std::size_t>(ntask));
  for (int r = 0; r < nproc; ++r) {
    for (int g = first_task(ntask, nproc, r); g < first_task(ntask, nproc, r + 1); ++g) {
      cost[static_cast<std::size_t>(g)] = 250.0 * (r + 1);
    }
  }
  return cost;
}

// Rank 0 owns 10 tasks per process of 50 ms, every other process 200 tasks of 1 us: the
// count does not follow ntask (80 expensive tasks on 8 processes, ideal 0.5 s).
void expensive_owner(Scenario& s, int nproc) {
  s.owner_first = {0};
  for (int r = 0; r < nproc; ++r) {
    const int n = r == 0 ? 10 * nproc : 200;
    s.cost_us.insert(s.cost_us.end(), static_cast<std::size_t>(n), r == 0 ? 50000.0 : 1.0);
    s.owner_first.push_back(static_cast<int>(s.cost_us.size()));
  }
}

}  // namespace

const std::vector<std::string>& scenario_names() {
  static const std::vector<std::string> names = {"uniform",    "owners",     "lognormal1",
                                                 "lognormal2", "lognormal3", "giants",
                                                 "slow",       "expensive",  "stalled"};
  return names;
}

int first_task(const Scenario& s, int nproc, int rank) {
  if (!s.owner_first.empty()) return s.owner_first[static_cast<std::size_t>(rank)];
  return first_task(static_cast<int>(s.cost_us.size()), nproc, rank);
}

int first_task(int ntask, int nproc, int rank) {
  // The product is widened before it can overflow int. 10 tasks on 4 processes start at 0, 2, 5
  // and 7, and rank = nproc gives ntask, which closes the last block.
  return static_cast<int>(static_cast<long long>(ntask) * rank / nproc);
}

Scenario make_scenario(const std::string& name, int ntask, int nproc, double scale) {
  Scenario s;
  s.name = name;
  if (name == "uniform" || name == "slow" || name == "stalled") {
    s.cost_us.assign(static_cast<std::size_t>(ntask), kMeanUs);
  } else if (name == "owners") {
    s.cost_us = by_owner(ntask, nproc);
  } else if (name == "lognormal1") {
    s.cost_us = lognormal(ntask, 1.0, 1001);
  } else if (name == "lognormal2") {
    // sigma = 2 has a wild tail (the largest of 16,000 draws is 170 ms to 3.9 s over seeds
    // 1002..1029): 1005 is the first whose largest task, 220 ms, is the scenario's 219 ms.
    s.cost_us = lognormal(ntask, 2.0, 1005);
  } else if (name == "lognormal3") {
    s.cost_us = lognormal(ntask, 3.0, 1005);
  } else if (name == "expensive") {
    expensive_owner(s, nproc);
  } else if (name == "giants") {
    s.cost_us = giants(ntask, 1003);
  } else {
    throw std::invalid_argument("unknown scenario: " + name);
  }
  if (name == "slow") {
    s.slow_rank = nproc - 1;
    s.slow_factor = 3.0;
  }
  if (name == "stalled") {  // every evaluation on the last process sleeps 50 ms besides
    s.slow_rank = nproc - 1;
    s.slow_sleep_us = 50000.0 * scale;
  }
  for (double& c : s.cost_us) c *= scale;
  return s;
}

double ideal_seconds(const Scenario& s, int nproc) {
  const double total = std::accumulate(s.cost_us.begin(), s.cost_us.end(), 0.0) * 1e-6;
  const double largest = *std::max_element(s.cost_us.begin(), s.cost_us.end()) * 1e-6;
  // The slow process's speed, on tasks of the mean cost.
  const double mean = total * 1e6 / static_cast<double>(s.cost_us.size());
  const double slow = mean / (mean * s.slow_factor + s.slow_sleep_us);
  const double speed = s.slow_rank >= 0 ? (nproc - 1) + slow : nproc;
  return std::max(total / speed, largest);
}

double list_bound_seconds(const Scenario& s, int nproc) {
  const double total = std::accumulate(s.cost_us.begin(), s.cost_us.end(), 0.0) * 1e-6;
  const double largest = *std::max_element(s.cost_us.begin(), s.cost_us.end()) * 1e-6;
  return total / nproc + (1.0 - 1.0 / nproc) * largest;
}

}  // namespace x2f_bench
