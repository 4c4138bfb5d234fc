// Compile time of the QUIX compiler on typical scripts: a one-line 2D
// function, a 40-line "()" program with loops and calls, and a 300-line
// script of many functions. Each is compiled repeatedly and the mean time of
// one compile printed, the best of five batches (under qemu-i386 these are
// emulated times). `bench_quix digest` and `bench_quix check FILE` compare
// what the compiler makes with an earlier build (see check_run below).
//
// With libtcc installed (Debian's libtcc-dev:i386) the same 2D function
// written in C is also compiled with the Tiny C Compiler for comparison.
#include <link.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "quix/quix.h"
#include "quix/quix_be.h"
#include "quix/quix_rt.h"
#include "bench/quix_corpus.h"
#if defined(QP_HAVE_LIBTCC)
#include <libtcc.h>
#endif

static double dummy_fn(double) { return 0; }
static double dummy3(double, double, double) { return 0; }
static double xres = 640, yres = 480, keystatus[256];

static host_table_entry bench_table[] = {
    {"SETCOL()", (void *)&dummy_fn},     {"SETCOL(,,)", (void *)&dummy3},
    {"MOVETO(,)", (void *)&dummy_fn},    {"LINETO(,)", (void *)&dummy_fn},
    {"SETPIX(,)", (void *)&dummy_fn},    {"CLS()", (void *)&dummy_fn},
    {"REFRESH()", (void *)&dummy_fn},    {"KLOCK()", (void *)&dummy_fn},
    {"NOISE(,)", (void *)&dummy_fn},     {"XRES", &xres},
    {"YRES", &yres},                     {"KEYSTATUS[256]", keystatus},
};

static const char *kOneLine = "(x,y) sin(x*x+y*y)*0.5+0.5";

static const char *kProgram =
    "()\n"
    "{\n"
    "   static px[64], py[64], vx[64], vy[64];\n"
    "   n = 64;\n"
    "   for(i=0;i<n;i++)\n"
    "   {\n"
    "      px[i] = rnd*xres; py[i] = rnd*yres;\n"
    "      vx[i] = nrnd; vy[i] = nrnd;\n"
    "   }\n"
    "   t0 = klock();\n"
    "   while (keystatus[1] == 0)\n"
    "   {\n"
    "      cls(0);\n"
    "      t = klock()-t0;\n"
    "      for(i=0;i<n;i++)\n"
    "      {\n"
    "         px[i] += vx[i]; py[i] += vy[i];\n"
    "         if (px[i] < 0 || px[i] >= xres) vx[i] = -vx[i];\n"
    "         if (py[i] < 0 || py[i] >= yres) vy[i] = -vy[i];\n"
    "         c = shade(px[i]/xres, py[i]/yres, t);\n"
    "         setcol(c*255, c*128, 255-c*255);\n"
    "         moveto(px[i], py[i]);\n"
    "         lineto(px[i]+vx[i]*8, py[i]+vy[i]*8);\n"
    "      }\n"
    "      for(y=0;y<yres;y+=16)\n"
    "         for(x=0;x<xres;x+=16)\n"
    "         {\n"
    "            setcol(noise(x*.01,y*.01+t)*255);\n"
    "            setpix(x,y);\n"
    "         }\n"
    "      refresh();\n"
    "   }\n"
    "}\n"
    "shade(u,v,t)\n"
    "{\n"
    "   d = sqrt((u-.5)^2+(v-.5)^2);\n"
    "   w = sin(d*20-t*3)*.5+.5;\n"
    "   if (w < 0.1) return 0;\n"
    "   return (min(max(w*fade(d),0),1));\n"
    "}\n"
    "fade(d) { return exp(-d*d*4); }\n";

// About 300 lines: the entry and 30 functions of ten lines each.
static std::string make_long_script() {
  std::string s = "(x,y)\n{\n   return (f1(x,y)+f30(y,x));\n}\n";
  char buf[512];
  for (int k = 1; k <= 30; k++) {
    snprintf(buf, sizeof buf,
             "f%d(a,b)\n{\n"
             "   s = 0; c = a*%d.5 - b;\n"
             "   for(i=0;i<4;i++) { s += sin(c+i)*cos(b-i); c = c*0.9 + %d; }\n"
             "   if (s > 1) s = 1; else if (s < -1) s = -1;\n"
             "   d = fmod(abs(a*b)+%d, 7) + floor(c) - ceil(s*3);\n"
             "   e = max(min(d, 100), -100) / (1 + a*a);\n"
             "   e = e + atan2(b, a*a+2) * unit(c);\n"
             "   return s + e%s;\n"
             "}\n",
             k, k, k, k, k > 1 ? "*0.5 + g(a)" : "");
    s += buf;
  }
  s += "g(a) { return a^2 - 1; }\n";
  return s;
}


// ---- program-bytes check ----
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


// Prints the digests, or with `expected` compares; returns the scripts that differ.
static int check_run(const char *expected) {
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
  std::string long_script = make_long_script();
  const int n_corpus = (int)(sizeof quix_corpus / sizeof quix_corpus[0]);
  FILE *in = nullptr;
  if (expected && !(in = fopen(expected, "r"))) {
    printf("cannot read %s\n", expected);
    return -1;
  }
  int differ = 0, total = 0;
  for (int opts = 1; opts >= 0; opts--) {
    quix_enable_opts = opts;
    for (int k = 0; k < n_corpus + 3; k++) {
      const char *s = k < n_corpus ? quix_corpus[k]
                      : k == n_corpus ? kOneLine
                      : k == n_corpus + 1 ? kProgram : long_script.c_str();
      char line[64];
      snprintf(line, sizeof line, "%d %d %016llx", opts, k, (unsigned long long)check_digest(s));
      total++;
      if (!in) {
        printf("%s\n", line);
        continue;
      }
      char want[64] = "";
      if (!fgets(want, sizeof want, in)) want[0] = 0;
      want[strcspn(want, "\n")] = 0;
      if (strcmp(want, line) != 0) {
        differ++;
        printf("differs: opts %d script %d: %.60s\n", opts, k, s);
      }
    }
  }
  quix_enable_opts = 1;
  if (in) {
    fclose(in);
    printf("program bytes, listings and errors: %d of %d compiles as in %s\n", total - differ, total,
           expected);
  }
  return differ;
}

static double quix_time_us(const char *script, int reps) {
  void *e = quix_compile(script);
  if (!e) {
    printf("compile failed: %s\n", compile_error_text);
    return -1;
  }
  quix_free_program(e);
  // The best of five batches: the machine is shared, and the other batches
  // only measure the neighbours.
  double best = 1e30;
  for (int batch = 0; batch < 5; batch++) {
    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < reps; r++) quix_free_program(quix_compile(script));
    auto t1 = std::chrono::steady_clock::now();
    double us = std::chrono::duration<double, std::micro>(t1 - t0).count() / reps;
    if (us < best) best = us;
  }
  return best;
}

static int count_lines(const char *s) {
  int n = 0;
  for (; *s; s++) n += *s == '\n';
  return n + 1;
}

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "digest") == 0) return check_run(nullptr) ? 1 : 0;
  if (argc > 2 && strcmp(argv[1], "check") == 0) return check_run(argv[2]) ? 1 : 0;
  if (argc > 1) quix_enable_opts = atoi(argv[1]);
  quix_set_host_table(bench_table, (int32_t)(sizeof bench_table / sizeof bench_table[0]));
  std::string long_script = make_long_script();
  struct {
    const char *name;
    const char *text;
    int reps;
  } cases[] = {
      {"one-line 2D function", kOneLine, 1000},
      {"40-line () program", kProgram, 100},
      {"300-line script", long_script.c_str(), 10},
  };
  for (auto &c : cases) {
    double us = quix_time_us(c.text, c.reps);
    printf("%-22s %4d lines  %9.1f us per compile  (%d bytes of code and data)\n", c.name,
           count_lines(c.text), us, quix_code_length);
  }
  // The workbench's own table holds some hundreds of built-ins: the same
  // 300-line script with 500 more host functions and arrays.
  static host_table_entry big_table[512];
  static char big_names[500][24];
  int nbig = (int)(sizeof bench_table / sizeof bench_table[0]);
  memcpy(big_table, bench_table, sizeof bench_table);
  for (int k = 0; k < 500; k++) {
    snprintf(big_names[k], sizeof big_names[k], k % 5 ? "HOSTFN%d(,)" : "HOSTARR%d[16]", k);
    big_table[nbig + k] = {big_names[k], k % 5 ? (void *)&dummy_fn : (void *)keystatus};
  }
  quix_set_host_table(big_table, nbig + 500);
  double us = quix_time_us(long_script.c_str(), 10);
  printf("%-22s %4d lines  %9.1f us per compile  (with a host table of %d entries)\n", "300-line, big table",
         count_lines(long_script.c_str()), us, nbig + 500);
  quix_set_host_table(bench_table, nbig);
#if defined(QP_HAVE_LIBTCC)
  // The same function in C, compiled and relocated into runnable memory.
  const char *csrc = "double sin(double);\ndouble f(double x, double y) { return sin(x*x+y*y)*0.5+0.5; }\n";
  const int reps = 200;
  int failed = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (int r = 0; r < reps; r++) {
    TCCState *s = tcc_new();
    tcc_set_output_type(s, TCC_OUTPUT_MEMORY);
    tcc_set_options(s, "-nostdinc -nostdlib");
    if (tcc_compile_string(s, csrc) < 0) failed = 1;
    tcc_add_symbol(s, "sin", (void *)&dummy_fn);
    if (tcc_relocate(s, TCC_RELOCATE_AUTO) < 0 || !tcc_get_symbol(s, "f")) failed = 1;
    tcc_delete(s);
  }
  auto t1 = std::chrono::steady_clock::now();
  if (failed) printf("tcc comparison: the Tiny C Compiler failed on the C function\n");
  else
    printf("%-22s %4d lines  %9.1f us per compile  (Tiny C Compiler, the 2D function in C)\n",
           "tcc 2D function", 1, std::chrono::duration<double, std::micro>(t1 - t0).count() / reps);
#else
  printf("tcc comparison: libtcc not found at configure time (Debian package libtcc-dev:i386)\n");
#endif
  quix_free_buffers();
  return 0;
}
