// Strategy 2, local levelling: every process keeps its vectors up to a target just above the
// mean load, and only the surplus moves, to processes below the target. Deterministic from the
// gathered counts; no state between stages.
#pragma once

namespace x2f {

void x2f_loclev_init();
void x2f_loclev_p(const int& nproc, const int& icomm, const int& myrank, const int& ntogo,
                  const int& nvec, int* pmap, int* nrecv_from, int* nsend_to);

}  // namespace x2f
