// The scripts with known values that the run tests execute and the code
// tests compile, break and disassemble.
#pragma once
#include <cmath>

namespace zems_cases {

struct Case {
  const char *script;
  int nargs;
  double a[3];
  double want;
  double tol;
};

inline const double kNaN = NAN;

inline bool same(double got, double want, double tol) {
  if (std::isnan(want)) return std::isnan(got);
  if (tol == 0) return got == want;
  return std::fabs(got - want) <= tol * std::fmax(1.0, std::fabs(want));
}

// The value table of the QUIX compiler's tests, where both languages agree.
inline const Case kShared[] = {
    {"(x) x*x", 1, {3}, 9, 0},
    {"(x,y) x+y*2^2", 2, {1, 3}, 13, 0},
    {"(x) 2-x-1", 1, {5}, -4, 0},
    {"(x) 2^x^2", 1, {3}, 64, 1e-15},
    {"(x) -x^2", 1, {3}, -9, 0},
    {"(x,y) (x+y)*(x-y)/2", 2, {5, 3}, 8, 0},
    {"(x) x*-0x10", 1, {2}, -32, 0},
    {"(x) 'A'+x", 1, {1}, 66, 0},
    {"(x,y) x<y||x==y&&y>0", 2, {2, 2}, 1, 0},
    {"(x,y) x%y", 2, {-7, 3}, 2, 0},
    {"(x,y) x%y", 2, {7.5, 2}, 1.5, 0},
    {"(x,y) fmod(x,y)", 2, {-7, 3}, -1, 0},
    {"(x) r=10; r%=x; r", 1, {4}, 2, 0},
    {"(x) floor(x)", 1, {2.5}, 2, 0},
    {"(x) floor(x)", 1, {-2.5}, -3, 0},
    {"(x) ceil(x)", 1, {-2.5}, -2, 0},
    {"(x) int(x)", 1, {-1.5}, -1, 0},
    {"(x) int(x)", 1, {-0.5}, 0, 0},
    {"(x) (x<1)+(x<=1)*2+(x>1)*4+(x>=1)*8+(x==1)*16+(x!=1)*32", 1, {kNaN}, 19, 0},
    {"(x) (x<1)+(x<=1)*2+(x>1)*4+(x>=1)*8+(x==1)*16+(x!=1)*32", 1, {0.5}, 35, 0},
    {"(x) sgn(x)", 1, {-2}, -1, 0},
    {"(x) sgn(x)", 1, {0}, 0, 0},
    {"(x) unit(x)", 1, {0}, 0.5, 0},
    {"(x) unit(x)", 1, {-3}, 0, 0},
    {"(x) unit(x)*10+unit(x+1)", 1, {2}, 11, 0},
    {"(x,y) max(x,y)", 2, {kNaN, 1}, 1, 0},
    {"(x,y) min(x,y)*10+max(x,y)", 2, {4, -2}, -16, 0},
    {"(x) fact(x)", 1, {5}, 120, 1e-12},
    {"(x) fact(x)", 1, {-0.5}, 1.7724538509055159, 1e-12},
    {"(x) fact(x)", 1, {-1}, INFINITY, 0},
    {"(x,y) pow(x,y)", 2, {-2, 3}, -8, 1e-15},
    {"(x,y) x^y", 2, {2, 0.5}, 1.4142135623730951, 1e-15},
    {"(x) x^3+x^4", 1, {2}, 24, 1e-15},
    {"(x) sqrt(x)+log(x,2)", 1, {16}, 8, 1e-14},
    {"(x) atan2(x,-1)", 1, {1}, 2.356194490192345, 1e-15},
    {"(x) exp(x)", 1, {1}, 2.718281828459045, 1e-15},
    {"(x) tan(x)", 1, {1e19}, kNaN, 0},
    {"(x) t=tan(x); x+t-t", 1, {2}, 2, 1e-15},
    {"(x) static a[10]; a[0]=5; a[3]=7; a[x]", 1, {3}, 7, 0},
    {"(x) static a[10]; a[0]=5; a[3]=7; a[x]", 1, {12}, 5, 0},
    {"(x) static a[10]; a[0]=5; a[x]", 1, {-1}, 5, 0},
    {"(x) static b[16]={0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15}; b[x]", 1, {17}, 1, 0},
    {"(x) static b[16]={0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15}; b[x]", 1, {-1}, 15, 0},
    {"(x) static c[4]; c[x]+=3; c[x]*=x; c[x]", 1, {2}, 6, 0},
    {"(x) a=x+1;b=x+2;c=x+3;d=x+4;e=x+5;f=hostf(a)+hostf(b); a+b+c+d+e+f", 1, {1}, 32, 0},
    {"(x) a=x;b=x*2;c=x*3;d=x*4;e=x*5;f=x*6;g=x*7; a+b+c+d+e+f+g+ovl(a,g)", 1, {1}, 36, 0},
    {"(x) r=0; setref(r,x*3); r", 1, {2}, 6, 0},
    {"(x) p=1;q=x; swapref(p,q); p*10+q", 1, {7}, 71, 0},
    {"(x) strlen(\"hello\")+x", 1, {1}, 6, 0},
    {"(x) sumf(\"abc\",1,2,x)", 1, {4}, 7, 0},
    {"(x) static v[3]={1,2,3}; sumarr(v,3)+x", 1, {10}, 16, 0},
    {"(x) ovl(x,2)+ovl(x,2,3)*100", 1, {1}, 603, 0},
    {"(x) hvar=x; harr[2]=x*2; hvar+harr[2]", 1, {3}, 9, 0},
    {"(x) { return f(x)+g(x); } f(a) { return a*2; } g(b) { return f(b)+1; }", 1, {3}, 13, 0},
    {"(n) { return fib(n); } fib(n) { if (n<2) return n; return fib(n-1)+fib(n-2); }", 1, {10}, 55, 0},
    {"(x) { s=0; for(i=0;i<x;i++) s=acc(s,i); return s; } acc(a,b) { return a+b*b; }", 1, {4}, 14, 0},
    {"enum{A,B=10,C}; static g=5; (x) { g=g+x; return g*100+C; }", 1, {1}, 611, 0},
    {"(x) { i=0; s=0; while(i<x) { i++; if (i==3) continue; s=s+i; } return s; }", 1, {5}, 12, 0},
    {"(x) { s=0; do { s=s+x; x=x-1; } while(x>0); return s; }", 1, {3}, 6, 0},
    {"(x) { if (x>0) return 1; else if (x<0) return -1; else return 0; }", 1, {-4}, -1, 0},
    {"(x) { n=0; top: n++; if (n<x) goto top; return n; }", 1, {6}, 6, 0},
    {"(x) { for(i=0;;i++) { if (i>=x) break; } return 7; }", 1, {3}, 7, 0},
    {"() 42", 0, {0}, 42, 0},
    {"(x) a=x*2;", 1, {4}, 8, 0},
    {"(x) { a=x; lbl: }", 1, {4}, 0, 0},
    {"(x,y,z) x*100+y*10+z", 3, {1, 2, 3}, 123, 0},
};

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
