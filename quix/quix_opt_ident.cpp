// The identities pass: an operation with one constant operand (x*1, x+0,
// x/2^k, pow(x,2) ...) becomes a cheaper one.
#include "quix/quix_opt_local.h"

// The highest op from i down to `first` that the identities pass may
// rewrite (stamped at or after `mark`, of a code the pass rewrites, with an
// operand in the data part unless a subtraction), or first - 1.
static inline int32_t q_ident_next(int32_t i, int32_t first, uint32_t mark) {
  constexpr uint64_t codes = 1ull << QUIX_OP_MUL | 1ull << QUIX_OP_DIV | 1ull << QUIX_OP_ADD | 1ull << QUIX_OP_SUB |
                             1ull << QUIX_OP_NE | 1ull << QUIX_OP_AND | 1ull << QUIX_OP_OR | 1ull << QUIX_OP_POW |
                             1ull << QUIX_OP_ATAN2;
  const quix_op *op = quix_ops + i;
  for (; i >= first; i--, op--) {
    const uint32_t code = (uint32_t)op->code;
    if (op->stamp < mark || code >= 64 || !(codes >> code & 1)) continue;
    // Each rewrite but that of a subtraction of an operand from itself
    // needs a constant operand.
    if (QUIX_KIND(op->src1.ref) == QUIX_K_DATA || QUIX_KIND(op->src2.ref) == QUIX_K_DATA || code == QUIX_OP_SUB)
      break;
  }
  return i;
}

// Looks at the ops stamped at or after `mark`.
int q_pass_identities(int32_t first, uint32_t mark) {
  // A failure stops the pass before it changes anything; this pass can
  // fail only where it changes an op, and asks again there.
  if (quix_op_count - 1 >= first && quix_failed()) return -1;
  for (int32_t i = q_ident_next(quix_op_count - 1, first, mark); i >= first;
       i = q_ident_next(i - 1, first, mark)) {
    quix_op *op = &quix_ops[i];
    quix_operand a = op->src1, b = op->src2;
    switch (op->code) {
      case QUIX_OP_MUL: {
        const quix_operand *c = nullptr, *o = nullptr;
        if (q_is_const(&a)) c = &a, o = &b;
        else if (q_is_const(&b)) c = &b, o = &a;
        if (!c) break;
        if (q_exactly(c, -1.0)) q_set1(op, QUIX_OP_NEGMOV, *o);
        else if (q_cval(c) == 0) { quix_operand z = q_const(0); q_set1(&quix_ops[i], QUIX_OP_MOV, z); }
        else if (q_exactly(c, 1.0)) q_set1(op, QUIX_OP_MOV, *o);
        else if (q_exactly(c, 2.0)) q_set2(op, QUIX_OP_ADD, *o, *o);
        break;
      }
      case QUIX_OP_DIV:
        if (!q_is_const(&b)) break;
        if (q_exactly(&b, -1.0)) q_set1(op, QUIX_OP_NEGMOV, a);
        else if (q_exactly(&b, 1.0)) q_set1(op, QUIX_OP_MOV, a);
        else if (q_exactly(&b, 0.5)) q_set2(op, QUIX_OP_ADD, a, a);
        else { quix_operand r = q_const(1.0 / q_cval(&b)); q_set2(&quix_ops[i], QUIX_OP_MUL, a, r); }
        break;
      case QUIX_OP_ADD:
        if (q_is_zero(&b)) q_set1(op, QUIX_OP_MOV, a);
        else if (q_is_zero(&a)) q_set1(op, QUIX_OP_MOV, b);
        break;
      case QUIX_OP_SUB:
        if (q_is_zero(&b)) q_set1(op, QUIX_OP_MOV, a);
        else if (q_is_zero(&a)) q_set1(op, QUIX_OP_NEGMOV, b);
        else if (q_same(&a, &b)) { quix_operand z = q_const(0); q_set1(&quix_ops[i], QUIX_OP_MOV, z); }
        break;
      case QUIX_OP_NE:
        if (q_is_zero(&b)) q_set1(op, QUIX_OP_NEQU0, a);
        else if (q_is_zero(&a)) q_set1(op, QUIX_OP_NEQU0, b);
        break;
      case QUIX_OP_AND:
        if (q_is_zero(&b) || q_is_zero(&a)) { quix_operand z = q_const(0); q_set1(&quix_ops[i], QUIX_OP_MOV, z); }
        else if (q_is_const(&b)) q_set1(op, QUIX_OP_NEQU0, a);
        else if (q_is_const(&a)) q_set1(op, QUIX_OP_NEQU0, b);
        break;
      case QUIX_OP_OR:
        if ((q_is_const(&b) && q_cval(&b) != 0) || (q_is_const(&a) && q_cval(&a) != 0)) {
          quix_operand one = q_const(1);
          q_set1(&quix_ops[i], QUIX_OP_MOV, one);
        } else if (q_is_zero(&b)) q_set1(op, QUIX_OP_NEQU0, a);
        else if (q_is_zero(&a)) q_set1(op, QUIX_OP_NEQU0, b);
        break;
      case QUIX_OP_POW:
        if (q_is_const(&a)) {
          if (q_exactly(&a, 1.0)) q_set1(op, QUIX_OP_MOV, a);
          break;
        }
        if (!q_is_const(&b)) break;
        if (q_exactly(&b, 4.0)) {
          if (q_insert_op(i + 1) < 0) return -1;
          op = &quix_ops[i];
          q_set2(op, QUIX_OP_MUL, a, a);
          quix_ops[i + 1].dst = op->dst;
          q_set2(&quix_ops[i + 1], QUIX_OP_MUL, op->dst, op->dst);
        } else if (q_exactly(&b, 3.0)) {
          if (q_same(&op->dst, &a)) break;
          if (q_insert_op(i + 1) < 0) return -1;
          op = &quix_ops[i];
          q_set2(op, QUIX_OP_MUL, a, a);
          quix_ops[i + 1].dst = op->dst;
          q_set2(&quix_ops[i + 1], QUIX_OP_MUL, a, op->dst);
        } else if (q_exactly(&b, 2.0)) q_set2(op, QUIX_OP_MUL, a, a);
        else if (q_exactly(&b, 1.0)) q_set1(op, QUIX_OP_MOV, a);
        else if (q_cval(&b) == 0) { quix_operand one = q_const(1); q_set1(&quix_ops[i], QUIX_OP_MOV, one); }
        else if (q_exactly(&b, 0.5)) q_set1(op, QUIX_OP_SQRT, a);
        else if (q_exactly(&b, -1.0)) { quix_operand one = q_const(1); q_set2(&quix_ops[i], QUIX_OP_DIV, one, a); }
        break;
      case QUIX_OP_ATAN2:
        if (q_exactly(&b, 1.0)) q_set1(op, QUIX_OP_ATAN, a);
        break;
    }
    if (quix_failed()) return -1;
  }
  return 0;
}
