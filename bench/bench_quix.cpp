// Compile time of the QUIX compiler on typical scripts: a one-line 2D
// function, a 40-line "()" program with loops and calls, and a 300-line
// script of many functions. Each is compiled repeatedly and the mean time of
// one compile printed (under qemu-i386 these are emulated times).
//
// With libtcc installed (Debian's libtcc-dev:i386) the same 2D function
// written in C is also compiled with the Tiny C Compiler for comparison.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "quix/quix.h"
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

static double quix_time_us(const char *script, int reps) {
  void *e = quix_compile(script);
  if (!e) {
    printf("compile failed: %s\n", compile_error_text);
    return -1;
  }
  quix_free_program(e);
  auto t0 = std::chrono::steady_clock::now();
  for (int r = 0; r < reps; r++) quix_free_program(quix_compile(script));
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::micro>(t1 - t0).count() / reps;
}

static int count_lines(const char *s) {
  int n = 0;
  for (; *s; s++) n += *s == '\n';
  return n + 1;
}

int main(int argc, char **argv) {
  if (argc > 1) quix_enable_opts = atoi(argv[1]);
  quix_set_host_table(bench_table, (int32_t)(sizeof bench_table / sizeof bench_table[0]));
  std::string long_script = make_long_script();
  struct {
    const char *name;
    const char *text;
    int reps;
  } cases[] = {
      {"one-line 2D function", kOneLine, 2000},
      {"40-line () program", kProgram, 300},
      {"300-line script", long_script.c_str(), 30},
  };
  for (auto &c : cases) {
    double us = quix_time_us(c.text, c.reps);
    printf("%-22s %4d lines  %9.1f us per compile  (%d bytes of code and data)\n", c.name,
           count_lines(c.text), us, quix_code_length);
  }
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
