// The compiler against an evaluator of the same programs: a seeded generator
// writes random programs (see zems_random.h), each is compiled and really
// run, and its result must be the evaluator's, bit for bit (any NaN matches
// any NaN), with the optimiser on and off.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "tests/zems/zems_random.h"
#include "tests/zems/zems_run_util.h"

namespace {

bool same_bits(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return memcmp(&a, &b, sizeof a) == 0;
}

// The evaluator under the MXCSR of compiled code (flush to zero, denormals
// are zero), the caller's put back afterwards.
double reference(zems_random::State &st, double x, double y) {
  uint32_t saved, script = 0x9FC0;
  __asm__ volatile("stmxcsr %0" : "=m"(saved));
  __asm__ volatile("ldmxcsr %0" : : "m"(script));
  double r = zems_random::evaluate(st, x, y);
  __asm__ volatile("ldmxcsr %0" : : "m"(saved));
  return r;
}

}  // namespace

TEST(ZemsDifferential, RandomProgramsGiveTheEvaluatorsValues) {
  zems_context c{};
  zr_register(&c);
  const double args[][2] = {{0.5, 3}, {-2.25, 1e3}, {3, -7}};
  int compared = 0, mismatches = 0;
  for (uint32_t seed = 1; seed <= 3000; seed++) {
    zems_random::Program p = zems_random::generate(seed);
    std::string text = zems_random::text(p);
    // Every fourth program also without the optimiser.
    for (int pass = 0; pass < (seed % 4 == 0 ? 2 : 1); pass++) {
      std::string s = pass ? "#opt(precomp_off)\n" + text : text;
      zems_program prog{};
      std::string err = zr_compile(&c, &prog, s.c_str(), pass ? 0 : ZEMS_FLAG_OPTIMISE);
      ASSERT_EQ(err, "") << "seed " << seed << ":\n" << s;
      // The calls share the statics, as the program's data area does.
      zems_random::State st = zems_random::start(p);
      for (const auto &a : args) {
        double want = reference(st, a[0], a[1]);
        double got = zr_call(&prog, 2, a);
        compared++;
        if (!same_bits(got, want) && ++mismatches <= 5)
          ADD_FAILURE() << "seed " << seed << " (" << a[0] << ", " << a[1] << ") gave " << got << ", want " << want
                        << ":\n" << s;
      }
      zems_free_program(&prog);
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(compared, 9000);
  zems_free_context(&c);
}

// Shapes that used to give wrong values or stop the compile, each with its value.
TEST(ZemsDifferential, ShapesThatWentWrong) {
  zems_context c{};
  zr_register(&c);
  struct {
    const char *script;
    int nargs;
    double a[2];
    double want;
  } cases[] = {
      // An element argument while the destination's index is live.
      {"static s0[8]={10,11,12,13,14,15,16,17}; (x) { s0[x] += h0(s0[1]); return s0[x]; } h0(a) { return a; }", 1, {3}, 24},
      {"static s0[8]={0,1,2,3,4,5,6,7}; (x) { auto m[4][4]; m[1][2]=42; return m[x][h(s0[2])]; } h(a) { return a; }", 1, {1}, 42},
      {"static s0[8]={1,2,3,4,5,6,7,8}; static t[4]; (x) { t[x] = 5; t[x] += g(s0[2], s0[3]); return t[x]; } g(a, b) { return a * 10 + b; }", 1, {2}, 39},
      // && and || on an element while an index is live.
      {"static s0[8]={1,2,3,4,5,6,7,8}; (x,y) { s0[x] *= (s0[y] || x); return s0[x]; }", 2, {1, 2}, 2},
      {"static s0[8]={1,2,3,4,5,6,7,8}; (x,y) { s0[x] += (s0[y] && s0[x+1]) * 10; return s0[x]; }", 2, {1, 2}, 12},
      // Dead code after break holding a nested index.
      {"(x) { static a[4]; static b[4]; while(1) { break; a[b[x && 1]] = 1; } return 1; }", 1, {1}, 1},
      {"(x) { static a[4]; while(1) { break; a[x] = h(x && 1, a[x || 0]); } return 2; } h(p, q) { return p + q; }", 1, {1}, 2},
      // Inverse pairs whose operand 2 is the destination register.
      {"(x) (x-x)*2", 1, {5}, 0},
      {"(x) pow(x/x,2)", 1, {5}, 1},
      // rgb beyond 2^31 at run time.
      {"(x) rgb(x,0,0)", 1, {3e9}, 0xFF0000},
      {"(x) rgb(1/x,0,0)", 1, {1e-300}, 0xFF0000},
      {"(x) rgb(0,x,0) + rgb(0,0,-x)", 1, {1e300}, 0x00FF00},
      // A macro passing its parameter on, and a doubled sign.
      {"#define ID(a) a\n#define TWO(b) ID(b)\n(x) TWO(x)", 1, {3}, 3},
      {"#define SQ(a) ((a)*(a))\n#define SQ2(a) (SQ(a)*2)\n(x) SQ2(x+1)", 1, {3}, 32},
      {"#define SQ(a) ((a)*(a))\n#define H(a,b) (SQ(a)+SQ(b))\n(x) H(x, x+1)", 1, {3}, 25},
      {"(x) x - -2", 1, {3}, 5},
      // More than eight values at once.
      {"(x) 1+x*(2+x*(3+x*(4+x*(5+x*(6+x*(7+x*(8+x*(9+x*10))))))))", 1, {2}, 9217},
      {"(x) x+(x*2+(x*3+(x*4+(x*5+(x*6+(x*7+(x*8+(x*9+(x*10+x*11)))))))))", 1, {1}, 66},
      {"(x) min(x, min(x+1, min(x+2, min(x+3, min(x+4, min(x+5, min(x+6, min(x+7, min(x+8, x+9)))))))))", 1, {4}, 4},
      // Each zero keeps its sign through folding.
      {"(x) x / (0 / -3)", 1, {2}, -INFINITY},
  };
  for (const auto &k : cases) {
    std::string err;
    double got = zr_run(&c, k.script, k.nargs, k.a, &err);
    ASSERT_EQ(err, "") << k.script;
    EXPECT_TRUE(same_bits(got, k.want)) << k.script << " gave " << got << ", want " << k.want;
  }
  // sin nested ten deep runs on the x87 unit (rounding down): within rounding.
  std::string err;
  double x = 0.5, want = x;
  for (int i = 0; i < 10; i++) want = std::sin(want);
  double got = zr_run(&c, "(x) sin(sin(sin(sin(sin(sin(sin(sin(sin(sin(x))))))))))", 1, &x, &err);
  ASSERT_EQ(err, "");
  EXPECT_NEAR(got, want, 1e-14);
  zems_free_context(&c);
}
