// The Zemscript compiler against QUIX and the Tiny C Compiler, in one run:
// compile time of bench_quix's scripts (a one-line 2D function, the 40-line
// "()" program, the 300-line script of 30 functions), each the median of
// seven batches, with the ratio Zemscript / libtcc (the goal: at most 0.5);
// then the run time of the generated code per evaluation of the one-line
// function and of the 300-line script's entry, Zemscript's code against
// QUIX's and against the same functions in C compiled by gcc -O2 (-m32
// -msse2 -mfpmath=sse, into a shared object the bench loads), each checked
// to compute the same sum over its grid. `bench_zems 0` compiles with the
// optimisers off.
//
// libtcc comes from Debian's libtcc-dev:i386 when it is installed; gcc is
// the build's compiler. Under qemu-i386 every side is emulated: only the
// ratios of one run say something, and only as a hint.
#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_check.h"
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
  int failed = 0;
  double us = median_us(reps, [&] {
    failed += zems_compile(&zc, &p, zems_flags, text) != 0;
    zems_free_program(&p);
  });
  return failed ? -1 : us;
}

// Nanoseconds per call of a compiled (x,y) function over a 64 by 64 grid,
// under the floating-point state of the compiler that made it.
typedef double (*fn_xy)(double, double);
static volatile double sink;
static double eval_ns(fn_xy f, int rounds, void (*fpu)(void), double *sum) {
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
  *sum = sink;
  plat_x87_init();
  plat_x87_load_cw(cw);
  __asm__ volatile("ldmxcsr %0" : : "m"(mx));
  return us * 1000.0 / (64 * 64);
}
static void quix_fpu(void) {
  plat_x87_init();
  plat_x87_load_cw(0x123F);
}

static void c_fpu(void) {
  uint32_t m = 0x1F80;  // the C default: round to nearest, no flushing
  __asm__ volatile("ldmxcsr %0" : : "m"(m));
  plat_x87_init();
}

// The C text compiled by gcc -O2 into a shared object; its run(x, y), or
// null when gcc is not there. unit() is the language's (0, 0.5, 1).
static fn_xy gcc_function(const char *c_text, void **handle) {
  *handle = nullptr;
  char src[64], lib[64];
  snprintf(src, sizeof src, "/tmp/bench_zems_%d.c", (int)getpid());
  snprintf(lib, sizeof lib, "/tmp/bench_zems_%d.so", (int)getpid());
  FILE *f = fopen(src, "w");
  if (!f) return nullptr;
  fprintf(f, "%s\ndouble unit(double x) { return x < 0 ? 0 : (x == 0 ? 0.5 : 1); }\n", c_text);
  fclose(f);
  std::string cmd = std::string("gcc -m32 -O2 -msse2 -mfpmath=sse -shared -fPIC -o ") + lib + " " + src +
                    " -lm 2>/dev/null";
  int rc = system(cmd.c_str());
  remove(src);
  if (rc != 0) return nullptr;
  *handle = dlopen(lib, RTLD_NOW);
  remove(lib);
  return *handle ? (fn_xy)dlsym(*handle, "run") : nullptr;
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
    bench_require(q >= 0 && z >= 0, "a timed compile failed");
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
  printf("\n%-22s %10s %12s %10s %10s %10s %s\n", "run time per call", "QUIX ns", "Zemscript ns", "gcc -O2 ns",
         "zems/quix", "zems/gcc", "same sums");
  struct {
    const char *name, *quix, *zems, *c_text;
    int rounds;
  } runs[] = {
      {"one-line 2D function", kOneLine, z_one.c_str(), kOneLineC, 20},
      {"300-line script entry", long_script.c_str(), z_long.c_str(), long_c.c_str(), 3},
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
    double qs, zs, cs = NAN;
    double q = eval_ns((fn_xy)qe, r.rounds, quix_fpu, &qs);
    double z = eval_ns((fn_xy)stub, r.rounds, fpu_set_script_mode, &zs);
    void *handle;
    fn_xy cf = gcc_function(r.c_text, &handle);
    double c = cf ? eval_ns(cf, r.rounds, c_fpu, &cs) : -1;
    // The three compute one function: their sums agree within the rounding
    // of the x87 built-ins (rounding down under Zemscript).
    bool same = std::fabs(qs - zs) <= 1e-6 * (1 + std::fabs(qs)) &&
                (!cf || std::fabs(cs - zs) <= 1e-6 * (1 + std::fabs(cs)));
    if (c > 0) printf("%-22s %10.1f %12.1f %10.1f %10.2f %10.2f %s\n", r.name, q, z, c, z / q, z / c, same ? "yes" : "NO");
    else printf("%-22s %10.1f %12.1f %10s %10.2f %10s %s\n", r.name, q, z, "-", z / q, "-", same ? "yes" : "NO");
    if (handle) dlclose(handle);
    bench_require(same, "the programs computed different values");
    zems_free_thunk(stub);
    zems_free_program(&p);
    quix_free_program(qe);
  }
  zems_free_context(&zc);
  quix_free_buffers();
  return 0;
}
