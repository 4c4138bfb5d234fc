// The generated code: its instructions as a disassembler sees them and as
// the loop breaker walks them, breaking and restoring loops, the entry stub,
// the run-time routines, and the faults of folding and code generation that
// the compiler mends.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/plat_test.h"
#include "tests/zems/zems_corpus.h"
#include "tests/zems/zems_run_cases.h"
#include "tests/zems/zems_run_util.h"
#include "zems/zems_int.h"

using namespace zems_cases;

namespace {

struct Code : ::testing::Test {
  zems_context c{};
  void SetUp() override { zr_register(&c); }
  void TearDown() override { zems_free_context(&c); }
};

// Every script the tests know to compile, in the three forms.
std::vector<std::string> all_scripts() {
  std::vector<std::string> out;
  for (const char *prefix : {"", "#opt(precomp_off)\n", "#opt(base_ebp)\n"}) {
    for (const Case &k : kShared) out.push_back(std::string(prefix) + k.script);
    for (const Case &k : kOwn) out.push_back(std::string(prefix) + k.script);
    for (const char *s : kZemsCorpus) out.push_back(std::string(prefix) + s);
  }
  return out;
}

// Instruction starts as the loop breaker's walk finds them (empty when it
// meets a byte it does not know).
std::set<int32_t> walk(const zems_program &p) {
  std::set<int32_t> starts;
  const uint8_t *code = (const uint8_t *)p.entry[0];
  for (int32_t at = 0; at < p.code_length;) {
    const uint8_t *f;
    int32_t n = zems_insn_length(code + at, &f);
    if (n == 0) return {};
    starts.insert(at);
    at += n;
  }
  return starts;
}

std::string tmp_path(const char *name) {
  const char *dir = getenv("QP_TEST_TMP");
  return std::string(dir ? dir : "/tmp") + "/" + name + std::to_string(getpid());
}

// Instruction starts by objdump; the text of the listing in *text.
std::set<int32_t> objdump(const uint8_t *code, int32_t n, std::string *text = nullptr) {
  std::string bin = tmp_path("zems_code.bin");
  FILE *f = fopen(bin.c_str(), "wb");
  fwrite(code, 1, (size_t)n, f);
  fclose(f);
  std::string cmd = "objdump -D -b binary -m i386 -M intel " + bin + " 2>/dev/null";
  FILE *pipe = popen(cmd.c_str(), "r");
  std::set<int32_t> starts;
  char line[512];
  while (pipe && fgets(line, sizeof line, pipe)) {
    unsigned at;
    char rest[512];
    // "   1f:\t83 c4 08             \tadd    esp,0x8": a line with a mnemonic.
    if (sscanf(line, " %x:\t%511[^\n]", &at, rest) == 2 && strchr(rest, '\t')) {
      starts.insert((int32_t)at);
      if (text) *text += std::string(strchr(rest, '\t') + 1) + "\n";
    }
  }
  if (pipe) pclose(pipe);
  remove(bin.c_str());
  return starts;
}

std::vector<uint8_t> code_bytes(const zems_program &p) {
  const uint8_t *code = (const uint8_t *)p.entry[0];
  return std::vector<uint8_t>(code, code + p.code_length);
}

// Positions of the 32-bit fields of backward jumps.
std::vector<int32_t> backward_fields(const zems_program &p) {
  std::vector<int32_t> out;
  const uint8_t *code = (const uint8_t *)p.entry[0];
  for (int32_t at = 0; at < p.code_length;) {
    const uint8_t *f;
    int32_t n = zems_insn_length(code + at, &f);
    if (f) {
      int32_t d;
      memcpy(&d, f, 4);
      if (d < 0) out.push_back((int32_t)(f - code));
    }
    at += n;
  }
  return out;
}

void check_break_and_restore(const zems_program &p, const std::string &script) {
  std::vector<uint8_t> before = code_bytes(p);
  std::vector<int32_t> fields = backward_fields(p);
  zems_break_loops(&p, 0);
  std::vector<uint8_t> broken = code_bytes(p);
  for (int32_t f : fields) {
    int32_t d;
    memcpy(&d, &broken[(size_t)f], 4);
    EXPECT_EQ(d, 0) << script;
    EXPECT_EQ(f % 4, 0) << script;  // aligned: one store
    memcpy(&broken[(size_t)f], &before[(size_t)f], 4);
  }
  EXPECT_TRUE(broken == before) << "only backward jumps change: " << script;
  zems_break_loops(&p, 1);
  EXPECT_TRUE(code_bytes(p) == before) << "restore: " << script;
}

std::atomic<int> started{0};
double mark_started(double) {
  started = 1;
  return 0;
}

}  // namespace

TEST_F(Code, DisassemblerAndLoopBreakerSeeTheSameInstructions) {
  // All programs back to back (each ends on a 16-byte boundary after ud2
  // ud2 and padding), disassembled by one objdump run.
  std::vector<uint8_t> all;
  std::vector<std::pair<int32_t, std::set<int32_t>>> mine;  // start, the walk's instructions
  std::vector<std::string> names;
  for (const std::string &s : all_scripts()) {
    zems_program p{};
    if (!zr_compile(&c, &p, s.c_str()).empty()) continue;
    std::set<int32_t> w = walk(p);
    ASSERT_FALSE(w.empty()) << "a byte the loop breaker does not know: " << s;
    mine.push_back({(int32_t)all.size(), w});
    names.push_back(s);
    std::vector<uint8_t> bytes = code_bytes(p);
    all.insert(all.end(), bytes.begin(), bytes.end());
    check_break_and_restore(p, s);
    zems_free_program(&p);
  }
  EXPECT_GT(mine.size(), 200u);
  std::set<int32_t> theirs = objdump(all.data(), (int32_t)all.size());
  for (size_t k = 0; k < mine.size(); k++) {
    int32_t start = mine[k].first, end = k + 1 < mine.size() ? mine[k + 1].first : (int32_t)all.size();
    std::set<int32_t> part;
    for (auto it = theirs.lower_bound(start); it != theirs.end() && *it < end; ++it) part.insert(*it - start);
    EXPECT_TRUE(part == mine[k].second) << names[k];
  }
}

TEST_F(Code, EncodingsOfTheLoopBreaker) {
  zems_program p{};
  ASSERT_EQ(zr_compile(&c, &p, "(x) { s = 0; for (i = 0; i < x; i++) { if (s > 100) break; s += i * x; } return s; }"), "");
  std::string text;
  objdump((const uint8_t *)p.entry[0], p.code_length, &text);
  // Loops jump back with 32-bit displacements; compares are ucomisd.
  EXPECT_NE(text.find("jb     0x"), std::string::npos) << text;
  EXPECT_NE(text.find("ucomisd"), std::string::npos) << text;
  EXPECT_EQ(text.find("(bad)"), std::string::npos) << text;
  const uint8_t *code = (const uint8_t *)p.entry[0];
  int rel32 = 0;
  for (int32_t f : backward_fields(p)) rel32 += code[f - 2] == 0x0F || code[f - 1] == 0xE9;
  EXPECT_GT(rel32, 0);
  // 0.0 into a register is xorps, never a load.
  EXPECT_NE(text.find("xorps  xmm0,xmm0"), std::string::npos) << text;
  zems_free_program(&p);
}

TEST_F(Code, EndlessLoopsStopAndTheProgramStaysUsable) {
  zems_add_host_function(&c, "~started(#)", (void *)mark_started);
  const char *loops[] = {
      "(x) { started(0); while (1) x = x + 1; return x; }",
      "(x) { started(0); for (;;) { x++; } return x; }",
      "(x) { started(0); do { x = x + 1; } while (x > 0); return x; }",
      "(x) { started(0); top: x = x + 1; goto top; }",
      "(x) { started(0); while (x > -1) { for (i = 0; i < 1e9; i++) x = x + 1; } return 7; }",
      "(x) { started(0); return f(x); } f(y) { while (y > -1) y = y + 1; return y; }",
  };
  for (const char *s : loops) {
    zems_program p{};
    ASSERT_EQ(zr_compile(&c, &p, s), "") << s;
    std::vector<uint8_t> before = code_bytes(p);
    started = 0;
    double a = 1, result = 0;
    std::thread t([&] { result = zr_call(&p, 1, &a); });
    while (!started) std::this_thread::yield();
    zems_break_loops(&p, 0);
    t.join();  // the call returns
    zems_break_loops(&p, 1);
    EXPECT_TRUE(code_bytes(p) == before) << s;
    EXPECT_TRUE(std::isfinite(result)) << s;
    zems_free_program(&p);
  }
  // Recursion has no backward jumps: a broken program still recurses to the end.
  zems_program p{};
  ASSERT_EQ(zr_compile(&c, &p, "(n) { return r(n); } r(n) { if (n <= 0) return 0; return r(n - 1) + 1; }"), "");
  zems_break_loops(&p, 0);
  double n = 500;
  EXPECT_EQ(zr_call(&p, 1, &n), 500);
  zems_break_loops(&p, 1);
  zems_free_program(&p);
}

TEST_F(Code, JumpListContinuesAfterItsMark) {
  std::string s = "(x) {\n";
  for (int i = 0; i < 1500; i++) s += " while (x < " + std::to_string(i) + ") x = x + 1;\n";
  s += " return x; }";
  zems_program p{};
  ASSERT_EQ(zr_compile(&c, &p, s.c_str()), "");
  EXPECT_NE(p.jumps2, nullptr);
  EXPECT_EQ(backward_fields(p).size(), 1500u);
  check_break_and_restore(p, "1500 loops");
  double a = 0;
  EXPECT_EQ(zr_call(&p, 1, &a), 1499);
  zems_free_program(&p);
  // A program without loops is not changed and reads no entry.
  ASSERT_EQ(zr_compile(&c, &p, "(x) x * 2"), "");
  std::vector<uint8_t> before = code_bytes(p);
  zems_break_loops(&p, 0);
  EXPECT_TRUE(code_bytes(p) == before);
  zems_free_program(&p);
}

TEST_F(Code, EntryStubCopiesTheArguments) {
  zems_program p{};
  ASSERT_EQ(zr_compile(&c, &p, "(a, b, &r) { r = a - b; return a * b; }"), "");
  void *t = zems_make_entry_thunk(&p, 0);
  std::string text;
  objdump((const uint8_t *)t, 64, &text);
  // Two 8-byte moves and one 4-byte move: 20 bytes.
  size_t moves = 0, words = 0;
  for (size_t at = 0; (at = text.find("movsd  xmm0,QWORD PTR [ebx", at)) != std::string::npos; at++) moves++;
  for (size_t at = 0; (at = text.find("mov    ecx,DWORD PTR [ebx", at)) != std::string::npos; at++) words++;
  EXPECT_EQ(moves, 2u) << text;
  EXPECT_EQ(words, 1u) << text;
  double r = 0, got = 0;
  std::thread th([&] {
    fpu_set_script_mode();
    got = ((double (*)(double, double, double *))t)(7, 3, &r);
  });
  th.join();
  EXPECT_EQ(got, 21);
  EXPECT_EQ(r, 4);
  zems_free_thunk(t);
  // The 2D colour form writes through its references.
  zems_program q{};
  ASSERT_EQ(zr_compile(&c, &q, "(x,y,&r,&g,&b) { r = x; g = y; b = x*y; }"), "");
  void *u = zems_make_entry_thunk(&q, 0);
  double cr = 0, cg = 0, cb = 0;
  std::thread th2([&] {
    fpu_set_script_mode();
    ((double (*)(double, double, double *, double *, double *))u)(2, 3, &cr, &cg, &cb);
  });
  th2.join();
  EXPECT_EQ(cr, 2);
  EXPECT_EQ(cg, 3);
  EXPECT_EQ(cb, 6);
  zems_free_thunk(u);
  zems_free_program(&q);
  zems_free_program(&p);
}

TEST_F(Code, RandomSequences) {
  const char *s = "(x, k) { static v[3]; srand(x); v[0] = rnd; v[1] = rnd; v[2] = rnd; return v[k]; }";
  const double want[3] = {0.0012782514095306396, 0.5635975017212331, 0.19331446010619402};
  for (int k = 0; k < 3; k++) {
    double a[2] = {1, (double)k};
    EXPECT_EQ(zr_run(&c, s, 2, a), want[k]) << k;
  }
  // nrnd: v*k first, then the cached u*k; srand clears the cache.
  uint32_t state = 9;
  auto rnd = [&] {
    state = (state * 0x687FAu + 0x4D3D86u) >> 1;
    return state * (1.0 / 2147483648.0);
  };
  double u, v, q;
  do {
    u = 2 * rnd() - 1;
    v = 2 * rnd() - 1;
    q = u * u + v * v;
  } while (q >= 1 || q == 0);
  double k = std::sqrt(-2 * std::log(q) / q);
  const char *ns = "(x, k) { static v[3]; srand(x); v[0] = nrnd; v[1] = nrnd; srand(x); v[2] = nrnd; return v[k]; }";
  double a0[2] = {9, 0}, a1[2] = {9, 1}, a2[2] = {9, 2};
  EXPECT_NEAR(zr_run(&c, ns, 2, a0), v * k, 1e-12);
  EXPECT_NEAR(zr_run(&c, ns, 2, a1), u * k, 1e-12);
  EXPECT_NEAR(zr_run(&c, ns, 2, a2), v * k, 1e-12);
  // Two compiles of one script start from different states.
  double none = 0;
  EXPECT_NE(zr_run(&c, "() rnd", 0, &none), zr_run(&c, "() rnd", 0, &none));
}

TEST_F(Code, FoldedAndRunTimeFormsThatDifferOnPurpose) {
  double none = 0;
  struct {
    const char *folded, *run;
    double arg[2];
    double folded_value, run_value;
  } pins[] = {
      {"() near(2.5)", "(x) near(x)", {2.5}, 3, 2},
      {"() int(3e9)", "(x) int(x)", {3e9}, -1294967296.0, -2147483648.0},
      {"() rgb(1.5, 0, 0)", "(x) rgb(x, 0, 0)", {1.5}, 98304, 65536},
      {"() sgn(5, 3)", "(p, q) sgn(p, q)", {5, 3}, -1, 1},
      {"() unit(5, 3)", "(p, q) unit(p, q)", {5, 3}, 0, 1},
  };
  for (const auto &k : pins) {
    EXPECT_EQ(zr_run(&c, k.folded, 0, &none), k.folded_value) << k.folded;
    EXPECT_EQ(zr_run(&c, k.run, 2, k.arg), k.run_value) << k.run;
  }
  // Everything else folds to what the code computes.
  // X and Y stand for the two operands.
  const char *exprs[] = {"X / Y", "X * Y", "X - Y", "X + Y", "X < Y", "X == Y", "X != Y", "X >= Y",
                         "X && Y", "X || Y", "X % Y", "X ^ Y", "min(X, Y)", "max(X, Y)", "atan2(X, Y)",
                         "sgn(X)", "unit(X)", "floor(X)", "ceil(X)", "sqrt(X)", "log(X)", "exp(X)", "fact(X)",
                         "fmod(X, Y)", "abs(X)", "X / 8", "X / 0.1", "X * 0", "X * 2", "pow(X, 2)", "pow(X, 0.5)",
                         "pow(X, Y)", "log(X, Y)", "tan(X)"};
  // (-0.0 is no literal: the constant table keeps one zero.)
  const double values[] = {0, 1, -1, 2.5, -3.75, 1e300, -1e-300, INFINITY, -INFINITY, NAN, 0.1};
  auto literal = [](double v) -> std::string {
    if (std::isnan(v)) return "(0/0)";
    if (std::isinf(v)) return v > 0 ? "(1/0)" : "(-1/0)";
    char b[40];
    snprintf(b, sizeof b, "(%.17g)", v);
    return b;
  };
  for (const char *e : exprs)
    for (double x : values)
      for (double y : {0.0, 3.0, -2.0, (double)INFINITY, (double)NAN}) {
        std::string run = "(x, y) ", folded = "() ";
        for (const char *ch = e; *ch; ch++) {
          run += *ch == 'X' ? std::string("x") : *ch == 'Y' ? std::string("y") : std::string(1, *ch);
          folded += *ch == 'X' ? literal(x) : *ch == 'Y' ? literal(y) : std::string(1, *ch);
        }
        double a[2] = {x, y};
        // Beyond 2^63 the x87 unit has no sine or tangent (NaN at run time,
        // the library's value when folded).
        if (strstr(e, "tan") && std::fabs(x) > 9.2e18) continue;
        double r1 = zr_run(&c, run.c_str(), 2, a), r2 = zr_run(&c, folded.c_str(), 0, &none);
        // Routines computed in extended precision differ in the last bits.
        double tol = (strstr(e, "fact") || strstr(e, "exp") || strstr(e, "pow") || strstr(e, "log") || strstr(e, "^")) ? 1e-13 : 1e-15;
        bool ok = (std::isnan(r1) && std::isnan(r2)) || r1 == r2 || (std::isfinite(r1) && std::fabs(r1 - r2) <= tol * std::fabs(r1));
        EXPECT_TRUE(ok) << e << " with " << x << ", " << y << ": run " << r1 << ", folded " << r2 << " (" << folded << ")";
      }
}

TEST_F(Code, MendedFaultsOfFoldingAndCodeGeneration) {
  double none = 0;
  struct {
    const char *script;
    int nargs;
    double a[2];
    double want;
  } cases[] = {
      // Division by the largest power of two and by infinity.
      {"(x) x / 8.98846567431158e307", 1, {8.98846567431158e307}, 1},
      {"(x) x / (1/0)", 1, {5}, 0},
      {"(x) x / 0", 1, {5}, INFINITY},
      {"(x) x * 0", 1, {INFINITY}, NAN},
      {"(x) { y = x; y *= 0; return y; }", 1, {NAN}, NAN},
      // ceil is exact; floor and ceil are right beyond 32 bits into every destination.
      {"(x) ceil(x)", 1, {2.0000001}, 3},
      {"(x) ceil(x)", 1, {2147483648.5}, 2147483649.0},
      {"(x) floor(x)", 1, {-3e9 - 0.5}, -3e9 - 1},
      {"(x) floor(x) + 0.5", 1, {3e9 + 0.25}, 3e9 + 0.5},
      {"(x) { y = floor(x); return y; }", 1, {-5e9 + 0.5}, -5e9},
      {"(x) hostf(floor(x))", 1, {4e9 + 0.5}, 8e9 + 1},
      {"(x) ceil(x) + floor(-x)", 1, {1e17 + 2}, 0},
      // A constant index follows the run-time rule.
      {"static a[4] = {10, 20, 30, 40}; (x) a[-1] * 1000 + a[x]", 1, {-1}, 40040},
      {"static a[4] = {10, 20, 30, 40}; (x) a[1.5] * 1000 + a[x]", 1, {1.5}, 20020},
      {"static b[5] = {10, 20, 30, 40, 50}; (x) b[-1] * 1000 + b[x]", 1, {-1}, 10010},
      {"static b[5] = {10, 20, 30, 40, 50}; (x) b[4.9] * 1000 + b[x]", 1, {4.9}, 50050},
      {"static b[5] = {10, 20, 30, 40, 50}; (x) b[5] * 1000 + b[x]", 1, {5}, 10010},
      // A store through a reference that aliases a global.
      {"static g; (x) { return f(g); } f(&r) { g = 1; r = 5; return g; }", 1, {0}, 5},
      {"static g; (x) { return f(g); } f(&r) { r = 1; g = 5; return r; }", 1, {0}, 5},
      // Eight values at once fit.
      {"(x) x+(x*2+(x*3+(x*4+(x*5+(x*6+(x*7+x*8))))))", 1, {1}, 36},
      // The run-time routines saturate as the C library does.
      {"(x) exp(x)", 1, {20000}, INFINITY},
      {"(x) exp(x)", 1, {-20000}, 0},
      {"(x) exp(x)", 1, {1000}, INFINITY},
      {"(x) exp(x)", 1, {INFINITY}, INFINITY},
      {"(x) exp(x)", 1, {-INFINITY}, 0},
      {"(x) exp(x) < 1e308", 1, {709}, 1},
      {"(x, y) pow(x, y)", 2, {10, 400}, INFINITY},
      {"(x, y) pow(x, y)", 2, {-10, 401}, -INFINITY},
      {"(x) fact(x)", 1, {171}, INFINITY},
      {"(x) sin(x)", 1, {1e19}, NAN},
      {"(x, y) fmod(x, y)", 2, {1e300, 7}, fmod(1e300, 7.0)},
  };
  for (const auto &k : cases) {
    std::string err;
    double got = zr_run(&c, k.script, k.nargs, k.a, &err);
    ASSERT_EQ(err, "") << k.script;
    EXPECT_TRUE(same(got, k.want, 0)) << k.script << " gave " << got << ", want " << k.want;
  }
  // More than 512 arguments of one call are refused (nothing else is).
  std::string err, call = "(x) { return f(1";
  for (int i = 0; i < 512; i++) call += ",1";
  call += "); } f(a, ...) { return a; }";
  zr_run(&c, call.c_str(), 1, &none, &err);
  EXPECT_EQ(err, "ERROR (1): Expression too complex (more than 8 values at once)");
  // A pure host function folds with any number of constant arguments.
  std::string s = "() sumpure(300";
  for (int i = 0; i < 300; i++) s += ", 1";
  s += ")";
  zems_program p{};
  ASSERT_EQ(zr_compile(&c, &p, s.c_str()), "");
  std::vector<char> listing(4096);
  zems_format_listing(&c, listing.data(), (int)listing.size());
  EXPECT_EQ(std::string(listing.data()).find("call"), std::string::npos) << listing.data();
  EXPECT_EQ(zr_call(&p, 0, &none), 300);
  zems_free_program(&p);
}

TEST_F(Code, StaticDataBeyondTwoGigabytesIsOutOfMemory) {
  // The data area is addressed by 32-bit offsets from the globals base: static
  // data that does not fit is refused, never laid out with wrapped offsets
  // (two arrays of nearly 2 GiB each wrapped to a small area; dimensions that
  // multiply past 64 bits made an array of no size).
  const char *too_big[] = {
      "static a[8388607][32]; static b[8388607][32] = {1}; (x) x",
      "static a[4194304][4194304][4194304]; (x) { a[1][2][3] = x; return a[1][2][3]; }",
      "static a[65536][65536]; (x) x",
  };
  for (const char *s : too_big) {
    zems_program p{};
    EXPECT_EQ(zems_compile(&c, &p, ZEMS_FLAG_LENIENT, s), (int)ZEMS_ERROR_BASE + 66) << s;
    EXPECT_STREQ(zems_error_text(&c), "Out of memory") << s;
    EXPECT_EQ(p.block, nullptr) << s;
  }
  // A large area that fits is laid out as before.
  zems_program p{};
  ASSERT_EQ(zr_compile(&c, &p, "static a[1000][1000]; static b[3] = {1, 2, 3};\n"
                               "(x) { a[999][999] = x; return a[999][999] + b[2]; }"), "");
  double x = 4;
  EXPECT_EQ(zr_call(&p, 1, &x), 7);
  zems_free_program(&p);
}

TEST_F(Code, FloatingPointStateComesBackOnEveryPath) {
  uint32_t mxcsr_in = 0x1F80, mxcsr_out = 0;
  uint16_t cw_out = 0;
  const char *scripts[] = {"(x) x", "(x) y", "", "(x", "#include \"none\""};
  for (const char *s : scripts) {
    std::thread t([&] {
      plat_x87_load_cw(0x027F);
      __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr_in));
      zems_program p{};
      zems_compile(&c, &p, ZEMS_FLAG_LENIENT, s);
      zems_free_program(&p);
      cw_out = plat_x87_get_cw();
      __asm__ volatile("stmxcsr %0" : "=m"(mxcsr_out));
    });
    t.join();
    EXPECT_EQ(cw_out & 0x1F3F, 0x027F & 0x1F3F) << s;
    EXPECT_EQ(mxcsr_out & 0xFFC0, mxcsr_in & 0xFFC0) << s;
  }
}

TEST_F(Code, InternalFailureShowsItsBoxAndLeavesTheContextUsable) {
  int replies[1] = {PLAT_ID_OK};
  plat_message_box_script(replies, 1);
  zems_program p{};
  ASSERT_EQ(zr_compile(&c, &p, "(x) x"), "");
  zems_program again = p;  // a record whose block is still set
  EXPECT_EQ(zems_compile(&c, &again, ZEMS_FLAG_LENIENT, "(x) x"), ZEMS_CRASH);
  ASSERT_GE(plat_message_box_count(), 1);
  EXPECT_NE(std::string(plat_message_box_text(0)).find("Crash: Line 1566, File zems/qslib"), std::string::npos);
  EXPECT_STREQ(plat_message_box_caption(0), "Crash!");
  uint32_t code, address;
  zems_crash_info(&c, &code, &address);
  EXPECT_EQ(code, ZEMS_CRASH_EXCEPTION);
  zems_free_program(&p);
  double a = 4;
  EXPECT_EQ(zr_run(&c, "(x) x * 3", 1, &a), 12);
}

namespace {
std::string headers;
int accept_first(int index, const char *name, const char *params) {
  headers += std::to_string(index) + name + "(" + params + ")";
  return 1;
}
}  // namespace

TEST_F(Code, EmptyScriptsAreTheProgramThatReturnsZero) {
  zems_set_header_callback(&c, accept_first);
  for (const char *s : {"", "  \r\n\t", "// only a comment\n/* and more */", "#define A 1\n#if 0\nx\n#endif"}) {
    headers.clear();
    zems_program p{};
    ASSERT_EQ(zr_compile(&c, &p, s), "") << s;
    EXPECT_EQ(headers, "0@unnamed()") << s;
    EXPECT_EQ(p.function_count, 1);
    EXPECT_EQ(p.code_length, 3);
    double none = 0;
    EXPECT_EQ(zr_call(&p, 0, &none), 0);
    zems_free_program(&p);
  }
  zems_set_header_callback(&c, nullptr);
}

TEST_F(Code, MutatedScriptsCompileToCodeTheLoopBreakerWalks) {
  // Random edits of the known scripts: whatever compiles must be code that
  // the loop breaker walks whole and restores exactly; nothing ends in an
  // internal failure.
  std::vector<std::string> pool = all_scripts();
  uint32_t seed = 2024;
  auto next = [&](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return n ? (seed >> 8) % n : 0;
  };
  const char *words[] = {"+", "-", "*", "/", "(", ")", "[", "]", "{", "}", ";", ",", "x", "y", "1", "0.5",
                         "if", "while", "for", "return", "break", "continue", "=", "==", "<", "&&", "||",
                         "sin(", "pow(", "noise(", "rnd", "a[", "static ", "auto ", "++", "--", "!"};
  int compiled = 0;
  const char ops[] = "+-*/<>", digits[] = "0123456789";
  for (int round = 0; round < 6000; round++) {
    std::string s = pool[next((uint32_t)pool.size())];
    for (int e = 1 + (int)next(3); e > 0; e--) {
      size_t at = next((uint32_t)s.size());
      char ch = s.empty() ? 0 : s[at];
      if (strchr(ops, ch) && ch) s[at] = ops[next(6)];  // another operator
      else if (ch >= '0' && ch <= '9') s[at] = digits[next(10)];
      else if (next(4) == 0) s.insert(at, words[next(sizeof words / sizeof *words)]);
      else if (next(4) == 0) s.erase(at, next(4));
    }
    zems_program p{};
    int r = zems_compile(&c, &p, ZEMS_FLAG_LENIENT, s.c_str());
    ASSERT_NE(r, ZEMS_CRASH) << s;
    if (r != 0) continue;
    compiled++;
    ASSERT_FALSE(walk(p).empty()) << s;
    std::vector<uint8_t> before = code_bytes(p);
    zems_break_loops(&p, 0);
    zems_break_loops(&p, 1);
    ASSERT_TRUE(code_bytes(p) == before) << s;
    zems_free_program(&p);
  }
  EXPECT_GT(compiled, 2000);
}
