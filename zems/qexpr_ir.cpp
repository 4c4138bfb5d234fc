// The intermediate-code emitter, which is also the optimiser: while it
// appends, it tracks what each of the eight virtual registers and each
// variable is known to hold, folds arithmetic and compares on known
// constants, reuses registers that already hold a value, drops dead loads and
// the code behind unconditional jumps, and carries out #opt in program order.
//
// Variable operands ('@') carry their definition, so a name means the same
// variable wherever the emitter sees it. A value is known only within one
// epoch (labels and calls start a new one) and only while no store through
// a pointer could have changed it.
#include <cmath>

#include "zems/zems_int.h"

namespace {

bool is_memory_kind(uint8_t k) { return k == ZK_SYM || k == ZI_ELEM || k == ZI_STRELEM; }

// Variables reached through a pointer (references, array parameters).
bool is_indirect(const zems_def &d) {
  return d.var.storage == ZC_REF || (d.kind == ZD_ARRAY && (d.var.storage == ZC_PARAM || d.var.storage == ZC_STRING_PARAM));
}

// Variables a pointer may point at: globals, statics, host variables.
bool is_shared(const zems_def &d) {
  return d.var.func < 0 || d.var.storage == ZC_STATIC || d.var.storage == ZC_STATIC_STRING || d.var.storage == ZC_HOST;
}

zems_known *known_of(zems_state *z, int32_t def) {
  zems_reserve(z, z->known, z->known_cap, z->ndefs + 1, 64);
  return &z->known[def];
}

// The constant id a variable is known to hold, -1 when none.
int32_t known_value(zems_state *z, int32_t def) {
  if (def < 0 || def >= z->ndefs) return -1;
  zems_known *k = known_of(z, def);
  if (k->epoch != z->epoch) return -1;
  const zems_def &d = z->defs[def];
  if (is_indirect(d) && k->gen != z->indirect_gen) return -1;
  if (is_shared(d) && k->gen != z->shared_gen) return -1;
  return k->cid;
}

void set_known(zems_state *z, int32_t def, int32_t cid) {
  zems_known *k = known_of(z, def);
  const zems_def &d = z->defs[def];
  k->epoch = cid >= 0 ? z->epoch : 0;
  k->cid = cid;
  k->gen = is_indirect(d) ? z->indirect_gen : z->shared_gen;
}

void forget(zems_state *z, int32_t def) { set_known(z, def, -1); }

void clear_regs(zems_state *z) {
  for (zems_reg_desc &r : z->regs) r = zems_reg_desc{0, 0};
}

void clear_element_regs(zems_state *z) {
  for (zems_reg_desc &r : z->regs)
    if (r.kind == ZI_ELEM || r.kind == ZI_STRELEM) r = zems_reg_desc{0, 0};
}

// The constant a register holds (directly or through a variable), -1 when none.
int32_t reg_constant(zems_state *z, int r) {
  const zems_reg_desc &d = z->regs[r];
  if (d.kind == ZK_CONSTV) return d.value;
  if (d.kind == ZK_SYM) return known_value(z, d.value);
  return -1;
}

// A store into memory: registers that held the old contents are stale, and so
// is whatever a pointer or a global could share with the destination.
void stored(zems_state *z, uint8_t kind, int32_t value, int source_reg) {
  for (int r = 0; r < 8; r++)
    if (r != source_reg && z->regs[r].kind == kind && z->regs[r].value == value) z->regs[r] = zems_reg_desc{0, 0};
  const zems_def &d = z->defs[value];
  bool indirect = is_indirect(d), shared = is_shared(d);
  if (!indirect && !shared) return;
  if (indirect) z->shared_gen++;
  if (shared) z->indirect_gen++;
  for (int r = 0; r < 8; r++) {
    const zems_reg_desc &rd = z->regs[r];
    if (r == source_reg || !is_memory_kind(rd.kind)) continue;
    const zems_def &o = z->defs[rd.value];
    if ((indirect && (is_shared(o) || is_indirect(o))) || (shared && is_indirect(o)))
      z->regs[r] = zems_reg_desc{0, 0};
  }
}

zems_ir_insn *last(zems_state *z) { return z->nir > 0 ? &z->ir[z->nir - 1] : nullptr; }
void drop_last(zems_state *z) { z->nir--; }

void store(zems_state *z, const zems_ir_insn &i) {
  zems_reserve(z, z->ir, z->ir_cap, z->nir + 1, 256);
  z->ir[z->nir++] = i;
  if (i.op == ZIR_JMP) z->dead = 1;
  else if (i.op == ZIR_LABEL || i.op == ZIR_FSTART) z->dead = 0;
}

// Instructions that keep the machine stack and the index saves in balance:
// they stay in code that cannot run, so that the pushes and pops on either
// side of a label after it still pair up.
bool keeps_balance(int op) {
  return op == ZIR_PUSHR || op == ZIR_PUSHM || op == ZIR_PUSHADDR || op == ZIR_POPARGS ||
         op == ZIR_POPR || op == ZIR_PUSHIDX || op == ZIR_POPIDX || op == ZIR_MEMCPY;
}

double cval(zems_state *z, int32_t id) { return zems_constant_by_id(z, id); }

// Outcome bits of a compare as the flags of comisd give them: unordered sets
// both "less" and "equal".
uint8_t compare_outcome(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return 3;
  return (uint8_t)((a < b ? 1 : 0) | (a == b ? 2 : 0));
}

bool condition_holds(int op, uint8_t k) {
  bool less = k & 1, equal = k & 2;
  switch (op) {
    case ZIR_JB: case ZIR_CMOVB: return less;
    case ZIR_JBE: case ZIR_CMOVB + 1: return less || equal;
    case ZIR_JA: case ZIR_CMOVB + 2: return !less && !equal;
    case ZIR_JAE: case ZIR_CMOVB + 3: return !less;
    case ZIR_JZ: case ZIR_CMOVB + 4: return equal;
    default: return !equal;
  }
}

double arith(int op, double a, double b) {
  switch (op) {
    case ZIR_ADD: case ZIR_ADDR: return a + b;
    case ZIR_SUB: case ZIR_SUBR: return a - b;
    case ZIR_MUL: case ZIR_MULR: return a * b;
    default: return a / b;
  }
}

// Which operands of an instruction are read from memory (known values may
// replace them).
bool reads_operand1(int op) {
  return op == ZIR_FABS || op == ZIR_INT || op == ZIR_FLOOR || op == ZIR_CEIL || op == ZIR_NEAR ||
         op == ZIR_PUSHM || op == ZIR_FPUM || op == ZIR_IDXSET || op == ZIR_IDXADD ||
         op == ZIR_IDXINS || op == ZIR_IDXPOKE;
}
bool reads_operand2(int op) {
  return op == ZIR_CMP || (op >= ZIR_CMOVB && op <= ZIR_CMOVNZ) || op == ZIR_LOAD ||
         (op >= ZIR_ADD && op <= ZIR_MAX && op != ZIR_STORE) || (op >= ZIR_FADD && op <= ZIR_FDIV);
}

// Combines a constant operation with the one before it into the same register.
bool combine_with_last(zems_state *z, zems_ir_insn &i) {
  zems_ir_insn *l = last(z);
  if (!l || l->kind1 != ZI_REG || l->value1 != i.value1 || l->kind2 != ZK_CONSTV) return false;
  double c1 = cval(z, l->value2), c2 = cval(z, i.value2), r;
  int lop = l->op, op = i.op, nop;
  if (lop == ZIR_LOAD) {
    r = arith(op, c1, c2);
    nop = ZIR_LOAD;
  } else if (op == ZIR_ADD && lop == ZIR_ADD) r = c1 + c2, nop = ZIR_ADD;
  else if (op == ZIR_ADD && lop == ZIR_SUB) r = c2 - c1, nop = ZIR_ADD;
  else if (op == ZIR_SUB && lop == ZIR_ADD) r = c2 - c1, nop = ZIR_SUB;
  else if (op == ZIR_SUB && lop == ZIR_SUB) r = c1 + c2, nop = ZIR_SUB;
  else if (op == ZIR_MUL && lop == ZIR_MUL) r = c1 * c2, nop = ZIR_MUL;
  else if (op == ZIR_MUL && lop == ZIR_DIV) r = c2 / c1, nop = ZIR_MUL;
  else if (op == ZIR_DIV && lop == ZIR_MUL) r = c1 / c2, nop = ZIR_MUL;
  else if (op == ZIR_DIV && lop == ZIR_DIV) r = c1 * c2, nop = ZIR_DIV;
  else return false;
  drop_last(z);
  i.op = (uint8_t)nop;
  i.value2 = zems_intern_constant(z, r);
  return true;
}

bool same_operands(const zems_ir_insn *a, const zems_ir_insn &b) {
  return a && a->kind1 == b.kind1 && a->value1 == b.value1 && a->kind2 == b.kind2 && a->value2 == b.value2;
}

// add after sub, sub after add, mul after div and div after mul of the same
// operand cancel (the memory and register forms alike).
int base_op(int op) {
  return (op == ZIR_ADDR || op == ZIR_SUBR || op == ZIR_MULR || op == ZIR_DIVR) ? op - 1 : op;
}
bool cancels(int lop, int op) {
  int l = base_op(lop), n = base_op(op);
  return (n == ZIR_ADD && l == ZIR_SUB) || (n == ZIR_SUB && l == ZIR_ADD) ||
         (n == ZIR_MUL && l == ZIR_DIV) || (n == ZIR_DIV && l == ZIR_MUL);
}

// The operation undoes the one before it: same operands, inverse operations,
// and an operand 2 that the first one did not change (r-r then +r is 0+r).
bool cancels_last(const zems_ir_insn *l, const zems_ir_insn &i) {
  if (!same_operands(l, i) || !cancels(l->op, i.op)) return false;
  return !(i.kind2 == ZI_REG && i.value2 == i.value1);
}

void option(zems_state *z, int32_t v) {
  switch (v) {
    case ZO_PRECOMP_ON: z->flags &= ~(uint32_t)ZF_PRECOMP_OFF; break;
    case ZO_PRECOMP_OFF: z->flags |= ZF_PRECOMP_OFF; break;
    case ZO_UNDEFBUG_ON: z->flags |= ZF_UNDEFBUG; break;
    case ZO_UNDEFBUG_OFF: z->flags &= ~(uint32_t)ZF_UNDEFBUG; break;
    case ZO_PUSH:
      if (z->opt_depth >= 8) zems_raise_error(z, -1, ZE_OPT_OVERFLOW);
      z->opt_stack[z->opt_depth++] = (int32_t)z->flags;
      break;
    case ZO_POP:
      if (z->opt_depth <= 0) zems_raise_error(z, -1, ZE_OPT_UNDERFLOW);
      z->flags = (uint32_t)z->opt_stack[--z->opt_depth];
      break;
    default: break;
  }
}

}  // namespace

void zems_ir_reset(zems_state *z) {
  z->nir = 0;
  z->opt_depth = 0;
  z->idx_depth = 0;
  z->dead = 0;
  z->nlends = 0;
  z->nlend_defs = 0;
  z->lend_func = -1;
  z->known_cmp = 0xFF;
  clear_regs(z);
  z->epoch++;
}

void zems_emit_ir(zems_state *z, int op, int kind1, int kind2, int type, int32_t v1, int32_t v2) {
  zems_ir_insn i{(uint8_t)op, (uint8_t)kind1, (uint8_t)kind2, (uint8_t)type, v1, v2};
  if (op == ZIR_OPT) {
    option(z, v1);
    store(z, i);
    return;
  }
  if (op == ZIR_MOVE) {
    // A generic move from operand 1 to operand 2.
    if (i.kind1 == i.kind2 && i.value1 == i.value2) return;
    if (i.kind2 == ZI_STACK) {
      bool reg = i.kind1 == ZI_REG;
      bool fpu = i.value2 != 0;
      zems_emit_ir(z, fpu ? (reg ? ZIR_FPUR : ZIR_FPUM) : (reg ? ZIR_PUSHR : ZIR_PUSHM), i.kind1, 0, type, i.value1, 0);
      return;
    }
    int nop = i.kind2 == ZI_REG ? (i.kind1 == ZI_REG ? ZIR_MOVRR : ZIR_LOAD) : ZIR_STORE;
    zems_emit_ir(z, nop, i.kind2, i.kind1, type, i.value2, i.value1);
    return;
  }
  // Index saves: only nested ones remain.
  if (op == ZIR_FSTART) z->idx_depth = 0;
  if (op == ZIR_PUSHIDX && ++z->idx_depth == 1) return;
  if (op == ZIR_POPIDX && --z->idx_depth == 0) return;
  // A unary operation into a stack: into its register first, then pushed.
  if (op >= ZIR_FABS && op <= ZIR_NEAR && i.kind2 == ZI_STACK) {
    bool fpu = i.value2 != 0;
    zems_emit_ir(z, op, i.kind1, ZI_REG, 0, i.value1, i.value1);
    zems_emit_ir(z, fpu ? ZIR_FPUR : ZIR_PUSHR, ZI_REG, 0, 0, i.value1, 0);
    return;
  }
  bool optimise = !(z->flags & ZF_PRECOMP_OFF);
  zems_ir_insn *l = last(z);
  if (optimise) {
    // Nothing after an unconditional jump runs until the next label.
    if (z->dead) {
      if (op == ZIR_LABEL) {
        if (l && l->op == ZIR_JMP && l->value1 == v1) drop_last(z);
      } else if (keeps_balance(op)) {
        store(z, i);
        return;
      } else if (op != ZIR_FEND && op != ZIR_RET) {
        return;
      }
    }
  }
  if (optimise) {
    // Known values replace the variables that are read.
    if (reads_operand1(i.op) && i.kind1 == ZK_SYM) {
      int32_t c = known_value(z, i.value1);
      if (c >= 0) i.kind1 = ZK_CONSTV, i.value1 = c;
    }
    if (reads_operand2(i.op) && i.kind2 == ZK_SYM) {
      int32_t c = known_value(z, i.value2);
      if (c >= 0) i.kind2 = ZK_CONSTV, i.value2 = c;
    }
    // A register that already holds the operand stands in for it.
    bool memory_form = i.op == ZIR_LOAD || i.op == ZIR_ADD || i.op == ZIR_SUB || i.op == ZIR_MUL || i.op == ZIR_DIV;
    if (memory_form && i.kind2 != ZI_REG && i.kind2 != 0) {
      for (int r = 0; r < 8; r++) {
        const zems_reg_desc &d = z->regs[r];
        bool hit = i.kind2 == ZK_CONSTV ? reg_constant(z, r) == i.value2
                                        : (d.kind == i.kind2 && d.value == i.value2);
        if (d.kind && hit) {
          i.op++;
          i.kind2 = ZI_REG;
          i.value2 = r;
          break;
        }
      }
    }
  }
  if (!optimise) {
    store(z, i);
    return;
  }
  l = last(z);
  int r1 = i.kind1 == ZI_REG ? i.value1 : -1;
  switch (i.op) {
    case ZIR_FSTART:
      clear_regs(z);
      z->epoch++;
      break;
    case ZIR_RET:
      if (!l || z->dead) store(z, zems_ir_insn{ZIR_FPUM, ZK_CONSTV, 0, 0, zems_intern_constant(z, 0.0), 0});
      break;
    case ZIR_LABEL:
      if (!(l && l->op == ZIR_LABEL)) {
        clear_regs(z);
        z->epoch++;
      }
      break;
    case ZIR_CMP: {
      z->known_cmp = 0xFF;
      int32_t a = reg_constant(z, i.value1);
      int32_t b = i.kind2 == ZK_CONSTV ? i.value2 : (i.kind2 == ZI_REG ? reg_constant(z, i.value2) : -1);
      if (a >= 0 && b >= 0) {
        z->known_cmp = compare_outcome(cval(z, a), cval(z, b));
        return;
      }
      break;
    }
    case ZIR_JB: case ZIR_JBE: case ZIR_JA: case ZIR_JAE: case ZIR_JZ: case ZIR_JNZ:
      if (z->known_cmp != 0xFF) {
        if (!condition_holds(i.op, z->known_cmp)) return;
        i.op = ZIR_JMP;
        zems_emit_ir(z, ZIR_JMP, i.kind1, 0, 0, i.value1, 0);
        return;
      }
      break;
    case ZIR_CMOVB: case ZIR_CMOVB + 1: case ZIR_CMOVB + 2: case ZIR_CMOVB + 3: case ZIR_CMOVB + 4: case ZIR_CMOVNZ:
      if (z->known_cmp != 0xFF) {
        if (!condition_holds(i.op, z->known_cmp)) return;
        zems_emit_ir(z, ZIR_LOAD, i.kind1, i.kind2, i.type, i.value1, i.value2);
        return;
      }
      z->regs[r1] = zems_reg_desc{0, 0};
      break;
    case ZIR_LOAD:
      if (l && (l->op == ZIR_LOAD || l->op == ZIR_MOVRR) && l->value1 == i.value1) drop_last(z);
      z->regs[r1] = zems_reg_desc{i.kind2, i.value2};
      break;
    case ZIR_MOVRR: {
      const zems_reg_desc &s = z->regs[i.value2];
      const zems_reg_desc &d = z->regs[r1];
      if (s.kind && d.kind == s.kind && d.value == s.value) return;
      if (i.value1 == i.value2) return;
      if (l && (l->op == ZIR_LOAD || l->op == ZIR_MOVRR) && l->value1 == i.value1) drop_last(z);
      z->regs[r1] = z->regs[i.value2];
      break;
    }
    case ZIR_STORE: {
      int src = i.value2;
      if (is_memory_kind(i.kind1)) stored(z, i.kind1, i.value1, src);
      if (i.kind1 == ZK_SYM) {
        int32_t c = reg_constant(z, src);
        set_known(z, i.value1, c);
      }
      z->regs[src] = zems_reg_desc{i.kind1, i.value1};
      break;
    }
    case ZIR_ADD: case ZIR_SUB: case ZIR_MUL: case ZIR_DIV:
      if (i.kind2 == ZK_CONSTV) {
        int32_t a = reg_constant(z, r1);
        if (a >= 0) {
          double v = arith(i.op, cval(z, a), cval(z, i.value2));
          zems_emit_ir(z, ZIR_LOAD, ZI_REG, ZK_CONSTV, 0, r1, zems_intern_constant(z, v));
          return;
        }
        z->regs[r1] = zems_reg_desc{0, 0};
        double c = cval(z, i.value2), rc;
        if (i.op == ZIR_DIV && zems_exact_reciprocal(c, &rc)) {
          i.op = ZIR_MUL;
          i.value2 = zems_intern_constant(z, rc);
        }
        if (combine_with_last(z, i)) {
          zems_emit_ir(z, i.op, i.kind1, i.kind2, i.type, i.value1, i.value2);
          return;
        }
        break;
      }
      z->regs[r1] = zems_reg_desc{0, 0};
      if (cancels_last(l, i)) {
        drop_last(z);
        return;
      }
      // x+x and x*x of a just-loaded operand read the register twice.
      if (l && l->op == ZIR_LOAD && l->kind1 == ZI_REG && l->value1 == r1 && l->kind2 == i.kind2 &&
          l->value2 == i.value2 && (i.op == ZIR_ADD || i.op == ZIR_MUL)) {
        i.op++;
        i.kind2 = ZI_REG;
        i.value2 = r1;
      }
      break;
    case ZIR_ADDR: case ZIR_SUBR: case ZIR_MULR: case ZIR_DIVR: {
      int32_t a = reg_constant(z, r1), b = reg_constant(z, i.value2);
      if (a >= 0 && b >= 0) {
        double v = arith(i.op, cval(z, a), cval(z, b));
        zems_emit_ir(z, ZIR_LOAD, ZI_REG, ZK_CONSTV, 0, r1, zems_intern_constant(z, v));
        return;
      }
      z->regs[r1] = zems_reg_desc{0, 0};
      if (cancels_last(l, i)) {
        drop_last(z);
        return;
      }
      break;
    }
    case ZIR_MIN: case ZIR_MAX: case ZIR_FADD: case ZIR_FSUB: case ZIR_FMUL: case ZIR_FDIV:
      if (r1 >= 0) z->regs[r1] = zems_reg_desc{0, 0};
      break;
    case ZIR_FABS: case ZIR_INT: case ZIR_FLOOR: case ZIR_CEIL: case ZIR_NEAR:
      if (i.kind2 == ZI_REG) z->regs[i.value2] = zems_reg_desc{0, 0};
      else if (is_memory_kind(i.kind2)) {
        stored(z, i.kind2, i.value2, -1);
        if (i.kind2 == ZK_SYM) forget(z, i.value2);
      }
      break;
    case ZIR_CALL:
      if (i.kind2 == ZI_REG) z->regs[i.value2] = zems_reg_desc{0, 0};
      clear_regs(z);
      z->epoch++;
      break;
    case ZIR_PUSHR: case ZIR_FPUR:
      if (l && (l->op == ZIR_LOAD || l->op == ZIR_MOVRR) && l->kind1 == ZI_REG && l->value1 == i.value1) {
        zems_ir_insn src = *l;
        drop_last(z);
        z->regs[i.value1] = zems_reg_desc{0, 0};
        i.op = i.op == ZIR_PUSHR ? ZIR_PUSHM : ZIR_FPUM;
        i.kind1 = src.kind2;
        i.value1 = src.value2;
        if (src.op == ZIR_MOVRR) i.op = i.op == ZIR_PUSHM ? ZIR_PUSHR : ZIR_FPUR;
      }
      break;
    case ZIR_POPR:
      z->regs[i.value1] = zems_reg_desc{0, 0};
      break;
    case ZIR_IDXSET: case ZIR_IDXSETC: case ZIR_IDXADD: case ZIR_IDXADDC: case ZIR_IDXEND:
    case ZIR_IDXADJ: case ZIR_IDXPOKE: case ZIR_PUSHIDX: case ZIR_POPIDX:
      clear_element_regs(z);
      break;
    case ZIR_MEMCPY:
      clear_element_regs(z);
      z->shared_gen++;
      z->indirect_gen++;
      break;
    default:
      break;
  }
  store(z, i);
}
