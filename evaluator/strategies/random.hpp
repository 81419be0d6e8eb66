// Strategy 1, random spread: each process deals its vectors out evenly over all processes and
// picks which vector goes where from its random stream, which the set-up seeds from the rank.
// No state of its own beyond the generator's: the engine's, or the process's by default.
#pragma once

#include "runtime/random.hpp"

namespace x2f {

void x2f_random_init(const int& myrank, RandomState& rng = process_random_state());
void x2f_random_p(const int& nproc, const int& icomm, const int& myrank, const int& ntogo,
                  const int& nvec, int* pmap, int* nrecv_from, int* nsend_to,
                  RandomState& rng = process_random_state());
// Adds one to the nextra entries of nsend_to that continue the round-robin deal of the lower
// ranks' extra vectors.
void spread_remainder(const int& nbase, const int& nproc, const int& myrank, const int* ntogo_all,
                      const int& nextra, int* nsend_to);

}  // namespace x2f
