// What one start and wait of a trivial command costs through the farm's spawning (posix_spawn,
// process group, captured output, pidfd wait): the bound on any farm's throughput per process.
//   x2f_farm_spawn_cost [COUNT] [PROGRAM]   prints the median and mean in microseconds
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "spawn.hpp"

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::stoi(argv[1]) : 2000;
  x2f::farm::SpawnRequest req;
  req.argv = {argc > 2 ? argv[2] : "/bin/true"};
  req.env = x2f::farm::current_environment();
  std::vector<double> us;
  for (int i = 0; i < count; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const x2f::farm::SpawnResult r = x2f::farm::run_command(req);
    const auto t1 = std::chrono::steady_clock::now();
    if (!r.started || r.exit_code != 0) {
      std::fprintf(stderr, "x2f_farm_spawn_cost: %s failed\n", req.argv[0].c_str());
      return 1;
    }
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  double sum = 0;
  for (double u : us) sum += u;
  std::sort(us.begin(), us.end());
  std::printf("spawn_wait_us median=%.1f mean=%.1f count=%d program=%s\n", us[us.size() / 2],
              sum / static_cast<double>(us.size()), count, req.argv[0].c_str());
  return 0;
}
