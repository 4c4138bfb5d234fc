// Generated scripts, well-formed and not: the front end answers every one
// with op lines or one bounded "ERROR: " line, and never runs away.
#include <gtest/gtest.h>
#include <cstdint>
#include <cstring>
#include <string>
#include "quix_test_host.h"

namespace {

// A fixed seed repeats the scripts from run to run. Both tests draw from this one state, so
// running one alone or adding a draw changes what later code generates.
uint32_t rng = 12345;
int pick(int n) {
  // The low bits of such a generator repeat with short periods, so the high half is used; n must
  // be above zero.
  rng = rng * 1103515245u + 12345u;
  return (int)((rng >> 16) % (uint32_t)n);
}

const char *frags[] = {"(x)", "(x,y)", "(x,&r,a[3])", " ", "x", "y", "a", "b", "=", "==", "+", "-", "*", "/", "%",
                       "^", "<", ">=", "!=", "&&", "||", "(", ")", "[", "]", "{", "}", ";", ",", ":", "if", "else",
                       "while", "do", "for(", "break;", "continue;", "goto ", "return ", "enum{", "static ", "1",
                       "0", "2.5", "0x1F", "'a'", "\"s\"", "\"a.wav\"", "sin(", "log(", "max(", "rnd", "pi",
                       "setcol(", "readmouse(", "printf(", "keystatus[", "glob[", "mousx", "++", "--", "+=", "f(",
                       "&", "\\", "#opt(", "//", "/*", "*/", "\n", "l:", "i=0;i<3;i++)", "q=", "s[2][3]"};

// Recursion ends at a leaf, certain once d reaches 0 and a one in four chance before. The literal
// bounds given to pick are the array lengths (12, 14, 12, 8) and must change with them.
std::string expr(int d) {
  const char *leaves[] = {"x", "y", "a", "g", "s[1]", "s[x]", "glob[a]", "k[a][b]", "mousx", "2", "0.5", "0x10"};
  const char *ops[] = {"+", "-", "*", "/", "%", "^", "<", "<=", ">", ">=", "==", "!=", "&&", "||"};
  const char *f1[] = {"sin", "abs", "sgn", "unit", "floor", "ceil", "int", "sqrt", "exp", "log", "fact", "setcol"};
  const char *f2[] = {"max", "min", "pow", "atan2", "fmod", "log", "fadd", "h"};
  if (d <= 0 || pick(4) == 0) return leaves[pick(12)];
  switch (pick(5)) {
    case 0: return "(" + expr(d - 1) + ")";
    case 1: return "-" + expr(d - 1);
    case 2: return std::string(f1[pick(12)]) + "(" + expr(d - 1) + ")";
    case 3: return std::string(f2[pick(8)]) + "(" + expr(d - 1) + "," + expr(d - 1) + ")";
    default: return expr(d - 1) + ops[pick(14)] + expr(d - 1);
  }
}

std::string stmt(int d) {
  const char *lhs[] = {"x", "y", "a", "g", "s[1]", "s[x]", "glob[a]", "k[a][b]", "mousx"};
  const char *aop[] = {"=", "+=", "-=", "*=", "/=", "%="};
  // At depth 0 only the two cases without a nested statement can be drawn, which bounds the
  // recursion.
  switch (d <= 0 ? pick(2) : pick(9)) {
    case 0: return std::string(lhs[pick(9)]) + aop[pick(6)] + expr(3) + ";";
    case 1: return std::string(lhs[pick(9)]) + (pick(2) ? "++;" : "--;");
    case 2: return "if(" + expr(2) + ")" + stmt(d - 1) + (pick(2) ? "else " + stmt(d - 1) : "");
    case 3: return "while(" + expr(2) + "){" + stmt(d - 1) + (pick(3) ? "" : "break;") + "}";
    case 4: return "for(i=0;i<" + expr(1) + ";i++){" + stmt(d - 1) + (pick(3) ? "" : "continue;") + "}";
    case 5: return "do{" + stmt(d - 1) + "}while(" + expr(2) + ");";
    case 6: return "{" + stmt(d - 1) + stmt(d - 1) + "}";
    case 7: return "if(" + expr(1) + ")goto l;";
    default: return "return (" + expr(2) + ");";
  }
}

// A leading '!' marks a failed compile, whose message must fit in 255 characters on one line;
// other non-empty output passes. The ASSERT leaves only this function, so the calling loop goes
// on.
void check(const std::string &s) {
  for (int opts = 0; opts <= 1; opts++) {
    std::string got = quixtest::front(s.c_str(), opts);
    ASSERT_FALSE(got.empty()) << s;
    if (got[0] == '!') {
      EXPECT_EQ(got.compare(0, 8, "!ERROR: "), 0) << s << " -> " << got;
      EXPECT_LE(strlen(compile_error_text), 255u);
      EXPECT_EQ(strchr(compile_error_text, '\n'), nullptr) << s;
    }
  }
}

TEST(QuixRobust, FragmentSoup) {
  for (int it = 0; it < 600; it++) {
    std::string s;
    // 0 to 29 fragments, so the empty script is tried too.
    int len = pick(30);
    for (int k = 0; k < len; k++) s += frags[pick(sizeof frags / sizeof *frags)];
    check(s);
  }
}

TEST(QuixRobust, GeneratedPrograms) {
  int compiled = 0;
  for (int it = 0; it < 300; it++) {
    // Declares the names that expr and stmt use, such as g, s and k; the tail added below supplies
    // the label l for their goto and the two-argument h.
    std::string s = "static g, s[3]={1,2}, k[3][4]; enum{E0,E1=5}; (x) { y=1; a=0; b=2; ";
    int m = 1 + pick(6);
    for (int k = 0; k < m; k++) s += stmt(3);
    s += "l:" + expr(2) + " } h(p,q) { return p*q+g; }";
    check(s);
    // check gives no verdict back, so the script is compiled once more, optimiser on, to count it.
    compiled += quixtest::front(s.c_str(), 1)[0] != '!';
  }
  // Without this floor the test would still pass if every script were rejected with a well-formed
  // error.
  EXPECT_GT(compiled, 200);  // the generator makes mostly valid programs
}

}  // namespace
