// Random scripts for comparing two builds of the compiler (bench_quix_native
// digest mode, bench/bench_quix_fuzz.sh): statements and expressions of every
// kind the language has, loops and labels, arrays, statics, ENUMs, calls of
// the check table's host functions and of the script's own, by-address
// arguments, and now and then a mistake. The scripts are only compiled,
// never run, so a loop need not end.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

struct quix_random {
  uint32_t state;
  int depth;       // statement nesting
  int loops;       // enclosing loops (BREAK, CONTINUE allowed)
  int labels;      // labels defined so far in the function
  int vars;        // variables v0 .. v(vars-1) declared so far
  int functions;   // the script's own functions f1 .. f(functions)
  int arity[8];    // their parameter counts
  int params;      // parameters of the function being written (p0 ..)
  int has_array;   // the function has a local static array la[6]
  int straight;    // percent of statements kept straight (no jump) at the top

  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  int below(int n) { return (int)(next() % (uint32_t)n); }
  bool chance(int percent) { return below(100) < percent; }

  std::string number() {
    static const char *const pool[] = {"0", "1", "2", "3", "4", "0.5", "-1", "10", "0.25", "7",
                                       "1.5", "100", "0x10", "'A'", "1e3", ".5", "255", "6"};
    return pool[below((int)(sizeof pool / sizeof pool[0]))];
  }
  std::string variable() {
    int n = vars + params;
    if (n == 0 || chance(8)) return chance(50) ? "xres" : "mousx";
    int k = below(n);
    return k < params ? "p" + std::to_string(k) : "v" + std::to_string(k - params);
  }
  // The pieces of a text are made one statement after the other: the order
  // in which the operands of one + are evaluated is not fixed.
  std::string element(int d) {
    static const char *const names[] = {"keystatus", "glob", "ga", "la"};
    static const int sizes[] = {256, 32, 4, 6};
    int a = below(has_array ? 4 : 3);
    std::string index;
    if (chance(50)) index = std::to_string(below(sizes[a]));
    else if (chance(80)) index = "abs(int(" + expr(d + 1) + "))%" + std::to_string(sizes[a]);
    else index = expr(d + 1);
    return std::string(names[a]) + "[" + index + "]";
  }
  std::string args(int n, int d) {
    std::string s;
    for (int k = 0; k < n; k++) {
      std::string e = expr(d + 1);
      s += (k ? "," : "") + e;
    }
    return s;
  }
  std::string call(int d) {
    static const char *const one[] = {"sin", "cos", "tan", "abs", "sqrt", "exp", "log", "floor", "ceil",
                                      "int", "sgn", "unit", "atan", "asin", "acos", "fact", "fabs"};
    static const char *const two[] = {"min", "max", "pow", "fmod", "atan2", "log", "fadd"};
    int kind = below(functions ? 6 : 5);
    if (kind <= 1) {
      std::string name = one[below(17)];
      return name + "(" + args(1, d) + ")";
    }
    if (kind == 2) {
      std::string name = two[below(7)];
      return name + "(" + args(2, d) + ")";
    }
    if (kind == 3) {
      switch (below(4)) {
        case 0: return "noise(" + args(2, d) + ")";
        case 1: return "setcol(" + args(1, d) + ")";
        case 2: return "twice(" + args(1, d) + ")";
        default: return "sum3(" + args(3, d) + ")";
      }
    }
    if (kind == 4) {
      if (vars + params < 2) return "refresh()";
      std::string a = variable();
      std::string b = variable();
      return "readmouse(&" + a + ",&" + b + ")";
    }
    int f = 1 + below(functions);
    return "f" + std::to_string(f) + "(" + args(arity[f - 1], d) + ")";
  }
  std::string expr(int d = 0) {
    int r = below(d > 3 ? 4 : 14);
    if (r == 0) return number();
    if (r == 1 || r == 2) return variable();
    if (r == 3) return chance(20) ? (chance(50) ? "rnd" : "pi") : number();
    if (r == 4) return element(d);
    if (r == 5) return call(d);
    // A sign in parentheses: "a- -b" would read as "a--b".
    if (r == 6) return "(-" + expr(d + 1) + ")";
    if (r == 7) return "(" + expr(d + 1) + ")";
    static const char *const ops[] = {"+", "-", "*", "/", "%", "^", "<", "<=", ">", ">=",
                                      "==", "!=", "&&", "||", "+", "*", "-"};
    std::string a = expr(d + 1);
    std::string op = ops[below(17)];
    return a + op + expr(d + 1);
  }
  std::string target() {
    if (chance(15)) return element(2);
    if (vars + params && chance(80)) return variable();
    return chance(50) ? "mousx" : "glob[" + std::to_string(below(32)) + "]";
  }
  std::string statement() {
    depth++;
    std::string s;
    int r = below(depth > 4 ? 6 : 17);
    // Long straight stretches: assignments and calls only.
    if (straight && depth == 1 && chance(straight)) r = chance(85) ? below(6) : 15;
    static const char *const assign[] = {"=", "+=", "-=", "*=", "/=", "%="};
    if (r <= 1) {
      // A new variable.
      s = "v" + std::to_string(vars) + "=";
      s += expr() + ";";
      vars++;
    } else if (r <= 4) {
      s = target();
      s += assign[below(6)];
      s += expr() + ";";
    } else if (r == 5) {
      s = target() + (chance(50) ? "++;" : "--;");
    } else if (r == 6) {
      s = "if(" + expr() + ") ";
      s += braced();
      if (chance(50)) s += " else " + braced();
    } else if (r == 7) {
      s = "if(" + expr() + ") ";
      s += braced();
      s += " else if(" + expr() + ") ";
      s += braced();
      s += " else " + braced();
    } else if (r == 8) {
      loops++;
      s = "while(" + expr() + ") ";
      s += "{ " + block(3) + " }";
      loops--;
    } else if (r == 9) {
      loops++;
      std::string v = "v" + std::to_string(vars++);
      s = v + "=0; for(" + v + "=0;" + v + "<" + number() + ";" + v + "++) ";
      s += "{ " + block(3) + " }";
      loops--;
    } else if (r == 10) {
      loops++;
      s = "do { " + block(3) + " } ";
      s += "while(" + expr() + ");";
      loops--;
    } else if (r == 11 && loops) {
      s = chance(50) ? "break;" : "continue;";
    } else if (r == 12) {
      s = "l" + std::to_string(labels++) + ": ";
      s += statement();
    } else if (r == 13 && labels) {
      s = "if(" + expr() + ") goto l" + std::to_string(below(labels)) + ";";
    } else if (r == 14) {
      s = "return (" + expr() + ");";
    } else if (r == 15) {
      s = call(1) + ";";
    } else {
      s = "{ " + block(3) + " }";
    }
    depth--;
    return s;
  }
  // A statement as the body of an IF or ELSE: mostly in braces (an ELSE
  // after a bare loop or label reads as a name).
  std::string braced() { return chance(80) ? "{ " + block(2) + " }" : statement(); }
  std::string block(int n) {
    std::string s;
    int count = 1 + below(n);
    for (int k = 0; k < count; k++) s += statement() + " ";
    return s;
  }
  std::string function_body(int params_here, int statements) {
    params = params_here;
    vars = 0;
    labels = 0;
    loops = 0;
    depth = 0;
    has_array = chance(30);
    std::string s;
    if (has_array) s += "static la[6]" + std::string(chance(50) ? "={1,2,3}" : "") + ";";
    for (int k = 0; k < statements; k++) s += statement() + "\n";
    if (chance(60)) s += expr() + "\n";
    else if (chance(50)) s += "return (" + expr() + ");\n";
    return s;
  }

  // A whole script: globals, the first function (its mode by the header) and
  // up to three functions of its own.
  // `statements`: the first function's statements (0: a few), `straight`
  // the percent of them kept straight, so that the optimiser meets long
  // stretches without a jump.
  std::string script(uint32_t seed, int statements = 0, int straight_percent = 0) {
    state = seed * 2654435761u + 0x9E3779B9u;
    if (!state) state = 1;
    for (int k = 0; k < 4; k++) next();
    straight = straight_percent;
    std::string s;
    if (chance(40)) s += "static ga[4]" + std::string(chance(50) ? "={1,0,2}" : "") + ";\n";
    else s += "static ga[4];\n";
    if (chance(30)) s += "enum {EA=1, EB, EC=7};\n";
    functions = below(4);
    for (int f = 0; f < functions; f++) arity[f] = 1 + below(3);
    static const char *const headers[] = {"(x)", "(x,y)", "()", "(x,y,z)", "(p0,p1)"};
    int h = below(5);
    int first_params = h == 4 ? 2 : 0;
    s += std::string(headers[h]) + "\n{\n" + function_body(first_params, statements ? statements : 2 + below(12)) + "}\n";
    straight = 0;
    for (int f = 0; f < functions; f++) {
      s += "f" + std::to_string(f + 1) + "(";
      for (int k = 0; k < arity[f]; k++) s += (k ? ",p" : "p") + std::to_string(k);
      s += ")\n{\n" + function_body(arity[f], 1 + below(8)) + "}\n";
    }
    // Now and then a mistake: a character dropped or doubled.
    if (chance(8) && s.size() > 10) {
      size_t at = (size_t)below((int)s.size());
      if (chance(50)) s.erase(at, 1);
      else s.insert(at, 1, s[at]);
    }
    return s;
  }
};
