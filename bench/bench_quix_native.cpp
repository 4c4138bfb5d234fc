// Instructions per QUIX compile, counted with callgrind on a native x86-64
// build of the compiler (valgrind runs no i386 programs on a 64-bit-only
// kernel). bench/bench_quix_native.sh builds and runs it; see there.
//
// The compiler itself is built unchanged; what the i386 program takes from
// below it stands in here: the run-time routines (generated code is never
// run), executable memory (mapped memory) and CPUID (the machine's own). The
// compiler keeps addresses in 32-bit fields, so the program is not
// position-independent and the heap is kept in brk memory below 4 GiB.
//
// bench_quix_native CASE [REPS [OPTS]] compiles CASE once to warm the
// compiler's arrays, then REPS times with callgrind collecting (when run
// under callgrind --collect-atstart=no) and prints the case's line count.
// Built with libtcc (QP_HAVE_LIBTCC), `bench_quix_native tcc CASE [REPS]`
// does the same with the Tiny C Compiler on the case's C text.
//
// `bench_quix_native digest FIRST COUNT [FEATURES]` prints the digest of
// what the compiler makes (bench_quix_check.h), optimiser on and off, of
// the random scripts FIRST .. FIRST+COUNT-1 (bench_quix_random.h) and of
// the benchmark's corpus, with the processor word FEATURES when given (0:
// the paths of a processor without CMOV and SSE3): two builds that print
// the same lines make the same programs (bench/bench_quix_fuzz.sh).
// `digestlong FIRST COUNT STATEMENTS [FEATURES]` does the same for random
// scripts whose first function has STATEMENTS statements, most of them
// straight (the long stretches the optimiser's notes are for).
#include <cpuid.h>
#include <malloc.h>
#include <sys/mman.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "platform/platform.h"
#include "quix/quix.h"
#include "quix/quix_rt.h"
#include "bench/bench_quix_scripts.h"
#include "bench/bench_quix_check.h"
#include "bench/bench_quix_random.h"
#include "bench/bench_quix_shapes.h"
#include "bench/quix_corpus.h"
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

// ---- what the compiler takes from below it ----
extern "C" {
uint32_t quix_rnd_seed = 1;
int32_t quix_nrnd_cached;
double quix_nrnd_value;
void quix_rnd_seed_set(int32_t) {}
uint32_t quix_rt_rnd_step(void) { return 0; }
double quix_rt_nrnd(void) { return 0; }
double quix_rt_fact(double x) { return x; }
double quix_rt_pow(double x, double) { return x; }
}
int plat_cpuid_available(void) { return 1; }
void plat_cpuid(uint32_t leaf, uint32_t regs[4]) {
  if (!__get_cpuid(leaf, &regs[0], &regs[1], &regs[2], &regs[3])) memset(regs, 0, 16);
}
// Program blocks are mapped apart from the heap, below 2 GiB, as the
// platform's own arenas are: the digest tells addresses in the block from
// those of the global statics (heap) by where they lie. They are asked for
// from 1.5 GiB up: the kernel starts the brk heap of a 64-bit program
// anywhere in the gigabyte after its data and maps MAP_32BIT blocks from
// 1 GiB up, so a block could stand where the heap must grow; malloc then
// takes memory above 4 GiB, which the compiler's 32-bit fields cut short.
void *plat_exec_alloc(size_t n) {
  static uintptr_t next = 0x60000000u;
  size_t len = (n + 16 + 4095) & ~(size_t)4095;
  if (next + len > 0x7F000000u) next = 0x60000000u;
  void *p = mmap((void *)next, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  next = (uintptr_t)p + len;
  *(size_t *)p = len;
  return (char *)p + 16;
}
void plat_exec_free(void *p) {
  if (!p) return;
  char *b = (char *)p - 16;
  munmap(b, *(size_t *)b);
}

// ---- cases beyond bench_quix's four: how one long function grows ----
// One function of n lines of assignments, calls and IF ... ELSE on values
// that are known only at run time.
static std::string make_long_function(int n) {
  std::string s = "()\n{\n   a = klock(); b = xres; c = yres;\n";
  char buf[160];
  for (int k = 0; k < n; k++) {
    snprintf(buf, sizeof buf, "   a = a*%d.25 + b; b = sin(b - c) + %d; if (a > b) c = c + a; else c = c - 1;\n",
             k % 97, k % 13);
    s += buf;
  }
  s += "   return a + b + c;\n}\n";
  return s;
}
// n while loops nested in one function.
static std::string make_nested_loops(int n) {
  std::string s = "()\n{\n   t = 0;\n";
  char buf[96];
  for (int k = 0; k < n; k++) {
    snprintf(buf, sizeof buf, "   i%d = 0; while (i%d < 2) { i%d++; t = t + %d;\n", k, k, k, k);
    s += buf;
  }
  for (int k = 0; k < n; k++) s += "   }\n";
  s += "   return t;\n}\n";
  return s;
}

// Digests of long random scripts: the first function of `statements`
// statements, most of them straight.
static int digest_long_run(uint32_t first, int count, int statements) {
  check_setup();
  quix_random gen;
  for (int opts = 1; opts >= 0; opts--) {
    quix_enable_opts = opts;
    for (int k = 0; k < count; k++) {
      std::string text = gen.script(first + (uint32_t)k, statements, 90);
      printf("long %d %u %016llx\n", opts, first + (uint32_t)k, (unsigned long long)check_digest(text.c_str(), 1));
    }
  }
  quix_enable_opts = 1;
  return 0;
}

static int digest_run(uint32_t first, int count) {
  check_setup();
  quix_random gen;
  std::string long_script = make_long_script();
  const int n_corpus = (int)(sizeof quix_corpus / sizeof quix_corpus[0]);
  for (int opts = 1; opts >= 0; opts--) {
    quix_enable_opts = opts;
    for (int k = 0; k < n_corpus + 3; k++) {
      const char *text = k < n_corpus ? quix_corpus[k]
                         : k == n_corpus ? kOneLine
                         : k == n_corpus + 1 ? kProgram : long_script.c_str();
      printf("corpus %d %d %016llx\n", opts, k, (unsigned long long)check_digest(text, 1));
    }
    for (int k = 0; k < count; k++) {
      std::string text = gen.script(first + (uint32_t)k);
      printf("random %d %u %016llx\n", opts, first + (uint32_t)k, (unsigned long long)check_digest(text.c_str(), 1));
    }
  }
  quix_enable_opts = 1;
  return 0;
}

int main(int argc, char **argv) {
  // Every block from brk memory: addresses below 4 GiB. (Not for timing:
  // the timed programs are never run, and large blocks then grow by
  // remapping, as the i386 program's do, not by copying.)
  if (!getenv("QP_TIME")) {
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_MAX, 0);
  }
  if (argc > 4 && strcmp(argv[1], "digestlong") == 0) {
    if (argc > 5) quix_cpu_override((uint32_t)strtoul(argv[5], nullptr, 0));
    return digest_long_run((uint32_t)strtoul(argv[2], nullptr, 0), atoi(argv[3]), atoi(argv[4]));
  }
  if (argc > 3 && strcmp(argv[1], "digest") == 0) {
    if (argc > 4) quix_cpu_override((uint32_t)strtoul(argv[4], nullptr, 0));
    return digest_run((uint32_t)strtoul(argv[2], nullptr, 0), atoi(argv[3]));
  }
  if (argc > 2 && strcmp(argv[1], "listing") == 0) {
    // What the compiler makes of the script in a file (or random script
    // SEED with "listing - SEED"): the op listing and the program's bytes.
    std::string text;
    if (strcmp(argv[2], "-") == 0 && argc > 3) {
      quix_random gen;
      text = gen.script((uint32_t)strtoul(argv[3], nullptr, 0));
    } else if (FILE *f = fopen(argv[2], "r")) {
      for (int ch; (ch = fgetc(f)) != EOF;) text += (char)ch;
      fclose(f);
    }
    check_setup();
    void *e = quix_compile(text.c_str());
    if (!e) {
      printf("%s\n", compile_error_text);
      return 1;
    }
    static char listing[1 << 20];
    quix_list_program(1, listing, sizeof listing);
    printf("%s\n", listing);
    quix_list_program(2, listing, sizeof listing);
    printf("%s\n", listing);
    return 0;
  }
  if (argc > 2 && strcmp(argv[1], "digestfile") == 0) {
    // The digest of what the compiler makes of each script file, optimiser
    // on and off.
    check_setup();
    for (int k = 2; k < argc; k++) {
      std::string text;
      if (FILE *f = fopen(argv[k], "r")) {
        for (int ch; (ch = fgetc(f)) != EOF;) text += (char)ch;
        fclose(f);
      }
      for (int opts = 1; opts >= 0; opts--) {
        quix_enable_opts = opts;
        printf("%s %d %016llx\n", argv[k], opts, (unsigned long long)check_digest(text.c_str(), 1));
      }
    }
    quix_enable_opts = 1;
    return 0;
  }
  if (argc > 2 && strcmp(argv[1], "script") == 0) {
    // One random script's text, to look at a difference (a long one with
    // STATEMENTS).
    quix_random gen;
    int statements = argc > 3 ? atoi(argv[3]) : 0;
    printf("%s", gen.script((uint32_t)strtoul(argv[2], nullptr, 0), statements, statements ? 90 : 0).c_str());
    return 0;
  }
  int tcc = argc > 1 && strcmp(argv[1], "tcc") == 0;
  if (tcc) argc--, argv++;
  if (argc < 2) {
    fprintf(stderr,
            "usage: bench_quix_native [tcc] CASE [REPS [OPTS]]\n"
            "       bench_quix_native digest FIRST COUNT [FEATURES]\n"
            "       bench_quix_native digestlong FIRST COUNT STATEMENTS [FEATURES]\n"
            "       bench_quix_native script SEED [STATEMENTS]\n"
            "       bench_quix_native listing FILE | - SEED\n"
            "       bench_quix_native digestfile FILE ...\n"
            "CASE: one, prog40, longN (N/10 functions of ten lines), funcN (one function\n"
            "of N lines), nestN (N nested loops), SHAPEK (a script of K KiB of one shape of\n"
            "bench_quix_shapes.h: sum mix enum locals goto inc elseif)\n");
    return 2;
  }
  // A case is a name and, for the generated scripts, a size.
  std::string c = argv[1], text, c_text;
  long terms = 0;
  size_t digits = c.find_first_of("0123456789");
  std::string name = c.substr(0, digits);
  int size = digits == std::string::npos ? 0 : atoi(c.c_str() + digits);
  if (c == "one") text = kOneLine, c_text = kOneLineC;
  else if (c == "prog40") text = kProgram, c_text = kProgramC;
  else if (name == "long" && size >= 10) text = make_long_script(size / 10), c_text = make_long_c(size / 10);
  else if (name == "func" && size > 0) text = make_long_function(size);
  else if (name == "nest" && size > 0) text = make_nested_loops(size);
  else if (size > 0 && !(text = make_shape(name.c_str(), 1024L * size, &terms)).empty()) {
  } else {
    fprintf(stderr, "unknown case %s\n", c.c_str());
    return 2;
  }
  int reps = argc > 2 ? atoi(argv[2]) : 1;
  if (getenv("QP_TIME")) {
    // With QP_TIME set, wall time instead of counting: the median of seven
    // batches of REPS compiles, microseconds per compile after the lines and
    // bytes.
    quix_set_host_table(bench_table, (int32_t)(sizeof bench_table / sizeof bench_table[0]));
    double us = quix_time_us(text.c_str(), reps < 1 ? 1 : reps);
    if (us < 0) return 1;
    printf("%d %zu %.1f\n", count_lines(text.c_str()), text.size(), us);
    return 0;
  }
  if (tcc) {
#if defined(QP_HAVE_LIBTCC)
    if (c_text.empty() || !tcc_once(c_text.c_str())) {
      printf("libtcc: no C text for %s or it fails\n", c.c_str());
      return 1;
    }
    int failed = 0;
    CALLGRIND_TOGGLE_COLLECT;
    for (int r = 0; r < reps; r++) failed += !tcc_once(c_text.c_str());
    CALLGRIND_TOGGLE_COLLECT;
    if (failed) return 1;  // a counted compile made nothing
    printf("%d %zu\n", count_lines(c_text.c_str()), c_text.size());
    return 0;
#else
    printf("built without libtcc\n");
    return 1;
#endif
  }
  if (argc > 3) quix_enable_opts = atoi(argv[3]);
  quix_set_host_table(bench_table, (int32_t)(sizeof bench_table / sizeof bench_table[0]));
  void *e = quix_compile(text.c_str());
  if (!e || (uintptr_t)e >> 32) {
    printf("%s\n", e ? "program above 4 GiB" : compile_error_text);
    return 1;
  }
  quix_free_program(e);
  int failed = 0;
  CALLGRIND_TOGGLE_COLLECT;
  for (int r = 0; r < reps; r++) {
    void *p = quix_compile(text.c_str());
    failed += p == nullptr;
    quix_free_program(p);
  }
  CALLGRIND_TOGGLE_COLLECT;
  if (failed) {
    printf("%d of %d counted compiles failed: %s\n", failed, reps, compile_error_text);
    return 1;
  }
  printf("%d %zu\n", count_lines(text.c_str()), text.size());
  quix_free_buffers();
  return 0;
}
