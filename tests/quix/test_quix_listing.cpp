// Op lines after parsing and after optimisation for a table of scripts, run
// through the whole front end (preprocessing, split, globals, parameters,
// function-table symbols, parser, optimiser) against a small host table.
#include <gtest/gtest.h>
#include "quix_test_host.h"

namespace {

// One row of the tables below. Both texts are compared whole and exactly, so spacing counts: a
// line without a label starts with three blanks, a label such as "l0:" takes their place, and
// several labels can stand before one op, as in "l4:l2:m0 = m1". Every op line ends with a
// newline, the last one too.
struct listing_case {
  // Parameters, statics and functions keep their names in the listing, in upper case (x becomes
  // X). Plain local variables do not: they appear only as temporaries, so in "if(x) y=1; else y=2;
  // y" the variable y is m1.
  const char *script;
  // The parser loads each operand into a temporary of its own and emits an operator once
  // precedence allows it. For "1+2*3-4/2" the five constants go to m0 to m4, then come m1 * m2 and
  // m3 / m4, and last the addition and the subtraction, which gather in m0.
  const char *parsed;     // op lines with optimisation off
  // Temporaries are numbered afresh here, so an m number does not mean the same value as in the
  // parsed text: SGN(x) in the abs script is m1 there and m5 here. A final value that is not given
  // by a return ends up in m0.
  const char *optimised;  // op lines with optimisation on
};

// Powers group from the left: x^2^3 is POW(POW(x,2),3). A leading minus is a subtraction from 0,
// so -x^2 is -(x*x), but after an operator it belongs to the operand, so x*-x^2 squares -X.
// 0XFFFFFFFF reads as -1, which makes the hex sum 16 - 1 = 15. Constants are printed with six
// significant digits (3.14159, 15.1416), so a smaller error in a folded value would not show.
// Folding does not regroup: x-1-2 stays two subtractions, while x*0 and x-x do become 0.
const listing_case expressions[] = {
    {"(x) 1+2*3-4/2",
     "l0:m0 = 1\n"
     "   m1 = 2\n"
     "   m2 = 3\n"
     "   m3 = 4\n"
     "   m4 = 2\n"
     "   m1 = m1 * m2\n"
     "   m3 = m3 / m4\n"
     "   m0 = m0 + m1\n"
     "   m0 = m0 - m3\n"
     "",
     "l0:m0 = 5\n"
     ""},
    {"(x) x-1-2",
     "l0:m0 = X\n"
     "   m1 = 1\n"
     "   m2 = 2\n"
     "   m0 = m0 - m1\n"
     "   m0 = m0 - m2\n"
     "",
     "l0:m0 = X - 1\n"
     "   m0 = m0 - 2\n"
     ""},
    {"(x) x^2^3",
     "l0:m0 = X\n"
     "   m1 = 2\n"
     "   m2 = 3\n"
     "   m0 = POW(m0,m1)\n"
     "   m0 = POW(m0,m2)\n"
     "",
     "l0:m0 = X * X\n"
     "   m0 = POW(m0,3)\n"
     ""},
    {"(x) x<1==0||x>=2&&x!=3",
     "l0:m0 = X\n"
     "   m1 = 1\n"
     "   m2 = 0\n"
     "   m3 = X\n"
     "   m4 = 2\n"
     "   m5 = X\n"
     "   m6 = 3\n"
     "   m0 = m0 < m1\n"
     "   m3 = m3 >= m4\n"
     "   m0 = m0 == m2\n"
     "   m5 = m5 != m6\n"
     "   m3 = m3 && m5\n"
     "   m0 = m0 || m3\n"
     "",
     "l0:m0 = X < 1\n"
     "   m1 = X >= 2\n"
     "   m0 = m0 == 0\n"
     "   m2 = X != 3\n"
     "   m1 = m1 && m2\n"
     "   m0 = m0 || m1\n"
     ""},
    {"(x) -x^2",
     "l0:m0 = 0\n"
     "   m1 = X\n"
     "   m2 = 2\n"
     "   m1 = POW(m1,m2)\n"
     "   m0 = m0 - m1\n"
     "",
     "l0:m0 = X * X\n"
     "   m0 = -m0\n"
     ""},
    {"(x) x*-x^2",
     "l0:m0 = X\n"
     "   m1 = -X\n"
     "   m2 = 2\n"
     "   m1 = POW(m1,m2)\n"
     "   m0 = m0 * m1\n"
     "",
     "l0:m0 = -X\n"
     "   m0 = m0 * m0\n"
     "   m0 = X * m0\n"
     ""},
    {"(x) 0x10+0XFFFFFFFF",
     "l0:m0 = 16\n"
     "   m1 = -1\n"
     "   m0 = m0 + m1\n"
     "",
     "l0:m0 = 15\n"
     ""},
    {"(x) 'a'+'0'",
     "l0:m0 = 97\n"
     "   m1 = 48\n"
     "   m0 = m0 + m1\n"
     "",
     "l0:m0 = 145\n"
     ""},
    {"(x) 1.5e1+.5",
     "l0:m0 = 15\n"
     "   m1 = 0.5\n"
     "   m0 = m0 + m1\n"
     "",
     "l0:m0 = 15.5\n"
     ""},
    {"(x) abs(x)+sgn(x)+unit(x)+floor(x)+ceil(x)+int(x)",
     "l0:m0 = X\n"
     "   m0 = FABS(m0)\n"
     "   m1 = X\n"
     "   m1 = SGN(m1)\n"
     "   m2 = X\n"
     "   m2 = UNIT(m2)\n"
     "   m3 = X\n"
     "   m3 = FLOOR(m3)\n"
     "   m4 = X\n"
     "   m4 = CEIL(m4)\n"
     "   m5 = X\n"
     "   m5 = ROUND0(m5)\n"
     "   m0 = m0 + m1\n"
     "   m0 = m0 + m2\n"
     "   m0 = m0 + m3\n"
     "   m0 = m0 + m4\n"
     "   m0 = m0 + m5\n"
     "",
     "l0:m0 = FABS(X)\n"
     "   m5 = SGN(X)\n"
     "   m4 = UNIT(X)\n"
     "   m3 = FLOOR(X)\n"
     "   m2 = CEIL(X)\n"
     "   m1 = ROUND0(X)\n"
     "   m0 = m0 + m5\n"
     "   m0 = m0 + m4\n"
     "   m0 = m0 + m3\n"
     "   m0 = m0 + m2\n"
     "   m0 = m0 + m1\n"
     ""},
    {"(x) log(x)+log(x,2)+pow(x,3)+min(x,1)+max(x,2)+fadd(x,0)+fmod(x,3)+atan2(x,1)",
     "l0:m0 = X\n"
     "   m0 = LOG(m0)\n"
     "   m1 = X\n"
     "   m2 = 2\n"
     "   m1 = LOGB(m1,m2)\n"
     "   m3 = X\n"
     "   m4 = 3\n"
     "   m3 = POW(m3,m4)\n"
     "   m5 = X\n"
     "   m6 = 1\n"
     "   m5 = MIN(m5,m6)\n"
     "   m7 = X\n"
     "   m8 = 2\n"
     "   m7 = MAX(m7,m8)\n"
     "   m9 = X\n"
     "   m10 = 0\n"
     "   m9 = FADD(m9,m10)\n"
     "   m11 = X\n"
     "   m12 = 3\n"
     "   m11 = FMOD(m11,m12)\n"
     "   m13 = X\n"
     "   m14 = 1\n"
     "   m13 = ATAN2(m13,m14)\n"
     "   m0 = m0 + m1\n"
     "   m0 = m0 + m3\n"
     "   m0 = m0 + m5\n"
     "   m0 = m0 + m7\n"
     "   m0 = m0 + m9\n"
     "   m0 = m0 + m11\n"
     "   m0 = m0 + m13\n"
     "",
     "l0:m0 = LOG(X)\n"
     "   m7 = LOGB(X,2)\n"
     "   m6 = X * X\n"
     "   m6 = X * m6\n"
     "   m5 = MIN(X,1)\n"
     "   m4 = MAX(X,2)\n"
     "   m3 = FADD(X,0)\n"
     "   m2 = FMOD(X,3)\n"
     "   m1 = ATAN(X)\n"
     "   m0 = m0 + m7\n"
     "   m0 = m0 + m6\n"
     "   m0 = m0 + m5\n"
     "   m0 = m0 + m4\n"
     "   m0 = m0 + m3\n"
     "   m0 = m0 + m2\n"
     "   m0 = m0 + m1\n"
     ""},
    {"(x) sin(0)+cos(0)+sqrt(16)+exp(0)+fact(3)+pi",
     "l0:m0 = 0\n"
     "   m0 = SIN(m0)\n"
     "   m1 = 0\n"
     "   m1 = COS(m1)\n"
     "   m2 = 16\n"
     "   m2 = SQRT(m2)\n"
     "   m3 = 0\n"
     "   m3 = EXP(m3)\n"
     "   m4 = 3\n"
     "   m4 = FACT(m4)\n"
     "   m5 = 3.14159\n"
     "   m0 = m0 + m1\n"
     "   m0 = m0 + m2\n"
     "   m0 = m0 + m3\n"
     "   m0 = m0 + m4\n"
     "   m0 = m0 + m5\n"
     "",
     "l0:m0 = 15.1416\n"
     ""},
    {"(x) rnd+nrnd",
     "l0:m0 = RND()\n"
     "   m1 = NRND()\n"
     "   m0 = m0 + m1\n"
     "",
     "l0:m0 = RND()\n"
     "   m1 = NRND()\n"
     "   m0 = m0 + m1\n"
     ""},
    {"(x) x/4+x*1+x+0+x-0+x*0+x/1",
     "l0:m0 = X\n"
     "   m1 = 4\n"
     "   m2 = X\n"
     "   m3 = 1\n"
     "   m4 = X\n"
     "   m5 = 0\n"
     "   m6 = X\n"
     "   m7 = 0\n"
     "   m8 = X\n"
     "   m9 = 0\n"
     "   m10 = X\n"
     "   m11 = 1\n"
     "   m0 = m0 / m1\n"
     "   m2 = m2 * m3\n"
     "   m8 = m8 * m9\n"
     "   m10 = m10 / m11\n"
     "   m0 = m0 + m2\n"
     "   m0 = m0 + m4\n"
     "   m0 = m0 + m5\n"
     "   m0 = m0 + m6\n"
     "   m0 = m0 - m7\n"
     "   m0 = m0 + m8\n"
     "   m0 = m0 + m10\n"
     "",
     "l0:m0 = X * 0.25\n"
     "   m0 = m0 + X\n"
     "   m0 = m0 + X\n"
     "   m0 = m0 + X\n"
     "   m0 = m0 + X\n"
     ""},
    {"(x) x^4+x^0.5+x^-1+1^x",
     "l0:m0 = X\n"
     "   m1 = 4\n"
     "   m2 = X\n"
     "   m3 = 0.5\n"
     "   m4 = X\n"
     "   m5 = -1\n"
     "   m6 = 1\n"
     "   m7 = X\n"
     "   m0 = POW(m0,m1)\n"
     "   m2 = POW(m2,m3)\n"
     "   m4 = POW(m4,m5)\n"
     "   m6 = POW(m6,m7)\n"
     "   m0 = m0 + m2\n"
     "   m0 = m0 + m4\n"
     "   m0 = m0 + m6\n"
     "",
     "l0:m0 = X * X\n"
     "   m0 = m0 * m0\n"
     "   m2 = SQRT(X)\n"
     "   m1 = 1 / X\n"
     "   m0 = m0 + m2\n"
     "   m0 = m0 + m1\n"
     "   m0 = m0 + 1\n"
     ""},
    {"(x,y) x-x",
     "l0:m0 = X\n"
     "   m1 = X\n"
     "   m0 = m0 - m1\n"
     "",
     "l0:m0 = 0\n"
     ""},
};

// In a for loop l1 is the test, l2 the step and l3 the exit, so continue jumps to l2 and break to
// l3. An empty condition counts as 0: the body of for(;;) is never entered and the optimiser
// removes it. Labels that nothing jumps to vanish when optimising, except l0. Constant indexes
// become direct elements, s[1][2] being 1*3+2 = S[5], while computed ones go through PEEK and the
// POKE ops. A label defined twice keeps one number, as l1 does in the last two rows.
const listing_case statements[] = {
    {"(x) if(x) y=1; else y=2; y",
     "l0:m0 = X\n"
     "   IF !(m0) GOTO l1\n"
     "   m1 = 1\n"
     "   GOTO l2\n"
     "l1:m2 = 2\n"
     "   m1 = m2\n"
     "l2:m3 = m1\n"
     "",
     "l0:IF !(X) GOTO l1\n"
     "   m1 = 1\n"
     "   GOTO l2\n"
     "l1:m1 = 2\n"
     "l2:m0 = m1\n"
     ""},
    {"(x) y=0; if(x<0) y=-1; else if(x>0) {y=1;} else {y=0.5;} y",
     "l0:m0 = 0\n"
     "   m1 = X\n"
     "   m2 = 0\n"
     "   m1 = m1 < m2\n"
     "   IF !(m1) GOTO l1\n"
     "   m3 = 0\n"
     "   m4 = 1\n"
     "   m3 = m3 - m4\n"
     "   m0 = m3\n"
     "   GOTO l2\n"
     "l1:m5 = X\n"
     "   m6 = 0\n"
     "   m5 = m5 > m6\n"
     "   IF !(m5) GOTO l3\n"
     "   m7 = 1\n"
     "   m0 = m7\n"
     "   GOTO l4\n"
     "l3:m8 = 0.5\n"
     "   m0 = m8\n"
     "l4:l2:m9 = m0\n"
     "",
     "l0:m3 = X < 0\n"
     "   IF !(m3) GOTO l1\n"
     "   m1 = -1\n"
     "   GOTO l2\n"
     "l1:m2 = X > 0\n"
     "   IF !(m2) GOTO l3\n"
     "   m1 = 1\n"
     "   GOTO l4\n"
     "l3:m1 = 0.5\n"
     "l4:l2:m0 = m1\n"
     ""},
    {"(x) t=0; while(t<x) t=t+1; t",
     "l0:m0 = 0\n"
     "l1:m1 = m0\n"
     "   m2 = X\n"
     "   m1 = m1 < m2\n"
     "   IF !(m1) GOTO l2\n"
     "   m3 = m0\n"
     "   m4 = 1\n"
     "   m3 = m3 + m4\n"
     "   m0 = m3\n"
     "   GOTO l1\n"
     "l2:m5 = m0\n"
     "",
     "l0:m1 = 0\n"
     "l1:m2 = m1 < X\n"
     "   IF !(m2) GOTO l2\n"
     "   m1 = m1 + 1\n"
     "   GOTO l1\n"
     "l2:m0 = m1\n"
     ""},
    {"(x) do { x=x-1; } while(x>0); x",
     "l0:l1:m0 = X\n"
     "   m1 = 1\n"
     "   m0 = m0 - m1\n"
     "   X = m0\n"
     "l2:m2 = X\n"
     "   m3 = 0\n"
     "   m2 = m2 > m3\n"
     "   IF (m2) GOTO l1\n"
     "l3:m4 = X\n"
     "",
     "l0:l1:X = X - 1\n"
     "   m1 = X > 0\n"
     "   IF (m1) GOTO l1\n"
     "   m0 = X\n"
     ""},
    {"(x) s=0; for(i=0;i<10;i++) { if(i==5) break; if(i==2) continue; s+=i; } s",
     "l0:m0 = 0\n"
     "   m1 = 0\n"
     "l1:m2 = m1\n"
     "   m3 = 10\n"
     "   m2 = m2 < m3\n"
     "   IF !(m2) GOTO l3\n"
     "   m4 = m1\n"
     "   m5 = 5\n"
     "   m4 = m4 == m5\n"
     "   IF !(m4) GOTO l4\n"
     "   GOTO l3\n"
     "l4:m6 = m1\n"
     "   m7 = 2\n"
     "   m6 = m6 == m7\n"
     "   IF !(m6) GOTO l5\n"
     "   GOTO l2\n"
     "l5:m8 = m1\n"
     "   m0 = m0 + m8\n"
     "l2:m9 = 0\n"
     "   m1 = m1 + 1\n"
     "   GOTO l1\n"
     "l3:m10 = m0\n"
     "",
     "l0:m2 = 0\n"
     "   m1 = 0\n"
     "l1:m5 = m1 < 10\n"
     "   IF !(m5) GOTO l3\n"
     "   m4 = m1 == 5\n"
     "   IF (m4) GOTO l3\n"
     "   m3 = m1 == 2\n"
     "   IF (m3) GOTO l2\n"
     "   m2 = m2 + m1\n"
     "l2:m1 = m1 + 1\n"
     "   GOTO l1\n"
     "l3:m0 = m2\n"
     ""},
    {"(x) a: x=x+1; if(x<5) goto a; return x;",
     "l0:l1:m0 = X\n"
     "   m1 = 1\n"
     "   m0 = m0 + m1\n"
     "   X = m0\n"
     "   m2 = X\n"
     "   m3 = 5\n"
     "   m2 = m2 < m3\n"
     "   IF !(m2) GOTO l2\n"
     "   GOTO l1\n"
     "l2:m4 = X\n"
     "   RETURN m4\n"
     "",
     "l0:l1:X = X + 1\n"
     "   m0 = X < 5\n"
     "   IF (m0) GOTO l1\n"
     "   RETURN X\n"
     ""},
    {"(x) for(;;) x=1; x",
     "l0:l1:m0 = 0\n"
     "   IF !(m0) GOTO l3\n"
     "   m1 = 1\n"
     "   X = m1\n"
     "l2:GOTO l1\n"
     "l3:m2 = X\n"
     "",
     "l0:m0 = X\n"
     ""},
    {"enum{A,B=10,C}; (x) x*C+A",
     "l0:m0 = X\n"
     "   m1 = 11\n"
     "   m2 = 0\n"
     "   m0 = m0 * m1\n"
     "   m0 = m0 + m2\n"
     "",
     "l0:m0 = X * 11\n"
     ""},
    {"(x) enum{P=0.5,Q}; Q",
     "l0:m0 = 1.5\n"
     "",
     "l0:m0 = 1.5\n"
     ""},
    {"static s[2][3]={{1,2,3},{4,5,6}}; (x) s[1][2]+s[x][1]+s[4]+s[x]",
     "l0:m0 = 1\n"
     "   m0 = ROUND0(m0)\n"
     "   m0 = m0 * 3\n"
     "   m1 = 2\n"
     "   m0 = m0 + m1\n"
     "   m0 = PEEK(S[0],m0)\n"
     "   m2 = X\n"
     "   m2 = ROUND0(m2)\n"
     "   m2 = m2 * 3\n"
     "   m3 = 1\n"
     "   m2 = m2 + m3\n"
     "   m2 = PEEK(S[0],m2)\n"
     "   m4 = S[4]\n"
     "   m5 = X\n"
     "   m5 = PEEK(S[0],m5)\n"
     "   m0 = m0 + m2\n"
     "   m0 = m0 + m4\n"
     "   m0 = m0 + m5\n"
     "",
     "l0:m0 = ROUND0(X)\n"
     "   m0 = m0 * 3\n"
     "   m0 = m0 + 1\n"
     "   m0 = PEEK(S[0],m0)\n"
     "   m1 = PEEK(S[0],X)\n"
     "   m0 = S[5] + m0\n"
     "   m0 = m0 + S[4]\n"
     "   m0 = m0 + m1\n"
     ""},
    {"(x) static c=2, d[3]={1,0,2}; c=c+1; d[x]=c; d[1]",
     "l0:m0 = C[0]\n"
     "   m1 = 1\n"
     "   m0 = m0 + m1\n"
     "   C[0] = m0\n"
     "   m2 = X\n"
     "   m3 = C[0]\n"
     "   ? = POKE(D[0],m2,m3)\n"
     "   m4 = D[1]\n"
     "",
     "l0:C[0] = C[0] + 1\n"
     "   ? = POKE(D[0],X,C[0])\n"
     "   m0 = D[1]\n"
     ""},
    {"(x) a=0;b=0; setcol(255); setcol(1,2,3); readmouse(&a,&b); printf(\"hi %g\",x,a,b); noise(x,b)",
     "l0:m0 = 0\n"
     "   m1 = 0\n"
     "   m2 = 255\n"
     "   m2 = SETCOL(m2)\n"
     "   m3 = 1\n"
     "   m4 = 2\n"
     "   m5 = 3\n"
     "   m3 = SETCOL(m3,m4,m5)\n"
     "   m6 = m0\n"
     "   m7 = m1\n"
     "   m6 = READMOUSE(&m0,&m1)\n"
     "   m8 = \"hi %g\"\n"
     "   m9 = X\n"
     "   m10 = m0\n"
     "   m11 = m1\n"
     "   m8 = PRINTF($\"hi %g\",m9,m10,m11)\n"
     "   m12 = X\n"
     "   m13 = m1\n"
     "   m12 = NOISE(m12,m13)\n"
     "",
     "l0:m6 = 0\n"
     "   m5 = 0\n"
     "   m4 = SETCOL(255)\n"
     "   m3 = SETCOL(1,2,3)\n"
     "   m2 = READMOUSE(&m6,&m5)\n"
     "   m1 = PRINTF($\"hi %g\",X,m6,m5)\n"
     "   m0 = NOISE(X,m5)\n"
     ""},
    {"(x) { f(x,2)+f(x) } f(a,b) { return a*b; } f(a) { return -a; }",
     "l0:m0 = X\n"
     "   m1 = 2\n"
     "   m0 = F(m0,m1)\n"
     "   m2 = X\n"
     "   m2 = F(m2)\n"
     "   m0 = m0 + m2\n"
     "",
     "l0:m0 = F(X,2)\n"
     "   m1 = F(X)\n"
     "   m0 = m0 + m1\n"
     ""},
    {"(x) g=keystatus[x]; keystatus[3]=1; keystatus[x]+=2; keystatus[2]++; g",
     "l0:m0 = X\n"
     "   m0 = PEEK(KEYSTATUS[0],m0)\n"
     "   m1 = 1\n"
     "   KEYSTATUS[3] = m1\n"
     "   m2 = X\n"
     "   m3 = 2\n"
     "   ? = POKEPLUS(KEYSTATUS[0],m2,m3)\n"
     "   m4 = 0\n"
     "   KEYSTATUS[2] = KEYSTATUS[2] + 1\n"
     "   m5 = m0\n"
     "",
     "l0:m1 = PEEK(KEYSTATUS[0],X)\n"
     "   KEYSTATUS[3] = 1\n"
     "   ? = POKEPLUS(KEYSTATUS[0],X,2)\n"
     "   KEYSTATUS[2] = KEYSTATUS[2] + 1\n"
     "   m0 = m1\n"
     ""},
    {"(x) y=\"a.wav\"; snd(\"a.wav\",x)+y",
     "l0:m0 = \"a.wav\"\n"
     "   m1 = \"a.wav\"\n"
     "   m2 = X\n"
     "   m1 = SND(&\"a.wav\",m2)\n"
     "   m3 = m0\n"
     "   m1 = m1 + m3\n"
     "",
     "l0:m1 = \"a.wav\"\n"
     "   m0 = SND(&\"a.wav\",X)\n"
     "   m0 = m0 + m1\n"
     ""},
    {"(x) playsound(\"b\\\"c.wav\"); 2 3",
     "l0:m0 = \"b\"c.wav\"\n"
     "   m0 = PLAYSOUND($\"b\"c.wav\")\n"
     "   m1 = 2\n"
     "   m2 = 3\n"
     "",
     "l0:m1 = PLAYSOUND($\"b\"c.wav\")\n"
     "   m0 = 3\n"
     ""},
    {"(x) return (max(x,1));",
     "l0:m0 = X\n"
     "   m1 = 1\n"
     "   m0 = MAX(m0,m1)\n"
     "   RETURN m0\n"
     "",
     "l0:m0 = MAX(X,1)\n"
     "   RETURN m0\n"
     ""},
    {"(x) x=x; l: l:",
     "l0:m0 = X\n"
     "   X = m0\n"
     "l1:l1:RETURN 0\n"
     "",
     "l0:RETURN 0\n"
     ""},
    {"(x) goto l; l: x=1; l: x",
     "l0:GOTO l1\n"
     "l1:m0 = 1\n"
     "   X = m0\n"
     "l1:m1 = X\n"
     "",
     "l0:X = 1\n"
     "   m0 = X\n"
     ""},
};

// Compiles the script twice, with optimisation off and then on. A script that fails to compile
// gives its error text in place of the listing, so it shows up as a mismatch with the message in
// it. Both checks are EXPECTs: a wrong parse does not hide the optimised result, and the remaining
// rows of the table still run.
void check(const listing_case &c) {
  EXPECT_EQ(quixtest::front(c.script, 0), c.parsed) << c.script;
  EXPECT_EQ(quixtest::front(c.script, 1), c.optimised) << c.script;
}

TEST(QuixListing, Expressions) {
  for (const auto &c : expressions) check(c);
}

TEST(QuixListing, Statements) {
  for (const auto &c : statements) check(c);
}

// Parameters become named operands; by-address arguments of a CALL are
// marked "&" and strings "$".
TEST(QuixListing, ParameterKinds) {
  // The by-address parameter r is read and written as element 0, R[0], and the sum is stored there
  // without a temporary. One index on the two-dimensional a counts single elements, not rows: a[1]
  // is A[1], not A[8]. The string parameter s is only declared, so it leaves no op.
  EXPECT_EQ(quixtest::front("(x,&r,$s,a[4][8]) r=x+a[1]; r", 1), "l0:R[0] = X + A[1]\n   m0 = R[0]\n");
}

// A string literal ends its sub-text: the rest is not compiled.
TEST(QuixListing, StringEndsSubText) {
  // Optimisation is off, so it is the parser that drops "x+1", not the removal of unused values.
  // Compare "2 3" in the statements table, where a number does not end the sub-text and both
  // values are loaded.
  EXPECT_EQ(quixtest::front("(x) \"abc\" x+1", 0), "l0:m0 = \"abc\"\n");
}

// A buffer of one byte gives the empty text; a small one is cut and stays
// terminated.
TEST(QuixListing, BoundedBuffer) {
  // The listing calls below take only a buffer and its size and print the ops this compile left
  // behind, hence ASSERT: without this op list the later checks would mean nothing.
  ASSERT_EQ(quixtest::front("(x) x*x", 1), "l0:m0 = X * X\n");
  // Filled with a nonzero character, so that the check for 0 proves the terminator was written.
  char one[1] = {'z'};
  EXPECT_EQ(quix_list_op_lines(one, 1), 0);
  EXPECT_EQ(one[0], 0);
  // Six bytes hold five characters and the terminator, so the text is cut in the middle of the
  // first op line, after "l0:m0".
  char small[6];
  quix_list_op_lines(small, sizeof small);
  EXPECT_STREQ(small, "l0:m0");
}

// After a failed compile the op list is empty and no op line is written.
TEST(QuixListing, EmptyAfterFailure) {
  // The "+" has no right operand. The failure comes back as a text that starts with "!", which no
  // op line does.
  EXPECT_EQ(quixtest::front("(x) x+", 1), "!ERROR: + missing parameter");
  // Left uninitialised on purpose of the check: the empty string has to come from the call. At 64
  // bytes there is room for an op line, so an empty result is not the effect of cutting.
  char buf[64];
  quix_list_op_lines(buf, sizeof buf);
  EXPECT_STREQ(buf, "");
}

// Operand texts of every kind.
TEST(QuixListing, OperandTexts) {
  // The operands below are built by hand, not taken from this script; the compile only sets the
  // state in which they are formatted.
  ASSERT_EQ(quixtest::front("(x) x", 0), "l0:m0 = X\n");
  // Shared by all the calls below. The formatting functions are given no size, so the buffer must
  // have room for the longest text; the longest here has 14 characters.
  char t[64];
  // The same "?" stands as the destination of the POKE lines in the statements table, which store
  // into an array and have no result.
  quix_operand o = {QUIX_NO_OPERAND, 0, 0};
  quix_format_operand(&o, t);
  EXPECT_STREQ(t, "?");
  // A register's number is not printed as it stands: 24 gives r3, which is 24 / 8. A label's
  // number is, so 7 gives l7.
  o = {QUIX_REF(QUIX_K_REG, 24), 0, 0};
  quix_format_operand(&o, t);
  EXPECT_STREQ(t, "r3");
  o = {QUIX_REF(QUIX_K_LABEL, 7), 0, 0};
  quix_format_operand(&o, t);
  EXPECT_STREQ(t, "l7");
  // This reference is shown as its raw word in hex: the kind, 0xb, in the top four bits and the
  // number, 4095 = 0xfff, in the low ones.
  o = {QUIX_REF(QUIX_K_FUNC, 4095), 0, 0};
  quix_format_operand(&o, t);
  EXPECT_STREQ(t, "??0xb0000fff??");
  o = {QUIX_REF(0x3, 5), 0, 0};
  quix_format_operand(&o, t);
  EXPECT_STREQ(t, "?!0x30000005!?");
  // Zeroed, so that the fields not set below have a defined value when the name is looked up.
  quix_op op = {};
  op.code = QUIX_OP_MOD;
  quix_op_name(&op, t);
  // Two percent signs really are in the text: EXPECT_STREQ does no formatting, so this is not one
  // escaped sign.
  EXPECT_STREQ(t, "%%");
  // An op code without a name must still write an empty string; otherwise "%%" from the call
  // before would remain in t.
  op.code = 49;
  quix_op_name(&op, t);
  EXPECT_STREQ(t, "");
  op.code = QUIX_OP_CALL;
  // Calls in the tables above print the function's own name, as in F(X,2) or SETCOL(255). With aux
  // at -1 the general name is printed instead.
  op.aux = -1;
  quix_op_name(&op, t);
  EXPECT_STREQ(t, "USERFUNC");
}

}  // namespace

// A second binary operator before the next operand takes the place of the
// first, as the parser's chains define it: "y*3 +* 4" is y*3*4. A "-" after
// an operator is the next operand's sign instead.
TEST(QuixListing, SecondOperatorReplacesTheFirst) {
  // The "+" leaves no trace, and the two factors are not folded into 12, since Y * 3 is computed
  // first and then multiplied by 4.
  EXPECT_EQ(quixtest::front("(x,y) b = y*3 +* 4; b", 1), "l0:m0 = Y * 3\n   m0 = m0 * 4\n");
  // With optimisation off the listing shows that the parser itself does the replacing: three
  // operands are loaded and two multiplications follow, with no addition. The closing m3 = m0 is
  // the read of b, which lives in m0.
  EXPECT_EQ(quixtest::front("(x,y) b = y*3 +* 4; b", 0),
            "l0:m0 = Y\n   m1 = 3\n   m2 = 4\n   m0 = m0 * m1\n   m0 = m0 * m2\n   m3 = m0\n");
  // Here the first "-" stays the operator and the second makes the constant -4. The optimiser
  // keeps the subtraction of -4 and does not turn it into an addition of 4.
  EXPECT_EQ(quixtest::front("(x,y) b = y*3 - - 4; b", 1), "l0:m0 = Y * 3\n   m0 = m0 - -4\n");
}
