/*
 * Compiles a script, calls one of its functions through an entry thunk and returns the double it
 * yields. A context has to go through zr_register before it compiles text that names the test host
 * functions or variables. zr_run chains zr_compile and zr_call and frees the program itself, while
 * a caller of those two owns the program between them.
 */
#include "tests/zems/zems_run_util.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/platform.h"
#include "quix/quix.h"
#include "tests/script_run.h"

namespace {
double twice_pure(double x) { return 2 * x; }
// Sums a count given first and that many doubles after it.
double sum_pure(double n, ...) {
  va_list ap;
  va_start(ap, n);
  double s = 0;
  // The count is truncated, so sum_pure(2.9, 1, 4, 8) adds 1 and 4 and gives 5; below 1 it gives
  // 0.
  for (int k = 0; k < (int)n; k++) s += va_arg(ap, double);
  va_end(ap);
  return s;
}
}  // namespace

// The same functions and variables as QUIX's host table sees them.
static std::vector<host_table_entry> quix_table = script_run::quix_table();
// Both globals are read once from the vector, which is initialised just before them; resizing it
// later would leave them stale.
host_table_entry *zr_quix_table = quix_table.data();
int zr_quix_table_count = (int)quix_table.size();

void zr_register(zems_context *c) {
  using namespace script_run;
  zems_add_host_function(c, "~hostf(#)", (void *)hostf);
  zems_add_host_function(c, "~ovl(#,#)", (void *)ovl2);
  zems_add_host_function(c, "~ovl(#,#,#)", (void *)ovl3);
  zems_add_host_function(c, "~setref(&,#)", (void *)setref);
  zems_add_host_function(c, "~swapref(&,&)", (void *)swapref);
  zems_add_host_function(c, "~strlen($)", (void *)strlen_host);
  zems_add_host_function(c, "~sumf($,.)", (void *)sumf);
  zems_add_host_function(c, "~sumarr(*,#)", (void *)sumarr);
  zems_add_host_function(c, "<twice(#)", (void *)twice_pure);
  zems_add_host_function(c, "<sumpure(#,.)", (void *)sum_pure);
  zems_add_host_variable(c, "hvar", &host_var);
  zems_add_host_variable(c, "harr[8]", host_arr);
}

std::string zr_compile(zems_context *c, zems_program *p, const char *text, unsigned flags) {
  int r = zems_compile(c, p, ZEMS_FLAG_LENIENT | flags, text);
  if (r == 0) return "";
  if (r == ZEMS_NO_ENTRY) return "ERROR: bad function mode";
  char buf[400];
  snprintf(buf, sizeof buf, "ERROR (%d): %s", zems_error_line(c), zems_error_text(c));
  return buf;
}

// On the calling thread in the program's floating-point state, which is put
// back afterwards.
double zr_call(const zems_program *p, int nargs, const double *a, int n) {
  void *t = zems_make_entry_thunk(p, n);
  // Control word and MXCSR are saved before fpu_setup changes them for this thread.
  uint16_t cw = plat_x87_get_cw();
  uint32_t mxcsr;
  __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
  p->fpu_setup();
  double r = script_run::call_entry(t, nargs, a);
  // Initialising the x87 resets its control word, so the saved one is loaded after it.
  plat_x87_init();
  plat_x87_load_cw(cw);
  __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
  zems_free_thunk(t);
  return r;
}

double zr_run(zems_context *c, const char *text, int nargs, const double *a, std::string *error, unsigned flags) {
  zems_program p{};
  std::string e = zr_compile(c, &p, text, flags);
  if (error) *error = e;
  // NaN can also be a script's own result; only the error string tells a failed compile.
  if (!e.empty()) return NAN;
  double r = zr_call(&p, nargs, a);
  zems_free_program(&p);
  return r;
}
