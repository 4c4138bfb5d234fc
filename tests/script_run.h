// Running compiled scripts in the tests of both compilers (tests/quix and
// tests/zems): the host functions and variables the test scripts call, the
// QUIX host table of them, and the call of a compiled entry with up to three
// doubles.
#pragma once
#include <cstdarg>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "quix/quix.h"

namespace script_run {

inline double host_var, host_arr[8];
// The number of doubles the last sumf call added up.
inline double last_sum_count;

inline double hostf(double x) { return 2 * x + 1; }
inline double ovl2(double a, double b) { return a + b; }
inline double ovl3(double a, double b, double c) { return a * b * c; }
inline double setref(double *p, double v) {
  *p = v;
  return 0;
}
inline double swapref(double *a, double *b) {
  double t = *a;
  *a = *b;
  *b = t;
  return 0;
}
inline double strlen_host(const char *s) { return (double)strlen(s); }
// One double per character of the format text follows it.
inline double sumf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  double s = 0;
  size_t n = strlen(fmt);
  for (size_t k = 0; k < n; k++) s += va_arg(ap, double);
  va_end(ap);
  last_sum_count = (double)n;
  return s;
}
inline double sumarr(double *a, double n) {
  double s = 0;
  for (int k = 0; k < (int)n; k++) s += a[k];
  return s;
}

// The functions and variables above as QUIX's host table names them,
// followed by `extra`.
inline std::vector<host_table_entry> quix_table(std::initializer_list<host_table_entry> extra = {}) {
  std::vector<host_table_entry> t = {
      {"HOSTF()", (void *)&hostf},         {"OVL(,)", (void *)&ovl2},
      {"OVL(,,)", (void *)&ovl3},          {"SETREF(&,)", (void *)&setref},
      {"SWAPREF(&,&)", (void *)&swapref},  {"STRLEN($)", (void *)&strlen_host},
      {"SUMF($,.)", (void *)&sumf},        {"SUMARR(&,)", (void *)&sumarr},
      {"HVAR", &host_var},                 {"HARR[8]", host_arr},
  };
  t.insert(t.end(), extra);
  return t;
}

// Calls a compiled entry (cdecl, nargs doubles of a, at most three) on the
// calling thread in its present floating-point state.
inline double call_entry(void *entry, int nargs, const double *a) {
  switch (nargs) {
    case 0: return ((double (*)())entry)();
    case 1: return ((double (*)(double))entry)(a[0]);
    case 2: return ((double (*)(double, double))entry)(a[0], a[1]);
    default: return ((double (*)(double, double, double))entry)(a[0], a[1], a[2]);
  }
}

}  // namespace script_run
