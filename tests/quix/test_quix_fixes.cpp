// Faults of the optimiser and the declarations that are mended here, each
// shown by the op list (or the error) it must give.
#include <gtest/gtest.h>
#include <string>
#include "quix_test_host.h"

namespace {

using quixtest::front;

bool contains(const std::string &s, const char *part) { return s.find(part) != std::string::npos; }

// Constant folding clears src2 of one-source ops; the value of a conditional
// jump is src2 and must stay.
TEST(QuixFixes, ConditionalJumpKeepsItsValue) {
  EXPECT_EQ(front("(x) if(x) y=1; else y=2; y", 1),
            "l0:IF !(X) GOTO l1\n   m1 = 1\n   GOTO l2\nl1:m1 = 2\nl2:m0 = m1\n");
  EXPECT_EQ(front("(x) do x=x-1; while(x);", 1), "l0:l1:X = X - 1\n   IF (X) GOTO l1\n   RETURN 0\n");
}

// A call can change host variables: a copy of MOUSX taken before refresh()
// is not the value of MOUSX after it.
TEST(QuixFixes, CallWritesHostVariables) {
  EXPECT_EQ(front("(x) a=mousx; refresh(); b=a; b", 1), "l0:m2 = MOUSX\n   m1 = REFRESH(0)\n   m0 = m2\n");
  // Nor may a value meant for a host variable be stored before a call that
  // could read it.
  EXPECT_EQ(front("(x) { t=x*2; f(x); mousx=t; } f(y) { return mousx; }", 1),
            "l0:m1 = X + X\n   m0 = F(X)\n   MOUSX = m1\n");
}

// A call can read statics: the store before the call is not dead.
TEST(QuixFixes, CallReadsStatics) {
  EXPECT_EQ(front("static g; (x) { g=1; f(x); g=2; } f(y) { return g; }", 1),
            "l0:G[0] = 1\n   m0 = F(X)\n   G[0] = 2\n");
  EXPECT_EQ(front("(x,&r) { r=1; setcol(x); r=2; }", 1), "l0:R[0] = 1\n   m0 = SETCOL(X)\n   R[0] = 2\n");
}

// The truth value found for NEQU0 must come from the same straight path.
TEST(QuixFixes, TruthValueNotAcrossLabels) {
  std::string got = front("(x) t=x*3; if(x>5) t=x<1; r=t!=0; r", 1);
  EXPECT_TRUE(contains(got, "l1:m0 = m1 != 0\n")) << got;
  // On one straight path the comparison still makes the NEQU0 a move.
  EXPECT_EQ(front("(x) t=x<1; t!=0", 1), "l0:m0 = X < 1\n");
}

// Element counts and static sizes are 32-bit and would wrap: refused.
TEST(QuixFixes, StaticSizeCap) {
  EXPECT_EQ(front("static a[536870912]; (x) a[1]", 1), "!ERROR: array too large (more than 16777216 elements)");
  EXPECT_EQ(front("static a[65536][65536]; (x) x", 1), "!ERROR: array too large (more than 16777216 elements)");
  EXPECT_EQ(front("static a[1e300]; (x) x", 1), "!ERROR: array too large (more than 16777216 elements)");
  EXPECT_EQ(front("(x) static a[16777216], b[1]; x", 1),
            "!ERROR: static storage too large (more than 134217728 bytes)");
  EXPECT_EQ(front("(x[536870912]) x[1]", 1), "!ERROR: array too large (more than 16777216 elements)");
  EXPECT_EQ(front("static a[1000000]; (x) a[3]", 1), "l0:m0 = A[3]\n");
}

// A quoted media name names the host's own record: readable, passable to the
// host's functions, never written.
TEST(QuixFixes, MediaNamesAreReadOnly) {
  const char *refused[] = {"(x) \"a.wav\"=1;", "(x) \"a.wav\"+=1;", "(x) \"a.wav\"++;", "(x) \"a.wav\"[x]=1;",
                           "(x) \"a.wav\"[0]=1;"};
  for (const char *s : refused) {
    std::string got = front(s, 1);
    EXPECT_TRUE(got == "!ERROR: \"a.wav\" is read-only" || got == "!ERROR: array index out of bounds (\"a.wav\")")
        << s << " -> " << got;
  }
  EXPECT_EQ(front("(x) \"a.wav\"=1;", 0), "!ERROR: \"a.wav\" is read-only");
  EXPECT_EQ(front("(x) { f(\"a.wav\"); } f(&p) { p=1; }", 1), "!ERROR: F param 1: \"a.wav\" is read-only");
  EXPECT_EQ(front("(x) snd(\"a.wav\",x)+\"a.wav\"", 1), "l0:m0 = SND(&\"a.wav\",X)\n   m0 = m0 + \"a.wav\"\n");
}

// Found here: a store into an array by a computed index can change any
// element, so a copy of a[2] taken before it stays a copy.
TEST(QuixFixes, ComputedStoreChangesElements) {
  EXPECT_EQ(front("static a[3]; (x) b=a[2]; a[x]=5; b", 1), "l0:m1 = A[2]\n   ? = POKE(A[0],X,5)\n   m0 = m1\n");
  // ... and a read by a computed index can read any element.
  EXPECT_EQ(front("static a[3]; (x) a[2]=5; y=a[x]; a[2]=6; y", 1),
            "l0:A[2] = 5\n   m1 = PEEK(A[0],X)\n   A[2] = 6\n   m0 = m1\n");
  // An array passed by address can be written by the callee.
  EXPECT_EQ(front("(x) { b=glob[1]; f(&glob); b } f(a[32]) { a[1]=7; }", 1),
            "l0:m2 = GLOB[1]\n   m1 = F(&GLOB[0])\n   m0 = m2\n");
}

// Found here: the function's value is its last op; retargeting may not move
// that value into an earlier op with other ops after it.
TEST(QuixFixes, LastValueStaysLast) {
  EXPECT_EQ(front("(x) y=sin(x); z=2; y", 1), "l0:m0 = SIN(X)\n");
  EXPECT_EQ(front("(x) y=sin(x); mousx=2; y", 1), "l0:m1 = SIN(X)\n   MOUSX = 2\n   m0 = m1\n");
}

// Found here: a label defined twice lost its number, and the entry label 0
// was renamed, when one of the two definitions was dropped.
TEST(QuixFixes, DoubleLabelKeepsNumbers) {
  EXPECT_EQ(front("(x) x=x; l: l:", 1), "l0:RETURN 0\n");
  EXPECT_EQ(front("(x) l: x=x+1; l: if(x<3) goto l; x", 1), "l0:l1:X = X + 1\nl1:m1 = X < 3\n   IF (m1) GOTO l1\n   m0 = X\n");
}

// Found here: an error that quotes script text stays one line even when the
// quoted text holds a string literal with a line end.
TEST(QuixFixes, ErrorIsOneLine) {
  EXPECT_EQ(front("(x) !\"a\nb\"", 1), "!ERROR: '=' bad dest (!\"a b\")");
}

// Found here: an argument or condition of blanks, "&" and separators only
// wrote no value, and its reader took an unwritten temporary (a half-typed
// "noise(&,&)" even named one past the end of the chain). It reads as the
// empty text does, 0, with optimiser on and off.
TEST(QuixFixes, TextWithoutOperandReadsAsEmpty) {
  const char *cases[][2] = {
      {"(x) noise(&,&)", "(x) noise(,)"},         {"(x) noise(x,&)", "(x) noise(x,)"},
      {"(x) noise(;,1)", "(x) noise(,1)"},        {"(x) noise(&;,x)", "(x) noise(,x)"},
      {"(x) if (&) x=2; x", "(x) if () x=2; x"},  {"(x) y=sin(&); y", "(x) y=sin(); y"},
      {"(x) while (&) x=x-1; x", "(x) while () x=x-1; x"},
  };
  for (auto &c : cases)
    for (int opts = 0; opts <= 1; opts++) {
      std::string got = front(c[0], opts);
      EXPECT_EQ(got, front(c[1], opts)) << c[0] << " opts " << opts;
      EXPECT_NE(got.substr(0, 1), "!") << c[0] << ": " << got;
    }
  // "&&" is still an operator that wants its operands.
  EXPECT_EQ(front("(x) noise(&&,1)", 1), "!ERROR: && missing parameter");
}

// Found here: statements nested past any script's needs (a pasted or
// generated text) end the compile with an error instead of the stack.
TEST(QuixFixes, DeepNestingIsRefused) {
  std::string blocks = "(x) x=1; " + std::string(100000, '{') + "x=2;" + std::string(100000, '}');
  EXPECT_EQ(front(blocks.c_str(), 1), "!ERROR: nested too deep (more than 5000 levels)");
  std::string ifs = "(x) ";
  for (int k = 0; k < 100000; k++) ifs += "if(x)";
  ifs += "x=2;";
  std::string got = front(ifs.c_str(), 1);
  EXPECT_EQ(got.compare(0, 8, "!ERROR: "), 0) << got.substr(0, 80);
  // A few hundred levels still compile, and so do some thousands.
  std::string ok = "(x) x=1; " + std::string(300, '{') + "x=2;" + std::string(300, '}') + " x";
  EXPECT_EQ(front(ok.c_str(), 1), "l0:X = 2\n   m0 = X\n");
  std::string deep = "(x) x=1; " + std::string(4000, '{') + "x=2;" + std::string(4000, '}') + " x";
  EXPECT_EQ(front(deep.c_str(), 1), "l0:X = 2\n   m0 = X\n");
}

}  // namespace
