// A readable stage plan for tests: one Stage per row, turned into the iplan/rplan arrays that
// x2f_mpi reads (column-major, nstage rows).
#pragma once

#include <vector>

namespace x2f_test {

struct Stage {
  int group = 1;
  int mode_p = 0;
  int param = 0;  // nolocal, or the strata direction choice
  int nstrat_proc = 0;
  int comm = 0;                        // 0: the world communicator
  int setup = 0;                       // 1: repeat the set-up at this stage
  int interval = -1;                   // statistics-file interval
  std::vector<double> direction = {};  // rplan columns 11.. of the row
};

struct StagePlan {
  static constexpr int ncol_i = 10;
  static constexpr int ncol_r = 50;
  int nstage = 0;
  std::vector<int> iplan;
  std::vector<double> rplan;

  explicit StagePlan(const std::vector<Stage>& stages)
      : nstage(static_cast<int>(stages.size())),
        iplan(static_cast<std::size_t>(nstage * ncol_i), 0),
        rplan(static_cast<std::size_t>(nstage * ncol_r), 0.0) {
    for (int s = 1; s <= nstage; ++s) {
      const Stage& st = stages[static_cast<std::size_t>(s - 1)];
      const int row[] = {st.group, st.mode_p, st.param,   st.nstrat_proc,
                         st.comm,  st.setup,  st.interval};
      for (int c = 1; c <= 7; ++c) at(s, c) = row[c - 1];
      for (std::size_t k = 0; k < st.direction.size(); ++k) {
        rplan[static_cast<std::size_t>((s - 1) + (10 + static_cast<int>(k)) * nstage)] =
            st.direction[k];
      }
    }
  }
  int& at(int s, int c) { return iplan[static_cast<std::size_t>((s - 1) + (c - 1) * nstage)]; }
};

}  // namespace x2f_test
