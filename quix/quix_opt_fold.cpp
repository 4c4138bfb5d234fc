// The constants pass: ops on constants are folded, conditions on constants
// become jumps or go, constant indices name their element.
#include <cmath>
#include "quix/quix_opt_local.h"

// What the constants pass does with an op of each code: nothing (jumps,
// moves and the ops without sources), fold a condition, or look at the
// operands of an op of one source (codes below 28) or of more.
enum { Q_CK_NONE, Q_CK_IF, Q_CK_ONE, Q_CK_MORE };
struct q_const_kind_table {
  uint8_t kind[64];
};
constexpr q_const_kind_table q_make_const_kinds() {
  q_const_kind_table t{};
  for (int c = 0; c < 64; c++) {
    uint8_t k = c < 28 ? Q_CK_ONE : Q_CK_MORE;
    if ((c >= QUIX_OP_GOTO && c <= QUIX_OP_NRND) || c == QUIX_OP_MOV || c == QUIX_OP_NEGMOV) k = Q_CK_NONE;
    if (c == QUIX_OP_IF0 || c == QUIX_OP_IF1) k = Q_CK_IF;
    t.kind[c] = k;
  }
  return t;
}
static constexpr q_const_kind_table q_const_kinds = q_make_const_kinds();
static inline int q_const_kind(int32_t c) {
  return (uint32_t)c < 64 ? (int)q_const_kinds.kind[c] : c < 0 ? (int)Q_CK_ONE : (int)Q_CK_MORE;
}

// The highest op from i down to `first` that the constants pass may change
// (stamped at or after `mark`, and passing the tests of its first steps), or
// first - 1.
static inline int32_t q_const_next(int32_t i, int32_t first, uint32_t mark) {
  const quix_op *op = quix_ops + i;
  for (; i >= first; i--, op--) {
    if (op->stamp < mark) continue;
    const int32_t c = op->code;
    const int kind = q_const_kind(c);
    if (kind == Q_CK_NONE) continue;
    if (kind == Q_CK_IF) {
      if (q_is_const(&op->src2)) break;
      continue;
    }
    if (kind == Q_CK_ONE && op->src2.ref != QUIX_NO_OPERAND) break;
    if (QUIX_KIND(op->src2.ref) != QUIX_K_DATA) continue;
    if (((c == QUIX_OP_PEEK || q_is_poke(c)) && q_is_array_kind(op->src1.ref)) || q_is_const(&op->src1)) break;
  }
  return i;
}

uint32_t q_folds;  // ops the constants pass has folded
// Looks at the ops stamped at or after `mark`.
int q_pass_constants(int32_t first, uint32_t mark) {
  for (int32_t i = q_const_next(quix_op_count - 1, first, mark); i >= first;
       i = q_const_next(i - 1, first, mark)) {
    quix_op *op = &quix_ops[i];
    const int32_t c = op->code;
    const int kind = q_const_kind(c);
    if (kind == Q_CK_NONE) continue;
    if (kind == Q_CK_IF) {
      if (!q_is_const(&op->src2)) continue;
      double v = q_cval(&op->src2);
      if ((c == QUIX_OP_IF0) == (v == 0)) {
        q_stamp(op);
        op->code = QUIX_OP_GOTO;
        op->src2 = q_none();
        op->nsrc = 1;
        q_changed = 1;
      } else {
        q_mark_gone(i);
      }
      continue;
    }
    if (kind == Q_CK_ONE && op->src2.ref != QUIX_NO_OPERAND) {
      q_stamp(op);
      op->src2 = q_none();
      q_changed = 1;
    }
    if (QUIX_KIND(op->src2.ref) != QUIX_K_DATA) continue;
    if ((c == QUIX_OP_PEEK || q_is_poke(c)) && q_is_array_kind(op->src1.ref)) {
      if (!q_is_const(&op->src2)) continue;
      double v = trunc(q_cval(&op->src2));
      int32_t sym = op->src1.sym;
      uint32_t count = (sym >= 0 && sym < quix_symbol_count) ? (uint32_t)quix_symbols[sym].count : 0;
      if (!(v >= 0 && v < (double)count)) {
        quix_error("ERROR: array index out of bounds");
        return -1;
      }
      quix_operand elem = op->src1;
      elem.elem = (int32_t)v;
      if (c == QUIX_OP_PEEK) {
        q_set1(op, QUIX_OP_MOV, elem);
      } else {
        quix_operand value = quix_more_operands[op->more];
        op->dst = elem;
        op->more = 0;
        if (c == QUIX_OP_POKE) q_set1(op, QUIX_OP_MOV, value);
        else q_set2(op, QUIX_OP_MUL + (c - QUIX_OP_POKETIMES), elem, value);
      }
      continue;
    }
    if (!q_is_const(&op->src1)) continue;
    if (c == QUIX_OP_NEQU0 || (c >= 11 && c <= 43) || (c >= 45 && c <= 47)) {
      double b = q_is_const(&op->src2) ? q_cval(&op->src2) : 0;
      double r = q_fold(c, q_cval(&op->src1), b);
      quix_operand k = q_const(r);
      q_set1(&quix_ops[i], QUIX_OP_MOV, k);
      q_folds++;
      if (quix_failed()) return -1;
    }
  }
  return 0;
}
