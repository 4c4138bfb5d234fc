// The optimiser must not change what a program computes: each script is
// compiled with the optimiser on and off and both programs are run.
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <vector>
#include "quix_test_diff.h"
#include "quix/quix.h"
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

}  // namespace
