// The shared value table under both compilers in one run: every script
// compiled by QUIX and by Zemscript, each with its optimiser on and off, run
// on the same arguments, gives the table's value (and so the same value
// under both).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/platform.h"
#include "quix/quix.h"
#include "tests/script_run.h"
#include "tests/zems/zems_run_cases.h"
#include "tests/zems/zems_run_util.h"

using namespace zems_cases;

namespace {

// QUIX code on the calling thread under its control word (0x123F).
double quix_run(const char *text, int nargs, const double *a, int opts, std::string *err) {
  int saved = quix_enable_opts;
  quix_enable_opts = opts;
  quix_set_host_table(zr_quix_table, zr_quix_table_count);
  void *e = quix_compile(text);
  quix_enable_opts = saved;
  if (!e) {
    *err = compile_error_text;
    return NAN;
  }
  err->clear();
  uint16_t cw = plat_x87_get_cw();
  plat_x87_init();
  plat_x87_load_cw(0x123F);
  double r = script_run::call_entry(e, nargs, a);
  plat_x87_init();
  plat_x87_load_cw(cw);
  quix_free_program(e);
  return r;
}

}  // namespace

TEST(BothCompilers, SharedValueTableWithAndWithoutOptimisation) {
  zems_context c{};
  zr_register(&c);
  int checked = 0;
  for (const Case &k : kShared) {
    if (std::isnan(k.want)) continue;  // an error case of one language
    for (int opts = 1; opts >= 0; opts--) {
      std::string qerr, zerr;
      double q = quix_run(k.script, k.nargs, k.a, opts, &qerr);
      std::string z_text = std::string(opts ? "" : "#opt(precomp_off)\n") + k.script;
      double z = zr_run(&c, z_text.c_str(), k.nargs, k.a, &zerr, opts ? ZEMS_FLAG_OPTIMISE : 0);
      ASSERT_EQ(qerr, "") << "QUIX: " << k.script;
      ASSERT_EQ(zerr, "") << "Zemscript: " << k.script;
      EXPECT_TRUE(same(q, k.want, k.tol)) << "QUIX opts " << opts << ": " << k.script << " gave " << q;
      EXPECT_TRUE(same(z, k.want, k.tol)) << "Zemscript opts " << opts << ": " << k.script << " gave " << z;
      checked++;
    }
  }
  EXPECT_GT(checked, 100);
  zems_free_context(&c);
  quix_free_buffers();
}
