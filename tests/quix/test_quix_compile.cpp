// Whole scripts compiled against a small host table and executed: values
// against the language's definitions, with the optimiser on and off, on
// both processor paths; the program block, the hex dump, loop breaking, and
// the checks of calls (array parameters, function parameters, addresses).
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <thread>
#include <vector>
#include "platform/platform.h"
#include "quix/quix.h"
#include "quix/quix_be.h"
#include "quix/quix_rt.h"
#include "tests/script_cases.h"
#include "tests/script_run.h"

namespace {

using namespace script_run;
using script_cases::Case;
using script_cases::kNaN;
using script_cases::same;

// ---- the host table of these tests ----
// The shared functions and variables (tests/script_run.h), a seed for RND
// and a media name.
double media_slot = 3;

double srand_host(double x) {
  quix_rnd_seed_set((int32_t)llrint(x));
  return 0;
}

std::vector<host_table_entry> host_table = quix_table({
    {"SRAND()", (void *)&srand_host},
    {"\"snd.wav\"", &media_slot},
});

const uint32_t kPaths[2] = {0, QUIX_CPU_CMOV | QUIX_CPU_SSE3};

void setup(uint32_t path, int opts) {
  quix_cpu_probe();
  quix_cpu_override(path);
  quix_enable_opts = opts;
  quix_set_host_table(host_table.data(), (int32_t)host_table.size());
}

// Runs the entry on a thread with the script control word, as the host does.
double call(void *entry, int nargs, const double *a) {
  double r = 0;
  std::thread t([&] {
    plat_x87_load_cw(0x123F);
    r = call_entry(entry, nargs, a);
  });
  t.join();
  return r;
}

// The cases the shared table (tests/script_cases.h) leaves out: values of
// QUIX's own and the names only this host table has.
const Case kQuixCases[] = {
    // a negated power as a factor
    {"(x,y) x*-y^2", 2, {2, 3}, 18, 0},
    // floor of a value beyond 64-bit integers
    {"(x) floor(x)", 1, {1e19}, -9223372036854775808.0, 0},
    // NaN to SGN and MIN
    {"(x) sgn(x)", 1, {kNaN}, -1, 0},
    {"(x,y) min(x,y)", 2, {1, kNaN}, 1, 0},
    // POW at its edges
    {"(x,y) pow(x,y)", 2, {0, -1}, INFINITY, 0},
    {"(x,y) pow(x,y)", 2, {-2, 0.5}, kNaN, 0},
    {"(x) tan(1e19)+x", 1, {1}, kNaN, 0},  // folded like the generated code
    // a two-dimensional array, indexed as one
    {"(x) static m[3][4]; m[1][2]=x; m[6]", 1, {9}, 9, 0},
    // a media name
    {"(x) \"snd.wav\"*x", 1, {2}, 6, 0},
    {"(x) hvar=x*2;", 1, {4}, 0, 0},  // the last assignment to a host variable: 0.0
};

}  // namespace

TEST(QuixCompile, ScriptsGiveTheirDefinedValues) {
  for (uint32_t path : kPaths)
    for (int opts = 0; opts < 2; opts++) {
      setup(path, opts);
      for (const auto &table : {std::span<const Case>(script_cases::kShared), std::span<const Case>(kQuixCases)})
        for (const Case &c : table) {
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
