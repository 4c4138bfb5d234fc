// Compile time of the QUIX compiler on typical scripts: a one-line 2D
// function, a 40-line "()" program with loops and calls, a 300-line script
// of many functions and the same kind of script of 3000 lines. Each is
// compiled repeatedly; the time of one compile is the median of seven
// batches. The time per line of the 40-, 300- and 3000-line scripts shows
// whether the compile time grows linearly with the length. `bench_quix 0`
// times the compiles with the optimiser off. `bench_quix digest` and
// `bench_quix check FILE` compare what the compiler makes with an earlier
// build (see check_run below).
//
// With libtcc installed (Debian's libtcc-dev:i386) the same programs written
// in C are compiled by the Tiny C Compiler in the same run, and each QUIX
// time is printed as a ratio against it. Under qemu-i386 both sides are
// emulated: only the ratio says something, and only as a hint.
#include <link.h>
#include <algorithm>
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

// The 40-line program in C, for the Tiny C Compiler.
static const char *kProgramC =
    "double klock(double); double cls(double); double setcol3(double,double,double);\n"
    "double moveto(double,double); double lineto(double,double); double setpix(double,double);\n"
    "double noise(double,double); double refresh(double); double rnd(void); double nrnd(void);\n"
    "double sqrt(double); double sin(double); double exp(double); double fmin(double,double);\n"
    "double fmax(double,double); extern double xres, yres, keystatus[256];\n"
    "static double px[64], py[64], vx[64], vy[64];\n"
    "double fade(double d) { return exp(-d*d*4); }\n"
    "double shade(double u, double v, double t) {\n"
    "   double d = sqrt((u-.5)*(u-.5)+(v-.5)*(v-.5));\n"
    "   double w = sin(d*20-t*3)*.5+.5;\n"
    "   if (w < 0.1) return 0;\n"
    "   return fmin(fmax(w*fade(d),0),1);\n"
    "}\n"
    "double run(void) {\n"
    "   int n = 64, i; double t0, t, c, x, y;\n"
    "   for(i=0;i<n;i++)\n"
    "   {\n"
    "      px[i] = rnd()*xres; py[i] = rnd()*yres;\n"
    "      vx[i] = nrnd(); vy[i] = nrnd();\n"
    "   }\n"
    "   t0 = klock(0);\n"
    "   while (keystatus[1] == 0)\n"
    "   {\n"
    "      cls(0);\n"
    "      t = klock(0)-t0;\n"
    "      for(i=0;i<n;i++)\n"
    "      {\n"
    "         px[i] += vx[i]; py[i] += vy[i];\n"
    "         if (px[i] < 0 || px[i] >= xres) vx[i] = -vx[i];\n"
    "         if (py[i] < 0 || py[i] >= yres) vy[i] = -vy[i];\n"
    "         c = shade(px[i]/xres, py[i]/yres, t);\n"
    "         setcol3(c*255, c*128, 255-c*255);\n"
    "         moveto(px[i], py[i]);\n"
    "         lineto(px[i]+vx[i]*8, py[i]+vy[i]*8);\n"
    "      }\n"
    "      for(y=0;y<yres;y+=16)\n"
    "         for(x=0;x<xres;x+=16)\n"
    "         {\n"
    "            setcol3(noise(x*.01,y*.01+t)*255, 0, 0);\n"
    "            setpix(x,y);\n"
    "         }\n"
    "      refresh(0);\n"
    "   }\n"
    "   return 0;\n"
    "}\n";

// About 300 lines: the entry and 30 functions of ten lines each (3000 lines
// with 300 functions).
static std::string make_long_script(int functions = 30) {
  char buf[512];
  snprintf(buf, sizeof buf, "(x,y)\n{\n   return (f1(x,y)+f%d(y,x));\n}\n", functions);
  std::string s = buf;
  for (int k = 1; k <= functions; k++) {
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

// The same script in C.
static std::string make_long_c(int functions) {
  std::string s =
      "double sin(double); double cos(double); double fmod(double,double); double fabs(double);\n"
      "double floor(double); double ceil(double); double fmin(double,double); double fmax(double,double);\n"
      "double atan2(double,double); double unit(double);\n"
      "double g(double a) { return a*a - 1; }\n";
  char buf[640];
  for (int k = functions; k >= 1; k--) {
    snprintf(buf, sizeof buf,
             "double f%d(double a, double b)\n{\n"
             "   double s = 0, c = a*%d.5 - b, d, e; int i;\n"
             "   for(i=0;i<4;i++) { s += sin(c+i)*cos(b-i); c = c*0.9 + %d; }\n"
             "   if (s > 1) s = 1; else if (s < -1) s = -1;\n"
             "   d = fmod(fabs(a*b)+%d, 7) + floor(c) - ceil(s*3);\n"
             "   e = fmax(fmin(d, 100), -100) / (1 + a*a);\n"
             "   e = e + atan2(b, a*a+2) * unit(c);\n"
             "   return s + e%s;\n"
             "}\n",
             k, k, k, k, k > 1 ? "*0.5 + g(a)" : "");
    s += buf;
  }
  snprintf(buf, sizeof buf, "double run(double x, double y)\n{\n   return (f1(x,y)+f%d(y,x));\n}\n", functions);
  s += buf;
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

// Microseconds per call of fn: the median of seven batches of reps calls.
template <class F>
static double median_us(int reps, F fn) {
  double t[7];
  for (int batch = 0; batch < 7; batch++) {
    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < reps; r++) fn();
    auto t1 = std::chrono::steady_clock::now();
    t[batch] = std::chrono::duration<double, std::micro>(t1 - t0).count() / reps;
  }
  std::sort(t, t + 7);
  return t[3];
}

static double quix_time_us(const char *script, int reps) {
  void *e = quix_compile(script);
  if (!e) {
    printf("compile failed: %s\n", compile_error_text);
    return -1;
  }
  quix_free_program(e);
  return median_us(reps, [&] { quix_free_program(quix_compile(script)); });
}

#if defined(QP_HAVE_LIBTCC)
// The C text compiled and relocated into runnable memory by libtcc, with
// the host functions and variables as symbols; -1 when it fails.
static double tcc_dummy2(double, double) { return 0; }
static double tcc_dummy0() { return 0; }
static int tcc_once(const char *csrc) {
  TCCState *s = tcc_new();
  tcc_set_output_type(s, TCC_OUTPUT_MEMORY);
  tcc_set_options(s, "-nostdinc -nostdlib");
  int ok = tcc_compile_string(s, csrc) >= 0;
  const char *fn1[] = {"sin", "cos", "fabs", "floor", "ceil", "unit", "sqrt", "exp", "klock", "cls", "refresh"};
  const char *fn2[] = {"fmod", "fmin", "fmax", "atan2", "moveto", "lineto", "setpix", "noise"};
  for (const char *n : fn1) tcc_add_symbol(s, n, (void *)&dummy_fn);
  for (const char *n : fn2) tcc_add_symbol(s, n, (void *)&tcc_dummy2);
  tcc_add_symbol(s, "setcol3", (void *)&dummy3);
  tcc_add_symbol(s, "rnd", (void *)&tcc_dummy0);
  tcc_add_symbol(s, "nrnd", (void *)&tcc_dummy0);
  tcc_add_symbol(s, "xres", &xres);
  tcc_add_symbol(s, "yres", &yres);
  tcc_add_symbol(s, "keystatus", keystatus);
  if (ok && (tcc_relocate(s, TCC_RELOCATE_AUTO) < 0 || !tcc_get_symbol(s, "run"))) ok = 0;
  tcc_delete(s);
  return ok;
}
static double tcc_time_us(const char *csrc, int reps) {
  if (!tcc_once(csrc)) return -1;
  return median_us(reps, [&] { tcc_once(csrc); });
}
#endif

static int count_lines(const char *s) {
  int n = 0;
  for (; *s; s++) n += *s == '\n';
  return n + 1;
}

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "digest") == 0) return check_run(nullptr) ? 1 : 0;
  if (argc > 2 && strcmp(argv[1], "check") == 0) return check_run(argv[2]) ? 1 : 0;
  if (argc > 1) quix_enable_opts = atoi(argv[1]);
  printf("optimiser %s; each time the median of seven batches\n", quix_enable_opts ? "on" : "off");
  quix_set_host_table(bench_table, (int32_t)(sizeof bench_table / sizeof bench_table[0]));
  std::string long_script = make_long_script(), huge_script = make_long_script(300);
  std::string long_c = make_long_c(30), huge_c = make_long_c(300);
  const char *one_c = "double sin(double);\ndouble run(double x, double y) { return sin(x*x+y*y)*0.5+0.5; }\n";
  struct {
    const char *name, *text, *c_text;
    int reps;
    bool per_line;
  } cases[] = {
      {"one-line 2D function", kOneLine, one_c, 1000, false},
      {"40-line () program", kProgram, kProgramC, 100, true},
      {"300-line script", long_script.c_str(), long_c.c_str(), 10, true},
      {"3000-line script", huge_script.c_str(), huge_c.c_str(), 2, true},
  };
  for (auto &c : cases) {
    double us = quix_time_us(c.text, c.reps);
    int lines = count_lines(c.text);
    printf("%-22s %5d lines %10.1f us", c.name, lines, us);
    if (c.per_line) printf("  %7.2f us/line", us / lines);
#if defined(QP_HAVE_LIBTCC)
    double tus = tcc_time_us(c.c_text, c.reps);
    if (tus > 0) printf("   libtcc %10.1f us  ratio %5.2f", tus, us / tus);
    else printf("   libtcc failed on the C text");
#else
    (void)c.c_text;
#endif
    printf("\n");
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
  printf("%-22s %5d lines %10.1f us  (with a host table of %d entries)\n", "300-line, big table",
         count_lines(long_script.c_str()), us, nbig + 500);
  quix_set_host_table(bench_table, nbig);
#if !defined(QP_HAVE_LIBTCC)
  printf("no libtcc comparison: libtcc not found at configure time (Debian package libtcc-dev:i386)\n");
#endif
  quix_free_buffers();
  return 0;
}
