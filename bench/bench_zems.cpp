// The Zemscript compiler against QUIX and the Tiny C Compiler, in one run:
// compile time of bench_quix's scripts (a one-line 2D function, the 40-line
// "()" program, the 300-line script of 30 functions), each the median of
// seven batches, with the ratio Zemscript / libtcc (the goal: at most 0.5);
// then the run time of the generated code per evaluation of the one-line
// function and of the 300-line script's entry, Zemscript's code against
// QUIX's. `bench_zems 0` compiles with the optimisers off.
//
// libtcc comes from Debian's libtcc-dev:i386 when it is installed. Under
// qemu-i386 every side is emulated: only the ratios say something, and only
// as a hint.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_quix_scripts.h"
#include "platform/platform.h"
#include "quix/quix.h"
#include "zems/zems.h"

static zems_context zc;
static uint32_t zems_flags = ZEMS_FLAG_LENIENT | ZEMS_FLAG_OPTIMISE;

// The bench table as the workbench's driver declares it.
static void zems_register(void) {
  zems_add_host_function(&zc, "~SETCOL(#)", (void *)&dummy_fn);
  zems_add_host_function(&zc, "~SETCOL(#,#,#)", (void *)&dummy3);
  zems_add_host_function(&zc, "~MOVETO(#,#)", (void *)&dummy_fn);
  zems_add_host_function(&zc, "~LINETO(#,#)", (void *)&dummy_fn);
  zems_add_host_function(&zc, "~SETPIX(#,#)", (void *)&dummy_fn);
  zems_add_host_function(&zc, "~CLS(#)", (void *)&dummy_fn);
  zems_add_host_function(&zc, "~REFRESH(#)", (void *)&dummy_fn);
  zems_add_host_function(&zc, "~KLOCK(#)", (void *)&dummy_fn);
  zems_add_host_function(&zc, "~NOISE(#,#)", (void *)&dummy_fn);
  zems_add_host_function(&zc, "~klock()", (void *)&dummy_fn);
  zems_add_host_function(&zc, "refresh()", (void *)&dummy_fn);
  zems_add_host_variable(&zc, "XRES", &xres);
  zems_add_host_variable(&zc, "YRES", &yres);
  zems_add_host_variable(&zc, "KEYSTATUS[256]", keystatus);
}

static int zems_once(const char *text, zems_program *p) {
  int r = zems_compile(&zc, p, zems_flags, text);
  if (r != 0) {
    printf("Zemscript: ERROR (%d): %s\n", zems_error_line(&zc), zems_error_text(&zc));
    zems_free_program(p);
    return 0;
  }
  return 1;
}

static double zems_time_us(const char *text, int reps) {
  zems_program p{};
  if (!zems_once(text, &p)) return -1;
  zems_free_program(&p);
  return median_us(reps, [&] {
    zems_compile(&zc, &p, zems_flags, text);
    zems_free_program(&p);
  });
}

// Nanoseconds per call of a compiled (x,y) function over a 64 by 64 grid,
// under the floating-point state of the compiler that made it.
typedef double (*fn_xy)(double, double);
static volatile double sink;
static double eval_ns(fn_xy f, int rounds, void (*fpu)(void)) {
  uint16_t cw = plat_x87_get_cw();
  uint32_t mx;
  __asm__ volatile("stmxcsr %0" : "=m"(mx));
  fpu();
  double us = median_us(rounds, [&] {
    double s = 0;
    for (int y = 0; y < 64; y++)
      for (int x = 0; x < 64; x++) s += f(x * 0.05 - 1.6, y * 0.05 - 1.6);
    sink = s;
  });
  plat_x87_init();
  plat_x87_load_cw(cw);
  __asm__ volatile("ldmxcsr %0" : : "m"(mx));
  return us * 1000.0 / (64 * 64);
}
static void quix_fpu(void) {
  plat_x87_init();
  plat_x87_load_cw(0x123F);
}

int main(int argc, char **argv) {
  int opts = argc > 1 ? atoi(argv[1]) : 1;
  quix_enable_opts = opts;
  if (!opts) zems_flags = ZEMS_FLAG_LENIENT;
  printf("optimisers %s; each time the median of seven batches\n", opts ? "on" : "off");
  quix_set_host_table(bench_table, (int32_t)(sizeof bench_table / sizeof bench_table[0]));
  zems_register();
  std::string long_script = make_long_script(), long_c = make_long_c(30);
  // Zemscript's "()" program has no trailing text after its functions'
  // braces; #opt(precomp_off) switches its optimiser off.
  std::string off = opts ? "" : "#opt(precomp_off)\n";
  std::string z_one = off + kOneLine, z_prog = off + kProgram, z_long = off + long_script;
  struct {
    const char *name, *quix, *zems, *c_text;
    int reps;
  } cases[] = {
      {"one-line 2D function", kOneLine, z_one.c_str(), kOneLineC, 1000},
      {"40-line () program", kProgram, z_prog.c_str(), kProgramC, 100},
      {"300-line script", long_script.c_str(), z_long.c_str(), long_c.c_str(), 10},
  };
  printf("%-22s %5s %12s %12s %12s %10s %10s\n", "compile", "lines", "QUIX us", "Zemscript us", "libtcc us",
         "zems/tcc", "zems/quix");
  for (auto &c : cases) {
    double q = quix_time_us(c.quix, c.reps);
    double z = zems_time_us(c.zems, c.reps);
    double t = -1;
#if defined(QP_HAVE_LIBTCC)
    t = tcc_time_us(c.c_text, c.reps);
#else
    (void)c.c_text;
#endif
    printf("%-22s %5d %12.1f %12.1f ", c.name, count_lines(c.quix), q, z);
    if (t > 0) printf("%12.1f %10.2f", t, z / t);
    else printf("%12s %10s", "-", "-");
    printf(" %10.2f\n", z / q);
  }
#if !defined(QP_HAVE_LIBTCC)
  printf("no libtcc comparison: libtcc not found at configure time (Debian package libtcc-dev:i386)\n");
#endif

  // Run time of the generated code.
  printf("\n%-22s %14s %14s %10s\n", "run time per call", "QUIX ns", "Zemscript ns", "zems/quix");
  struct {
    const char *name, *quix, *zems;
    int rounds;
  } runs[] = {
      {"one-line 2D function", kOneLine, z_one.c_str(), 20},
      {"300-line script entry", long_script.c_str(), z_long.c_str(), 3},
  };
  for (auto &r : runs) {
    void *qe = quix_compile(r.quix);
    zems_program p{};
    if (!qe || !zems_once(r.zems, &p)) {
      printf("%-22s compile failed\n", r.name);
      if (qe) quix_free_program(qe);
      continue;
    }
    void *stub = zems_make_entry_thunk(&p, 0);
    double q = eval_ns((fn_xy)qe, r.rounds, quix_fpu);
    double z = eval_ns((fn_xy)stub, r.rounds, fpu_set_script_mode);
    printf("%-22s %14.1f %14.1f %10.2f\n", r.name, q, z, z / q);
    zems_free_thunk(stub);
    zems_free_program(&p);
    quix_free_program(qe);
  }
  zems_free_context(&zc);
  quix_free_buffers();
  return 0;
}
