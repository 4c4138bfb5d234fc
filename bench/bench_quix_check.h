// The program-bytes check shared by bench_quix (bench_quix digest / check)
// and the native harness (bench_quix_native.cpp): a digest of what the
// compiler makes of a script, the same from build to build.
#pragma once
#include <link.h>
#include <cstdint>
#include <cstring>
#include "quix/quix.h"
#include "quix/quix_be.h"
#include "quix/quix_rt.h"

// Speed work on the compiler must not change what it makes. `bench_quix
// digest` prints one line per script of a varied set (the test suite's
// scripts and the benchmark's own, optimiser on and off): a hash of the
// program bytes, the op listing of the first function and the error text.
// Absolute addresses in the code (the program block, the global statics,
// host entries, run-time routines and tables) are hashed as names and
// offsets, so a digest is the same from build to build. `bench_quix check
// FILE` compares against digests printed by an earlier build.
static double check_vars[8], check_arr[256], check_glob[32], check_harr[8];
static double check_fn(double) { return 0; }
static host_table_entry check_table[] = {
    {"SETCOL()", (void *)&check_fn},       {"SETCOL(,,)", (void *)&check_fn},
    {"READMOUSE(&,&)", (void *)&check_fn}, {"READMOUSE(&,&,&)", (void *)&check_fn},
    {"PRINTF($,.)", (void *)&check_fn},    {"XRES", &check_vars[0]},
    {"YRES", &check_vars[1]},              {"MOUSX", &check_vars[2]},
    {"KEYSTATUS[256]", check_arr},         {"REFRESH()", (void *)&check_fn},
    {"GLOB[32]", check_glob},              {"SND(&,)", (void *)&check_fn},
    {"NOISE()", (void *)&check_fn},        {"NOISE(,)", (void *)&check_fn},
    {"NOISE(,,)", (void *)&check_fn},      {"PLAYSOUND($)", (void *)&check_fn},
    {"\"a.wav\"", &check_vars[3]},         {"HOSTF()", (void *)&check_fn},
    {"OVL(,)", (void *)&check_fn},         {"OVL(,,)", (void *)&check_fn},
    {"SETREF(&,)", (void *)&check_fn},     {"SWAPREF(&,&)", (void *)&check_fn},
    {"STRLEN($)", (void *)&check_fn},      {"SUMF($,.)", (void *)&check_fn},
    {"SUMARR(&,)", (void *)&check_fn},     {"SUM3(,,)", (void *)&check_fn},
    {"TWICE()", (void *)&check_fn},        {"SRAND()", (void *)&check_fn},
    {"HVAR", &check_vars[4]},              {"HARR[8]", check_harr},
    {"MOVETO(,)", (void *)&check_fn},      {"LINETO(,)", (void *)&check_fn},
    {"SETPIX(,)", (void *)&check_fn},      {"CLS()", (void *)&check_fn},
    {"KLOCK()", (void *)&check_fn},
};
enum { CHECK_HOSTS = sizeof check_table / sizeof check_table[0] };

struct check_hash {
  uint64_t h = 1469598103934665603ull;
  void add(const void *p, size_t n) {
    for (size_t i = 0; i < n; i++) h = (h ^ ((const uint8_t *)p)[i]) * 1099511628211ull;
  }
  void add_u32(uint32_t v) { add(&v, 4); }
};

// The loaded segments of the program itself.
static uint32_t check_segments[16][2];
static int check_segment_count;
static uint32_t check_floats[4];  // copies of the compiler's -1, 0.5, 1, 2^-31 (floats)
static int check_float_count;
static int check_phdr(struct dl_phdr_info *info, size_t, void *) {
  if (info->dlpi_name && info->dlpi_name[0]) return 0;  // the main program only
  for (int k = 0; k < info->dlpi_phnum && check_segment_count < 16; k++) {
    const auto &ph = info->dlpi_phdr[k];
    if (ph.p_type != PT_LOAD) continue;
    uint32_t a = (uint32_t)(info->dlpi_addr + ph.p_vaddr);
    check_segments[check_segment_count][0] = a;
    check_segments[check_segment_count][1] = a + (uint32_t)ph.p_memsz;
    check_segment_count++;
  }
  return 0;
}

// A 32-bit value that names a known address: a tag and an offset, else 0.
static int check_symbolic(uint32_t v, uint32_t block, uint32_t block_end, uint32_t gstatic,
                          uint32_t *off) {
  // Indexed code may add a negative displacement to an address: a margin.
  if (v - (block - 0x10000) < block_end - block + 0x20000) return *off = v - block, 1;
  if (gstatic && v - (gstatic - 0x1000) < 0x11000) return *off = v - gstatic, 2;
  for (int k = 0; k < CHECK_HOSTS; k++) {
    uint32_t a = (uint32_t)(uintptr_t)check_table[k].address;
    if (v >= a && v < a + 2048) return *off = (uint32_t)k << 16 | (v - a), 3;
  }
  const uint32_t rt[4] = {(uint32_t)(uintptr_t)&quix_rt_fact, (uint32_t)(uintptr_t)&quix_rt_pow,
                          (uint32_t)(uintptr_t)&quix_rt_nrnd, (uint32_t)(uintptr_t)&quix_rnd_seed};
  for (int k = 0; k < 4; k++)
    if (v == rt[k]) return *off = (uint32_t)k, 4;
  uint32_t masks = (uint32_t)(uintptr_t)&quix_trunc_masks[0][0];
  if (v >= masks && v < masks + sizeof quix_trunc_masks) return *off = v - masks, 5;
  // The float constants the code loads, found in the program's image.
  for (int k = 0; k < check_float_count; k++)
    if (v - check_floats[k] < 16) return *off = v - check_floats[k], 6;
  return 0;
}

static uint64_t check_digest(const char *script) {
  check_hash h;
  void *e = quix_compile(script);
  if (!e) {
    h.add("!", 1);
    h.add(compile_error_text, strlen(compile_error_text));
    return h.h;
  }
  const uint8_t *entry = (const uint8_t *)e;
  int32_t J = *(const int32_t *)(entry - 16), L = *(const int32_t *)(entry - 12);
  uint32_t gstatic = *(const uint32_t *)(entry - 8);
  uint32_t block = (uint32_t)(uintptr_t)(entry - 16);
  uint32_t block_end = (uint32_t)(uintptr_t)(entry + L + 8 * J);
  h.add_u32((uint32_t)J);
  h.add_u32((uint32_t)L);
  // Addresses stand only in the code (before the 1024-NOP gap that precedes
  // the data) and in the jump records' field words; the data holds doubles.
  int32_t code_end = L;
  for (int32_t i = 0, run = 0; i < L; i++) {
    run = entry[i] == 0x90 ? run + 1 : 0;
    if (run == 1024) {
      code_end = i - 1023;
      break;
    }
  }
  for (int32_t i = 0; i < L;) {
    uint32_t v = 0, off = 0;
    int tag = 0;
    if (i + 4 <= code_end) {
      memcpy(&v, entry + i, 4);
      tag = check_symbolic(v, block, block_end, gstatic, &off);
    }
    if (tag) {
      h.add_u32(0xA5A50000u | (uint32_t)tag);
      h.add_u32(off);
      i += 4;
    } else {
      h.add(entry + i, 1);
      i++;
    }
  }
  const uint32_t *jumps = (const uint32_t *)(entry + L);
  for (int32_t j = 0; j < J; j++) {
    h.add_u32(jumps[2 * j] - block);
    h.add_u32(jumps[2 * j + 1]);
  }
  static char listing[1 << 16];
  quix_list_program(1, listing, sizeof listing);
  h.add(listing, strlen(listing));
  quix_free_program(e);
  return h.h;
}

// Finds the compiler's float constants in the program's image and makes the
// check's host table the compiler's.
static void check_setup() {
  check_segment_count = 0;
  dl_iterate_phdr(check_phdr, nullptr);
  // Kept scrambled here so that only the compiler's own copy is in the image.
  static const uint32_t scrambled[4] = {0xBF800000u ^ 0x5A5A5A5Au, 0x3F000000u ^ 0x5A5A5A5Au,
                                        0x3F800000u ^ 0x5A5A5A5Au, 0x30000000u ^ 0x5A5A5A5Au};
  uint32_t floats[4];
  for (int k = 0; k < 4; k++) floats[k] = scrambled[k] ^ 0x5A5A5A5Au;
  check_float_count = 0;
  for (int k = 0; k < check_segment_count; k++)
    for (uint32_t a = check_segments[k][0]; a + 16 <= check_segments[k][1]; a += 4)
      if (memcmp((const void *)(uintptr_t)a, floats, 16) == 0 && check_float_count < 4)
        check_floats[check_float_count++] = a;
  quix_set_host_table(check_table, CHECK_HOSTS);
}
