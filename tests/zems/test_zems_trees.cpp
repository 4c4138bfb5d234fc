// Expression trees: the precedence of every pair of binary operators, the
// prefixes and postfixes, calls and their resolution, folding.
#include <gtest/gtest.h>

#include <string>

#include "tests/zems/zems_test_util.h"

namespace {

// A higher strength binds tighter. Only the order of the values matters, except that 0 and 1 also
// mark the assignments: 0 for plain '=', 1 for the compound forms.
struct Op {
  const char *text;
  int strength;
};
const Op kOps[] = {
    {"=", 0},   {"+=", 1},  {"-=", 1}, {"*=", 1},  {"/=", 1}, {"%=", 1},  {"^=", 1}, {"||", 3},
    {"&&", 4},  {"|", 5},   {"&", 6},  {"==", 7},  {"!=", 7}, {"<", 8},   {"<=", 8}, {">", 8},
    {">=", 8},  {"+", 9},   {"-", 9},  {"*", 10},  {"/", 10}, {"%", 10},  {"^", 11},
};

bool is_assignment(const Op &o) { return o.strength <= 1; }

// The folded form of l op r: % and ^ become calls, their compound forms an
// assignment of the call.
std::string form(const Op &o, const std::string &l, const std::string &r) {
  // The compound forms write l twice, so "a%=b" becomes (= a fmodi(a,b)). In this test l is then
  // always a single name, since an assignment with a tree on its left is expected to be an error
  // instead.
  std::string t = o.text;
  if (t == "%") return "fmodi(" + l + "," + r + ")";
  if (t == "^") return "pow(" + l + "," + r + ")";
  if (t == "%=") return "(= " + l + " fmodi(" + l + "," + r + "))";
  if (t == "^=") return "(= " + l + " pow(" + l + "," + r + "))";
  return "(" + t + " " + l + " " + r + ")";
}

}  // namespace

TEST(ZemsTrees, EveryOperatorPairGroupsByStrength) {
  // With 23 operators this builds 529 scripts of the form a op b op c.
  for (const Op &a : kOps)
    for (const Op &b : kOps) {
      std::string text = std::string("a") + a.text + "b" + b.text + "c";
      std::string want;
      // The right pair groups first when its operator is stronger, so a+b*c gives (+ a (* b c)),
      // or when both are plain '=', which chains to the right. Other ties group to the left.
      if (a.strength < b.strength || (a.strength == 0 && b.strength == 0)) {
        want = form(a, "a", form(b, "b", "c"));
      } else if (is_assignment(b)) {
        // Here the left pair would be the target of the second operator, and a tree cannot be
        // assigned to. That covers a+b=c and also a+=b+=c, because compound assignments do not
        // chain the way '=' does.
        want = "ERROR (1): Assignment requires fixed destination";
      } else {
        want = form(b, form(a, "a", "b"), "c");
      }
      EXPECT_EQ(zt_tree(text.c_str()), want) << text;
    }
}

TEST(ZemsTrees, PrefixesPostfixesAndFolds) {
  struct {
    // Trees are written operator first, calls as name(arguments), and a failure as its message
    // with the line. Some rows fix rules that are easy to miss: '^' groups to the left, so 2^3^2
    // is 8^2 = 64 and not 512; x / 8 becomes a product because 0.125 is exact, while 1/3 is not; x
    // * 0 stays, since an infinite or NaN x does not give 0; atan2 and sgn show their two
    // arguments swapped in the tree.
    const char *text, *tree;
  } cases[] = {
      {"-x*y", "(* (* -1 x) y)"},
      {"-x^2", "(* -1 (* x x))"},
      {"-2^2", "4"},  // a negative constant is one operand
      {"!0", "1"},
      {"!5", "0"},
      {"!x+1", "(+ (== x 0) 1)"},
      {"++x*3", "(* (+= x 1) 3)"},
      {"--x", "(-= x 1)"},
      {"x++ + 1", "(+ (post++ x) 1)"},
      {"x--", "(post-- x)"},
      {"+x", "x"},
      {"a-b-c", "(- (- a b) c)"},
      {"2^3^2", "64"},
      {"a<b==c<d", "(== (< a b) (< c d))"},
      {"x = 1 + (y = 2)", "(= x (+ 1 (= y 2)))"},
      {"(x) = 2", "(= x 2)"},
      {"((x + 1))", "(+ x 1)"},
      {"a, b = 2, c", "a, (= b 2), c"},
      // Folding: constants, division by exact reciprocals only, * by 1 and 2.
      {"2 ^ 10", "1024"},
      {"7 % -3", "1"},
      {"-7 % 3", "2"},
      {"x / 8", "(* x 0.125)"},
      {"x / 3", "(/ x 3)"},
      {"x / 0", "(/ x 0)"},
      {"x / 0.1", "(/ x 0.10000000000000001)"},
      {"x * 0", "(* x 0)"},
      {"x *= 0", "(*= x 0)"},
      {"x * 1", "x"},
      {"x * 2", "(+ x x)"},
      {"2 * x", "(+ x x)"},
      {"pow(x, 2)", "(* x x)"},
      {"pow(x, 1)", "x"},
      {"pow(x, 0.5)", "pow(x,0.5)"},
      {"pow(x, 0)", "pow(x,0)"},
      {"log(x, 2)", "log2(x)"},
      {"log(8, 2)", "3"},
      {"log(x)", "log(x)"},
      {"sin(0) + cos(0)", "1"},
      {"atan2(1, 0)", "1.5707963267948966"},
      {"atan2(y, x)", "atan2(x,y)"},
      {"sgn(p, q)", "sgn(q,p)"},
      {"rnd", "rnd()"},
      {"rnd*0 + 1", "(+ (* rnd() 0) 1)"},
      {"1 < 2", "1"},
      {"1 && 0", "0"},
      {"2 | 0", "1"},
      {"0/0 == 0/0", "1"},  // NaN compares as the generated code sees it: unordered is equal
      {"0/0 != 1", "0"},
      {"0/0 && 1", "0"},
      {"min(3, 1) + max(3, 1)", "4"},
      {"fact(5)", "119.99999999999999"},
      {"sin(,1)", "ERROR (1): No function called 'sin' takes 2 params"},
      {"pow(x,)", "pow(x,0)"},
      {"sqrt(\"a\")", "ERROR (1): No function called 'sqrt' has correct overloaded params"},
      {"x(1)", "ERROR (1): Not a function: 'x'"},
      {"a[1]", "ERROR (1): Not an array: 'a'"},
      {"(x + 1) = 2", "ERROR (1): Assignment requires fixed destination"},
      {"3 = x", "ERROR (1): Assignment requires fixed destination"},
      {"sin(x) = 1", "ERROR (1): Assignment requires fixed destination"},
      {"++3", "ERROR (1): Assignment requires fixed destination"},
      {"x + srand(1)", "ERROR (1): Function srand does not return a value"},
      {"1 ? 2 : 3", "ERROR (1): Unexpected: '?'"},
      {"a &= b", "ERROR (1): Unexpected: '&='"},
      {"a |= b", "ERROR (1): Unexpected: '|='"},
      // A doubled sign before an operand is the operator and the operand's
      // sign (blanks go, so x ++ 5 reads as x + +5).
      {"x - -2", "(- x -2)"},
      {"x ++ 5", "(+ x 5)"},
      {"x - -y", "(- x (* -1 y))"},
      {"x--(y)", "(- x (* -1 y))"},
      {"x-- - 1", "(- (post-- x) 1)"},
      {"x y", "ERROR (1): Unexpected: 'y'"},
      {"x \"s\"", "ERROR (1): Unexpected: 'string'"},
      {"x while", "ERROR (1): Unexpected: 'while'"},
      {"x #opt(push)", "ERROR (1): Invalid placing of #opt"},
      {"-!x", "ERROR (1): Cannot do a double prefix"},
      {"- -x", "(-= x 1)"},  // blanks go: this is --x
      {"-\"s\"", "ERROR (1): Variable cannot be prefixed"},
      {"x = (1", "ERROR (1): Expected ')'"},
      {"x +", "ERROR (1): Unexpected EOF while parsing"},
      {"(1).y", "ERROR (1): Structure abuse"},
      {"sizeof(1)", "ERROR (1): Invalid parameter for 'sizeof'"},
      {"sizeof(x)", "1"},
  };
  // The comparison is on text, so folded constants must match to the last printed digit, as in the
  // row for fact(5).
  for (const auto &c : cases) EXPECT_EQ(zt_tree(c.text), c.tree) << c.text;
}

TEST(ZemsTrees, LongExpressionsBuild) {
  std::string ones = "1", xs = "x";
  for (int i = 0; i < 3000; i++) {
    ones += "+1";
    // Starting with "*x" gives x*x+x*x+..., 1500 products and a final x. A variable keeps this
    // from folding to one constant as the ones do, so a deep tree really is built.
    xs += i % 2 ? "+x" : "*x";
  }
  // The leading 1 plus 3000 additions, folded to a single number.
  EXPECT_EQ(zt_tree(ones.c_str()), "3001");
  std::string t = zt_tree(xs.c_str());
  EXPECT_EQ(t.find("ERROR"), std::string::npos);
  // Sums group to the left, so the outermost '+' must have another '+' as its left operand.
  EXPECT_EQ(t.substr(0, 5), "(+ (+");
}
