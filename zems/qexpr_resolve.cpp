// Resolution while a tree is built: which definition a name, an index or a
// call refers to (overloads chosen by argument count and kind), member paths
// of structures, and the sizes of operands.
#include <algorithm>

#include "zems/zems_int.h"

// Walks the chain of definitions sharing a symbol and returns the first variable visible in func;
// a negative var.func makes a variable or array visible everywhere. With no match, -1 means the
// name has no definition at all, and ZEMS_NOT_VARIABLE that it has some but none usable here.
int32_t zems_find_definition(zems_state *z, int32_t sym, int32_t func) {
  int32_t closed = -1;
  bool any = false;
  for (int32_t d = z->def_head[sym]; d >= 0; d = z->defs[d].link) {
    const zems_def &e = z->defs[d];
    any = true;
    if (e.kind == ZD_ARRAY || e.kind == ZD_VAR) {
      if (e.var.func < 0 || e.var.func == func) return d;
    } else if (e.kind == ZD_AUTO) {
      if (e.var.func == func) return d;
    } else if (e.kind == ZD_AUTO_CLOSED) {
      // A closed automatic variable is only a fallback: the walk goes on, and a visible open
      // definition further along the chain wins over it.
      if (e.var.func == func && closed < 0) closed = d;
    }
  }
  if (closed >= 0) return closed;
  return any ? ZEMS_NOT_VARIABLE : -1;
}

// Elements of a definition after n indices (the string marker is not a
// dimension of its size). Past 2^31 the count stays at 2^31: seven
// dimensions may multiply beyond 64 bits, and no size that large is laid out.
static int64_t remaining_elements(const zems_def *d, int32_t n) {
  int64_t count = 1;
  for (int k = n; k < ZEMS_MAX_DIMS; k++) {
    int32_t dim = d->kind == ZD_MEMBER ? d->mem.dims[k] : d->var.dims[k];
    // Capping at each step keeps the product in range: count is at most 2^31 and dim below 2^31,
    // so it stays under 2^62. For dimensions 4 and 5 with n = 1 the result is 5.
    if (dim > 0 && dim != ZEMS_STRING_DIM) count = std::min<int64_t>(count * dim, (int64_t)1 << 31);
  }
  return count;
}

static int32_t element_size(zems_state *z, int32_t stype) {
  return stype >= 0 ? (z->defs[stype].st.size & ~7) : 8;
}

// Size in bytes of what is left after nindex indices, held at the largest int32_t. An array [3][4]
// of plain numbers gives 96 with no index, 32 with one and 8 with two.
int32_t zems_def_size(zems_state *z, const zems_def *d, int32_t nindex) {
  int32_t stype = d->kind == ZD_MEMBER ? d->mem.stype : d->var.stype;
  int64_t n = element_size(z, stype) * remaining_elements(d, nindex);
  return n > 0x7FFFFFFF ? 0x7FFFFFFF : (int32_t)n;
}

static int32_t list_length(zems_state *z, int32_t head) {
  int32_t n = 0;
  for (; head >= 0; head = z->nodes[head].next) n++;
  return n;
}

// Index and member nodes must already be resolved, because their lv is read as a definition id and
// no longer as a symbol. Plain names are still symbols and are looked up in the current function;
// one that is not found counts as 8 bytes, like a number.
int32_t zems_operand_size(zems_state *z, uint8_t kind, int32_t value) {
  if (kind == ZK_SYM) {
    int32_t d = zems_find_definition(z, value, z->cur_func);
    return d >= 0 ? zems_def_size(z, &z->defs[d], 0) : 8;
  }
  if (kind == ZK_VARDEF) return zems_def_size(z, &z->defs[value], 0);
  if (kind != ZK_CALLNODE) return 8;
  const zems_node &n = z->nodes[value];
  if (n.op == ZOP_INDEX) return zems_def_size(z, &z->defs[n.lv], list_length(z, n.rv));
  if (n.op == ZOP_MEMBER) {
    // The last step decides: its member after its own indices.
    int32_t step = n.rv;
    while (z->nodes[step].next >= 0) step = z->nodes[step].next;
    const zems_node &st = z->nodes[step];
    return zems_def_size(z, &z->defs[st.lv], list_length(z, st.rv));
  }
  return 8;
}

// The operand an argument node stands for.
static void element_operand(const zems_node &e, int32_t index, uint8_t *kind, int32_t *value) {
  // A node without an operator merely wraps its left operand; one with an operator is passed on as
  // a tree, named by its own index.
  if (e.op == ZOP_NONE) {
    *kind = e.lk;
    *value = e.lv;
  } else {
    *kind = ZK_TREE;
    *value = index;
  }
}

static bool is_string_variable(zems_state *z, uint8_t kind, int32_t value) {
  if (kind != ZK_SYM) return false;
  int32_t d = zems_find_definition(z, value, z->cur_func);
  if (d < 0) return false;
  const zems_def &e = z->defs[d];
  return e.kind == ZD_ARRAY && (e.var.storage == ZC_STATIC_STRING || e.var.storage == ZC_STRING_PARAM);
}

// An operand that can be passed by pointer or reference: a name, an element or a member, but not
// the result of a call.
static bool is_place(zems_state *z, uint8_t kind, int32_t value) {
  if (kind == ZK_SYM) return true;
  return kind == ZK_CALLNODE && z->nodes[value].op != ZOP_CALL;
}

// Whether the arguments fit the candidate's parameter kinds.
static bool arguments_fit(zems_state *z, const zems_def &f, int32_t head) {
  int32_t k = 0;
  for (int32_t a = head; a >= 0; a = z->nodes[a].next, k++) {
    // Arguments past the declared parameters, which only a varargs function can receive, are
    // checked as plain numbers.
    int32_t want = k < f.fn.nparams ? f.fn.params[k] : ZEMS_PARAM_DOUBLE;
    uint8_t kind;
    int32_t value;
    element_operand(z->nodes[a], a, &kind, &value);
    // The top four bits give the parameter class. For a reference the low 28 bits hold the exact
    // size in bytes, so one declared for 24 bytes refuses an operand of 8 or 32.
    uint32_t cls = (uint32_t)want & 0xF0000000u;
    if (cls == (uint32_t)ZEMS_PARAM_STRING) {
      if (kind != ZK_STRV && !is_string_variable(z, kind, value)) return false;
    } else if (cls == (uint32_t)ZEMS_PARAM_PTR) {
      if (!is_place(z, kind, value)) return false;
    } else if (cls == (uint32_t)ZEMS_PARAM_REF) {
      if (!is_place(z, kind, value)) return false;
      if (zems_operand_size(z, kind, value) != (want & 0x0FFFFFFF)) return false;
    } else {
      if (kind == ZK_STRV || is_string_variable(z, kind, value)) return false;
    }
  }
  return true;
}

// The next links stay with their slots, so the list keeps its shape while the two arguments trade
// places.
static void swap_contents(zems_node &a, zems_node &b) {
  int32_t na = a.next, nb = b.next;
  zems_node t = a;
  a = b;
  b = t;
  a.next = na;
  b.next = nb;
}

// Replaces the symbol in lv with a definition id, so it must run only once per node. Errors must
// not return: the lines after each check use the ids it has just tested.
void zems_resolve_call(zems_state *z, int32_t node) {
  zems_node *n = &z->nodes[node];
  int32_t sym = n->lv;
  const char *name = zems_name_by_id(z, sym);
  if (n->op == ZOP_INDEX) {
    int32_t d = zems_find_definition(z, sym, z->cur_func);
    if (d < 0 || z->defs[d].kind != ZD_ARRAY) zems_raise_error(z, n->pos, ZE_NOT_ARRAY, name);
    int32_t dims = 0;
    while (dims < ZEMS_MAX_DIMS && z->defs[d].var.dims[dims] > 0) dims++;
    // Fewer indices than dimensions are accepted; the operand then stands for the remaining
    // sub-array.
    if (list_length(z, n->rv) > dims) zems_raise_error(z, n->pos, ZE_ARRAY_DIMS, name);
    n->lv = d;
    return;
  }
  int32_t first = z->def_head[sym];
  while (first >= 0 && z->defs[first].kind != ZD_FUNC) first = z->defs[first].link;
  if (first < 0) zems_raise_error(z, n->pos, ZE_NOT_FUNCTION, name);
  int32_t nargs = list_length(z, n->rv);
  // Only a sizeof whose first function definition has neither an implementation nor an index is
  // folded here; any other goes through the overload search.
  if (sym == ZS_SIZEOF && !z->defs[first].fn.impl && z->defs[first].fn.index < 0) {
    uint8_t kind;
    int32_t value;
    if (nargs != 1) zems_raise_error(z, n->pos, ZE_SIZEOF);
    element_operand(z->nodes[n->rv], n->rv, &kind, &value);
    if (kind != ZK_SYM && !(kind == ZK_CALLNODE && z->nodes[value].op != ZOP_CALL))
      zems_raise_error(z, n->pos, ZE_SIZEOF);
    // Sizes count in 8-byte numbers, so a 24-byte operand turns the node into the constant 3.
    double size = zems_operand_size(z, kind, value) / 8;
    n = &z->nodes[node];
    n->op = ZOP_NONE;
    n->lk = ZK_CONSTV;
    n->lv = zems_intern_constant(z, size);
    n->rk = 0;
    n->rv = 0;
    return;
  }
  bool count_fits = false;
  int32_t chosen = -1;
  // The first candidate in chain order that fits wins, with no ranking between several that do.
  // count_fits only selects the error: wrong number of arguments, or right number but wrong kinds.
  for (int32_t d = first; d >= 0 && chosen < 0; d = z->defs[d].link) {
    const zems_def &f = z->defs[d];
    if (f.kind != ZD_FUNC) continue;
    bool fits = f.fn.nparams == nargs || ((f.fn.flags & ZFN_VARARGS) && f.fn.nparams <= nargs);
    if (!fits) continue;
    count_fits = true;
    if (arguments_fit(z, f, z->nodes[node].rv)) chosen = d;
  }
  if (chosen < 0) {
    if (!count_fits) zems_raise_error(z, z->nodes[node].pos, ZE_PARAM_COUNT, name, nargs);
    zems_raise_error(z, z->nodes[node].pos, ZE_OVERLOAD, name);
  }
  n = &z->nodes[node];
  if (z->defs[chosen].sym != sym) zems_raise_error(z, n->pos, ZE_UNKNOWN);
  n->lv = chosen;
  // The swap comes after the overload is chosen, so the parameter kinds were checked in the order
  // written. The test for two arguments keeps b a valid node.
  if ((sym == ZS_ATAN2 || sym == ZS_SGN || sym == ZS_UNIT) && nargs >= 2) {
    int32_t a = n->rv, b = z->nodes[a].next;
    swap_contents(z->nodes[a], z->nodes[b]);
  }
}

static int32_t find_member(zems_state *z, int32_t stype, int32_t sym) {
  for (int32_t m = z->defs[stype].st.first; m >= 0; m = z->defs[m].mem.next)
    if (z->defs[m].sym == sym) return m;
  return -1;
}

static bool has_dims(const int32_t *dims) { return dims[0] > 0; }

// Resolves the base variable, then each step of the path inside the structure type of the step
// before. Symbols in lv become definition ids, which zems_operand_size relies on.
void zems_resolve_member(zems_state *z, int32_t node) {
  zems_node *n = &z->nodes[node];
  int32_t sym = n->lv;
  const char *name = zems_name_by_id(z, sym);
  int32_t d = zems_find_definition(z, sym, z->cur_func);
  if (d < 0 || (z->defs[d].kind != ZD_VAR && z->defs[d].kind != ZD_ARRAY) || z->defs[d].var.stype < 0)
    zems_raise_error(z, n->pos, ZE_NOT_STRUCT, name);
  if (has_dims(z->defs[d].var.dims) && n->aux < 0) zems_raise_error(z, n->pos, ZE_STRUCT_INDEX, name);
  n->lk = ZK_VARDEF;
  n->lv = d;
  int32_t stype = z->defs[d].var.stype;
  for (int32_t step = n->rv; step >= 0; step = z->nodes[step].next) {
    zems_node &s = z->nodes[step];
    const char *mname = zems_name_by_id(z, s.lv);
    // The previous step ended in a plain number, so nothing can follow it. d still names that
    // step, which is what the error reports.
    if (stype < 0) zems_raise_error(z, s.pos, ZE_NOT_STRUCT, zems_name_by_id(z, z->defs[d].sym));
    int32_t m = find_member(z, stype, s.lv);
    if (m < 0) zems_raise_error(z, s.pos, ZE_NOT_MEMBER, mname);
    const zems_def &md = z->defs[m];
    int32_t nidx = list_length(z, s.rv);
    int32_t dims = 0;
    while (dims < ZEMS_MAX_DIMS && md.mem.dims[dims] > 0) dims++;
    if (nidx > dims) zems_raise_error(z, s.pos, ZE_NOT_ARRAY, mname);
    // An array of structures needs an index only when the path goes on; as the last step it may
    // stand for the whole array.
    if (md.mem.stype >= 0 && dims > 0 && nidx == 0 && s.next >= 0)
      zems_raise_error(z, s.pos, ZE_STRUCT_INDEX, mname);
    s.lk = ZK_MEMBERDEF;
    s.lv = m;
    d = m;
    stype = md.mem.stype;
  }
}
