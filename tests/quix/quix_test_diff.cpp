/*
 * Drives one script through two compiles and compares what the resulting programs return.
 * compare() gets both entries from compile_both(), runs them through call() on each argument list
 * until a pair of results fails agree(), then frees them. The host functions and both programs
 * share mousx and glob, so call() resets these before each run and neither program sees what the
 * other left.
 */
#include "quix_test_diff.h"
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>
#include "platform/platform.h"
#include "quix/quix.h"
#include "quix/quix_fe.h"

namespace quixdiff {

double mousx, glob[32];

static double h_setcol(double) { return 0; }
// Changes a host variable in the middle of a script: from the reset value 10, MOUSX reads 10
// before the call and 11 after it, so a program that reuses the earlier read gives a different
// result.
static double h_refresh(double) {
  mousx += 1;
  return 0;
}
static double h_readmouse(double *a, double *b) {
  *a = mousx;
  *b = -mousx;
  return 0;
}
static double h_twice(double x) { return 2 * x; }
static double h_sum3(double a, double b, double c) { return a + b + c; }

// Commas separate parameters, so TWICE() takes one and SUM3(,,) three. The casts to void * hide
// the signatures from the C++ compiler, so each name must match its function by hand.
static host_table_entry run_table[] = {
    {"SETCOL()", (void *)h_setcol},   {"REFRESH()", (void *)h_refresh}, {"READMOUSE(&,&)", (void *)h_readmouse},
    {"MOUSX", &mousx},                {"GLOB[32]", glob},               {"TWICE()", (void *)h_twice},
    {"SUM3(,,)", (void *)h_sum3},
};

void install_run_table() {
  quix_set_host_table(run_table, (int32_t)(sizeof run_table / sizeof run_table[0]));
}

static std::string op_lines() {
  std::vector<char> buf(1 << 16);
  quix_list_op_lines(buf.data(), (int)buf.size());
  return buf.data();
}

std::string compile_both(const char *script, pair *p) {
  install_run_table();
  int saved = quix_enable_opts;
  quix_enable_opts = 1;
  p->on = quix_compile(script);
  // Listed before the second compile, because quix_list_op_lines takes no program and reads the
  // compiler's current state.
  p->listing_on = op_lines();
  std::string err = p->on ? "" : compile_error_text;
  quix_enable_opts = 0;
  p->off = quix_compile(script);
  p->listing_off = op_lines();
  // An error from the first compile takes precedence. One entry may still be valid when an error
  // is returned, so the caller has to free the pair either way.
  if (!p->off && err.empty()) err = compile_error_text;
  quix_enable_opts = saved;
  return err;
}

void free_both(pair *p) {
  quix_free_program(p->on);
  quix_free_program(p->off);
  p->on = p->off = nullptr;
}

typedef double (*f0)();
typedef double (*f1)(double);
typedef double (*f2)(double, double);
typedef double (*f3)(double, double, double);
typedef double (*f4)(double, double, double, double);
typedef double (*f5)(double, double, double, double, double);
typedef double (*f6)(double, double, double, double, double, double);
typedef double (*f7)(double, double, double, double, double, double, double);

double call(void *entry, const std::vector<double> &a) {
  mousx = 10;
  memset(glob, 0, sizeof glob);
  uint16_t saved = plat_x87_get_cw();
  plat_x87_load_cw(0x123F);
  double r = NAN;
  // The argument count must equal the script's parameter count, since the cast alone decides how
  // many doubles are passed.
  switch (a.size()) {
    case 0: r = ((f0)entry)(); break;
    case 1: r = ((f1)entry)(a[0]); break;
    case 2: r = ((f2)entry)(a[0], a[1]); break;
    case 3: r = ((f3)entry)(a[0], a[1], a[2]); break;
    case 4: r = ((f4)entry)(a[0], a[1], a[2], a[3]); break;
    case 5: r = ((f5)entry)(a[0], a[1], a[2], a[3], a[4]); break;
    case 6: r = ((f6)entry)(a[0], a[1], a[2], a[3], a[4], a[5]); break;
    case 7: r = ((f7)entry)(a[0], a[1], a[2], a[3], a[4], a[5], a[6]); break;
  }
  plat_x87_load_cw(saved);
  return r;
}

static bool agree(double x, double y, double tolerance) {
  if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
  // Zeros of opposite sign differ in their bits but count as equal.
  if (tolerance == 0) return memcmp(&x, &y, sizeof x) == 0 || (x == 0 && y == 0);
  // The bound is absolute for values up to 1 and relative above: tolerance 1e-6 allows 0.001 at
  // 1000.
  return fabs(x - y) <= tolerance * fmax(1.0, fmax(fabs(x), fabs(y)));
}

std::string compare(const char *script, const std::vector<std::vector<double>> &arg_lists, double tolerance) {
  pair p;
  std::string err = compile_both(script, &p);
  if (!err.empty()) {
    free_both(&p);
    return std::string(script) + ": " + err;
  }
  std::string out;
  for (const auto &args : arg_lists) {
    double on = call(p.on, args), off = call(p.off, args);
    if (!agree(on, off, tolerance)) {
      char line[160];
      snprintf(line, sizeof line, "%s: args[0]=%.17g optimised %.17g, plain %.17g", script,
               args.empty() ? 0.0 : args[0], on, off);
      out = line;
      break;
    }
  }
  free_both(&p);
  return out;
}

}  // namespace quixdiff
