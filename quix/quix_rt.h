// Run-time routines of compiled QUIX code (quix_rt.S) and the random state
// they share with the inline RND code. Generated code reaches them at their
// absolute addresses; they follow its convention: double arguments on the
// stack, result in ST(0), only EAX changed, at most four x87 registers used.
#pragma once
#include <cstdint>

extern "C" {
extern uint32_t quix_rnd_seed;      // generator state, starts at 1
extern int32_t quix_nrnd_cached;    // 1 while quix_nrnd_value is unused
extern double quix_nrnd_value;      // second deviate of the last pair

void quix_rnd_seed_set(int32_t seed);   // also drops the cached deviate
uint32_t quix_rt_rnd_step(void);        // one generator step, the new seed
double quix_rt_nrnd(void);              // normal deviate (polar method)
double quix_rt_fact(double x);          // gamma(x + 1)
double quix_rt_pow(double x, double y); // x to the power y
}
