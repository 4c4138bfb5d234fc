// The C-runtime-compatible 15-bit generator.
#include "platform/platform.h"

// Steps one shared state per draw; seeding restarts the sequence.
static uint32_t rand_state = 1;

void plat_srand(uint32_t seed) { rand_state = seed; }

int plat_rand(void) {
  rand_state = rand_state * 214013u + 2531011u;
  // Seed 1 gives 2745024, so 41.
  return (int)((rand_state >> 16) & 0x7FFF);
}
