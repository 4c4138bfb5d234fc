// Long scripts of one shape each, as generators and tables write them: one
// expression of many terms, an ENUM initialiser of many terms, thousands of
// locals, of jumps and labels, of increments, a long ELSE IF chain. The QUIX
// compile of each must take time in proportion to its length; bench_quix and
// the native instruction count (bench_quix_native.cpp) measure them at
// several sizes against the 3000-line script.
#pragma once
#include <cstdio>
#include <cstring>
#include <string>

struct quix_shape {
  const char *name, *what;
  // The script's value at x (or n) = 1, known from its text: the i386 bench
  // runs the compiled program and checks it.
  double (*value)(long terms);
};

// `(x) x+x+x+...`: the value is the number of terms.
static double shape_sum_value(long terms) { return (double)terms; }
// `(x) x*x^x<x&&x*x^x<x&&...` at x = 1: every comparison 1<1 is 0.
static double shape_zero_value(long) { return 0; }
// The ENUM's sum of ones, read back as x+e at x = 1.
static double shape_enum_value(long terms) { return (double)terms + 1; }
// `v0=x+0; v1=x+1; ...`: the last local's value is the result.
static double shape_locals_value(long terms) { return (double)terms; }
// IF ... GOTO and labels: n = 1 jumps to label 2 and counts the labels after it.
static double shape_goto_value(long terms) { return terms >= 2 ? 1 + (double)(terms - 2) : (double)terms; }
// `y++;` repeated: x + the count.
static double shape_inc_value(long terms) { return 1 + (double)terms; }
// ELSE IF chain: at x = 1 the branch of x<2 is taken.
static double shape_elseif_value(long) { return 2; }

static const quix_shape quix_shapes[] = {
    {"sum", "(x) x+x+x+...", shape_sum_value},
    {"mix", "(x) x*x^x<x&&...", shape_zero_value},
    {"enum", "enum{e=((((1+1+...))))}", shape_enum_value},
    {"locals", "(x) {v0=x+0; v1=x+1; ...}", shape_locals_value},
    {"goto", "if(n<k) goto lk; ... lk:", shape_goto_value},
    {"inc", "(x) {y=x; y++; y++; ...}", shape_inc_value},
    {"elseif", "(x) {if .. else if ..}", shape_elseif_value},
};
#define QUIX_SHAPE_COUNT ((int)(sizeof quix_shapes / sizeof quix_shapes[0]))

// The script of shape `name` of about `bytes` characters (at least); *terms
// is the number of its repeated parts. Empty for an unknown name.
inline std::string make_shape(const char *name, long bytes, long *terms) {
  std::string s;
  s.reserve((size_t)bytes + 64);
  char buf[96];
  long k = 0;
  if (strcmp(name, "sum") == 0) {
    s = "(x) x";
    for (k = 1; (long)s.size() < bytes; k++) s += "+x";
  } else if (strcmp(name, "mix") == 0) {
    static const char *const ops[] = {"*x", "^x", "<x", "&&x"};
    s = "(x) x";
    for (k = 1; (long)s.size() < bytes; k++) s += ops[(k - 1) % 4];
  } else if (strcmp(name, "enum") == 0) {
    s = "enum{e=((((1";
    for (k = 1; (long)s.size() < bytes; k++) s += "+1";
    s += "))))}\n(x) x+e";
  } else if (strcmp(name, "locals") == 0) {
    s = "(x)\n{\n";
    for (; (long)s.size() < bytes; k++) {
      snprintf(buf, sizeof buf, "   v%ld=x+%ld;\n", k, k);
      s += buf;
    }
    s += "}\n";
  } else if (strcmp(name, "goto") == 0) {
    // The jumps first, then their labels, each with a statement: half the
    // text each.
    std::string labels;
    s = "(n)\n{\n";
    for (; (long)(s.size() + labels.size()) < bytes; k++) {
      snprintf(buf, sizeof buf, "   if(n<%ld) goto l%ld;\n", k, k);
      s += buf;
      snprintf(buf, sizeof buf, "l%ld: n=n+1;\n", k);
      labels += buf;
    }
    s += labels;
    s += "   n\n}\n";
  } else if (strcmp(name, "inc") == 0) {
    s = "(x)\n{\n   y=x;\n";
    for (; (long)s.size() < bytes; k++) s += "   y++;\n";
    s += "   y\n}\n";
  } else if (strcmp(name, "elseif") == 0) {
    s = "(x)\n{\n   y=0;\n   if(x<0) y=0;\n";
    for (k = 1; (long)s.size() < bytes; k++) {
      snprintf(buf, sizeof buf, "   else if(x<%ld) y=%ld;\n", k + 1, k + 1);
      s += buf;
    }
    s += "   else y=-1;\n   y\n}\n";
  } else {
    return std::string();
  }
  *terms = k;
  return s;
}
