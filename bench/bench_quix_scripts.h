// The scripts bench_quix times and the native instruction-count harness
// (bench_quix_native.cpp) counts: a one-line 2D function, a 40-line "()"
// program with loops and calls, a script of many short functions (about 300
// lines with 30 functions, 3000 with 300), and the same programs in C for
// the Tiny C Compiler; and the timing of compiles that bench_quix and
// bench_zems share.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include "quix/quix.h"

// The host table of the timed compiles.
static double dummy_fn(double) { return 0; }
// The three-argument stub stands for the SETCOL form with two commas and, in C, for setcol3.
// Nothing in this header calls the stubs; only their addresses go into the tables.
static double dummy3(double, double, double) { return 0; }
// One set of variables backs both compilers: bench_table and tcc_once each pass these same
// addresses.
static double xres = 640, yres = 480, keystatus[256];

// The commas in a pattern tell forms of one name apart: kProgram calls setcol with three values
// and with one, so it needs both SETCOL entries. The table has no terminating entry, so its length
// has to come from sizeof.
static host_table_entry bench_table[] = {
    {"SETCOL()", (void *)&dummy_fn},     {"SETCOL(,,)", (void *)&dummy3},
    {"MOVETO(,)", (void *)&dummy_fn},    {"LINETO(,)", (void *)&dummy_fn},
    {"SETPIX(,)", (void *)&dummy_fn},    {"CLS()", (void *)&dummy_fn},
    {"REFRESH()", (void *)&dummy_fn},    {"KLOCK()", (void *)&dummy_fn},
    {"NOISE(,)", (void *)&dummy_fn},     {"XRES", &xres},
    {"YRES", &yres},                     {"KEYSTATUS[256]", keystatus},
};

static const char *const kOneLine = "(x,y) sin(x*x+y*y)*0.5+0.5";
// The entry point must be named run, because tcc_once looks that symbol up and counts the compile
// as failed without it.
static const char *const kOneLineC =
    "double sin(double);\ndouble run(double x, double y) { return sin(x*x+y*y)*0.5+0.5; }\n";

// The entry calls shade, and shade calls fade, before either is defined, so the compile has to
// resolve forward calls. kProgramC holds the same work with the helpers placed first; change both
// together or the two timings stop being comparable.
static const char *const kProgram =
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
static const char *const kProgramC =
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
inline std::string make_long_script(int functions = 30) {
  char buf[512];
  // The entry calls the first and the last function, f1 and f30 for 30, so functions must be at
  // least 1; with 0 the text would call f1 and f0, which are never written.
  snprintf(buf, sizeof buf, "(x,y)\n{\n   return (f1(x,y)+f%d(y,x));\n}\n", functions);
  std::string s = buf;
  for (int k = 1; k <= functions; k++) {
    // k goes into the name and three constants, so no two bodies are alike: k = 3 gives f3 with
    // a*3.5, c*0.9 + 3 and abs(a*b)+3. Every function but f1 also calls g. The text must fit in
    // buf, since snprintf would cut a longer one short without an error here.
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
  // g comes after all its callers here, while make_long_c has to put it before them.
  s += "g(a) { return a^2 - 1; }\n";
  return s;
}

// The same script in C.
inline std::string make_long_c(int functions) {
  std::string s =
      "double sin(double); double cos(double); double fmod(double,double); double fabs(double);\n"
      "double floor(double); double ceil(double); double fmin(double,double); double fmax(double,double);\n"
      "double atan2(double,double); double unit(double);\n"
      "double g(double a) { return a*a - 1; }\n";
  char buf[640];
  // Counting down changes only the order of the text: no f calls another f, and run, which calls
  // two of them, is added after the loop.
  for (int k = functions; k >= 1; k--) {
    // This body mirrors the one in make_long_script, with locals declared and abs, min and max
    // written as fabs, fmin and fmax. An edit to either belongs in both.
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

#if defined(QP_HAVE_LIBTCC)
#include <libtcc.h>
// The C text compiled and relocated into runnable memory by libtcc, with
// the host functions and variables as symbols; -1 when it fails.
static double tcc_dummy2(double, double) { return 0; }
static double tcc_dummy0() { return 0; }
// Returns 1 on success and 0 on failure; tcc_time_us turns the 0 into its -1.
static int tcc_once(const char *csrc) {
  TCCState *s = tcc_new();
  tcc_set_output_type(s, TCC_OUTPUT_MEMORY);
  // Without system headers and libraries, the C text has to declare every outside function itself,
  // and each one it uses needs a tcc_add_symbol below, even sin and sqrt.
  tcc_set_options(s, "-nostdinc -nostdlib");
  int ok = tcc_compile_string(s, csrc) >= 0;
  const char *fn1[] = {"sin", "cos", "fabs", "floor", "ceil", "unit", "sqrt", "exp", "klock", "cls", "refresh"};
  const char *fn2[] = {"fmod", "fmin", "fmax", "atan2", "moveto", "lineto", "setpix", "noise"};
  // Symbols may be added after the compile because outside names are only resolved by
  // tcc_relocate, so all of them must be in place before that call.
  for (const char *n : fn1) tcc_add_symbol(s, n, (void *)&dummy_fn);
  for (const char *n : fn2) tcc_add_symbol(s, n, (void *)&tcc_dummy2);
  tcc_add_symbol(s, "setcol3", (void *)&dummy3);
  tcc_add_symbol(s, "rnd", (void *)&tcc_dummy0);
  tcc_add_symbol(s, "nrnd", (void *)&tcc_dummy0);
  tcc_add_symbol(s, "xres", &xres);
  tcc_add_symbol(s, "yres", &yres);
  tcc_add_symbol(s, "keystatus", keystatus);
  // Relocation is tried only after a successful compile, and run is looked up only after a
  // successful relocation.
  if (ok && (tcc_relocate(s, TCC_RELOCATE_AUTO) < 0 || !tcc_get_symbol(s, "run"))) ok = 0;
  // Reached on success and failure alike, so repeated calls do not pile up states. The relocated
  // code belongs to the state, so no pointer to run may outlive this call.
  tcc_delete(s);
  return ok;
}
#endif

// Microseconds per call of fn: the median of seven batches of reps calls.
template <class F>
inline double median_us(int reps, F fn) {
  double t[7];
  for (int batch = 0; batch < 7; batch++) {
    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < reps; r++) fn();
    auto t1 = std::chrono::steady_clock::now();
    // reps is the divisor and must be positive. A batch of 50 calls that takes 2000 microseconds
    // is stored as 40.
    t[batch] = std::chrono::duration<double, std::micro>(t1 - t0).count() / reps;
  }
  std::sort(t, t + 7);
  // After sorting, index 3 has three batches on either side, so a few batches slowed by other work
  // on the machine do not move the result as they would a mean.
  return t[3];
}

// One QUIX compile of script (and its free), timed; -1 when it or any of
// the timed compiles fails.
inline double quix_time_us(const char *script, int reps) {
  // This first compile is outside the timing: it reports a script that does not compile once, with
  // its error text, before any batch runs.
  void *e = quix_compile(script);
  if (!e) {
    printf("QUIX compile failed: %s\n", compile_error_text);
    return -1;
  }
  quix_free_program(e);
  int failed = 0;
  double us = median_us(reps, [&] {
    void *p = quix_compile(script);
    // A failure is counted rather than ending the run, since median_us has no way to stop early;
    // one failure among the 7 * reps compiles discards the whole measurement.
    failed += p == nullptr;
    quix_free_program(p);
  });
  return failed ? -1 : us;
}

#if defined(QP_HAVE_LIBTCC)
// One libtcc compile and relocation of the C text, timed; -1 when it fails.
inline double tcc_time_us(const char *csrc, int reps) {
  // An untimed trial first, so text that cannot compile returns at once instead of failing 7 *
  // reps times.
  if (!tcc_once(csrc)) return -1;
  int failed = 0;
  double us = median_us(reps, [&] { failed += !tcc_once(csrc); });
  return failed ? -1 : us;
}
#endif

// Counts newlines plus one, so kOneLine gives 1, as does an empty string, and a final newline adds
// one for the empty line after it.
inline int count_lines(const char *s) {
  int n = 0;
  for (; *s; s++) n += *s == '\n';
  return n + 1;
}
