// The exact text (and range) of every error the front end reports.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "quix_test_host.h"
#include "quix_error_cases.h"

namespace {

TEST(QuixErrors, Table) {
  for (const auto &c : quix_error_cases) {
    for (int opts = 0; opts <= 1; opts++) {
      // The optimiser's own bounds check needs the optimiser.
      if (!opts && strcmp(c.text, "ERROR: array index out of bounds") == 0) continue;
      std::string got = quixtest::front(c.script, opts);
      EXPECT_EQ(got, std::string("!") + c.text) << c.script << " opts " << opts;
      EXPECT_LE(strlen(compile_error_text), 255u);
      int literal = strcmp(c.text, "ERROR: ' used wrong") == 0;
      EXPECT_EQ(compile_error_range[0], literal ? 2 : -1) << c.script;
      EXPECT_EQ(compile_error_range[1], literal ? 4 : -1) << c.script;
    }
  }
}

// A bad character literal also marks the literal in the script as given.
TEST(QuixErrors, CharLiteralRange) {
  EXPECT_EQ(quixtest::front("  x = 'ab';", 1), "!ERROR: ' used wrong");
  EXPECT_EQ(compile_error_range[0], 6);
  EXPECT_EQ(compile_error_range[1], 8);
  // The next compile starts with (-1, -1) again.
  EXPECT_EQ(quixtest::front("x=1", 1), "!ERROR: missing ;");
  EXPECT_EQ(compile_error_range[0], -1);
}

// Without the optimiser a computed constant index stays a PEEK, bounded at
// run time.
TEST(QuixErrors, ComputedIndexNotCheckedWithoutOptimiser) {
  std::string got = quixtest::front("static a[3]; (x) a[1+2]", 0);
  EXPECT_NE(got.find("PEEK(A[0],m0)"), std::string::npos) << got;
  EXPECT_EQ(quixtest::front("static a[3]; (x) a[2.7]", 1), "l0:m0 = A[2]\n");
}

// A host entry whose dimensions do not read.
TEST(QuixErrors, HostEntryBadDimensions) {
  static double v[4];
  static host_table_entry bad[] = {{"GOOD[4]", v}, {"BAD[0]", v}};
  quix_host_table = bad;
  quix_host_count = 2;
  ASSERT_EQ(quix_fe_compile_front("(x) x"), -1);
  EXPECT_STREQ(compile_error_text, "ERROR: BAD has bad dimensions");
  quixtest::install_host_table();
}

}  // namespace
