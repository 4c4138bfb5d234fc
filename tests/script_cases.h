// The value table of whole scripts on which QUIX and Zemscript agree: each
// script, its arguments and its value by the language's definitions. The
// tests of QUIX (tests/quix) and of Zemscript (tests/zems) run it; the
// scripts call the host functions and variables of tests/script_run.h.
#pragma once
#include <cmath>

namespace script_cases {

struct Case {
  const char *script;
  int nargs;
  double a[3];
  double want;
  double tol;
};

inline const double kNaN = NAN;

// Got against want: NaN for NaN, exact with tol 0, else within tol relative
// to want (absolute below 1).
inline bool same(double got, double want, double tol) {
  if (std::isnan(want)) return std::isnan(got);
  if (tol == 0) return got == want;
  return std::fabs(got - want) <= tol * std::fmax(1.0, std::fabs(want));
}

inline const Case kShared[] = {
    // operators and precedence
    {"(x) x*x", 1, {3}, 9, 0},
    {"(x,y) x+y*2^2", 2, {1, 3}, 13, 0},
    {"(x) 2-x-1", 1, {5}, -4, 0},
    {"(x) 2^x^2", 1, {3}, 64, 1e-15},
    {"(x) -x^2", 1, {3}, -9, 0},
    {"(x,y) (x+y)*(x-y)/2", 2, {5, 3}, 8, 0},
    {"(x) x*-0x10", 1, {2}, -32, 0},
    {"(x) 'A'+x", 1, {1}, 66, 0},
    {"(x,y) x<y||x==y&&y>0", 2, {2, 2}, 1, 0},
    // % and FMOD
    {"(x,y) x%y", 2, {-7, 3}, 2, 0},
    {"(x,y) x%y", 2, {7.5, 2}, 1.5, 0},
    {"(x,y) fmod(x,y)", 2, {-7, 3}, -1, 0},
    {"(x) r=10; r%=x; r", 1, {4}, 2, 0},
    // floor, ceil and int with their edges
    {"(x) floor(x)", 1, {2.5}, 2, 0},
    {"(x) floor(x)", 1, {-2.5}, -3, 0},
    {"(x) ceil(x)", 1, {-2.5}, -2, 0},
    {"(x) int(x)", 1, {-1.5}, -1, 0},
    {"(x) int(x)", 1, {-0.5}, 0, 0},
    // comparisons with NaN: < <= == hold, > >= != do not
    {"(x) (x<1)+(x<=1)*2+(x>1)*4+(x>=1)*8+(x==1)*16+(x!=1)*32", 1, {kNaN}, 19, 0},
    {"(x) (x<1)+(x<=1)*2+(x>1)*4+(x>=1)*8+(x==1)*16+(x!=1)*32", 1, {0.5}, 35, 0},
    // SGN, UNIT, MIN, MAX
    {"(x) sgn(x)", 1, {-2}, -1, 0},
    {"(x) sgn(x)", 1, {0}, 0, 0},
    {"(x) unit(x)", 1, {0}, 0.5, 0},
    {"(x) unit(x)", 1, {-3}, 0, 0},
    {"(x) unit(x)*10+unit(x+1)", 1, {2}, 11, 0},
    {"(x,y) max(x,y)", 2, {kNaN, 1}, 1, 0},
    {"(x,y) min(x,y)*10+max(x,y)", 2, {4, -2}, -16, 0},
    // FACT and POW
    {"(x) fact(x)", 1, {5}, 120, 1e-12},
    {"(x) fact(x)", 1, {-0.5}, 1.7724538509055159, 1e-12},
    {"(x) fact(x)", 1, {-1}, INFINITY, 0},
    {"(x,y) pow(x,y)", 2, {-2, 3}, -8, 1e-15},
    {"(x,y) x^y", 2, {2, 0.5}, 1.4142135623730951, 1e-15},
    {"(x) x^3+x^4", 1, {2}, 24, 1e-15},
    // functions of the library
    {"(x) sqrt(x)+log(x,2)", 1, {16}, 8, 1e-14},
    {"(x) atan2(x,-1)", 1, {1}, 2.356194490192345, 1e-15},
    {"(x) exp(x)", 1, {1}, 2.718281828459045, 1e-15},
    {"(x) tan(x)", 1, {1e19}, kNaN, 0},
    {"(x) t=tan(x); x+t-t", 1, {2}, 2, 1e-15},
    // arrays: constant and computed indexes, bounded at run time
    {"(x) static a[10]; a[0]=5; a[3]=7; a[x]", 1, {3}, 7, 0},
    {"(x) static a[10]; a[0]=5; a[3]=7; a[x]", 1, {12}, 5, 0},
    {"(x) static a[10]; a[0]=5; a[x]", 1, {-1}, 5, 0},
    {"(x) static b[16]={0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15}; b[x]", 1, {17}, 1, 0},
    {"(x) static b[16]={0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15}; b[x]", 1, {-1}, 15, 0},
    {"(x) static c[4]; c[x]+=3; c[x]*=x; c[x]", 1, {2}, 6, 0},
    // locals across calls with more than four live temporaries
    {"(x) a=x+1;b=x+2;c=x+3;d=x+4;e=x+5;f=hostf(a)+hostf(b); a+b+c+d+e+f", 1, {1}, 32, 0},
    {"(x) a=x;b=x*2;c=x*3;d=x*4;e=x*5;f=x*6;g=x*7; a+b+c+d+e+f+g+ovl(a,g)", 1, {1}, 36, 0},
    // & $ and "." arguments
    {"(x) r=0; setref(r,x*3); r", 1, {2}, 6, 0},
    {"(x) p=1;q=x; swapref(p,q); p*10+q", 1, {7}, 71, 0},
    {"(x) strlen(\"hello\")+x", 1, {1}, 6, 0},
    {"(x) sumf(\"abc\",1,2,x)", 1, {4}, 7, 0},
    {"(x) static v[3]={1,2,3}; sumarr(v,3)+x", 1, {10}, 16, 0},
    // overloads by argument count
    {"(x) ovl(x,2)+ovl(x,2,3)*100", 1, {1}, 603, 0},
    // host variables and arrays
    {"(x) hvar=x; harr[2]=x*2; hvar+harr[2]", 1, {3}, 9, 0},
    // several functions calling each other
    {"(x) { return f(x)+g(x); } f(a) { return a*2; } g(b) { return f(b)+1; }", 1, {3}, 13, 0},
    {"(n) { return fib(n); } fib(n) { if (n<2) return n; return fib(n-1)+fib(n-2); }", 1, {10},
     55, 0},
    {"(x) { s=0; for(i=0;i<x;i++) s=acc(s,i); return s; } acc(a,b) { return a+b*b; }", 1, {4},
     14, 0},
    // globals
    {"enum{A,B=10,C}; static g=5; (x) { g=g+x; return g*100+C; }", 1, {1}, 611, 0},
    // statements
    {"(x) { i=0; s=0; while(i<x) { i++; if (i==3) continue; s=s+i; } return s; }", 1, {5}, 12, 0},
    {"(x) { s=0; do { s=s+x; x=x-1; } while(x>0); return s; }", 1, {3}, 6, 0},
    {"(x) { if (x>0) return 1; else if (x<0) return -1; else return 0; }", 1, {-4}, -1, 0},
    {"(x) { n=0; top: n++; if (n<x) goto top; return n; }", 1, {6}, 6, 0},
    {"(x) { for(i=0;;i++) { if (i>=x) break; } return 7; }", 1, {3}, 7, 0},
    {"() 42", 0, {0}, 42, 0},
    {"(x) a=x*2;", 1, {4}, 8, 0},  // the last assignment to a local is the result
    {"(x) { a=x; lbl: }", 1, {4}, 0, 0},
    {"(x,y,z) x*100+y*10+z", 3, {1, 2, 3}, 123, 0},
};

}  // namespace script_cases
