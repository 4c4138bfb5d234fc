// Preprocessing and the top-level split.
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include "quix/quix_fe.h"

namespace {

// Strips the leading "()" that the preprocessed text starts with, checks it and frees the buffer.
// A failure comes back as "<fail>" plus the error text, so one string comparison covers both
// outcomes.
std::string canon(const char *script) {
  char *b = quix_preprocess(script);
  if (!b) return std::string("<fail>") + compile_error_text;
  std::string s(b + 2);
  EXPECT_EQ(b[0], '(');
  EXPECT_EQ(b[1], ')');
  free(b);
  return s;
}

TEST(QuixPre, Canonical) {
  struct { const char *in, *out; } cases[] = {
      {"a = 'A';", "A = 65;"},
      {"x  =\t1;\r\ny=2", "X = 1; Y=2"},
      {"print(\"a  b\")", "PRINT(\"a  b\")"},
      {"/* c */x", " X"},
      {"a// c\nb", "A B"},
      {"f(#opt(1,2) x)", "F( X)"},
      {"f(#OPT(1))", "F(#OPT(1))"},
      {"\"a\\\"b\" c", "\"a\\\"b\" C"},
      {"x ", "X"},
  };
  for (auto &c : cases) EXPECT_EQ(canon(c.in), c.out) << c.in;
}

TEST(QuixPre, BadCharLiteral) {
  const char *bad[] = {"x='\x01';", "x='\xC8';", "x='ab';", "x='"};
  for (const char *s : bad) {
    // Reset so that a range left by the previous literal cannot satisfy the checks below.
    compile_error_range[0] = compile_error_range[1] = -1;
    EXPECT_EQ(canon(s), "<fail>ERROR: ' used wrong") << s;
    // The quote sits at offset 2 in each script; the end is 4 even for the three-character x='.
    EXPECT_EQ(compile_error_range[0], 2);
    EXPECT_EQ(compile_error_range[1], 4);
  }
}

}  // namespace
