// The sweep of three small passes: a negated constant becomes a constant,
// the NEQU0 of a comparison a move, a move of an operand to itself goes.
#include "quix/quix_opt_local.h"

// The nearest earlier write of the temporary op i (NEQU0) reads on the same
// straight path: a comparison or logic op, whose value is 0 or 1 already?
// A label or a jump in between means another path may have written it.
static int q_nequ0_of_compare(int32_t i) {
  const quix_operand *x = &quix_ops[i].src1;
  for (int32_t j = i - 1; j >= 0; j--) {
    int32_t c = quix_ops[j].code;
    if (c == QUIX_OP_NUL || q_is_jump(c)) return 0;
    if (q_writes_dst(c) && q_same(&quix_ops[j].dst, x)) return c >= QUIX_OP_LT && c <= QUIX_OP_OR;
  }
  return 0;
}

// Three passes in one sweep, those of `passes` (bits Q_NEG, Q_NEQU0,
// Q_SELF): a negated constant becomes a constant, the NEQU0 of a comparison
// a move, and a move of an operand to itself goes. Returns the bits of the
// ones that changed the list. Each changes only the op it looks at; the
// NEQU0 test also reads the ops before it, whose codes and destinations
// the negation leaves as writes and whose self moves go only after the
// sweep: the sweep does what the three passes in a row do.
// The lowest op from i up to (not including) `count` whose code is one of
// `codes` (bit per code), or count.
static inline int32_t q_code_next(const quix_op *ops, int32_t i, int32_t count, uint64_t codes) {
  const quix_op *op = ops + i;
  for (; i < count; i++, op++) {
    const uint32_t code = (uint32_t)op->code;
    if (code < 64 && (codes >> code & 1)) break;
  }
  return i;
}

uint32_t q_pass_sweep(uint32_t passes) {
  // The codes still to look at: NEGMOV, NEQU0, and MOV until the first self
  // move is found (the ones after it are found again when the ops close up).
  uint64_t codes = 0;
  if (passes >> Q_NEG & 1) codes |= 1ull << QUIX_OP_NEGMOV;
  if (passes >> Q_NEQU0 & 1) codes |= 1ull << QUIX_OP_NEQU0;
  if (passes >> Q_SELF & 1) codes |= 1ull << QUIX_OP_MOV;
  uint32_t changed = 0;
  int32_t first_self = -1;
  const int32_t count = quix_op_count;
  quix_op *ops = quix_ops;
  for (int32_t i = q_code_next(ops, 0, count, codes); i < count; i = q_code_next(ops, i + 1, count, codes)) {
    quix_op *op = &ops[i];
    const int32_t code = op->code;
    if (code == QUIX_OP_NEGMOV) {
      if (!q_is_const(&op->src1)) continue;
      quix_operand c = q_const(-q_cval(&op->src1));
      ops = quix_ops;  // appending the constant may have moved the ops
      op = &ops[i];
      q_set1(op, QUIX_OP_MOV, c);
      changed |= 1u << Q_NEG;
    } else if (code == QUIX_OP_NEQU0) {
      if (!q_is_temp(&op->src1) || !q_nequ0_of_compare(i)) continue;
      q_set1(op, QUIX_OP_MOV, op->src1);
      changed |= 1u << Q_NEQU0;
    }
    // A move (perhaps just made) of an operand to itself.
    if ((codes >> QUIX_OP_MOV & 1) && q_same(&op->dst, &op->src1)) {
      first_self = i;
      codes &= ~(1ull << QUIX_OP_MOV);
    }
  }
  if (first_self < 0) return changed;
  int32_t w = first_self;
  for (int32_t i = first_self; i < count; i++) {
    if (ops[i].code == QUIX_OP_MOV && q_same(&ops[i].dst, &ops[i].src1)) continue;
    if (w != i) ops[w] = ops[i];
    w++;
  }
  quix_op_count = w;
  q_list_version++;
  q_changed = 1;
  return changed | 1u << Q_SELF;
}
