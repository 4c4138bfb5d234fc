// Folding: rewrites a built tree before code generation. Increment, decrement
// and logical not become assignments and compares; % and ^ become calls of
// fmodi and pow; operations on constants become their results; pure
// functions with constant arguments are called now (through a machine-code
// stub); a few multiplications and divisions by special constants become
// cheaper forms. Every fold gives exactly what the generated code would.
#include <cmath>

#include "platform/platform.h"
#include "zems/zems_int.h"

namespace {

bool is_const(uint8_t k) { return k == ZK_CONSTV; }

double cval(zems_state *z, int32_t id) { return zems_constant_by_id(z, id); }

// Truth of a value as the generated compare with 0.0 sees it: an unordered
// compare sets the zero flag, so NaN counts as false.
bool truth(double v) { return v != 0 && !std::isnan(v); }

// The built-in definition of sym with n parameters.
int32_t builtin_def(zems_state *z, int32_t sym, int32_t n) {
  for (int32_t d = z->def_head[sym]; d >= 0; d = z->defs[d].link)
    if (z->defs[d].kind == ZD_FUNC && (z->defs[d].fn.flags & ZFN_BUILTIN) && z->defs[d].fn.nparams == n)
      return d;
  return -1;
}

int32_t element_node(zems_state *z, uint8_t k, int32_t v) {
  if (k == ZK_TREE) return v;
  int32_t n = zems_new_node(z);
  z->nodes[n].lk = k;
  z->nodes[n].lv = v;
  return n;
}

// A call node of a built-in with two arguments.
int32_t make_call(zems_state *z, int32_t def, uint8_t ak, int32_t av, uint8_t bk, int32_t bv, int32_t pos) {
  int32_t a = element_node(z, ak, av);
  int32_t b = element_node(z, bk, bv);
  z->nodes[a].next = b;
  int32_t c = zems_new_node(z);
  zems_node &n = z->nodes[c];
  n.op = ZOP_CALL;
  n.lk = 'f';
  n.lv = def;
  n.rk = ZK_LIST;
  n.rv = a;
  n.pos = pos;
  return c;
}

void fold_node(zems_state *z, int32_t n);
void fold_list(zems_state *z, int32_t head);
void fold_call(zems_state *z, uint8_t &k, int32_t &v);

// Folds one operand in place; nested plain operands replace their node.
void fold_operand(zems_state *z, uint8_t &k, int32_t &v) {
  if (k == ZK_TREE || k == ZK_BRACKET) {
    fold_node(z, v);
    const zems_node &c = z->nodes[v];
    if (c.op == ZOP_NONE && c.next < 0) {
      k = c.lk;
      v = c.lv;
    } else {
      k = ZK_TREE;
    }
  } else if (k == ZK_CALLNODE) {
    fold_call(z, k, v);
  }
}

bool all_constant_arguments(zems_state *z, int32_t head) {
  for (int32_t a = head; a >= 0; a = z->nodes[a].next) {
    const zems_node &e = z->nodes[a];
    if (e.op != ZOP_NONE || (e.lk != ZK_CONSTV && e.lk != ZK_STRV)) return false;
  }
  return true;
}

// Folds the lists of a call, index or member node (the operand k, v); a pure
// call with constant arguments becomes its result, and a few calls of pow
// and log become simpler operands.
void fold_call(zems_state *z, uint8_t &k, int32_t &v) {
  int32_t c = v;
  zems_node n = z->nodes[c];
  if (n.op == ZOP_MEMBER) {
    fold_list(z, n.aux);
    for (int32_t s = n.rv; s >= 0; s = z->nodes[s].next) fold_list(z, z->nodes[s].rv);
    return;
  }
  fold_list(z, n.rv);
  if (n.op != ZOP_CALL) return;
  const zems_def &f = z->defs[n.lv];
  int32_t sym = f.sym;
  if ((f.fn.flags & (ZFN_PURE | ZFN_RESULT)) == ZFN_PURE && f.fn.impl && all_constant_arguments(z, n.rv)) {
    long double r;
    if (zems_call_at_compile_time(z, &f, n.rv, &r)) {
      k = ZK_CONSTV;
      v = zems_intern_constant(z, (double)r);
      return;
    }
  }
  if (!(f.fn.flags & ZFN_BUILTIN)) return;
  // pow(x, 2) is x*x and pow(x, 1) is x, as the run-time routine gives them;
  // log(x, 2) is log2(x).
  int32_t a = n.rv, b = a >= 0 ? z->nodes[a].next : -1;
  if (b < 0 || z->nodes[b].op != ZOP_NONE || !is_const(z->nodes[b].lk)) return;
  double e = cval(z, z->nodes[b].lv);
  const zems_node x = z->nodes[a];
  uint8_t xk = x.op == ZOP_NONE ? x.lk : (uint8_t)ZK_TREE;
  int32_t xv = x.op == ZOP_NONE ? x.lv : a;
  if (sym == ZS_POW && e == 1) {
    k = xk;
    v = xv;
  } else if (sym == ZS_POW && e == 2) {
    int32_t m = zems_new_node(z);
    zems_node &t = z->nodes[m];
    t.op = ZOP_MUL;
    t.lk = t.rk = xk;
    t.lv = t.rv = xv;
    t.pos = n.pos;
    k = ZK_TREE;
    v = m;
  } else if (sym == ZS_LOG && e == 2) {
    z->nodes[a].next = -1;
    z->nodes[c].lv = builtin_def(z, ZS_LOG2, 1);
  }
}

// Two constants by the operator; false when the operator does not fold.
bool fold_constants(int op, double a, double b, double *r) {
  bool unordered = std::isnan(a) || std::isnan(b);
  switch (op) {
    case ZOP_EQ: *r = unordered || a == b; return true;
    case ZOP_NE: *r = !unordered && a != b; return true;
    case ZOP_LT: *r = unordered || a < b; return true;
    case ZOP_LE: *r = unordered || a <= b; return true;
    case ZOP_GT: *r = !unordered && a > b; return true;
    case ZOP_GE: *r = !unordered && a >= b; return true;
    case ZOP_ADD: *r = a + b; return true;
    case ZOP_SUB: *r = a - b; return true;
    case ZOP_MUL: *r = a * b; return true;
    case ZOP_DIV: *r = a / b; return true;
    case ZOP_BAND: case ZOP_LAND: *r = truth(a) && truth(b); return true;
    case ZOP_BOR: case ZOP_LOR: *r = truth(a) || truth(b); return true;
    default: return false;
  }
}

bool returns_nothing(zems_state *z, uint8_t k, int32_t v) {
  if (k != ZK_CALLNODE || z->nodes[v].op != ZOP_CALL) return false;
  return !(z->defs[z->nodes[v].lv].fn.flags & (ZFN_RESULT | ZFN_PURE));
}

void make_constant(zems_node &n, int32_t cid) {
  n.op = ZOP_NONE;
  n.lk = ZK_CONSTV;
  n.lv = cid;
  n.rk = 0;
  n.rv = 0;
}

void fold_node(zems_state *z, int32_t i) {
  zems_check_stack(z, z->nodes[i].pos);
  zems_node *n = &z->nodes[i];
  if (n->op == ZOP_NONE) {
    uint8_t k = n->lk;
    int32_t v = n->lv;
    fold_operand(z, k, v);
    n = &z->nodes[i];
    if (k == ZK_TREE) {
      // A node holding only a nested operator tree takes its contents.
      int32_t next = n->next;
      *n = z->nodes[v];
      n->next = next;
    } else {
      n->lk = k;
      n->lv = v;
    }
    return;
  }
  if (n->op == ZOP_INC || n->op == ZOP_DEC || n->op == ZOP_NOT) {
    n->op = n->op == ZOP_INC ? ZOP_ADDSET : (n->op == ZOP_DEC ? ZOP_SUBSET : ZOP_EQ);
    uint8_t k = n->lk;
    int32_t v = n->lv;
    n->lk = n->rk;
    n->lv = n->rv;
    n->rk = k;
    n->rv = v;
  }
  uint8_t lk = n->lk, rk = n->rk;
  int32_t lv = n->lv, rv = n->rv;
  fold_operand(z, lk, lv);
  if (n->op != ZOP_POSTINC && n->op != ZOP_POSTDEC) fold_operand(z, rk, rv);
  n = &z->nodes[i];
  n->lk = lk;
  n->lv = lv;
  n->rk = rk;
  n->rv = rv;
  int op = n->op;
  if (op == ZOP_POSTINC || op == ZOP_POSTDEC) return;
  if (returns_nothing(z, lk, lv) || returns_nothing(z, rk, rv)) {
    int32_t c = returns_nothing(z, lk, lv) ? lv : rv;
    zems_raise_error(z, z->nodes[c].pos, ZE_NO_VALUE, zems_name_by_id(z, z->defs[z->nodes[c].lv].sym));
  }
  // % and ^ are calls of fmodi and pow; their compound forms assign the call.
  if (op == ZOP_MOD || op == ZOP_MODSET || op == ZOP_POW || op == ZOP_POWSET) {
    bool pow = op == ZOP_POW || op == ZOP_POWSET;
    int32_t def = builtin_def(z, pow ? ZS_POW : ZS_FMODI, 2);
    int32_t pos = n->pos;
    int32_t c = make_call(z, def, lk, lv, rk, rv, pos);
    uint8_t k = ZK_CALLNODE;
    int32_t v = c;
    fold_operand(z, k, v);
    n = &z->nodes[i];
    if (op == ZOP_MOD || op == ZOP_POW) {
      n->op = ZOP_NONE;
      n->lk = k;
      n->lv = v;
      n->rk = 0;
      n->rv = 0;
      if (k == ZK_TREE) fold_node(z, i);
    } else {
      n->op = ZOP_SET;
      n->rk = k;
      n->rv = v;
    }
    return;
  }
  if ((op == ZOP_DIV || op == ZOP_DIVSET) && is_const(rk) && !is_const(lk)) {
    double r;
    if (zems_exact_reciprocal(cval(z, rv), &r)) {
      n->op = op == ZOP_DIV ? ZOP_MUL : ZOP_MULSET;
      n->rv = rv = zems_intern_constant(z, r);
      op = n->op;
    }
  }
  if ((op == ZOP_MUL || op == ZOP_MULSET) && (is_const(lk) != is_const(rk))) {
    // One constant factor: 2 doubles the other operand, 1 leaves it alone.
    bool left = is_const(lk);
    double c = cval(z, left ? lv : rv);
    uint8_t ok = left ? rk : lk;
    int32_t ov = left ? rv : lv;
    if (c == 2) {
      n->op = op == ZOP_MUL ? ZOP_ADD : ZOP_ADDSET;
      n->lk = n->rk = ok;
      n->lv = n->rv = ov;
    } else if (c == 1 && op == ZOP_MUL) {
      n->op = ZOP_NONE;
      n->lk = ok;
      n->lv = ov;
      n->rk = 0;
      n->rv = 0;
      if (ok == ZK_TREE) fold_node(z, i);
    }
    return;
  }
  double r;
  if (is_const(lk) && is_const(rk) && fold_constants(op, cval(z, lv), cval(z, rv), &r))
    make_constant(z->nodes[i], zems_intern_constant(z, r));
}

void fold_list(zems_state *z, int32_t head) {
  for (int32_t e = head; e >= 0; e = z->nodes[e].next) fold_node(z, e);
}

}  // namespace

// 1/c exactly, for a / c with c a power of two whose reciprocal is a normal
// double: a * (1/c), made by mirroring the exponent field. Folding the trees
// and the intermediate code's peephole both use it.
bool zems_exact_reciprocal(double c, double *r) {
  uint64_t bits;
  memcpy(&bits, &c, 8);
  int32_t e = (int32_t)((bits >> 52) & 0x7FF);
  if ((bits & 0xFFFFFFFFFFFFFull) != 0 || e == 0 || e == 0x7FF) return false;
  int32_t m = 0x7FE - e;
  if (m <= 0 || m >= 0x7FF) return false;
  bits = (bits & 0x8000000000000000ull) | ((uint64_t)m << 52);
  memcpy(r, &bits, 8);
  return true;
}

void zems_fold_expr_tree(zems_state *z, int32_t node) { fold_list(z, node); }

// ---- compile-time calls ----

#if defined(__i386__)
// The stub: pushes the arguments (last first), calls the function, returns
// its x87 result. It is built in executable memory and keeps the stack
// 16-byte aligned at the call.
bool zems_call_at_compile_time(zems_state *z, const zems_def *f, int32_t first, long double *result) {
  int32_t bytes = 0, count = 0;
  for (int32_t a = first; a >= 0; a = z->nodes[a].next, count++)
    bytes += z->nodes[a].lk == ZK_CONSTV ? 8 : 4;
  if (count > 4096) return false;
  int32_t size = 32 + 10 * count;
  uint8_t *code = (uint8_t *)plat_exec_alloc((size_t)size);
  if (!code) return false;
  uint8_t *p = code;
  int32_t pad = (16 - bytes % 16) % 16;
  *p++ = 0x55;                                          // push ebp
  *p++ = 0x89; *p++ = 0xE5;                             // mov ebp, esp
  *p++ = 0x83; *p++ = 0xE4; *p++ = 0xF0;                // and esp, -16
  *p++ = 0x81; *p++ = 0xEC; memcpy(p, &pad, 4); p += 4; // sub esp, pad
  // Arguments from the last to the first.
  int32_t *order = (int32_t *)zems_alloc(z, sizeof(int32_t) * (size_t)(count + 1));
  int32_t k = 0;
  for (int32_t a = first; a >= 0; a = z->nodes[a].next) order[k++] = a;
  for (k = count - 1; k >= 0; k--) {
    const zems_node &e = z->nodes[order[k]];
    uint32_t w[2];
    if (e.lk == ZK_CONSTV) {
      double v = zems_constant_by_id(z, e.lv);
      memcpy(w, &v, 8);
      *p++ = 0x68; memcpy(p, &w[1], 4); p += 4;         // push high word
      *p++ = 0x68; memcpy(p, &w[0], 4); p += 4;         // push low word
    } else {
      uint32_t addr = (uint32_t)(uintptr_t)zems_data_address_by_id(z, e.lv);
      *p++ = 0x68; memcpy(p, &addr, 4); p += 4;         // push address
    }
  }
  zems_free(z, order);
  uint32_t fn = (uint32_t)(uintptr_t)f->fn.impl;
  *p++ = 0xB8; memcpy(p, &fn, 4); p += 4;               // mov eax, function
  *p++ = 0xFF; *p++ = 0xD0;                             // call eax
  *p++ = 0x89; *p++ = 0xEC;                             // mov esp, ebp
  *p++ = 0x5D;                                          // pop ebp
  *p++ = 0xC3;                                          // ret
  long double r = ((long double (*)(void))code)();
  plat_exec_free(code);
  *result = r;
  return true;
}
#else
// The native (x86-64) build of the front end calls built-ins of up to three
// doubles directly; other calls are not folded there.
bool zems_call_at_compile_time(zems_state *z, const zems_def *f, int32_t first, long double *result) {
  double a[3];
  int32_t n = 0;
  for (int32_t e = first; e >= 0; e = z->nodes[e].next) {
    if (n == 3 || z->nodes[e].lk != ZK_CONSTV) return false;
    a[n++] = zems_constant_by_id(z, z->nodes[e].lv);
  }
  if (!(f->fn.flags & ZFN_BUILTIN)) return false;
  switch (n) {
    case 1: *result = ((double (*)(double))f->fn.impl)(a[0]); return true;
    case 2: *result = ((double (*)(double, double))f->fn.impl)(a[0], a[1]); return true;
    case 3: *result = ((double (*)(double, double, double))f->fn.impl)(a[0], a[1], a[2]); return true;
    default: return false;
  }
}
#endif
