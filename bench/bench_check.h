// What every benchmark does with its results: a timing stands only when
// what it timed was drawn or computed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Otherwise the benchmark says what is missing and ends with status 1.
inline void bench_require(bool ok, const char *what) {
  if (ok) return;
  printf("CHECK FAILED: %s\n", what);
  exit(1);
}

// Pixels of a 32-bit picture whose colour (alpha aside) is not black.
inline long bench_lit(const uint32_t *px, size_t n) {
  long lit = 0;
  for (size_t i = 0; i < n; i++) lit += (px[i] & 0xFFFFFF) != 0;
  return lit;
}
