// Uniform random numbers: L'Ecuyer's combined multiplicative congruential generator. The
// process has one state that the calls without a state argument use; an engine of its own
// (x2f::Evaluator) keeps another. Every draw lies strictly between 0 and 1 and is a multiple
// of 2^-31.
#pragma once

namespace x2f {

// A generator state (s1, s2); a fresh one is the state of a process that never reseeded.
struct RandomState {
  int s1;
  int s2;
  RandomState();
};

// The process's state.
RandomState& process_random_state();

// Next number u, 0 < u < 1; advances that state by one step.
double random_draw(RandomState& state);
// The next n numbers of that state into u[0..n-1]: the very numbers of n calls of random_draw,
// leaving the state where those calls would, only faster for long runs.
void random_draws(RandomState& state, double* u, int n);
// Sets that state from two integers, read as unsigned and reduced into the state ranges.
void random_put_seed(RandomState& state, const int* seed);

// The same on the process's state.
double random_draw();
void random_draws(double* u, int n);
// Size of the seed in bits (64: two 32-bit integers).
int random_seed_bits();
// Sets the state from two integers, read as unsigned and reduced into the state ranges.
void random_put_seed(const int* seed);
// The current state (s1, s2), for checks of the sequence.
void random_get_state(int& s1, int& s2);

}  // namespace x2f
