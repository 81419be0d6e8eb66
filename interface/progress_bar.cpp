// The progress bar: one line on standard error, redrawn after every stage.
#include <algorithm>
#include <cstdio>
#include <string>

#include "x2f/evaluator.hpp"

namespace x2f {

namespace {

constexpr int kBarWidth = 30;

}  // namespace

ProgressFunction progress_bar(int rank) {
  return [rank](const Progress& p) {
    if (p.rank != rank) return;
    // A run with no vectors counts as done, which also avoids dividing by zero.
    const double done =
        p.total > 0 ? static_cast<double>(p.total - p.left) / static_cast<double>(p.total) : 1.0;
    // Rounds to the nearest cell while the printed percentage truncates: 5 of 7 done gives 21
    // cells and 71%, and 199 of 200 fills the bar at 99%.
    const int filled = std::clamp(static_cast<int>(done * kBarWidth + 0.5), 0, kBarWidth);
    const std::string bar = std::string(static_cast<std::size_t>(filled), '#') +
                            std::string(static_cast<std::size_t>(kBarWidth - filled), '.');
    std::fprintf(stderr, "\r[%s] %3d%%  stage %d/%d  %lld of %lld left  %.3f s", bar.c_str(),
                 static_cast<int>(done * 100.0), p.stage, p.nstage, p.left, p.total, p.seconds);
    // Until the last stage the carriage return keeps redrawing one line; the newline then releases
    // it.
    if (p.stage == p.nstage) std::fputc('\n', stderr);
    std::fflush(stderr);
  };
}

}  // namespace x2f
