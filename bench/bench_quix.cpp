// Compile time of the QUIX compiler on typical scripts: a one-line 2D
// function, a 40-line "()" program with loops and calls, a 300-line script
// of many functions and the same kind of script of 3000 lines. Each is
// compiled repeatedly; the time of one compile is the median of seven
// batches. The time per line of the 40-, 300- and 3000-line scripts shows
// whether the compile time grows linearly with the length; so does the time
// per KiB of the long scripts of one shape each (bench_quix_shapes.h) at
// 20, 200 and 2000 KiB, against the 3000-line script's, each program run
// and its value checked. `bench_quix 0`
// times the compiles with the optimiser off. `bench_quix digest` and
// `bench_quix check FILE` compare what the compiler makes with an earlier
// build (see check_run below).
//
// With libtcc installed (Debian's libtcc-dev:i386) the same programs written
// in C are compiled by the Tiny C Compiler in the same run, and each QUIX
// time is printed as a ratio against it. Under qemu-i386 both sides are
// emulated: only the ratio says something, and only as a hint.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include "quix/quix.h"
#include "quix/quix_be.h"
#include "quix/quix_rt.h"
#include "bench/quix_corpus.h"
#include "bench/bench_quix_scripts.h"
#include "bench/bench_quix_shapes.h"
#include "platform/platform.h"

#include "bench/bench_quix_check.h"

// Prints the digests, or with `expected` compares; returns the scripts that differ.
static int check_run(const char *expected) {
  check_setup();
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

// The long scripts of one shape each (bench_quix_shapes.h) at 20, 200 and
// 2000 KiB: microseconds per KiB of their compile against those of the
// 3000-line script, whose per-KiB time is `ref`. Each program is run at 1
// and must give the value its text defines. Returns the shapes that fail.
static int shapes_run(double ref) {
  int failed = 0;
  printf("long scripts of one shape: compile time per KiB (x the 3000-line script's)\n");
  for (const quix_shape &shape : quix_shapes) {
    printf("  %-8s %-28s", shape.name, shape.what);
    for (long kib : {20L, 200L, 2000L}) {
      long terms = 0;
      std::string text = make_shape(shape.name, 1024 * kib, &terms);
      double us = quix_time_us(text.c_str(), kib >= 2000 ? 1 : kib >= 200 ? 2 : 10);
      void *e = us < 0 ? nullptr : quix_compile(text.c_str());
      double got = 0;
      if (e) {
        // On a thread of its own with the script's control word, as the
        // host runs it.
        std::thread run([&] {
          plat_x87_load_cw(0x123F);
          got = ((double (*)(double))e)(1.0);
        });
        run.join();
        quix_free_program(e);
      }
      if (!e || got != shape.value(terms)) {
        printf("  %ld KiB: %s", kib, e ? "wrong value" : "no program");
        failed++;
        continue;
      }
      double per = us / ((double)text.size() / 1024);
      printf("  %4ld KiB %8.1f us/KiB (%4.2fx)", kib, per, per / ref);
    }
    printf("\n");
  }
  return failed;
}

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "digest") == 0) return check_run(nullptr) ? 1 : 0;
  if (argc > 2 && strcmp(argv[1], "check") == 0) return check_run(argv[2]) ? 1 : 0;
  if (argc > 1) quix_enable_opts = atoi(argv[1]);
  printf("optimiser %s; each time the median of seven batches\n", quix_enable_opts ? "on" : "off");
  quix_set_host_table(bench_table, (int32_t)(sizeof bench_table / sizeof bench_table[0]));
  std::string long_script = make_long_script(), huge_script = make_long_script(300);
  std::string long_c = make_long_c(30), huge_c = make_long_c(300);
  struct {
    const char *name, *text, *c_text;
    int reps;
    bool per_line;
  } cases[] = {
      {"one-line 2D function", kOneLine, kOneLineC, 1000, false},
      {"40-line () program", kProgram, kProgramC, 100, true},
      {"300-line script", long_script.c_str(), long_c.c_str(), 10, true},
      {"3000-line script", huge_script.c_str(), huge_c.c_str(), 2, true},
  };
  double huge_per_kib = 0;
  for (auto &c : cases) {
    double us = quix_time_us(c.text, c.reps);
    if (us < 0) return 1;  // nothing compiled: no time to show
    if (c.text == huge_script.c_str()) huge_per_kib = us / ((double)huge_script.size() / 1024);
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
  if (us < 0) return 1;
  printf("%-22s %5d lines %10.1f us  (with a host table of %d entries)\n", "300-line, big table",
         count_lines(long_script.c_str()), us, nbig + 500);
  quix_set_host_table(bench_table, nbig);
  if (shapes_run(huge_per_kib) != 0) return 1;
#if !defined(QP_HAVE_LIBTCC)
  printf("no libtcc comparison: libtcc not found at configure time (Debian package libtcc-dev:i386)\n");
#endif
  quix_free_buffers();
  return 0;
}
