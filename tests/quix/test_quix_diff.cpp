// The optimiser must not change what a program computes: each script is
// compiled with the optimiser on and off and both programs are run.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include "quix_test_diff.h"
#include "quix/quix.h"
#include "quix/quix_be.h"
#include "quix/quix_ir.h"

namespace {

const std::vector<std::vector<double>> xs = {{-3.5}, {-1}, {0}, {0.25}, {1}, {2}, {7}, {100}};

struct diff_case {
  const char *script;
  double tolerance;  // 0: bit for bit
};

const diff_case cases[] = {
    {"(x) 1+2*3-4/2+x*x-x/3", 0},
    {"(x) -x^2+x^3-x^4+x^-1*(x!=0)", 0},
    {"(x) (x<1)+(x<=1)*2+(x>1)*4+(x>=1)*8+(x==1)*16+(x!=1)*32+(x&&1)*64+(x||0)*128", 0},
    {"(x) abs(x)+sgn(x)+unit(x)+floor(x)+ceil(x)+int(x)+x%3+fmod(x,3)", 0},
    {"(x) sin(0.5)+cos(0.5)+tan(0.5)+atan(0.5)+atan2(1,2)+sqrt(2)+exp(1.5)+log(3)+log(8,2)+x", 0},
    {"(x) fact(5)+fact(0.5)+x", 0},
    {"(x) min(x,2)+max(x,2)+fadd(x,0)+0x10+'A'", 0},
    {"(x) t=0; while(t<x) t=t+1; t", 0},
    {"(x) s=0; for(i=0;i<10;i++) { if(i==5) break; if(i==2) continue; s+=i; } s+x", 0},
    {"(x) n=0; do { n++; x=x-1; } while(x>0); n", 0},
    {"(x) if(x) y=1; else if(x<0) y=2; else y=3; y", 0},
    {"(x) a: x=x+1; if(x<5) goto a; return x;", 0},
    {"static s[2][3]={{1,2,3},{4,5,6}}; (x) i=abs(int(x))%6; s[1][2]+s[i]+s[1][int(abs(x))%3]", 0},
    {"(x) static c=2, d[3]={1,0,2}; c=c+1; d[abs(int(x))%3]=c; d[1]+d[2]", 0},
    {"(x) { f(x,2)+f(x)+g(x) } f(a,b) { return a*b; } f(a) { return -a; } g(a) { a*a+1 }", 0},
    {"(x) a=mousx; refresh(); b=a; b+mousx", 0},
    {"(x) t=x*2; refresh(); mousx=t; mousx", 0},
    {"static g; (x) { g=1; v=f(x); g=2; v } f(y) { return g; }", 0},
    {"static g; (x) { g=x; v=f(x); g=2; v } f(y) { return g*10; }", 0},
    {"(x) t=x*3; if(x>5) t=x<1; r=t!=0; r", 0},
    {"static a[3]; (x) a[2]=7; b=a[2]; a[abs(int(x))%3]=5; b+a[2]", 0},
    {"static a[3]; (x) a[2]=5; y=a[abs(int(x))%3]; a[2]=6; y", 0},
    {"(x) { b=glob[1]; f(&glob); b+glob[1] } f(a[32]) { a[1]=7; }", 0},
    {"(x) y=sin(x); mousx=2; y", 0},
    {"(x) a=0; b=0; readmouse(&a,&b); a-b+twice(x)+sum3(x,1,2)", 0},
    {"(x) x^2.5+pow(x,1.5)", 1e-15},
};

TEST(QuixDiff, OptimiserKeepsResults) {
  for (const auto &c : cases) {
    std::vector<std::vector<double>> args = xs;
    if (c.tolerance) args = {{0.25}, {1}, {2}, {7}};
    EXPECT_EQ(quixdiff::compare(c.script, args, c.tolerance), "") << c.script;
  }
}

// The helpers themselves: both listings are kept, and a difference is found.
TEST(QuixDiff, HelpersSeeBothModes) {
  quixdiff::pair p;
  ASSERT_EQ(quixdiff::compile_both("(x) x*1+0", &p), "");
  EXPECT_EQ(p.listing_on, "l0:r0 = X\n");
  EXPECT_NE(p.listing_off, p.listing_on);
  EXPECT_EQ(quixdiff::call(p.on, {5}), 5);
  EXPECT_EQ(quixdiff::call(p.off, {5}), 5);
  quixdiff::free_both(&p);
  // X*0 is 0 with the optimiser even for an infinite X: the comparison sees it.
  EXPECT_NE(quixdiff::compare("(x) x*0", {{INFINITY}}), "");
  EXPECT_NE(quixdiff::compare("(x) x=", {{1}}), "");
}

// Values the language defines, with the optimiser on and off.
TEST(QuixDiff, KnownValues) {
  struct { const char *script; double x, want; } known[] = {
      {"(x) a=mousx; refresh(); b=a; b", 0, 10},
      {"static g; (x) { g=1; v=f(x); g=2; v } f(y) { return g; }", 0, 1},
      {"static g; (x) { g=x; v=f(x); g=2; v } f(y) { return g*10; }", 3, 30},
      {"(x) t=x*3; if(x>5) t=x<1; r=t!=0; r", 2, 1},
      {"static a[3]; (x) b=a[2]; a[x]=5; b", 2, 0},
      {"(x) for(;;) x=1; x", 4, 4},
      {"(x) y=sin(x); z=2; y", 0.5, sin(0.5)},
  };
  for (const auto &k : known) {
    quixdiff::pair p;
    ASSERT_EQ(quixdiff::compile_both(k.script, &p), "") << k.script;
    EXPECT_DOUBLE_EQ(quixdiff::call(p.on, {k.x}), k.want) << k.script << " optimised";
    EXPECT_DOUBLE_EQ(quixdiff::call(p.off, {k.x}), k.want) << k.script << " plain";
    quixdiff::free_both(&p);
  }
}

// The op lines after the back end's layout: register and stack temporaries,
// a by-value and a reference parameter, a local static, a string and a host
// array, each by its listing text.
TEST(QuixDiff, ListingAfterLayout) {
  quixdiff::install_run_table();
  int saved = quix_enable_opts;
  quix_enable_opts = 0;
  void *e = quix_compile("(x,&r) static s[2]={1,2}; a=1;b=2;c=3; r=a+b*c+x+s[1]; twice(r)+glob[2]+\"q\"");
  quix_enable_opts = saved;
  ASSERT_NE(e, nullptr) << compile_error_text;
  std::vector<char> buf(1 << 14);
  quix_list_op_lines(buf.data(), (int)buf.size());
  std::string l = buf.data();
  for (const char *part : {"l0:r0 = 1\n", "   m0 = r1\n", "   m2 = X\n", "   m3 = S[1]\n", "   R[0] = r3\n",
                           "   m4 = TWICE(m4)\n", "   m5 = GLOB[2]\n", "   m6 = \"q\"\n"})
    EXPECT_NE(l.find(part), std::string::npos) << part << " in\n" << l;
  quix_free_program(e);
}

// ---- both processor paths ----------------------------------------------------
// Runs fn once with the code paths of a processor without FCOMI and SSE3
// and once with both, then puts the probed features back.
static void on_both_paths(const std::function<void(uint32_t)> &fn) {
  quix_cpu_probe();
  uint32_t probed = quix_cpu_features;
  for (uint32_t path : {0u, (uint32_t)(QUIX_CPU_CMOV | QUIX_CPU_SSE3)}) {
    quix_cpu_override(path);
    fn(path);
  }
  quix_cpu_override(probed);
}

static bool same_result(double got, double want, double tol) {
  if (std::isnan(want)) return std::isnan(got);
  if (tol == 0) return got == want && std::signbit(got) == std::signbit(want);
  return fabs(got - want) <= tol * fabs(want);
}

struct fixed_case {
  const char *script;
  std::vector<double> args;
  double want;
  double tol;  // relative; 0: exactly (the sign of a zero too)
};

struct args_want {
  std::vector<double> args;
  double want;
};

// One script compiled once per path and mode, run on every argument list.
static void expect_results(const char *script, const std::vector<args_want> &runs, double tol) {
  on_both_paths([&](uint32_t path) {
    quixdiff::pair p;
    ASSERT_EQ(quixdiff::compile_both(script, &p), "") << script;
    for (const args_want &r : runs) {
      double on = quixdiff::call(p.on, r.args), off = quixdiff::call(p.off, r.args);
      double arg = r.args.empty() ? 0 : r.args[0];
      EXPECT_TRUE(same_result(on, r.want, tol))
          << script << " arg " << arg << ": optimised " << on << ", want " << r.want << " (path " << path << ")";
      EXPECT_TRUE(same_result(off, r.want, tol))
          << script << " arg " << arg << ": plain " << off << ", want " << r.want << " (path " << path << ")";
    }
    quixdiff::free_both(&p);
  });
}

static void expect_fixed(const fixed_case &c) { expect_results(c.script, {{c.args, c.want}}, c.tol); }

// exp and pow far outside the range of doubles saturate to +infinity and 0,
// at run time and folded; near the edges they agree with the C library.
TEST(QuixDiff, ExpAndPowOutOfRange) {
  const double inf = INFINITY;
  const fixed_case cases[] = {
      {"(x) exp(x)", {12000}, inf, 0},
      {"(x) exp(x)", {-12000}, 0, 0},
      {"(x) exp(x)", {1e300}, inf, 0},
      {"(x) exp(x)", {-1e300}, 0, 0},
      {"(x) exp(x)", {inf}, inf, 0},
      {"(x) exp(x)", {-inf}, 0, 0},
      {"(x) exp(x)", {NAN}, NAN, 0},
      // exp's own rounding of t = a x log2(e) to 53 bits shows at the top
      {"(x) exp(x)", {709.78}, exp(709.78), 1e-12},
      {"(x) exp(x)", {709.79}, inf, 0},
      {"(x) exp(x)", {-708.3}, exp(-708.3), 1e-12},
      {"(x) exp(x)", {-746}, 0, 0},
      {"(x) exp(x)", {1.5}, exp(1.5), 1e-15},
      {"(x) exp(12000)+x", {0}, inf, 0},
      {"(x) exp(-12000)+x", {2}, 2, 0},
      {"(x) exp(709.78)+x", {0}, exp(709.78), 1e-12},
      {"(x,y) pow(x,y)", {10, 5000}, inf, 0},
      {"(x,y) pow(x,y)", {2, -1e6}, 0, 0},
      {"(x,y) pow(x,y)", {-10, 5001}, -inf, 0},
      {"(x,y) pow(x,y)", {-10, 5000}, inf, 0},
      {"(x,y) pow(x,y)", {0.5, -1e6}, inf, 0},
      {"(x,y) pow(x,y)", {2, inf}, inf, 0},
      {"(x,y) pow(x,y)", {2, -inf}, 0, 0},
      {"(x,y) pow(x,y)", {2, 1023.5}, pow(2, 1023.5), 1e-14},
      {"(x,y) pow(x,y)", {2, -1074}, 4.9406564584124654e-324, 0},
      {"(x,y) pow(x,y)", {-2, 3}, -8, 0},
      {"(x,y) x^y", {10, 5000}, inf, 0},
      {"(x) pow(10,5000)+x", {0}, inf, 0},
      {"(x) pow(2,-1e6)+x", {1}, 1, 0},
      {"(x) 10^5000+x", {0}, inf, 0},
  };
  for (const auto &c : cases) expect_fixed(c);
}

// % and fmod reduce completely (FPREM repeated), so the optimiser on and
// off agree with each other and with the exact remainder.
TEST(QuixDiff, RemainderOfLargeNumbers) {
  const fixed_case cases[] = {
      {"(x,y) x%y", {1e30, 7}, 5, 0},
      {"(x,y) x%y", {-1e30, 7}, 2, 0},
      {"(x,y) x%y", {1e300, 3}, fmod(1e300, 3), 0},
      {"(x,y) x%y", {-7, 3}, 2, 0},
      {"(x,y) fmod(x,y)", {1e30, 7}, 5, 0},
      {"(x,y) fmod(x,y)", {-1e30, 7}, -5, 0},
      {"(x,y) fmod(x,y)", {1e300, -3}, fmod(1e300, -3), 0},
      {"(x) 1e30%7+x", {0}, 5, 0},
      {"(x) fmod(1e30,7)+x", {0}, 5, 0},
      {"(x) x+-1e30%7", {0}, 2, 0},
      {"static a[2]; (x) a[1]=1e30; a[x]%=7; a[1]", {1}, 5, 0},
      {"static a[2]; (x) a[1]=-1e30; a[x]%=7; a[1]", {1}, 2, 0},
      {"(x) r=1e30; r%=x; r", {7}, 5, 0},
  };
  for (const auto &c : cases) expect_fixed(c);
}

// A variable passed by address and by value in one call: the callee reads
// and changes the variable itself, so no copy may stand in for it.
TEST(QuixDiff, VariablePassedByAddressAndByValue) {
  const fixed_case cases[] = {
      {"(x) { v=x; addto(v,v); return v; } addto(&q,p) { q=q+p; }", {3}, 6, 0},
      {"(x) { v=10; addto(v,v); return v; } addto(&q,p) { q=q+p; }", {3}, 20, 0},
      {"(x) { v=x; w=v; addto(w,v); return w*10+v; } addto(&q,p) { q=q+p; }", {3}, 63, 0},
      {"(x) { v=x; addto(v,v); addto(v,v); return v; } addto(&q,p) { q=q+p; }", {3}, 12, 0},
      {"(x) { v=x+1; readmouse(v,v); return v; }", {3}, -10, 0},
  };
  for (const auto &c : cases) expect_fixed(c);
}

// -0 is false wherever its truth is tested: in a register and in a stack
// slot, by IF, NEQU0, && and || (the 0-b to NEGMOV rule makes -0 of a
// false comparison). The first temporaries of these scripts live in stack
// slots once optimised.
TEST(QuixDiff, MinusZeroIsFalse) {
  const char *in_slot = "(x) t=-(x==2); a=x+1;b=x+2;c=x+3;d=x+4;e=x+5; if(t) r=1; else r=2; r+a+b+c+d+e+t";
  const char *logic =
      "(x) t=-(x==2); a=x+1;b=x+2;c=x+3;d=x+4;e=x+5; r=(t||0)+(t&&1)*2+(t!=0)*4; r*100+a+b+c+d+e+t";
  const fixed_case cases[] = {
      {in_slot, {3}, 2 + 4 + 5 + 6 + 7 + 8, 0},
      {in_slot, {2}, 1 + 3 + 4 + 5 + 6 + 7 - 1, 0},
      {logic, {3}, 4 + 5 + 6 + 7 + 8, 0},
      {logic, {2}, 700 + 3 + 4 + 5 + 6 + 7 - 1, 0},
      {"(x) r=2; if(-(x==2)) r=1; r", {3}, 2, 0},
      {"(x) r=2; if(-(x==2)) r=1; r", {2}, 1, 0},
      {"(x) r=0; while(-(x>r)) r=r+1; r", {3}, 3, 0},
  };
  for (const auto &c : cases) expect_fixed(c);
}

// An ELSE IF chain is no nesting: 600 branches compile and select.
TEST(QuixDiff, LongElseIfChain) {
  std::string chain = "(x) r=-1; ";
  for (int k = 0; k < 600; k++) chain += (k ? " else if(x==" : "if(x==") + std::to_string(k) + ") r=" + std::to_string(10 * k) + ";";
  chain += " r";
  expect_results(chain.c_str(), {{{0}, 0}, {{1}, 10}, {{299}, 2990}, {{599}, 5990}, {{600}, -1}, {{-1}, -1}}, 0);
  // The same chain inside a loop body, where the statement is skipped over
  // as a whole, and with a final ELSE in braces.
  std::string loop = "(x) s=0; for(i=0;i<3;i++) ";
  for (int k = 0; k < 600; k++) loop += (k ? " else if(x==" : "if(x==") + std::to_string(k) + ") s=s+" + std::to_string(k) + ";";
  loop += " else {s=s+1000;} s";
  expect_results(loop.c_str(), {{{7}, 21}, {{700}, 3000}}, 0);
}

// An index may hold array elements and calls: brackets nest.
TEST(QuixDiff, NestedIndexes) {
  const fixed_case cases[] = {
      {"static a[4]={1,2,3,0}; (x) a[a[x]]", {0}, 2, 0},
      {"static a[4]={1,2,3,0}; (x) a[a[x]]", {3}, 1, 0},
      {"static a[4]={1,2,3,0}; (x) a[a[a[x]]]", {0}, 3, 0},
      {"static a[4]={1,2,3,0}; (x) a[floor(a[0])]", {0}, 2, 0},
      {"static a[4]={1,2,3,0}; (x) a[min(a[x],a[3])+1]", {2}, 2, 0},
      {"static a[4]={1,2,3,0}; (x) a[a[x]]=9; a[2]", {1}, 9, 0},
      {"static a[4]={1,2,3,0}; (x) a[a[x]]+=5; a[2]", {1}, 8, 0},
      {"static m[3][3]; static a[2]={1,2}; (x) m[a[0]][a[1]]=x; m[5]", {7}, 7, 0},
      {"(x) glob[glob[0]+1]=x; glob[1]", {4}, 4, 0},
  };
  for (const auto &c : cases) expect_fixed(c);
}

// Random programs whose variables go to script functions by address and by
// value (the same variable in both places of one call, a copy and its
// original, host functions with "&" parameters), optimiser on and off.
static std::string random_by_address_program(uint32_t *seed) {
  auto rnd = [seed](int n) {
    *seed = *seed * 1103515245u + 12345u;
    return (int)((*seed >> 16) % (uint32_t)n);
  };
  const char *names[] = {"a", "b", "c", "d"};
  auto var = [&] { return std::string(names[rnd(4)]); };
  std::function<std::string(int)> expr = [&](int depth) -> std::string {
    switch (rnd(depth > 1 ? 3 : 6)) {
      case 0: return var();
      case 1: return std::to_string(rnd(9) + 1);
      case 2: return "x";
      case 3: return "(" + expr(depth + 1) + "+" + expr(depth + 1) + ")";
      case 4: return "(" + expr(depth + 1) + "*" + expr(depth + 1) + ")";
      default: return "(" + expr(depth + 1) + "-" + expr(depth + 1) + ")";
    }
  };
  std::string s = "(x) { a=x; b=x*2; c=1; d=x-3; ";
  int n = 3 + rnd(8);
  for (int k = 0; k < n; k++) {
    std::string v = var(), w = var();
    switch (rnd(9)) {
      case 0: s += v + "=" + expr(0) + "; "; break;
      case 1: s += "add(" + v + "," + v + "); "; break;
      case 2: s += "add(" + v + "," + w + "); "; break;
      case 3: s += "swp(" + v + "," + w + "); "; break;
      case 4: s += v + "=scl(" + w + "," + expr(1) + ")+" + v + "; "; break;
      case 5: s += w + "=" + v + "; add(" + w + "," + v + "); "; break;
      case 6: s += "if(" + expr(1) + "<" + expr(1) + ") " + v + "=" + expr(1) + "; else add(" + w + "," + v + "); "; break;
      case 7: s += v + "=twice(" + w + ")+sum3(" + v + "," + w + ",x); "; break;
      default: s += "readmouse(" + v + "," + w + "); " + v + "=" + v + "+" + w + "*x; "; break;
    }
  }
  s += "return a+b*3+c*5+d*7; } add(&q,p) { q=q+p; } swp(&p,&q) { t=p; p=q; q=t; } "
       "scl(&q,k) { q=q*k; return q; }";
  return s;
}

TEST(QuixDiff, RandomProgramsByAddressAndByValue) {
  on_both_paths([](uint32_t path) {
    uint32_t seed = 12345;
    for (int k = 0; k < 250; k++) {
      std::string script = random_by_address_program(&seed);
      std::string d = quixdiff::compare(script.c_str(), {{-2}, {0.5}, {3}});
      EXPECT_EQ(d, "") << "path " << path;
      if (!d.empty()) break;
    }
  });
}

}  // namespace

// Number literals read as strtod reads them, bit for bit, through compiled
// code: at the edges of the parser's exact reading (2^53, 19 digits, 22
// digits after the point) and past them, where strtod itself reads them, in
// a sum and with a sign as well.
TEST(QuixDiff, NumberLiteralsAsStrtodReadsThem) {
  const char *literals[] = {
      "0", "7", "000123.4500", ".5", "5.", "0.1", "0.3", "0.9", "2.675", "1.7976931348623157",
      "9007199254740991", "9007199254740992", "9007199254740993", "9007199254740995", "4503599627370497.5",
      "1234567890123456789", "12345678901234567890", "18446744073709551617", "0.000000000000000000001",
      "0.0000000000000000000001", "0.00000000000000000000001", "123456789.0123456789", "3.14159265358979323846",
      "0.1000000000000000055511151231257827", "1e5", "2.5E-3", "1.5e+300", "7E400", "9.999999999999999e22"};
  for (const char *lit : literals) {
    double want = strtod(lit, nullptr);
    for (const char *form : {"(x) %s", "(x) x+%s", "(x) -%s"}) {
      char script[128];
      snprintf(script, sizeof script, form, lit);
      double expect = form[4] == 'x' ? 0.25 + want : form[4] == '-' ? 0.0 - want : want;  // a leading sign is 0 - value
      quixdiff::pair p;
      ASSERT_EQ(quixdiff::compile_both(script, &p), "") << script;
      double on = quixdiff::call(p.on, {0.25}), off = quixdiff::call(p.off, {0.25});
      EXPECT_EQ(memcmp(&on, &expect, 8), 0) << script << " optimised: " << on;
      EXPECT_EQ(memcmp(&off, &expect, 8), 0) << script << " plain: " << off;
      quixdiff::free_both(&p);
    }
  }
}
