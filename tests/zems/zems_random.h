// Random Zemscript programs with their own evaluator, for differential
// testing of the whole compiler: a seeded generator writes a program (doubles,
// arithmetic, comparisons, && and ||, loops with break, calls of the script's
// own functions, static and auto arrays with nested indexes, elements passed
// as arguments) as a tree, prints it as Zemscript, and evaluates the tree the
// way the language defines it (SSE2 doubles, NaN compares as unordered,
// indexes truncated and wrapped). Run under the script's MXCSR, the evaluator
// gives what correct generated code gives, bit for bit.
//
// The optimiser may combine two constant operations on one value ((a+1)+2
// becomes a+3) and cancel an operation by its inverse on the same operand
// ((a-v)+v becomes a), and folding wraps int() of a constant through 64
// bits: all change a result, and the generator never writes those shapes.
// A compare with a constant on the left is mirrored (c >= v is v <= c),
// which decides what a NaN gives: the evaluator does the same.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace zems_random {

enum Kind { K_CONST, K_PARAM, K_VAR, K_ELEM, K_BIN, K_CALL, K_BUILTIN };
enum Op { O_ADD, O_SUB, O_MUL, O_DIV, O_LT, O_LE, O_GT, O_GE, O_EQ, O_NE, O_AND, O_OR };
enum Builtin { B_ABS, B_MIN, B_MAX, B_INT, B_FLOOR };
// Arrays: s0[8] and s1[4] static, m[4][4] auto in the entry.
enum { A_S0, A_S1, A_M };

struct Expr {
  Kind k;
  double c = 0;
  int index = 0;  // parameter, variable, array, function or built-in
  Op op = O_ADD;
  std::vector<std::unique_ptr<Expr>> kids;  // operands, subscripts, arguments
};

enum StmtKind { S_ASSIGN, S_STORE, S_COMPOUND, S_IF, S_FOR, S_BREAK_IF, S_BREAK };
struct Stmt {
  StmtKind k;
  int index = 0;  // variable or array
  Op op = O_ADD;  // compound operator
  int count = 0;  // for: the counter (a loop variable) ; its bound in c
  std::vector<std::unique_ptr<Expr>> e;   // value, subscripts, condition
  std::vector<std::unique_ptr<Stmt>> body, other;
};

struct Function {
  std::unique_ptr<Expr> body;  // h_k(a, b) returns this
};

struct Program {
  double s0[8], s1[4];
  std::vector<Function> funcs;
  std::vector<std::unique_ptr<Stmt>> stmts;
  std::unique_ptr<Expr> result;
};

// ---- generation ----

struct Gen {
  uint32_t state;
  int loops = 0, loop_vars = 0;
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  int below(int n) { return (int)(next() % (uint32_t)n); }
  bool chance(int percent) { return below(100) < percent; }

  double number() {
    static const double pool[] = {0, 1, 2, 3, 0.5, -1.5, 7, 10, 100, 0.1, -3, 1e10, 0.25, 5, -0.75, 4, 1e-3, 6};
    return pool[below((int)(sizeof pool / sizeof *pool))];
  }
};

// Context of an expression: in the entry (variables, loop counters, m) or in
// function f (its two parameters; calls of functions before it only).
struct Scope {
  bool entry;
  int func;      // functions that may be called: 0 .. func-1
  int loop_vars; // loop counters in force (entry only)
};

inline std::unique_ptr<Expr> leaf(Kind k, double c, int index) {
  auto e = std::make_unique<Expr>();
  e->k = k;
  e->c = c;
  e->index = index;
  return e;
}

std::unique_ptr<Expr> expr(Gen &g, const Scope &s, int depth);

inline std::unique_ptr<Expr> simple(Gen &g, const Scope &s) {
  int r = g.below(10);
  if (r < 3) return leaf(K_CONST, g.number(), 0);
  if (!s.entry) return leaf(K_PARAM, 0, g.below(2));
  if (r < 5) return leaf(K_PARAM, 0, g.below(2));
  int n = 4 + s.loop_vars;
  return leaf(K_VAR, 0, g.below(n));
}

inline std::unique_ptr<Expr> element(Gen &g, const Scope &s, int depth) {
  auto e = std::make_unique<Expr>();
  e->k = K_ELEM;
  e->index = s.entry && g.chance(35) ? A_M : g.below(2);
  int subs = e->index == A_M ? 2 : 1;
  for (int i = 0; i < subs; i++) e->kids.push_back(expr(g, s, depth + 1));
  return e;
}

// Whether a is the same plain operand as b (the optimiser's cancelling sees it so).
inline bool same_simple(const Expr &a, const Expr &b) {
  if (a.k != b.k) return false;
  if (a.k == K_CONST) return a.c == b.c;
  return (a.k == K_PARAM || a.k == K_VAR) && a.index == b.index;
}
inline int family(Op o) { return o == O_ADD || o == O_SUB ? 1 : (o == O_MUL || o == O_DIV ? 2 : 0); }
inline bool inverse(Op a, Op b) {
  return (a == O_ADD && b == O_SUB) || (a == O_SUB && b == O_ADD) || (a == O_MUL && b == O_DIV) ||
         (a == O_DIV && b == O_MUL);
}
// The last operation of l ends with a constant (its right side, or a left
// constant that a commutative operator moves to the right).
inline bool ends_with_constant(const Expr &l) {
  if (l.k != K_BIN || !family(l.op)) return false;
  if (l.kids[1]->k == K_CONST) return true;
  return (l.op == O_ADD || l.op == O_MUL) && l.kids[0]->k == K_CONST;
}

inline std::unique_ptr<Expr> binary(Gen &g, const Scope &s, int depth, Op op) {
  auto e = std::make_unique<Expr>();
  e->k = K_BIN;
  e->op = op;
  e->kids.push_back(expr(g, s, depth + 1));
  e->kids.push_back(expr(g, s, depth + 1));
  const Expr &l = *e->kids[0], &r = *e->kids[1];
  bool combines = family(op) && r.k == K_CONST && ends_with_constant(l) && family(l.op) == family(op);
  bool cancels = family(op) && l.k == K_BIN && inverse(l.op, op) && same_simple(*l.kids[1], r);
  if (combines || cancels) e->kids[1] = leaf(K_PARAM, 0, 0);  // a parameter never combines
  const Expr &l2 = *e->kids[0], &r2 = *e->kids[1];
  if (family(op) && l2.k == K_BIN && inverse(l2.op, op) && same_simple(*l2.kids[1], r2)) e->op = l2.op;
  return e;
}

// A tree that folding reduces to a constant.
inline bool constant_tree(const Expr &e) {
  if (e.k == K_CONST) return true;
  if (e.k != K_BIN && e.k != K_BUILTIN) return false;
  for (auto &k : e.kids)
    if (!constant_tree(*k)) return false;
  return true;
}

std::unique_ptr<Expr> expr(Gen &g, const Scope &s, int depth) {
  if (depth > 4 || g.chance(25 + depth * 12)) return g.chance(20) ? element(g, s, depth) : simple(g, s);
  int r = g.below(100);
  if (r < 45) return binary(g, s, depth, (Op)g.below(4));
  if (r < 60) return binary(g, s, depth, (Op)(O_LT + g.below(6)));
  if (r < 70) return binary(g, s, depth, g.chance(50) ? O_AND : O_OR);
  if (r < 80) return element(g, s, depth);
  if (r < 90 && s.func > 0) {
    auto e = std::make_unique<Expr>();
    e->k = K_CALL;
    e->index = g.below(s.func);
    for (int i = 0; i < 2; i++) e->kids.push_back(g.chance(40) ? element(g, s, depth + 1) : expr(g, s, depth + 1));
    return e;
  }
  auto e = std::make_unique<Expr>();
  e->k = K_BUILTIN;
  e->index = g.below(5);
  int n = e->index == B_MIN || e->index == B_MAX ? 2 : 1;
  for (int i = 0; i < n; i++) e->kids.push_back(expr(g, s, depth + 1));
  // int() of a constant is folded by wrapping through 64 bits, where the
  // run-time form gives -2^31 beyond the 32-bit range: both stand, so the
  // generator leaves int() of constants out.
  if (e->index == B_INT && constant_tree(*e->kids[0])) e->index = B_ABS;
  return e;
}

// A value needing many registers at once: c0 + v*(c1 + v*(c2 + ...)).
inline std::unique_ptr<Expr> deep_chain(Gen &g, const Scope &s, int levels) {
  std::unique_ptr<Expr> e = leaf(K_CONST, g.number(), 0);
  for (int i = 0; i < levels; i++) {
    auto mul = std::make_unique<Expr>();
    mul->k = K_BIN;
    mul->op = O_MUL;
    mul->kids.push_back(g.chance(30) ? element(g, s, 4) : simple(g, s));
    mul->kids.push_back(std::move(e));
    auto add = std::make_unique<Expr>();
    add->k = K_BIN;
    add->op = g.chance(50) ? O_ADD : O_SUB;
    add->kids.push_back(g.chance(50) ? simple(g, s) : element(g, s, 4));
    add->kids.push_back(std::move(mul));
    e = std::move(add);
  }
  return e;
}

std::vector<std::unique_ptr<Stmt>> block(Gen &g, Scope s, int depth, int n);

inline std::unique_ptr<Stmt> statement(Gen &g, Scope s, int depth) {
  auto st = std::make_unique<Stmt>();
  int r = g.below(100);
  if (g.loops > 0 && r < 8) {
    st->k = S_BREAK_IF;
    st->e.push_back(expr(g, s, 2));
    return st;
  }
  if (g.loops > 0 && r < 11) {
    // break, then statements that never run (they still compile).
    st->k = S_BREAK;
    st->body = block(g, s, depth + 1, 1 + g.below(2));
    return st;
  }
  if (r < 35 || depth > 2) {
    st->k = S_ASSIGN;
    st->index = g.below(4);
    st->e.push_back(g.chance(8) ? deep_chain(g, s, 9 + g.below(4)) : expr(g, s, 0));
    return st;
  }
  if (r < 50) {
    st->k = S_STORE;
    auto el = element(g, s, 1);
    st->index = el->index;
    st->e.push_back(expr(g, s, 0));
    for (auto &k : el->kids) st->e.push_back(std::move(k));
    return st;
  }
  if (r < 70) {
    // An element updated with a value that reads other elements: the
    // element's index stays live meanwhile.
    st->k = S_COMPOUND;
    auto el = element(g, s, 1);
    st->index = el->index;
    st->op = (Op)g.below(4);
    std::unique_ptr<Expr> v;
    int shape = g.below(3);
    if (shape == 0 && s.func > 0) {
      v = std::make_unique<Expr>();
      v->k = K_CALL;
      v->index = g.below(s.func);
      v->kids.push_back(element(g, s, 2));
      v->kids.push_back(expr(g, s, 2));
    } else if (shape == 1) {
      v = std::make_unique<Expr>();
      v->k = K_BIN;
      v->op = g.chance(50) ? O_AND : O_OR;
      v->kids.push_back(element(g, s, 2));
      v->kids.push_back(expr(g, s, 2));
    } else {
      v = expr(g, s, 1);
    }
    st->e.push_back(std::move(v));
    for (auto &k : el->kids) st->e.push_back(std::move(k));
    return st;
  }
  if (r < 85) {
    st->k = S_IF;
    st->e.push_back(expr(g, s, 1));
    st->body = block(g, s, depth + 1, 1 + g.below(2));
    if (g.chance(50)) st->other = block(g, s, depth + 1, 1 + g.below(2));
    return st;
  }
  if (s.loop_vars >= 2) {
    st->k = S_ASSIGN;
    st->index = g.below(4);
    st->e.push_back(expr(g, s, 0));
    return st;
  }
  st->k = S_FOR;
  st->count = 4 + s.loop_vars;  // the counter's variable number
  st->e.push_back(leaf(K_CONST, 1 + g.below(4), 0));
  g.loops++;
  Scope inner = s;
  inner.loop_vars++;
  st->body = block(g, inner, depth + 1, 1 + g.below(3));
  g.loops--;
  return st;
}

std::vector<std::unique_ptr<Stmt>> block(Gen &g, Scope s, int depth, int n) {
  std::vector<std::unique_ptr<Stmt>> out;
  for (int i = 0; i < n; i++) out.push_back(statement(g, s, depth));
  return out;
}

inline Program generate(uint32_t seed) {
  Gen g{seed * 2654435761u + 12345u};
  for (int i = 0; i < 8; i++) g.next();
  Program p;
  for (double &v : p.s0) v = g.number();
  for (double &v : p.s1) v = g.number();
  int nf = g.below(4);
  for (int f = 0; f < nf; f++) {
    Scope s{false, f, 0};
    p.funcs.push_back(Function{expr(g, s, 1)});
  }
  Scope s{true, nf, 0};
  p.stmts = block(g, s, 0, 2 + g.below(5));
  p.result = expr(g, s, 0);
  return p;
}

// ---- printing ----

inline std::string num(double v) {
  char b[40];
  snprintf(b, sizeof b, v < 0 ? "(%.17g)" : "%.17g", v);
  return b;
}
inline const char *var_name(int i) {
  static const char *const names[] = {"v0", "v1", "v2", "v3", "l0", "l1"};
  return names[i];
}
inline const char *array_name(int a) { return a == A_S0 ? "s0" : (a == A_S1 ? "s1" : "m"); }

inline std::string text(const Expr &e, bool entry) {
  switch (e.k) {
    case K_CONST: return num(e.c);
    case K_PARAM: return entry ? (e.index ? "y" : "x") : (e.index ? "b" : "a");
    case K_VAR: return var_name(e.index);
    case K_ELEM: {
      std::string s = array_name(e.index);
      for (auto &k : e.kids) s += "[" + text(*k, entry) + "]";
      return s;
    }
    case K_BIN: {
      static const char *const ops[] = {"+", "-", "*", "/", "<", "<=", ">", ">=", "==", "!=", "&&", "||"};
      return "(" + text(*e.kids[0], entry) + " " + ops[e.op] + " " + text(*e.kids[1], entry) + ")";
    }
    case K_CALL: return "h" + std::to_string(e.index) + "(" + text(*e.kids[0], entry) + ", " + text(*e.kids[1], entry) + ")";
    case K_BUILTIN: {
      static const char *const names[] = {"abs", "min", "max", "int", "floor"};
      std::string s = std::string(names[e.index]) + "(" + text(*e.kids[0], entry);
      if (e.kids.size() > 1) s += ", " + text(*e.kids[1], entry);
      return s + ")";
    }
  }
  return "";
}

inline std::string place(const Stmt &st, size_t first) {
  std::string s = array_name(st.index);
  for (size_t i = first; i < st.e.size(); i++) s += "[" + text(*st.e[i], true) + "]";
  return s;
}

inline void text(const Stmt &st, std::string &out, int indent) {
  std::string pad((size_t)indent * 2, ' ');
  switch (st.k) {
    case S_ASSIGN: out += pad + var_name(st.index) + " = " + text(*st.e[0], true) + ";\n"; return;
    case S_STORE: out += pad + place(st, 1) + " = " + text(*st.e[0], true) + ";\n"; return;
    case S_COMPOUND: {
      static const char *const ops[] = {"+=", "-=", "*=", "/="};
      out += pad + place(st, 1) + " " + ops[st.op] + " " + text(*st.e[0], true) + ";\n";
      return;
    }
    case S_IF:
      out += pad + "if (" + text(*st.e[0], true) + ") {\n";
      for (auto &b : st.body) text(*b, out, indent + 1);
      out += pad + "}";
      if (!st.other.empty()) {
        out += " else {\n";
        for (auto &b : st.other) text(*b, out, indent + 1);
        out += pad + "}";
      }
      out += "\n";
      return;
    case S_FOR: {
      std::string v = var_name(st.count);
      out += pad + "for (" + v + " = 0; " + v + " < " + num(st.e[0]->c) + "; " + v + "++) {\n";
      for (auto &b : st.body) text(*b, out, indent + 1);
      out += pad + "}\n";
      return;
    }
    case S_BREAK_IF: out += pad + "if (" + text(*st.e[0], true) + ") break;\n"; return;
    case S_BREAK:
      out += pad + "break;\n";
      for (auto &b : st.body) text(*b, out, indent);
      return;
  }
}

inline std::string text(const Program &p) {
  std::string out = "static s0[8] = {";
  for (int i = 0; i < 8; i++) out += (i ? ", " : "") + num(p.s0[i]);
  out += "};\nstatic s1[4] = {";
  for (int i = 0; i < 4; i++) out += (i ? ", " : "") + num(p.s1[i]);
  out += "};\n(x, y) {\n  auto m[4][4];\n";
  out += "  for (l0 = 0; l0 < 4; l0++) { for (l1 = 0; l1 < 4; l1++) { m[l0][l1] = l0 * 4 + l1; } }\n";
  out += "  v0 = x; v1 = y; v2 = 1.5; v3 = -2; l0 = 0; l1 = 0;\n";
  for (auto &st : p.stmts) text(*st, out, 1);
  out += "  v0 = " + text(*p.result, true) + ";\n  return v0";
  for (int i = 0; i < 8; i++) out += " + s0[" + std::to_string(i) + "]";
  for (int i = 0; i < 4; i++) out += " + s1[" + std::to_string(i) + "]";
  for (int i = 0; i < 16; i++) out += " + m[" + std::to_string(i / 4) + "][" + std::to_string(i % 4) + "]";
  out += ";\n}\n";
  for (size_t f = 0; f < p.funcs.size(); f++)
    out += "h" + std::to_string(f) + "(a, b) { return " + text(*p.funcs[f].body, false) + "; }\n";
  return out;
}

// ---- evaluation ----

struct State {
  const Program *p;
  double s0[8], s1[4], m[16];
  double vars[6];
};

inline bool truth(double v) { return v != 0 && !std::isnan(v); }
// Compares as the generated code makes them: unordered counts as less and equal.
inline double compare(Op op, double a, double b) {
  bool un = std::isnan(a) || std::isnan(b);
  switch (op) {
    case O_LT: return un || a < b;
    case O_LE: return un || a <= b;
    case O_EQ: return un || a == b;
    case O_GT: return !un && a > b;
    case O_GE: return !un && a >= b;
    default: return !un && a != b;
  }
}
inline Op mirror(Op op) {
  switch (op) {
    case O_LT: return O_GT;
    case O_GT: return O_LT;
    case O_LE: return O_GE;
    case O_GE: return O_LE;
    default: return op;
  }
}
// cvttsd2si: out of range and NaN give the integer indefinite.
inline int32_t truncate(double v) { return std::fabs(v) < 2147483648.0 ? (int32_t)v : INT32_MIN; }
inline int32_t bounded(double v, int32_t n) {
  int32_t i = truncate(v);
  if ((n & (n - 1)) == 0) return i & (n - 1);
  return (uint32_t)i < (uint32_t)n ? i : 0;
}

double eval(State &st, const Expr &e, const double *params, bool entry);

inline double *slot(State &st, int array, const double *subs) {
  if (array == A_S0) return &st.s0[bounded(subs[0], 8)];
  if (array == A_S1) return &st.s1[bounded(subs[0], 4)];
  return &st.m[bounded(subs[0], 4) * 4 + bounded(subs[1], 4)];
}

inline double eval(State &st, const Expr &e, const double *params, bool entry) {
  switch (e.k) {
    case K_CONST: return e.c;
    case K_PARAM: return params[e.index];
    case K_VAR: return st.vars[e.index];
    case K_ELEM: {
      double subs[2] = {0, 0};
      for (size_t i = 0; i < e.kids.size(); i++) subs[i] = eval(st, *e.kids[i], params, entry);
      return *slot(st, e.index, subs);
    }
    case K_BIN: {
      double a = eval(st, *e.kids[0], params, entry);
      if (e.op == O_AND) return truth(a) && truth(eval(st, *e.kids[1], params, entry));
      if (e.op == O_OR) return truth(a) || truth(eval(st, *e.kids[1], params, entry));
      double b = eval(st, *e.kids[1], params, entry);
      switch (e.op) {
        case O_ADD: return a + b;
        case O_SUB: return a - b;
        case O_MUL: return a * b;
        case O_DIV: return a / b;
        default:
          // A constant on the left is moved to the right with the compare
          // mirrored, which decides what a NaN gives: c >= v is v <= c.
          if (constant_tree(*e.kids[0]) && !constant_tree(*e.kids[1])) return compare(mirror(e.op), b, a);
          return compare(e.op, a, b);
      }
    }
    case K_CALL: {
      double args[2] = {eval(st, *e.kids[0], params, entry), eval(st, *e.kids[1], params, entry)};
      return eval(st, *st.p->funcs[(size_t)e.index].body, args, false);
    }
    case K_BUILTIN: {
      double a = eval(st, *e.kids[0], params, entry);
      switch (e.index) {
        case B_ABS: return std::fabs(a);
        case B_MIN: {
          double b = eval(st, *e.kids[1], params, entry);
          return a < b ? a : b;  // minsd: the second operand unless the first is less
        }
        case B_MAX: {
          double b = eval(st, *e.kids[1], params, entry);
          return a > b ? a : b;
        }
        case B_INT: return (double)truncate(a);
        default: return std::floor(a);
      }
    }
  }
  return 0;
}

// Runs a block; false when a break left it.
inline bool run(State &st, const std::vector<std::unique_ptr<Stmt>> &b, const double *params) {
  for (auto &s : b) {
    switch (s->k) {
      case S_ASSIGN: st.vars[s->index] = eval(st, *s->e[0], params, true); break;
      case S_STORE:
      case S_COMPOUND: {
        double v = eval(st, *s->e[0], params, true);
        double subs[2] = {0, 0};
        for (size_t i = 1; i < s->e.size(); i++) subs[i - 1] = eval(st, *s->e[i], params, true);
        double *d = slot(st, s->index, subs);
        if (s->k == S_STORE) *d = v;
        else if (s->op == O_ADD) *d = *d + v;
        else if (s->op == O_SUB) *d = *d - v;
        else if (s->op == O_MUL) *d = *d * v;
        else *d = *d / v;
        break;
      }
      case S_IF:
        if (truth(eval(st, *s->e[0], params, true))) {
          if (!run(st, s->body, params)) return false;
        } else if (!run(st, s->other, params)) {
          return false;
        }
        break;
      case S_FOR:
        for (st.vars[s->count] = 0; st.vars[s->count] < s->e[0]->c; st.vars[s->count] += 1)
          if (!run(st, s->body, params)) break;
        break;
      case S_BREAK_IF:
        if (truth(eval(st, *s->e[0], params, true))) return false;
        break;
      case S_BREAK: return false;
    }
  }
  return true;
}

// The statics as the program starts with them.
inline State start(const Program &p) {
  State st{};
  st.p = &p;
  memcpy(st.s0, p.s0, sizeof st.s0);
  memcpy(st.s1, p.s1, sizeof st.s1);
  return st;
}

// One call of the entry; the statics keep what earlier calls left in st.
inline double evaluate(State &st, double x, double y) {
  const Program &p = *st.p;
  for (int i = 0; i < 16; i++) st.m[i] = i;
  double params[2] = {x, y};
  st.vars[0] = x, st.vars[1] = y, st.vars[2] = 1.5, st.vars[3] = -2, st.vars[4] = 0, st.vars[5] = 0;
  run(st, p.stmts, params);
  double r = eval(st, *p.result, params, true);
  for (double v : st.s0) r = r + v;
  for (double v : st.s1) r = r + v;
  for (double v : st.m) r = r + v;
  return r;
}

}  // namespace zems_random
