// The ready-made progress bar: a line on standard error redrawn in place on a terminal, plain
// lines in a batch log.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "x2f/evaluator.hpp"

namespace x2f {

namespace {

constexpr int kBarWidth = 24;

// A duration as 12.3 s below a minute, 4:05 below an hour, 1:02:03 above.
std::string clock_text(double seconds) {
  char text[32];
  if (seconds < 60.0) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
  }
  const auto s = static_cast<long long>(seconds);
  if (s < 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  }
  return text;
}

// The counts, the rate of vectors finished (done or failed for good) since the run began, and
// the time left at that rate.
std::string state_text(const Progress& p) {
  const long long finished = p.done + p.failed;
  const double fraction =
      p.total > 0 ? static_cast<double>(finished) / static_cast<double>(p.total) : 1.0;
  char text[256];
  int n = std::snprintf(text, sizeof text, "%3d%%  stage %d/%d  %lld done",
                        static_cast<int>(fraction * 100.0), p.stage, p.nstage, p.done);
  const auto more = [&](const char* format, auto... args) {
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof text)
      n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), format, args...);
  };
  if (p.failed > 0) more("  %lld FAILED", p.failed);
  more("  %lld left of %lld", p.left, p.total);
  if (!p.stage_end && p.in_flight > 0) more("  %lld running", p.in_flight);
  const double rate = p.elapsed > 0.0 ? static_cast<double>(finished) / p.elapsed : 0.0;
  if (rate > 0.0) more("  %.3g/s", rate);
  std::string out = text;
  out += "  elapsed " + clock_text(p.elapsed);
  if (rate > 0.0 && p.left > 0)
    out += "  ~" + clock_text(static_cast<double>(p.left) / rate) + " left";
  return out;
}

std::string bar_text(const Progress& p) {
  const double fraction =
      p.total > 0 ? static_cast<double>(p.done + p.failed) / static_cast<double>(p.total) : 1.0;
  const int filled = std::clamp(static_cast<int>(fraction * kBarWidth), 0, kBarWidth);
  return "[" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + "] ";
}

struct Bar {
  int rank;
  double log_every;
  bool terminal = isatty(fileno(stderr)) != 0;
  double last_line = -1.0;  // elapsed time of the latest line written during a stage

  void draw(const Progress& p) {
    if (p.rank != rank) return;
    const bool over = p.stage_end && p.stage == p.nstage;
    if (terminal) {
      // Back to the line's start, the state, the rest of an older, longer line cleared.
      std::fprintf(stderr, "\r%s%s\033[K%s", bar_text(p).c_str(), state_text(p).c_str(),
                   over ? "\n" : "");
    } else if (p.stage_end || last_line < 0.0 || p.elapsed - last_line >= log_every) {
      std::fprintf(stderr, "x2f: %s%s\n", state_text(p).c_str(),
                   p.stage_end ? "  (stage end)" : "");
      if (!p.stage_end) last_line = p.elapsed;
    }
    std::fflush(stderr);
  }
};

}  // namespace

ProgressFunction progress_bar(int rank, double log_every) {
  auto bar = std::make_shared<Bar>(Bar{.rank = rank, .log_every = log_every});
  return [bar](const Progress& p) { bar->draw(p); };
}

}  // namespace x2f
