// platform: the small layer that stands where the original used Windows,
// DirectX and the processor directly. Everything else in the system talks to
// the machine through this header only.
#pragma once
#include <cstdint>

// ---- 15-bit generator ---------------------------------------------------
// The sequence of the C runtime the scripts were written against:
// state = state*214013 + 2531011, value = (state >> 16) & 0x7FFF, seed 1.
// Used wherever the system calls the standard rand(); never glibc's rand().
void plat_srand(uint32_t seed);
int plat_rand(void);
