// Whole scripts compiled to SSE2 code and executed: the value table the QUIX
// compiler passes (where the two languages agree), with the optimiser on and
// off and in both frame forms; the language's own constructs; the folded and
// run-time forms that differ on purpose.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/zems/zems_run_cases.h"
#include "tests/zems/zems_run_util.h"

using namespace zems_cases;

namespace {

double call_case(zems_context *c, const Case &k, const char *prefix, unsigned flags, std::string *err) {
  std::string s = std::string(prefix) + k.script;
  return zr_run(c, s.c_str(), k.nargs, k.a, err, flags);
}

struct Run : ::testing::Test {
  zems_context c{};
  void SetUp() override { zr_register(&c); }
  void TearDown() override { zems_free_context(&c); }
  void table(const Case *cases, size_t n) {
    const char *prefixes[] = {"", "#opt(precomp_off)\n", "#opt(base_ebp)\n"};
    for (const char *prefix : prefixes)
      for (size_t i = 0; i < n; i++) {
        const Case &k = cases[i];
        std::string err;
        double got = call_case(&c, k, prefix, prefix[0] ? 0 : ZEMS_FLAG_OPTIMISE, &err);
        if (std::isnan(k.want) && !err.empty()) continue;  // an error was the point
        ASSERT_EQ(err, "") << k.script;
        EXPECT_TRUE(same(got, k.want, k.tol)) << prefix << k.script << " gave " << got << ", want " << k.want;
      }
  }
};

}  // namespace

TEST_F(Run, SharedValueTable) { table(kShared, sizeof kShared / sizeof *kShared); }
TEST_F(Run, LanguageConstructs) { table(kOwn, sizeof kOwn / sizeof *kOwn); }
