// The program-bytes check shared by bench_quix (bench_quix digest / check)
// and the native harness (bench_quix_native.cpp): a digest of what the
// compiler makes of a script, the same from build to build.
#pragma once
#include <link.h>
#include <malloc.h>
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
// A second set of the host objects, which the second compile of a script
// names (check_digest's `twice`): a real host field then differs between the
// two programs, by where the sets lie, while four code bytes that merely
// fall into a host object (how many, depends on where a build puts its
// statics) are the same in both and are not taken as an address.
static double check_vars2[8], check_arr2[256], check_glob2[32], check_harr2[8];
static double check_fn2(double) { return 1; }
static host_table_entry check_table2[CHECK_HOSTS];
static void *check_twin(void *a) {
  if (a == (void *)&check_fn) return (void *)&check_fn2;
  if (a == (void *)check_arr) return check_arr2;
  if (a == (void *)check_glob) return check_glob2;
  if (a == (void *)check_harr) return check_harr2;
  return check_vars2 + ((double *)a - check_vars);
}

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

// Bytes of what each host entry names: one double, an array, or a function
// (only its first byte is ever named).
static uint32_t check_host_size(const void *a) {
  if (a == (const void *)check_arr || a == (const void *)check_arr2) return sizeof check_arr;
  if (a == (const void *)check_glob || a == (const void *)check_glob2) return sizeof check_glob;
  if (a == (const void *)check_harr || a == (const void *)check_harr2) return sizeof check_harr;
  if (a == (const void *)&check_fn || a == (const void *)&check_fn2) return 1;
  return 8;
}

// A 32-bit value that names a known address: a tag and an offset, else 0.
// Every 4 bytes of the code are tried, so the ranges are kept to what each
// object spans: a wider one would now and then catch unrelated bytes, and
// which ones depends on where the heap puts the blocks of a build.
static int check_symbolic(uint32_t v, uint32_t block, uint32_t block_end, uint32_t gstatic,
                          uint32_t gstatic_end, const host_table_entry *table, uint32_t *off) {
  if (v - block < block_end - block) return *off = v - block, 1;
  if (v - gstatic < gstatic_end - gstatic) return *off = v - gstatic, 2;
  for (int k = 0; k < CHECK_HOSTS; k++) {
    uint32_t a = (uint32_t)(uintptr_t)table[k].address;
    if (v - a < check_host_size(table[k].address)) return *off = (uint32_t)k << 16 | (v - a), 3;
  }
  const uint32_t rt[4] = {(uint32_t)(uintptr_t)&quix_rt_fact, (uint32_t)(uintptr_t)&quix_rt_pow,
                          (uint32_t)(uintptr_t)&quix_rt_nrnd, (uint32_t)(uintptr_t)&quix_rnd_seed};
  for (int k = 0; k < 4; k++)
    if (v == rt[k]) return *off = (uint32_t)k, 4;
  // The truncation masks are named only by the two words of their first
  // entry (the code indexes from there): the table's 16 KiB would catch code
  // bytes that merely fall into it, differently in every build.
  uint32_t masks = (uint32_t)(uintptr_t)&quix_trunc_masks[0][0];
  if (v == masks || v == masks + 4) return *off = v - masks, 5;
  // The float constants the code loads, found in the program's image.
  for (int k = 0; k < check_float_count; k++)
    if (v - check_floats[k] < 16) return *off = v - check_floats[k], 6;
  return 0;
}

// Where a compiled program lies: the block and the global statics.
struct check_program {
  const uint8_t *entry;
  int32_t J, L, code_end;
  uint32_t block, block_end, gstatic, gstatic_end;
  const host_table_entry *table;  // the host table it was compiled with
};

static void check_locate(void *e, const host_table_entry *table, check_program *p) {
  const uint8_t *entry = (const uint8_t *)e;
  p->entry = entry;
  p->table = table;
  p->J = *(const int32_t *)(entry - 16);
  p->L = *(const int32_t *)(entry - 12);
  p->gstatic = *(const uint32_t *)(entry - 8);
  // The global static block is the compiler's malloc block: its size.
  p->gstatic_end = p->gstatic ? p->gstatic + (uint32_t)malloc_usable_size((void *)(uintptr_t)p->gstatic) : 0;
  p->block = (uint32_t)(uintptr_t)(entry - 16);
  p->block_end = (uint32_t)(uintptr_t)(entry + p->L + 8 * p->J);
  // Addresses stand only in the code (before the 1024-NOP gap that precedes
  // the data) and in the jump records' field words; the data holds doubles.
  p->code_end = p->L;
  for (int32_t i = 0, run = 0; i < p->L; i++) {
    run = entry[i] == 0x90 ? run + 1 : 0;
    if (run == 1024) {
      p->code_end = i - 1023;
      break;
    }
  }
}

static int check_symbolic_at(const check_program *p, int32_t i, uint32_t *off) {
  if (i + 4 > p->code_end) return 0;
  uint32_t v;
  memcpy(&v, p->entry + i, 4);
  return check_symbolic(v, p->block, p->block_end, p->gstatic, p->gstatic_end, p->table, off);
}

// With `twice` the script is compiled a second time while the first program
// is kept, so that its blocks lie elsewhere: 4 bytes count as an address
// only where both programs name the same thing there. Four bytes that
// merely happen to fall into a range in one of them stay bytes, and the
// digest does not depend on where a build's heap puts the blocks.
static uint64_t check_digest(const char *script, int twice = 0) {
  check_hash h;
  void *e = quix_compile(script);
  if (!e) {
    h.add("!", 1);
    h.add(compile_error_text, strlen(compile_error_text));
    return h.h;
  }
  static char listing[1 << 16];
  quix_list_program(1, listing, sizeof listing);
  void *e2 = nullptr;
  if (twice) {
    quix_set_host_table(check_table2, CHECK_HOSTS);
    e2 = quix_compile(script);
    quix_set_host_table(check_table, CHECK_HOSTS);
  }
  check_program a, b;
  check_locate(e, check_table, &a);
  if (e2) check_locate(e2, check_table2, &b);
  h.add_u32((uint32_t)a.J);
  h.add_u32((uint32_t)a.L);
  if (e2 && (a.J != b.J || a.L != b.L)) h.add("?", 1);
  for (int32_t i = 0; i < a.L;) {
    uint32_t off = 0, off2 = 0;
    int tag = check_symbolic_at(&a, i, &off);
    if (tag && e2 && (check_symbolic_at(&b, i, &off2) != tag || off2 != off)) tag = 0;
    if (tag) {
      h.add_u32(0xA5A50000u | (uint32_t)tag);
      h.add_u32(off);
      i += 4;
    } else {
      h.add(a.entry + i, 1);
      if (e2 && i < b.L && b.entry[i] != a.entry[i]) h.add(b.entry + i, 1);
      i++;
    }
  }
  const uint32_t *jumps = (const uint32_t *)(a.entry + a.L);
  for (int32_t j = 0; j < a.J; j++) {
    h.add_u32(jumps[2 * j] - a.block);
    h.add_u32(jumps[2 * j + 1]);
  }
  h.add(listing, strlen(listing));
  quix_free_program(e2);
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
  for (int k = 0; k < CHECK_HOSTS; k++) check_table2[k] = {check_table[k].signature, check_twin(check_table[k].address)};
  quix_set_host_table(check_table, CHECK_HOSTS);
}
