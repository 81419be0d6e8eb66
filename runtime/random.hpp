// Uniform random numbers: L'Ecuyer's combined multiplicative congruential generator, one
// state per process. Every draw lies strictly between 0 and 1 and is a multiple of 2^-31.
#pragma once

namespace x2f {

// Next number u, 0 < u < 1; advances the state by one step.
double random_draw();
// Size of the seed in bits (64: two 32-bit integers).
int random_seed_bits();
// Sets the state from two integers, read as unsigned and reduced into the state ranges.
void random_put_seed(const int* seed);
// The current state (s1, s2), for checks of the sequence.
void random_get_state(int& s1, int& s2);

}  // namespace x2f
