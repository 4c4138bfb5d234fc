// Whole scripts compiled against a small host table and executed: values
// against the language's definitions, with the optimiser on and off, on
// both processor paths; the program block, the hex dump, loop breaking, and
// the checks of calls (array parameters, function parameters, addresses).
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include "platform/platform.h"
#include "quix/quix.h"
#include "quix/quix_be.h"
#include "quix/quix_rt.h"

namespace {

// ---- the host table of these tests ----
double host_var, host_arr[8], media_slot = 3;
double last_sum_count;

double hostf(double x) { return 2 * x + 1; }
double ovl2(double a, double b) { return a + b; }
double ovl3(double a, double b, double c) { return a * b * c; }
double setref(double *p, double v) {
  *p = v;
  return 0;
}
double swapref(double *a, double *b) {
  double t = *a;
  *a = *b;
  *b = t;
  return 0;
}
double strlen_host(const char *s) { return (double)strlen(s); }
// One double per character of the format text follows it.
double sumf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  double s = 0;
  size_t n = strlen(fmt);
  for (size_t k = 0; k < n; k++) s += va_arg(ap, double);
  va_end(ap);
  last_sum_count = (double)n;
  return s;
}
double sumarr(double *a, double n) {
  double s = 0;
  for (int k = 0; k < (int)n; k++) s += a[k];
  return s;
}
double srand_host(double x) {
  quix_rnd_seed_set((int32_t)llrint(x));
  return 0;
}

host_table_entry host_table[] = {
    {"HOSTF()", (void *)&hostf},
    {"OVL(,)", (void *)&ovl2},
    {"OVL(,,)", (void *)&ovl3},
    {"SETREF(&,)", (void *)&setref},
    {"SWAPREF(&,&)", (void *)&swapref},
    {"STRLEN($)", (void *)&strlen_host},
    {"SUMF($,.)", (void *)&sumf},
    {"SUMARR(&,)", (void *)&sumarr},
    {"SRAND()", (void *)&srand_host},
    {"HVAR", &host_var},
    {"HARR[8]", host_arr},
    {"\"snd.wav\"", &media_slot},
};

const uint32_t kPaths[2] = {0, QUIX_CPU_CMOV | QUIX_CPU_SSE3};

void setup(uint32_t path, int opts) {
  quix_cpu_probe();
  quix_cpu_override(path);
  quix_enable_opts = opts;
  quix_set_host_table(host_table, (int32_t)(sizeof host_table / sizeof host_table[0]));
}

// Runs the entry on a thread with the script control word, as the host does.
double call(void *entry, int nargs, const double *a) {
  double r = 0;
  std::thread t([&] {
    plat_x87_load_cw(0x123F);
    switch (nargs) {
      case 0: r = ((double (*)())entry)(); break;
      case 1: r = ((double (*)(double))entry)(a[0]); break;
      case 2: r = ((double (*)(double, double))entry)(a[0], a[1]); break;
      case 3: r = ((double (*)(double, double, double))entry)(a[0], a[1], a[2]); break;
    }
  });
  t.join();
  return r;
}

bool same(double got, double want, double tol) {
  if (std::isnan(want)) return std::isnan(got);
  if (tol == 0) return got == want;
  return fabs(got - want) <= tol * fmax(1.0, fabs(want));
}

struct Case {
  const char *script;
  int nargs;
  double a[3];
  double want;
  double tol;
};

const double kNaN = NAN;

const Case kCases[] = {
    // operators and precedence
    {"(x) x*x", 1, {3}, 9, 0},
    {"(x,y) x+y*2^2", 2, {1, 3}, 13, 0},
    {"(x) 2-x-1", 1, {5}, -4, 0},
    {"(x) 2^x^2", 1, {3}, 64, 1e-15},
    {"(x) -x^2", 1, {3}, -9, 0},
    {"(x,y) x*-y^2", 2, {2, 3}, 18, 0},
    {"(x,y) (x+y)*(x-y)/2", 2, {5, 3}, 8, 0},
    {"(x) x*-0x10", 1, {2}, -32, 0},
    {"(x) 'A'+x", 1, {1}, 66, 0},
    {"(x,y) x<y||x==y&&y>0", 2, {2, 2}, 1, 0},
    // % and FMOD
    {"(x,y) x%y", 2, {-7, 3}, 2, 0},
    {"(x,y) x%y", 2, {7.5, 2}, 1.5, 0},
    {"(x,y) fmod(x,y)", 2, {-7, 3}, -1, 0},
    {"(x) r=10; r%=x; r", 1, {4}, 2, 0},
    // floor, ceil and int with their edges
    {"(x) floor(x)", 1, {2.5}, 2, 0},
    {"(x) floor(x)", 1, {-2.5}, -3, 0},
    {"(x) ceil(x)", 1, {-2.5}, -2, 0},
    {"(x) int(x)", 1, {-1.5}, -1, 0},
    {"(x) int(x)", 1, {-0.5}, 0, 0},
    {"(x) floor(x)", 1, {1e19}, -9223372036854775808.0, 0},
    // comparisons with NaN: < <= == hold, > >= != do not
    {"(x) (x<1)+(x<=1)*2+(x>1)*4+(x>=1)*8+(x==1)*16+(x!=1)*32", 1, {kNaN}, 19, 0},
    {"(x) (x<1)+(x<=1)*2+(x>1)*4+(x>=1)*8+(x==1)*16+(x!=1)*32", 1, {0.5}, 35, 0},
    // SGN, UNIT, MIN, MAX
    {"(x) sgn(x)", 1, {-2}, -1, 0},
    {"(x) sgn(x)", 1, {0}, 0, 0},
    {"(x) sgn(x)", 1, {kNaN}, -1, 0},
    {"(x) unit(x)", 1, {0}, 0.5, 0},
    {"(x) unit(x)", 1, {-3}, 0, 0},
    {"(x) unit(x)*10+unit(x+1)", 1, {2}, 11, 0},
    {"(x,y) min(x,y)", 2, {1, kNaN}, 1, 0},
    {"(x,y) max(x,y)", 2, {kNaN, 1}, 1, 0},
    {"(x,y) min(x,y)*10+max(x,y)", 2, {4, -2}, -16, 0},
    // FACT and POW
    {"(x) fact(x)", 1, {5}, 120, 1e-12},
    {"(x) fact(x)", 1, {-0.5}, 1.7724538509055159, 1e-12},
    {"(x) fact(x)", 1, {-1}, INFINITY, 0},
    {"(x,y) pow(x,y)", 2, {-2, 3}, -8, 1e-15},
    {"(x,y) x^y", 2, {2, 0.5}, 1.4142135623730951, 1e-15},
    {"(x,y) pow(x,y)", 2, {0, -1}, INFINITY, 0},
    {"(x,y) pow(x,y)", 2, {-2, 0.5}, kNaN, 0},
    {"(x) x^3+x^4", 1, {2}, 24, 1e-15},
    // functions of the library
    {"(x) sqrt(x)+log(x,2)", 1, {16}, 8, 1e-14},
    {"(x) atan2(x,-1)", 1, {1}, 2.356194490192345, 1e-15},
    {"(x) exp(x)", 1, {1}, 2.718281828459045, 1e-15},
    {"(x) tan(x)", 1, {1e19}, kNaN, 0},
    {"(x) tan(1e19)+x", 1, {1}, kNaN, 0},  // folded like the generated code
    {"(x) t=tan(x); x+t-t", 1, {2}, 2, 1e-15},
    // arrays: constant and computed indexes, bounded at run time
    {"(x) static a[10]; a[0]=5; a[3]=7; a[x]", 1, {3}, 7, 0},
    {"(x) static a[10]; a[0]=5; a[3]=7; a[x]", 1, {12}, 5, 0},
    {"(x) static a[10]; a[0]=5; a[x]", 1, {-1}, 5, 0},
    {"(x) static b[16]={0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15}; b[x]", 1, {17}, 1, 0},
    {"(x) static b[16]={0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15}; b[x]", 1, {-1}, 15, 0},
    {"(x) static m[3][4]; m[1][2]=x; m[6]", 1, {9}, 9, 0},
    {"(x) static c[4]; c[x]+=3; c[x]*=x; c[x]", 1, {2}, 6, 0},
    // locals across calls with more than four live temporaries
    {"(x) a=x+1;b=x+2;c=x+3;d=x+4;e=x+5;f=hostf(a)+hostf(b); a+b+c+d+e+f", 1, {1}, 32, 0},
    {"(x) a=x;b=x*2;c=x*3;d=x*4;e=x*5;f=x*6;g=x*7; a+b+c+d+e+f+g+ovl(a,g)", 1, {1}, 36, 0},
    // & $ and "." arguments
    {"(x) r=0; setref(r,x*3); r", 1, {2}, 6, 0},
    {"(x) p=1;q=x; swapref(p,q); p*10+q", 1, {7}, 71, 0},
    {"(x) strlen(\"hello\")+x", 1, {1}, 6, 0},
    {"(x) sumf(\"abc\",1,2,x)", 1, {4}, 7, 0},
    {"(x) static v[3]={1,2,3}; sumarr(v,3)+x", 1, {10}, 16, 0},
    // overloads by argument count
    {"(x) ovl(x,2)+ovl(x,2,3)*100", 1, {1}, 603, 0},
    // host variables, arrays and a media name
    {"(x) hvar=x; harr[2]=x*2; hvar+harr[2]", 1, {3}, 9, 0},
    {"(x) \"snd.wav\"*x", 1, {2}, 6, 0},
    // several functions calling each other
    {"(x) { return f(x)+g(x); } f(a) { return a*2; } g(b) { return f(b)+1; }", 1, {3}, 13, 0},
    {"(n) { return fib(n); } fib(n) { if (n<2) return n; return fib(n-1)+fib(n-2); }", 1, {10},
     55, 0},
    {"(x) { s=0; for(i=0;i<x;i++) s=acc(s,i); return s; } acc(a,b) { return a+b*b; }", 1, {4},
     14, 0},
    // globals
    {"enum{A,B=10,C}; static g=5; (x) { g=g+x; return g*100+C; }", 1, {1}, 611, 0},
    // statements
    {"(x) { i=0; s=0; while(i<x) { i++; if (i==3) continue; s=s+i; } return s; }", 1, {5}, 12, 0},
    {"(x) { s=0; do { s=s+x; x=x-1; } while(x>0); return s; }", 1, {3}, 6, 0},
    {"(x) { if (x>0) return 1; else if (x<0) return -1; else return 0; }", 1, {-4}, -1, 0},
    {"(x) { n=0; top: n++; if (n<x) goto top; return n; }", 1, {6}, 6, 0},
    {"(x) { for(i=0;;i++) { if (i>=x) break; } return 7; }", 1, {3}, 7, 0},
    {"() 42", 0, {0}, 42, 0},
    {"(x) a=x*2;", 1, {4}, 8, 0},     // the last assignment to a local is the result
    {"(x) hvar=x*2;", 1, {4}, 0, 0},  // to a host variable: 0.0
    {"(x) { a=x; lbl: }", 1, {4}, 0, 0},
    {"(x,y,z) x*100+y*10+z", 3, {1, 2, 3}, 123, 0},
};

}  // namespace

TEST(QuixCompile, ScriptsGiveTheirDefinedValues) {
  for (uint32_t path : kPaths)
    for (int opts = 0; opts < 2; opts++) {
      setup(path, opts);
      for (const Case &c : kCases) {
        void *entry = quix_compile(c.script);
        ASSERT_NE(entry, nullptr) << c.script << ": " << compile_error_text;
        double got = call(entry, c.nargs, c.a);
        EXPECT_TRUE(same(got, c.want, c.tol))
            << c.script << " gave " << got << ", want " << c.want << " (opts " << opts
            << ", path " << path << ")";
        quix_free_program(entry);
      }
    }
}

TEST(QuixCompile, HostStateWrittenByScripts) {
  setup(kPaths[1], 1);
  void *e = quix_compile("(x) hvar=x*2; harr[7]=x+1; harr[x+5]=5; 0");
  ASSERT_NE(e, nullptr) << compile_error_text;
  double a = 4;
  call(e, 1, &a);
  EXPECT_EQ(host_var, 8);
  EXPECT_EQ(host_arr[7], 5);  // and index 9 of 8 elements wraps to 1
  EXPECT_EQ(host_arr[1], 5);
  quix_free_program(e);
  e = quix_compile("(x) sumf(\"abcde\",1,2,3,4,x)");
  ASSERT_NE(e, nullptr) << compile_error_text;
  a = 10;
  EXPECT_EQ(call(e, 1, &a), 20);
  EXPECT_EQ(last_sum_count, 5);
  quix_free_program(e);
}

TEST(QuixCompile, RandomSequenceAfterSeed) {
  for (uint32_t path : kPaths)
    for (int opts = 0; opts < 2; opts++) {
      setup(path, opts);
      void *e = quix_compile("(x) srand(x); a=rnd; b=rnd; a*1000+b");
      ASSERT_NE(e, nullptr) << compile_error_text;
      double a = 1;
      EXPECT_DOUBLE_EQ(call(e, 1, &a), 0.0012782514095306396 * 1000 + 0.5635975017212331);
      EXPECT_EQ(quix_rnd_seed, 0x4823F683u);
      quix_free_program(e);
      // NRND: the same pair as the routine gives after the same seed.
      quix_rnd_seed_set(9);
      double want1 = quix_rt_nrnd(), want2 = quix_rt_nrnd();
      e = quix_compile("(x) srand(x); a=nrnd; b=nrnd; a*4+b");
      ASSERT_NE(e, nullptr) << compile_error_text;
      a = 9;
      EXPECT_NEAR(call(e, 1, &a), want1 * 4 + want2, 1e-12);
      quix_free_program(e);
    }
}

// ---- faults mended ----
TEST(QuixCompile, ArrayArgumentMustHaveTheDeclaredElements) {
  setup(kPaths[0], 1);
  EXPECT_EQ(quix_compile("(x) { static a[3]; return f(a); } f(b[100]) { b[99]=1; return b[99]; }"),
            nullptr);
  EXPECT_STREQ(compile_error_text, "ERROR: F param 1: needs an array of 100 elements, gets 3");
  // Also when the caller comes after the callee, and for a plain variable.
  EXPECT_EQ(quix_compile("(x) { return 0; } f(b[4]) { return b[3]; } g(y) { return f(y); }"),
            nullptr);
  EXPECT_STREQ(compile_error_text, "ERROR: F param 1: needs an array of 4 elements, gets 1");
  // Enough elements: compiles and runs.
  void *e = quix_compile(
      "(x) { static a[100]; a[99]=x; return f(a); } f(b[100]) { return b[99]*2; }");
  ASSERT_NE(e, nullptr) << compile_error_text;
  double a = 4;
  EXPECT_EQ(call(e, 1, &a), 8);
  quix_free_program(e);
  // A host array is bounded by its declared count too.
  EXPECT_EQ(quix_compile("(x) { return f(harr); } f(b[9]) { return b[8]; }"), nullptr);
  EXPECT_STREQ(compile_error_text, "ERROR: F param 1: needs an array of 9 elements, gets 8");
  e = quix_compile("(x) { harr[7]=x; return f(harr); } f(b[8]) { return b[7]; }");
  ASSERT_NE(e, nullptr) << compile_error_text;
  EXPECT_EQ(call(e, 1, &a), 4);
  quix_free_program(e);
  // Passing the caller's own array parameter of the right size is fine.
  e = quix_compile(
      "(x) { static a[8]; a[7]=x; return f(a); } f(b[8]) { return g(b); } g(c[8]) { return c[7]; }");
  ASSERT_NE(e, nullptr) << compile_error_text;
  EXPECT_EQ(call(e, 1, &a), 4);
  quix_free_program(e);
}

TEST(QuixCompile, FunctionParameterCallsAreRefused) {
  setup(kPaths[0], 1);
  EXPECT_EQ(quix_compile("(x) { return (f(x,x)); } f(a,g()) { return g(a); }"), nullptr);
  EXPECT_STREQ(compile_error_text, "ERROR: G is a function parameter and can't be called");
  // Declaring one without calling it stays allowed.
  void *e = quix_compile("(x) { return (f(x,x)); } f(a,g()) { return a+1; }");
  ASSERT_NE(e, nullptr) << compile_error_text;
  double a = 1;
  EXPECT_EQ(call(e, 1, &a), 2);
  quix_free_program(e);
}

TEST(QuixCompile, AddressArgumentsMustBeNamed) {
  setup(kPaths[0], 1);
  EXPECT_EQ(quix_compile("(x) setref(3,x)"), nullptr);
  EXPECT_STREQ(compile_error_text, "ERROR: pointer to constant");
  EXPECT_EQ(quix_compile("(x) setref(\"abc\",x)"), nullptr);
  EXPECT_STREQ(compile_error_text, "ERROR: bad string");
  EXPECT_EQ(compile_error_range[0], -1);
  EXPECT_EQ(compile_error_range[1], -1);
}

// ---- program block ----
TEST(QuixCompile, ProgramBlockWithoutDataHasNoGap) {
  setup(kPaths[0], 1);
  uint8_t *e = (uint8_t *)quix_compile("(x) x*x");
  ASSERT_NE(e, nullptr) << compile_error_text;
  int32_t J = *(int32_t *)(e - 16), L = *(int32_t *)(e - 12);
  EXPECT_EQ(J, 0);
  EXPECT_EQ(L, quix_code_length);
  EXPECT_EQ(*(int32_t *)(e - 8), 0);  // no global static block
  EXPECT_EQ(L % 16, 0);
  EXPECT_NE(e[0], 0xBA);
  int run = 0, longest = 0;
  for (int k = 0; k < L; k++) {
    run = e[k] == 0x90 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  EXPECT_LT(longest, 16);
  quix_break_loops(e, 0);  // no jumps: nothing changes
  quix_free_program(e);
}

TEST(QuixCompile, ProgramBlockWithDataHasTheNopGap) {
  setup(kPaths[0], 1);
  uint8_t *e = (uint8_t *)quix_compile("(x) { return f(x)*2.5; } f(y) { return y+0.25; }");
  ASSERT_NE(e, nullptr) << compile_error_text;
  int32_t L = *(int32_t *)(e - 12);
  EXPECT_EQ(L, quix_code_length);
  ASSERT_EQ(e[0], 0xBA);
  // Code of both functions, then 1024 NOPs, then the data parts.
  int32_t data1;
  memcpy(&data1, e + 1, 4);
  uint8_t *d1 = (uint8_t *)(uintptr_t)data1;
  ASSERT_GT(d1, e + 1024);
  for (uint8_t *p = d1 - 1024; p < d1; p++) ASSERT_EQ(*p, 0x90);
  double c;
  memcpy(&c, d1, 8);
  EXPECT_EQ(c, 2.5);
  EXPECT_EQ(d1 + 8 + 8, e + L);  // 2.5, then 0.25 of the second function
  double a = 1;
  EXPECT_EQ(call(e, 1, &a), 3.125);
  // The hex dump: offset, bytes, the gap in two lines, the length.
  std::vector<char> buf(1 << 16);
  quix_list_program(2, buf.data(), (int32_t)buf.size());
  std::string dump(buf.data());
  char gap[64];
  snprintf(gap, sizeof gap, "\n%06x  90 * 0x400\n..\n", (int)(d1 - 1024 - e));
  EXPECT_NE(dump.find(gap), std::string::npos) << dump;
  EXPECT_EQ(dump.rfind("000000  ba ", 0), 0u) << dump;
  char tail[64];
  snprintf(tail, sizeof tail, " (%d bytes)\n", L);
  EXPECT_EQ(dump.substr(dump.size() - strlen(tail)), tail);
  // A buffer of one byte holds the empty text.
  char one = 'x';
  quix_list_program(3, &one, 1);
  EXPECT_EQ(one, 0);
  quix_free_program(e);
}

TEST(QuixCompile, BreakingLoopsStopsARunningProgram) {
  for (uint32_t path : kPaths) {
    setup(path, 1);
    uint8_t *e = (uint8_t *)quix_compile("() { i=0; while(hvar>=0) { i=i+1; hvar=i; } return 5; }");
    ASSERT_NE(e, nullptr) << compile_error_text;
    int32_t L = *(int32_t *)(e - 12);
    ASSERT_GT(*(int32_t *)(e - 16), 0);
    std::vector<uint8_t> before(e, e + L);
    std::atomic<int> done{0};
    double result = 0;
    host_var = 0;
    std::thread runner([&] {
      plat_x87_load_cw(0x123F);
      result = ((double (*)())e)();
      done = 1;
    });
    while (host_var < 100) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(done.load(), 0);
    quix_break_loops(e, 0);
    quix_break_loops(e, 0);  // twice, then restored once
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // only a hang
    while (!done && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(done.load(), 1) << "the loop did not stop";
    runner.join();
    EXPECT_EQ(result, 5);
    quix_break_loops(e, 1);
    EXPECT_EQ(std::vector<uint8_t>(e, e + L), before);
    quix_break_loops(e, 7);  // any other mode changes nothing
    EXPECT_EQ(std::vector<uint8_t>(e, e + L), before);
    quix_free_program(e);
  }
}

TEST(QuixCompile, FindHeaderParen) {
  EXPECT_EQ(quix_find_header_paren("(x,y) x*y"), 0);
  EXPECT_EQ(quix_find_header_paren("// 2D\r\n(x,y) x"), 7);
  EXPECT_EQ(quix_find_header_paren("/* (a) */ (x) x"), 10);
  EXPECT_EQ(quix_find_header_paren("f(x) { }"), -1);
  EXPECT_EQ(quix_find_header_paren("setcol(255); refresh();"), -1);
  EXPECT_EQ(quix_find_header_paren("x=1;"), -1);
  EXPECT_EQ(quix_find_header_paren("\"(\" ; '(' ; { ( } [ ( ] (t)"), 24);
}

TEST(QuixCompile, FailedCompileKeepsNothingAndTheRange) {
  setup(kPaths[0], 1);
  EXPECT_EQ(quix_compile("(x) y+"), nullptr);
  EXPECT_EQ(strncmp(compile_error_text, "ERROR: ", 7), 0);
  EXPECT_EQ(compile_error_range[0], -1);
  EXPECT_EQ(quix_compile("(x) x+'ab'"), nullptr);
  EXPECT_STREQ(compile_error_text, "ERROR: ' used wrong");
  EXPECT_EQ(compile_error_range[0], 6);
  EXPECT_EQ(compile_error_range[1], 8);
  // The compiler's arrays go and come back.
  quix_free_buffers();
  void *e = quix_compile("(x) x+1");
  ASSERT_NE(e, nullptr) << compile_error_text;
  double a = 1;
  EXPECT_EQ(call(e, 1, &a), 2);
  quix_free_program(e);
}
