// Expression code generation: walks a folded tree and emits intermediate
// code towards a destination (a virtual register, nothing, a conditional
// jump, one of the two stacks or an address push), allocating the eight
// virtual registers as it goes. It also decides which definition every name
// means (creating implicit locals when a new name is written) and pushes
// the arguments of calls.
#include <cmath>
#include <utility>

#include "zems/zems_int.h"

namespace {

struct opnd {
  uint8_t k;
  int32_t v;
  bool elem;  // an element: the index register is restored after its use
};

void emit(zems_state *z, int op, int k1, int k2, int type, int32_t v1, int32_t v2) {
  zems_emit_ir(z, op, k1, k2, type, v1, v2);
}

int32_t constant(zems_state *z, double v) { return zems_intern_constant(z, v); }

// The local of the current function that keeps the value lent at depth k
// (a name no script can write).
int32_t lend_local(zems_state *z, int32_t k) {
  if (z->lend_func != z->cur_func) z->nlend_defs = 0, z->lend_func = z->cur_func;
  if (k < z->nlend_defs) return z->lend_defs[k];
  char name[16];
  int n = zems_format(name, sizeof name, "@lend%d", k);
  int32_t d = zems_new_record(z, ZD_AUTO);
  zems_def &e = z->defs[d];
  e.sym = zems_intern_symbol(z, name, n, 1);
  e.var.slot = 0;
  e.var.stype = -1;
  e.var.func = z->cur_func;
  e.var.storage = ZC_AUTO;
  zems_reserve(z, z->lend_defs, z->lend_defs_cap, z->nlend_defs + 1, 8);
  z->lend_defs[z->nlend_defs++] = d;
  return d;
}

// The lowest free register. When all eight hold values, the one taken
// longest ago is lent: its value waits in a local of the frame until the
// borrower is released (no stack movement, so argument pushes and jumps in
// between are unaffected). Values are consumed in the reverse order of their
// registers being taken, so the oldest one is needed last and is back by then.
int alloc(zems_state *z) {
  for (int r = 0; r < 8; r++)
    if (!z->reg_used[r]) {
      z->reg_used[r] = 1;
      z->reg_seq[r] = ++z->reg_clock;
      return r;
    }
  int v = 0;
  for (int r = 1; r < 8; r++)
    if (z->reg_seq[r] < z->reg_seq[v]) v = r;
  int32_t d = lend_local(z, z->nlends);
  zems_reserve(z, z->lends, z->lends_cap, z->nlends + 1, 16);
  z->lends[z->nlends++] = zems_state::zems_lend{v, z->reg_seq[v], z->reg_clock + 1};
  emit(z, ZIR_STORE, ZK_SYM, ZI_REG, 0, d, v);
  z->reg_seq[v] = ++z->reg_clock;
  return v;
}

// A lent register gets its owner's value back; any other becomes free.
void release(zems_state *z, int r) {
  const zems_state::zems_lend *top = z->nlends > 0 ? &z->lends[z->nlends - 1] : nullptr;
  if (top && top->reg == r && top->borrower == z->reg_seq[r]) {
    z->nlends--;
    emit(z, ZIR_LOAD, ZI_REG, ZK_SYM, 0, r, lend_local(z, z->nlends));
    z->reg_seq[r] = z->lends[z->nlends].seq;
    return;
  }
  z->reg_used[r] = 0;
}

// The register to compute into for dest: dest itself, or a new one.
int target(zems_state *z, int dest) { return dest >= 0 ? dest : alloc(z); }
void test_and_jump(zems_state *z, int r, int dest);
void deliver_reg(zems_state *z, int r, int dest, int32_t pos);
// The value computed into target r handed on to dest.
void finish_target(zems_state *z, int r, int dest, int32_t pos) {
  if (dest >= 0) return;
  if (dest == ZG_JFALSE || dest == ZG_JTRUE) return test_and_jump(z, r, dest);
  deliver_reg(z, r, dest, pos);
  release(z, r);
}

void gen(zems_state *z, uint8_t k, int32_t v, int dest, int32_t pos);
void gen_node(zems_state *z, int32_t n, int dest);

void end_element(zems_state *z, const opnd &o) {
  if (o.elem) emit(z, ZIR_POPIDX, 0, 0, 0, 0, 0);
}

void jump(zems_state *z, int op, int32_t label) { emit(z, op, ZI_LABEL, 0, 0, label, 0); }

// The jump of a condition whose compare with 0.0 was just made.
void jump_on_zero(zems_state *z, int dest) {
  if (dest == ZG_JFALSE) jump(z, ZIR_JZ, z->false_label);
  else jump(z, ZIR_JNZ, z->true_label);
}

// A memory or constant operand to the destination; an element's index
// register is restored once the element has been read (before a jump, which
// would skip it otherwise).
void deliver_operand(zems_state *z, const opnd &o, int dest) {
  if (dest >= 0) {
    emit(z, ZIR_LOAD, ZI_REG, o.k, 0, dest, o.v);
  } else if (dest == ZG_JFALSE || dest == ZG_JTRUE) {
    if (o.k == ZK_CONSTV) {
      double c = zems_constant_by_id(z, o.v);
      bool t = c != 0 && !std::isnan(c);
      if (dest == ZG_JTRUE && t) jump(z, ZIR_JMP, z->true_label);
      if (dest == ZG_JFALSE && !t) jump(z, ZIR_JMP, z->false_label);
      return;
    }
    int r0 = alloc(z);
    emit(z, ZIR_LOAD, ZI_REG, ZK_CONSTV, 0, r0, constant(z, 0.0));
    emit(z, ZIR_CMP, ZI_REG, o.k, 0, r0, o.v);
    end_element(z, o);
    release(z, r0);
    jump_on_zero(z, dest);
    return;
  } else if (dest == ZG_STACK_ANY || dest == ZG_STACK_DOUBLE || dest == ZG_STACK_FLOAT) {
    emit(z, ZIR_PUSHM, o.k, 0, dest == ZG_STACK_FLOAT ? 1 : 0, o.v, 0);
  } else if (dest == ZG_FPU) {
    emit(z, ZIR_FPUM, o.k, 0, 0, o.v, 0);
  } else if (dest == ZG_ADDRESS) {
    emit(z, ZIR_PUSHADDR, o.k, 0, 2, o.v, 0);
  }
  end_element(z, o);
}

// A register compared with 0.0, released (a lent one comes back before the
// jump leaves), then the jump of the condition.
void test_and_jump(zems_state *z, int r, int dest) {
  emit(z, ZIR_CMP, ZI_REG, ZK_CONSTV, 0, r, constant(z, 0.0));
  release(z, r);
  jump_on_zero(z, dest);
}

// A value held in register r to the destination (for a jump, see
// test_and_jump).
void deliver_reg(zems_state *z, int r, int dest, int32_t pos) {
  if (dest >= 0) {
    if (dest != r) emit(z, ZIR_MOVRR, ZI_REG, ZI_REG, 0, dest, r);
  } else if (dest == ZG_JFALSE || dest == ZG_JTRUE) {
    zems_crash(z, "qexpr", 2387);
  } else if (dest == ZG_STACK_ANY || dest == ZG_STACK_DOUBLE || dest == ZG_STACK_FLOAT) {
    emit(z, ZIR_PUSHR, ZI_REG, 0, dest == ZG_STACK_FLOAT ? 1 : 0, r, 0);
  } else if (dest == ZG_FPU) {
    emit(z, ZIR_FPUR, ZI_REG, 0, 0, r, 0);
  } else if (dest == ZG_ADDRESS) {
    zems_raise_error(z, pos, ZE_FIXED_DEST);
  }
}

// The definition a name means for reading or writing.
int32_t name_def(zems_state *z, int32_t sym, bool written, int32_t pos) {
  int32_t d = zems_check_defined(z, sym, written);
  if (d < 0) zems_raise_error(z, pos, ZE_UNDEFINED, zems_name_by_id(z, sym));
  return d;
}

int32_t struct_of(const zems_def &d) { return d.kind == ZD_MEMBER ? d.mem.stype : d.var.stype; }
const int32_t *dims_of(const zems_def &d) { return d.kind == ZD_MEMBER ? d.mem.dims : d.var.dims; }
bool is_string_def(const zems_def &d) {
  return d.kind == ZD_ARRAY && (d.var.storage == ZC_STATIC_STRING || d.var.storage == ZC_STRING_PARAM);
}

// The operand an element node stands for.
void element_view(zems_state *z, int32_t e, uint8_t *k, int32_t *v) {
  const zems_node &n = z->nodes[e];
  if (n.op == ZOP_NONE) *k = n.lk, *v = n.lv;
  else *k = ZK_TREE, *v = e;
}

bool is_simple(zems_state *z, uint8_t k, int32_t v) {
  if (k == ZK_CONSTV || k == ZK_SYM || k == ZK_VARDEF) return true;
  return k == ZK_CALLNODE && z->nodes[v].op != ZOP_CALL;
}

// One subscript: constant, or computed into a register.
void subscript(zems_state *z, int32_t e, int32_t dim, bool first) {
  uint8_t k;
  int32_t v;
  element_view(z, e, &k, &v);
  if (k == ZK_CONSTV) {
    emit(z, first ? ZIR_IDXSETC : ZIR_IDXADDC, ZK_CONSTV, ZI_INT, 0, v, dim);
    return;
  }
  int r = alloc(z);
  gen(z, k, v, r, z->nodes[e].pos);
  emit(z, first ? ZIR_IDXSET : ZIR_IDXADD, ZI_REG, ZI_INT, 0, r, dim);
  release(z, r);
}

// Subscripts of a variable's dimensions; the dimensions left over scale the
// index as a step.
void subscripts(zems_state *z, const int32_t *dims, int32_t head, bool *first) {
  int32_t k = 0;
  for (int32_t e = head; e >= 0; e = z->nodes[e].next, k++) {
    subscript(z, e, dims[k], *first);
    *first = false;
  }
  int64_t rest = 1;
  for (; k < ZEMS_MAX_DIMS; k++)
    if (dims[k] > 0 && dims[k] != ZEMS_STRING_DIM) rest *= dims[k];
  if (rest > 1 && !*first) emit(z, ZIR_IDXADDC, ZK_CONSTV, ZI_INT, 0, constant(z, 0.0), (int32_t)rest);
}

// An indexed member inside a path: each subscript scaled by its stride.
void member_subscripts(zems_state *z, const zems_def &m, int32_t head, bool *first) {
  const int32_t *dims = m.mem.dims;
  int32_t esize = m.mem.stype >= 0 ? z->defs[m.mem.stype].st.size / 8 : 1;
  int32_t k = 0;
  for (int32_t e = head; e >= 0; e = z->nodes[e].next, k++) {
    int64_t stride = esize;
    for (int32_t j = k + 1; j < ZEMS_MAX_DIMS; j++)
      if (dims[j] > 0) stride *= dims[j];
    uint8_t ek;
    int32_t ev;
    element_view(z, e, &ek, &ev);
    if (ek == ZK_CONSTV) {
      // The run-time rule: truncated, wrapped in a power-of-two dimension, else 0 when out of range.
      double c = zems_constant_by_id(z, ev);
      int32_t i = std::fabs(c) < 2147483648.0 ? (int32_t)c : (int32_t)0x80000000;
      int32_t n = dims[k];
      if ((n & (n - 1)) == 0) i &= n - 1;
      else if ((uint32_t)i >= (uint32_t)n) i = 0;
      emit(z, ZIR_IDXADJ, ZI_INT, 0, 0, (int32_t)(i * stride), 0);
    } else {
      int r = alloc(z);
      gen(z, ek, ev, r, z->nodes[e].pos);
      if (*first) emit(z, ZIR_IDXSETC, ZK_CONSTV, ZI_INT, 0, constant(z, 0.0), 1);
      *first = false;
      emit(z, ZIR_IDXPOKE, ZI_REG, ZI_INT, 0, r, dims[k]);
      emit(z, ZIR_IDXADJ, ZI_INT, ZI_INT, 0, 0, (int32_t)stride);
      release(z, r);
    }
  }
}

// Sets up the index of an index or member node and returns the element
// operand; *stype gets its structure type (-1 plain).
opnd element(zems_state *z, int32_t n, int32_t *stype) {
  const zems_node node = z->nodes[n];
  emit(z, ZIR_PUSHIDX, 0, 0, 0, 0, 0);
  bool first = true;
  const zems_def d = z->defs[node.lv];  // a copy: locals made meanwhile may move the table
  int32_t st = struct_of(d);
  if (node.op == ZOP_INDEX) {
    subscripts(z, d.var.dims, node.rv, &first);
    if (st >= 0 && !first) emit(z, ZIR_IDXADDC, ZK_CONSTV, ZI_INT, 0, constant(z, 0.0), z->defs[st].st.size / 8);
  } else {
    subscripts(z, d.var.dims, node.aux, &first);
    if (st >= 0 && !first) emit(z, ZIR_IDXADDC, ZK_CONSTV, ZI_INT, 0, constant(z, 0.0), z->defs[st].st.size / 8);
    if (first) {
      // A structure without an index: the members count from its start.
      emit(z, ZIR_IDXSETC, ZK_CONSTV, ZI_INT, 0, constant(z, 0.0), 1);
      first = false;
    }
    for (int32_t s = node.rv; s >= 0; s = z->nodes[s].next) {
      const zems_def m = z->defs[z->nodes[s].lv];
      if (m.mem.offset) emit(z, ZIR_IDXADJ, ZI_INT, 0, 0, m.mem.offset / 8, 0);
      member_subscripts(z, m, z->nodes[s].rv, &first);
      st = m.mem.stype;
      if (z->nodes[s].rv < 0 && dims_of(m)[0] > 0 && st < 0) st = -2;  // a whole member array
    }
  }
  if (first) emit(z, ZIR_IDXSETC, ZK_CONSTV, ZI_INT, 0, constant(z, 0.0), 1);
  emit(z, ZIR_IDXEND, 0, 0, 0, 0, 0);
  if (stype) *stype = st;
  return opnd{(uint8_t)(is_string_def(d) ? ZI_STRELEM : ZI_ELEM), node.lv, true};
}

// A simple operand as an instruction operand (elements set up their index).
opnd simple_operand(zems_state *z, uint8_t k, int32_t v, bool written, int32_t pos) {
  if (k == ZK_CONSTV) return opnd{ZK_CONSTV, v, false};
  if (k == ZK_SYM || k == ZK_VARDEF) {
    int32_t d = k == ZK_SYM ? name_def(z, v, written, pos) : v;
    const zems_def &e = z->defs[d];
    if (e.kind == ZD_ARRAY || e.var.stype >= 0) zems_raise_error(z, pos, ZE_TYPE_MISMATCH);
    return opnd{ZK_SYM, d, false};
  }
  int32_t st;
  opnd o = element(z, v, &st);
  if (st != -1) zems_raise_error(z, pos, ZE_TYPE_MISMATCH);
  return o;
}

// The address of a place (a variable, an element, a member) for a push.
opnd place_operand(zems_state *z, uint8_t k, int32_t v, int32_t pos) {
  if (k == ZK_SYM) return opnd{ZK_SYM, name_def(z, v, true, pos), false};
  if (k == ZK_VARDEF) return opnd{ZK_SYM, v, false};
  if (k == ZK_CALLNODE && z->nodes[v].op != ZOP_CALL) return element(z, v, nullptr);
  zems_raise_error(z, pos, ZE_FIXED_DEST);
}

// The structure type of an operand, -1 for a plain value.
int32_t operand_struct(zems_state *z, uint8_t k, int32_t v) {
  if (k == ZK_SYM) {
    int32_t d = zems_find_definition(z, v, z->cur_func);
    return d >= 0 ? z->defs[d].var.stype : -1;
  }
  if (k == ZK_VARDEF) return z->defs[v].var.stype;
  if (k != ZK_CALLNODE) return -1;
  const zems_node &n = z->nodes[v];
  if (n.op == ZOP_INDEX) return z->defs[n.lv].var.stype;
  if (n.op == ZOP_MEMBER) {
    int32_t s = n.rv;
    while (z->nodes[s].next >= 0) s = z->nodes[s].next;
    return z->defs[z->nodes[s].lv].mem.stype;
  }
  return -1;
}

// ---- calls ----

void arg_value(zems_state *z, int32_t e, int dest) {
  uint8_t k;
  int32_t v;
  element_view(z, e, &k, &v);
  int32_t pos = z->nodes[e].pos;
  if (is_simple(z, k, v)) {
    opnd o = simple_operand(z, k, v, false, pos);
    deliver_operand(z, o, dest);
    return;
  }
  int r = target(z, dest);
  gen(z, k, v, r, pos);
  finish_target(z, r, dest, pos);
}

// A string argument: a literal's address or the text pointer a string holds.
void arg_string(zems_state *z, int32_t e) {
  uint8_t k;
  int32_t v;
  element_view(z, e, &k, &v);
  int32_t pos = z->nodes[e].pos;
  if (k == ZK_STRV) {
    emit(z, ZIR_PUSHADDR, ZK_STRV, 0, 2, v, 0);
    return;
  }
  opnd o;
  if (k == ZK_SYM) {
    int32_t d = name_def(z, v, false, pos);
    if (z->defs[d].var.storage == ZC_STRING_PARAM) {
      emit(z, ZIR_PUSHM, ZK_SYM, 0, 2, d, 0);
      return;
    }
    emit(z, ZIR_PUSHIDX, 0, 0, 0, 0, 0);
    emit(z, ZIR_IDXSETC, ZK_CONSTV, ZI_INT, 0, constant(z, 0.0), 1);
    emit(z, ZIR_IDXEND, 0, 0, 0, 0, 0);
    o = opnd{ZI_STRELEM, d, true};
  } else {
    o = element(z, v, nullptr);
  }
  emit(z, ZIR_PUSHM, o.k, 0, 2, o.v, 0);
  end_element(z, o);
}

void arg_address(zems_state *z, int32_t e) {
  uint8_t k;
  int32_t v;
  element_view(z, e, &k, &v);
  opnd o = place_operand(z, k, v, z->nodes[e].pos);
  emit(z, ZIR_PUSHADDR, o.k, 0, 2, o.v, 0);
  end_element(z, o);
}

// The call's destination as instruction operand 2.
void call_destination(int dest, uint8_t *k, int32_t *v, int *type) {
  *type = 0;
  if (dest >= 0) *k = ZI_REG, *v = dest;
  else if (dest == ZG_FPU) *k = ZI_STACK, *v = 1;
  else if (dest == ZG_STACK_ANY || dest == ZG_STACK_DOUBLE || dest == ZG_STACK_FLOAT)
    *k = ZI_STACK, *v = 0, *type = dest == ZG_STACK_FLOAT ? 1 : 0;
  else *k = 0, *v = 0;
}

void gen_builtin(zems_state *z, int32_t n, int dest) {
  const zems_node node = z->nodes[n];
  const zems_def f = z->defs[node.lv];
  int32_t pos = node.pos, sym = f.sym;
  int32_t args[3], nargs = 0;
  for (int32_t e = node.rv; e >= 0 && nargs < 3; e = z->nodes[e].next) args[nargs++] = e;
  // Inline forms on the SSE registers.
  int unary = sym == ZS_ABS || sym == ZS_FABS ? ZIR_FABS : sym == ZS_INT ? ZIR_INT : sym == ZS_NEAR ? ZIR_NEAR : 0;
  if (unary) {
    int r = target(z, dest);
    arg_value(z, args[0], r);
    emit(z, unary, ZI_REG, ZI_REG, 0, r, r);
    finish_target(z, r, dest, pos);
    return;
  }
  int binary = sym == ZS_MIN ? ZIR_MIN : sym == ZS_MAX ? ZIR_MAX : sym == ZS_FADD ? ZIR_FADD
             : sym == ZS_FSUB ? ZIR_FSUB : sym == ZS_FMUL ? ZIR_FMUL : sym == ZS_FDIV ? ZIR_FDIV : 0;
  if (binary) {
    int r = target(z, dest);
    arg_value(z, args[0], r);
    uint8_t k;
    int32_t v;
    element_view(z, args[1], &k, &v);
    if (is_simple(z, k, v)) {
      opnd o = simple_operand(z, k, v, false, pos);
      emit(z, binary, ZI_REG, o.k, 0, r, o.v);
      end_element(z, o);
    } else {
      int r2 = alloc(z);
      gen(z, k, v, r2, pos);
      emit(z, binary, ZI_REG, ZI_REG, 0, r, r2);
      release(z, r2);
    }
    finish_target(z, r, dest, pos);
    return;
  }
  // Routines and x87 expansions: complex arguments first into registers (the
  // first of them into the destination register, which is free until the
  // result arrives, so nested built-ins need no register of their own), then
  // every argument onto its stack, the last first.
  bool machine = sym == ZS_NOISE || sym == ZS_NOISE3D;
  int regs[3] = {-1, -1, -1};
  bool own[3] = {false, false, false};
  bool dest_free = dest >= 0;
  for (int i = nargs - 1; i >= 0; i--) {
    uint8_t k;
    int32_t v;
    element_view(z, args[i], &k, &v);
    if (!is_simple(z, k, v)) {
      own[i] = !dest_free;
      regs[i] = dest_free ? dest : alloc(z);
      dest_free = false;
      gen(z, k, v, regs[i], pos);
    }
  }
  for (int i = nargs - 1; i >= 0; i--) {
    int to = machine ? ZG_STACK_DOUBLE : ZG_FPU;
    if (regs[i] >= 0) deliver_reg(z, regs[i], to, pos);
    else arg_value(z, args[i], to);
  }
  // Released in the reverse order of taking (a lent register comes back last in, first out).
  for (int i = 0; i < nargs; i++)
    if (own[i]) release(z, regs[i]);
  bool jumping = dest == ZG_JFALSE || dest == ZG_JTRUE;
  int into = jumping ? alloc(z) : dest;
  uint8_t dk;
  int32_t dv;
  int type;
  call_destination(into, &dk, &dv, &type);
  emit(z, ZIR_CALL, 'f', dk, type, node.lv, dv);
  if (machine) emit(z, ZIR_POPARGS, ZI_INT, ZI_INT, 0, 0, nargs);
  if (!(f.fn.flags & (ZFN_RESULT | ZFN_PURE)) && dest != ZG_NONE) {
    deliver_operand(z, opnd{ZK_CONSTV, constant(z, 0.0), false}, into);
  }
  if (jumping) test_and_jump(z, into, dest);
}

void gen_call(zems_state *z, int32_t n, int dest, int32_t store_def) {
  const zems_node node = z->nodes[n];
  const zems_def f = z->defs[node.lv];
  int32_t pos = node.pos;
  if (f.fn.flags & ZFN_BUILTIN) {
    gen_builtin(z, n, dest);
    return;
  }
  bool jumping = dest == ZG_JFALSE || dest == ZG_JTRUE;
  int into = jumping ? alloc(z) : dest;
  bool x87 = f.fn.flags & ZFN_X87;
  bool script_varargs = (f.fn.flags & ZFN_VARARGS) && (f.fn.flags & ZFN_SCRIPT);
  // Registers in use (but the destination) are saved around the call; the
  // arguments may use them meanwhile.
  int saved[8], nsaved = 0;
  uint8_t used[8];
  uint32_t seq[8];
  memcpy(used, z->reg_used, sizeof used);
  memcpy(seq, z->reg_seq, sizeof seq);
  for (int r = 7; r >= 0; r--)
    if (z->reg_used[r] && r != into) {
      emit(z, ZIR_PUSHR, ZI_REG, 0, 0, r, 0);
      saved[nsaved++] = r;
      z->reg_used[r] = 0;
    }
  int32_t args[512];
  int32_t nargs = 0;
  for (int32_t e = node.rv; e >= 0; e = z->nodes[e].next) {
    if (nargs == 512) zems_raise_error(z, pos, ZE_TOO_COMPLEX);
    args[nargs++] = e;
  }
  int32_t n4 = 0, n8 = 0;
  for (int32_t i = 0; i < nargs && !x87; i++) {
    int32_t entry = i < f.fn.nparams ? f.fn.params[i] : ZEMS_PARAM_DOUBLE;
    if (entry == ZEMS_PARAM_DOUBLE) n8++;
    else n4++;
  }
  if (script_varargs) n8++;
  if (n4 & 1) emit(z, ZIR_PUSHADDR, ZI_INT, 0, 0, 4, 0);
  // From the last argument to the first; a "..." script function gets the
  // count of its extra arguments between the fixed and the extra ones.
  int32_t fixed = f.fn.nparams;
  for (int32_t i = nargs - 1; i >= 0; i--) {
    if (script_varargs && i == fixed - 1)
      emit(z, ZIR_PUSHM, ZK_CONSTV, 0, 0, constant(z, (double)(nargs - fixed)), 0);
    int32_t entry = i < fixed ? f.fn.params[i] : ZEMS_PARAM_DOUBLE;
    if (x87) arg_value(z, args[i], ZG_FPU);
    else if (entry == ZEMS_PARAM_DOUBLE) arg_value(z, args[i], ZG_STACK_DOUBLE);
    else if (((uint32_t)entry & 0xF0000000u) == (uint32_t)ZEMS_PARAM_STRING) arg_string(z, args[i]);
    else arg_address(z, args[i]);
  }
  if (script_varargs && fixed == 0)
    emit(z, ZIR_PUSHM, ZK_CONSTV, 0, 0, constant(z, (double)nargs), 0);
  uint8_t dk;
  int32_t dv;
  int type;
  call_destination(into, &dk, &dv, &type);
  if (store_def >= 0) dk = ZK_SYM, dv = store_def;
  emit(z, ZIR_CALL, 'f', dk, type, node.lv, dv);
  emit(z, ZIR_POPARGS, ZI_INT, ZI_INT, 0, n4, n8);
  for (int i = nsaved - 1; i >= 0; i--) emit(z, ZIR_POPR, ZI_REG, 0, 0, saved[i], 0);
  memcpy(z->reg_used, used, sizeof used);
  memcpy(z->reg_seq, seq, sizeof seq);
  if (!(f.fn.flags & (ZFN_RESULT | ZFN_PURE)) && dest != ZG_NONE)
    deliver_operand(z, opnd{ZK_CONSTV, constant(z, 0.0), false}, into);
  if (jumping) test_and_jump(z, into, dest);
}

// ---- operators ----

bool is_compare(int op) { return op == ZOP_EQ || op == ZOP_NE || (op >= ZOP_LT && op <= ZOP_GE); }
bool is_commutative(int op) {
  return op == ZOP_ADD || op == ZOP_MUL || is_compare(op) || op == ZOP_BAND || op == ZOP_BOR ||
         op == ZOP_LAND || op == ZOP_LOR;
}
int mirror(int op) {
  switch (op) {
    case ZOP_LT: return ZOP_GT;
    case ZOP_GT: return ZOP_LT;
    case ZOP_LE: return ZOP_GE;
    case ZOP_GE: return ZOP_LE;
    default: return op;
  }
}
int arith_ir(int op) {
  switch (op) {
    case ZOP_ADD: case ZOP_ADDSET: return ZIR_ADD;
    case ZOP_SUB: case ZOP_SUBSET: return ZIR_SUB;
    case ZOP_MUL: case ZOP_MULSET: return ZIR_MUL;
    default: return ZIR_DIV;
  }
}
int jump_true(int op) {
  switch (op) {
    case ZOP_LT: return ZIR_JB;
    case ZOP_LE: return ZIR_JBE;
    case ZOP_GT: return ZIR_JA;
    case ZOP_GE: return ZIR_JAE;
    case ZOP_EQ: return ZIR_JZ;
    default: return ZIR_JNZ;
  }
}
int jump_false(int op) {
  switch (op) {
    case ZOP_LT: return ZIR_JAE;
    case ZOP_LE: return ZIR_JA;
    case ZOP_GT: return ZIR_JBE;
    case ZOP_GE: return ZIR_JB;
    case ZOP_EQ: return ZIR_JNZ;
    default: return ZIR_JZ;
  }
}

// r op= right, with the right side used in place or computed into a register.
void apply_right(zems_state *z, int irop, int r, uint8_t rk, int32_t rv, int32_t pos) {
  if (is_simple(z, rk, rv)) {
    opnd o = simple_operand(z, rk, rv, false, pos);
    emit(z, irop, ZI_REG, o.k, 0, r, o.v);
    end_element(z, o);
    return;
  }
  int r2 = alloc(z);
  gen(z, rk, rv, r2, pos);
  emit(z, irop == ZIR_CMP ? ZIR_CMP : irop + 1, ZI_REG, ZI_REG, 0, r, r2);
  release(z, r2);
}

void gen_arith(zems_state *z, const zems_node &n, int dest) {
  uint8_t lk = n.lk, rk = n.rk;
  int32_t lv = n.lv, rv = n.rv;
  if (is_commutative(n.op) && lk == ZK_CONSTV && rk != ZK_CONSTV) {
    std::swap(lk, rk);
    std::swap(lv, rv);
  }
  int r = target(z, dest);
  gen(z, lk, lv, r, n.pos);
  if (lk == rk && lv == rv && lk != ZK_CONSTV) {
    emit(z, arith_ir(n.op) + 1, ZI_REG, ZI_REG, 0, r, r);  // both sides one operand
  } else {
    apply_right(z, arith_ir(n.op), r, rk, rv, n.pos);
  }
  finish_target(z, r, dest, n.pos);
}

void gen_compare(zems_state *z, const zems_node &n, int dest) {
  uint8_t lk = n.lk, rk = n.rk;
  int32_t lv = n.lv, rv = n.rv;
  int op = n.op;
  if (lk == ZK_CONSTV && rk != ZK_CONSTV) {
    std::swap(lk, rk);
    std::swap(lv, rv);
    op = mirror(op);
  }
  bool value = !(dest == ZG_JFALSE || dest == ZG_JTRUE || dest == ZG_NONE);
  int r = value ? target(z, dest) : alloc(z);
  gen(z, lk, lv, r, n.pos);
  apply_right(z, ZIR_CMP, r, rk, rv, n.pos);
  if (!value) {
    release(z, r);  // before the jump: a lent register comes back on both paths
    if (dest == ZG_JFALSE) jump(z, jump_false(op), z->false_label);
    else if (dest == ZG_JTRUE) jump(z, jump_true(op), z->true_label);
    return;
  }
  emit(z, ZIR_LOAD, ZI_REG, ZK_CONSTV, 0, r, constant(z, 0.0));
  emit(z, ZIR_CMOVB + (jump_true(op) - ZIR_JB), ZI_REG, ZK_CONSTV, 0, r, constant(z, 1.0));
  finish_target(z, r, dest, n.pos);
}

void gen_logical(zems_state *z, int32_t node, int dest) {
  const zems_node n = z->nodes[node];
  bool conj = n.op == ZOP_LAND || n.op == ZOP_BAND;
  if (dest == ZG_JFALSE || dest == ZG_JTRUE) {
    bool to_false = dest == ZG_JFALSE;
    if (conj == to_false) {
      // Both sides jump to the same place.
      gen(z, n.lk, n.lv, dest, n.pos);
      gen(z, n.rk, n.rv, dest, n.pos);
      return;
    }
    int32_t m = z->label_counter++;
    int32_t saved = conj ? z->false_label : z->true_label;
    if (conj) z->false_label = m;
    else z->true_label = m;
    gen(z, n.lk, n.lv, conj ? ZG_JFALSE : ZG_JTRUE, n.pos);
    if (conj) z->false_label = saved;
    else z->true_label = saved;
    gen(z, n.rk, n.rv, dest, n.pos);
    jump(z, ZIR_LABEL, m);
    return;
  }
  // A value: 0.0, and 1.0 when the condition holds.
  int32_t end = z->label_counter++;
  int32_t saved = z->false_label;
  bool value = dest != ZG_NONE;
  int r = value ? target(z, dest) : -1;
  if (value) emit(z, ZIR_LOAD, ZI_REG, ZK_CONSTV, 0, r, constant(z, 0.0));
  z->false_label = end;
  gen_node(z, node, ZG_JFALSE);
  z->false_label = saved;
  if (value) emit(z, ZIR_LOAD, ZI_REG, ZK_CONSTV, 0, r, constant(z, 1.0));
  jump(z, ZIR_LABEL, end);
  if (value) {
    finish_target(z, r, dest, n.pos);
  }
}

// Stores register r into a place (left side of an assignment).
void store_place(zems_state *z, uint8_t k, int32_t v, int r, int32_t pos) {
  opnd o = simple_operand(z, k, v, true, pos);
  emit(z, ZIR_STORE, o.k, ZI_REG, 0, o.v, r);
  end_element(z, o);
}

// A plain operand inside brackets stands for itself as a destination.
void unwrap(zems_state *z, uint8_t *k, int32_t *v) {
  while (*k == ZK_BRACKET && z->nodes[*v].op == ZOP_NONE) {
    const zems_node &b = z->nodes[*v];
    *k = b.lk;
    *v = b.lv;
  }
}

void gen_assign(zems_state *z, const zems_node &n, int dest) {
  uint8_t lk = n.lk, rk = n.rk;
  int32_t lv = n.lv, rv = n.rv;
  unwrap(z, &lk, &lv);
  int32_t lt = operand_struct(z, lk, lv), rt = operand_struct(z, rk, rv);
  if (lt >= 0 || rt >= 0) {
    // Structures: one copy of the bytes, both sides of one type.
    if (lt != rt) zems_raise_error(z, n.pos, ZE_TYPE_MISMATCH);
    if (dest != ZG_NONE) zems_raise_error(z, n.pos, ZE_TYPE_MISMATCH);
    opnd d = place_operand(z, lk, lv, n.pos);
    emit(z, ZIR_PUSHADDR, d.k, 0, 2, d.v, 0);
    end_element(z, d);
    opnd s = place_operand(z, rk, rv, n.pos);
    emit(z, ZIR_PUSHADDR, s.k, 0, 2, s.v, 0);
    end_element(z, s);
    emit(z, ZIR_MEMCPY, ZI_INT, ZI_INT, 0, z->defs[lt].st.size & ~7, 0);
    return;
  }
  // A call's result goes straight into a plain variable.
  if (rk == ZK_CALLNODE && z->nodes[rv].op == ZOP_CALL && lk == ZK_SYM &&
      !(z->defs[z->nodes[rv].lv].fn.flags & ZFN_BUILTIN) &&
      (z->defs[z->nodes[rv].lv].fn.flags & (ZFN_RESULT | ZFN_PURE))) {
    int32_t d = name_def(z, lv, true, n.pos);
    if (z->defs[d].kind != ZD_ARRAY) {
      gen_call(z, rv, ZG_NONE, d);
      if (dest != ZG_NONE) deliver_operand(z, opnd{ZK_SYM, d, false}, dest);
      return;
    }
  }
  int r = target(z, dest);
  gen(z, rk, rv, r, n.pos);
  store_place(z, lk, lv, r, n.pos);
  finish_target(z, r, dest, n.pos);
}

void gen_compound(zems_state *z, const zems_node &n, int dest) {
  uint8_t lk = n.lk;
  int32_t lv = n.lv;
  unwrap(z, &lk, &lv);
  int r = target(z, dest);
  opnd o = simple_operand(z, lk, lv, false, n.pos);
  emit(z, ZIR_LOAD, ZI_REG, o.k, 0, r, o.v);
  if (n.lk == n.rk && n.lv == n.rv) emit(z, arith_ir(n.op) + 1, ZI_REG, ZI_REG, 0, r, r);
  else apply_right(z, arith_ir(n.op), r, n.rk, n.rv, n.pos);
  emit(z, ZIR_STORE, o.k, ZI_REG, 0, o.v, r);
  end_element(z, o);
  finish_target(z, r, dest, n.pos);
}

// x++ and x--: the value before the step.
void gen_postfix(zems_state *z, const zems_node &n, int dest) {
  uint8_t lk = n.lk;
  int32_t lv = n.lv;
  unwrap(z, &lk, &lv);
  int32_t step = constant(z, 1.0);
  int irop = n.op == ZOP_POSTINC ? ZIR_ADD : ZIR_SUB;
  opnd o = simple_operand(z, lk, lv, false, n.pos);
  int r2 = alloc(z);
  if (dest != ZG_NONE) {
    int r = target(z, dest);
    emit(z, ZIR_LOAD, ZI_REG, o.k, 0, r, o.v);
    emit(z, ZIR_MOVRR, ZI_REG, ZI_REG, 0, r2, r);
    emit(z, irop, ZI_REG, ZK_CONSTV, 0, r2, step);
    emit(z, ZIR_STORE, o.k, ZI_REG, 0, o.v, r2);
    end_element(z, o);
    finish_target(z, r, dest, n.pos);
  } else {
    emit(z, ZIR_LOAD, ZI_REG, o.k, 0, r2, o.v);
    emit(z, irop, ZI_REG, ZK_CONSTV, 0, r2, step);
    emit(z, ZIR_STORE, o.k, ZI_REG, 0, o.v, r2);
    end_element(z, o);
  }
  release(z, r2);
}

void gen_node(zems_state *z, int32_t i, int dest) {
  zems_check_stack(z, z->nodes[i].pos);
  const zems_node n = z->nodes[i];
  switch (n.op) {
    case ZOP_NONE: gen(z, n.lk, n.lv, dest, n.pos); return;
    case ZOP_ADD: case ZOP_SUB: case ZOP_MUL: case ZOP_DIV: gen_arith(z, n, dest); return;
    case ZOP_SET: gen_assign(z, n, dest); return;
    case ZOP_ADDSET: case ZOP_SUBSET: case ZOP_MULSET: case ZOP_DIVSET: gen_compound(z, n, dest); return;
    case ZOP_EQ: case ZOP_NE: case ZOP_LT: case ZOP_LE: case ZOP_GT: case ZOP_GE: gen_compare(z, n, dest); return;
    case ZOP_BAND: case ZOP_LAND: case ZOP_BOR: case ZOP_LOR: gen_logical(z, i, dest); return;
    case ZOP_POSTINC: case ZOP_POSTDEC: gen_postfix(z, n, dest); return;
    default: zems_crash(z, "qexpr", 2297);
  }
}

void gen(zems_state *z, uint8_t k, int32_t v, int dest, int32_t pos) {
  switch (k) {
    case ZK_NONE:
      if (dest != ZG_NONE && dest != ZG_JFALSE && dest != ZG_JTRUE)
        deliver_operand(z, opnd{ZK_CONSTV, constant(z, 0.0), false}, dest);
      return;
    case ZK_STRV:
      zems_raise_error(z, pos, ZE_TYPE_MISMATCH);
    case ZK_TREE:
    case ZK_BRACKET:
      gen_node(z, v, dest);
      return;
    case ZK_CALLNODE:
      if (z->nodes[v].op == ZOP_CALL) {
        gen_call(z, v, dest, -1);
        return;
      }
      [[fallthrough]];
    case ZK_CONSTV:
    case ZK_SYM:
    case ZK_VARDEF: {
      // A plain operand: its name is checked even when its value is not needed.
      opnd o = simple_operand(z, k, v, false, pos);
      if (dest != ZG_NONE) deliver_operand(z, o, dest);
      else end_element(z, o);
      return;
    }
    default:
      zems_crash(z, "qexpr", 2365);
  }
}

}  // namespace

int32_t zems_check_defined(zems_state *z, int32_t sym, int written) {
  if (sym < 0 || sym >= z->symbols.count) zems_crash(z, "qexpr", 1237);
  int32_t closed = -1;
  for (int32_t d = z->def_head[sym]; d >= 0; d = z->defs[d].link) {
    zems_def &e = z->defs[d];
    if ((e.kind == ZD_VAR || e.kind == ZD_ARRAY) && (e.var.func < 0 || e.var.func == z->cur_func)) return d;
    if (e.kind == ZD_AUTO && e.var.func == z->cur_func) return d;
    if (e.kind == ZD_AUTO_CLOSED && e.var.func == z->cur_func && closed < 0) closed = d;
  }
  if (!written) return -1;
  z->scope_flag = 1;
  if (closed >= 0) {
    // Assigned again after its block ended: open once more.
    z->defs[closed].kind = ZD_AUTO;
    z->defs[closed].var.slot = z->block_depth;
    return closed;
  }
  int32_t d = zems_new_def(z, ZD_AUTO, sym);
  z->defs[d].var.slot = z->block_depth;
  z->defs[d].var.stype = -1;
  z->defs[d].var.func = z->cur_func;
  z->defs[d].var.storage = ZC_AUTO;
  return d;
}

void zems_gen_expression(zems_state *z, int dest, int32_t root) {
  memset(z->reg_used, 0, sizeof z->reg_used);
  z->nlends = 0;
  z->known_cmp = 0xFF;
  // A comma list: every element in order, the last one to the destination.
  for (int32_t e = root; e >= 0; e = z->nodes[e].next)
    gen_node(z, e, z->nodes[e].next < 0 ? dest : ZG_NONE);
}

void zems_gen_store(zems_state *z, int32_t def, int32_t root) {
  memset(z->reg_used, 0, sizeof z->reg_used);
  int r = alloc(z);
  gen_node(z, root, r);
  emit(z, ZIR_STORE, ZK_SYM, ZI_REG, 0, def, r);
  release(z, r);
}

void zems_gen_store_element(zems_state *z, int32_t def, int32_t root, int32_t *width) {
  memset(z->reg_used, 0, sizeof z->reg_used);
  int r = alloc(z);
  if (root >= 0) gen_node(z, root, r);
  else emit(z, ZIR_LOAD, ZI_REG, ZK_CONSTV, 0, r, constant(z, 0.0));
  uint8_t kind = is_string_def(z->defs[def]) ? ZI_STRELEM : ZI_ELEM;
  emit(z, ZIR_STORE, kind, ZI_REG, 0, def, r);
  emit(z, ZIR_IDXADJ, ZI_INT, 0, 0, 1, 0);
  release(z, r);
  *width = 1;
}
