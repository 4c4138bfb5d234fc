// The scripts with known values that the run tests execute and the code
// tests compile, break and disassemble.
#pragma once
#include <cmath>

#include "tests/script_cases.h"

namespace zems_cases {

// The value table both languages agree on (tests/script_cases.h).
using script_cases::Case;
using script_cases::kNaN;
using script_cases::kShared;
using script_cases::same;

// The language's own constructs.
inline const Case kOwn[] = {
    {"#define N 10\n#define SQ(x) ((x)*(x))\n(x) { static a[N]; a[2] = SQ(x+1); return a[2] + N; }", 1, {2}, 19, 0},
    {"struct vec { double x, y, z; };\nstatic vec v = {1, 2, 3};\n(t) { v.x = t; return v.x + v.y*v.z + sizeof(v); }", 1, {4}, 13, 0},
    {"struct p { double a[3]; double b; };\nstatic p ps[4];\n(i) { ps[i].a[1] = i; ps[2].b = 5; return ps[i].a[1] + ps[2].b; }", 1, {3}, 8, 0},
    {"struct p { double a[3]; double b; };\nstatic p ps[4];\n(i) { ps[i].a[i] = 7; return ps[3].a[2] * 10 + ps[2].a[2]; }", 1, {2}, 7, 0},
    {"struct v2 { double x, y; };\nstatic v2 a = {1, 2}, b;\n(t) { b = a; b.y += t; return a.y * 100 + b.x * 10 + b.y; }", 1, {5}, 217, 0},
    {"() { auto q[4] = {1, 2}; double w = q[1] + 3; return w * 10 + q[3]; }", 0, {0}, 50, 0},
    {"(x) { return f(x, 1, 2, 3); } f(n, ...) { s = 0; for (i = 0; i < varargnum; i++) s += vararg[i]; return s + n * 100; }", 1, {2}, 206, 0},
    {"(x) { return f(x); } f(n, ...) { return varargnum * 10 + n; }", 1, {4}, 4, 0},
    {"(x) { return g(x); } g(&r) { r = 5; return r; }", 1, {1}, 5, 0},
    {"(x) { y = x; g(y); return y; } g(&r) { r = r * 3; }", 1, {4}, 12, 0},
    {"(x) { t = x; t += 2; t *= 3; t -= 1; t /= 4; return t; }", 1, {2}, 2.75, 0},
    {"(x) { t = x; return t++ * 10 + t; }", 1, {2}, 23, 0},
    {"(x) { t = x; return --t * 10 + t--; }", 1, {2}, 11, 0},
    {"(x) !x + !(x - 3) * 10", 1, {3}, 10, 0},
    {"(x) near(x) + near(x + 1) * 10", 1, {2.5}, 42, 0},  // to nearest even at run time
    {"(x) abs(-x) + fabs(x) * 10 + int(x) * 100", 1, {-2.5}, -172.5, 0},
    {"(x) fadd(x, 1) * fmul(x, 2) - fdiv(x, 4) + fsub(x, 1)", 1, {2}, 12 - 0.5 + 1, 0},
    {"(x) log(x) + log2(x) * 10 + log(x, 8) * 100", 1, {8}, log(8.0) + 30 + 100, 1e-14},
    {"(x) asin(x) + acos(x) * 10 + atan(x) * 100", 1, {0.5}, asin(0.5) + acos(0.5) * 10 + atan(0.5) * 100, 1e-14},
    {"(x) rgb(x, x + 1, 300)", 1, {10.7}, 10 * 65536 + 11 * 256 + 255, 0},
    {"(x) sgn(x, 3) * 10 + unit(x, 3)", 1, {5}, 11, 0},  // sgn(x - 3), unit(x - 3) at run time
    {"(x) x ? 1 : 2", 1, {0}, kNaN, 0},
    {"(x) { s = 0; i = 0; while (1) { i++; if (i > x) break; if (fmod(i, 2) == 1) continue; s += i; } return s; }", 1, {6}, 12, 0},
    {"(x) (x & 0) * 10 + (x | 0)", 1, {6}, 1, 0},  // & and | are logical
    {"(x) { y = 3; return sqrt(x) + pow(x, 0.5) + pow(y, 2) + pow(x, 1); }", 1, {4}, 17, 1e-14},
    {"(x) fmodi(x, 3) + fmod(1e300, 3) * 0", 1, {-1}, 2, 0},
    {"(x) fmod(x, 7)", 1, {1e300}, fmod(1e300, 7.0), 0},
};

}  // namespace zems_cases
