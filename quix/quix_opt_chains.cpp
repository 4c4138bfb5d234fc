// ---- long chains of constant folds ----
// A chain of ops each of which can be folded only once the one before has
// been (an initialiser summing thousands of ones, thousands of increments
// of a variable that starts as a constant) takes a round per op: each round
// folds the next op, copy propagation hands its value on, and the rounds
// cost the square of the chain's length. From the third round on, a
// forward sweep follows the constant values along each straight stretch
// (to the first label, jump or op that writes no destination, as copy
// propagation hands them on) and folds at once every op whose value rests
// on more than Q_CHAIN_DEEP folds before it and is read by an op not
// folded so (or may be read past the stretch), which the rounds would have
// folded one by one. Only ops that no identity can rewrite, whatever their
// constant operands turn out to be, are folded so, so each value is the
// one the rounds would have reached; shorter chains (every real script's:
// none takes 20 rounds) are left to the rounds as they were.
#include "quix/quix_opt_local.h"

struct q_chain_val;
static q_chain_val *q_chain_vals;  // per temporary: its value in the sweep
static int32_t *q_chain_from, *q_chain_list, *q_chain_stored;
static uint32_t *q_chain_gen;
static int32_t q_chain_vals_cap, q_chain_from_cap, q_chain_list_cap, q_chain_stored_cap, q_chain_gen_cap;
static uint32_t q_chain_now;

// Can op `code` with constant operands a and b be folded without the
// identities pass ever rewriting it first, whichever operand came first?
static int q_chain_foldable(int32_t code, double a, double b) {
  switch (code) {
    case QUIX_OP_MUL:
      return a != 0 && b != 0 && a != 1 && b != 1 && a != -1 && b != -1 && a != 2 && b != 2;
    case QUIX_OP_ADD:
    case QUIX_OP_NE: return a != 0 && b != 0;
    case QUIX_OP_SUB: return a != 0 && b != 0 && !(a == b);
    case QUIX_OP_NEQU0:
    case QUIX_OP_MOD:
    case QUIX_OP_LT:
    case QUIX_OP_LE:
    case QUIX_OP_GT:
    case QUIX_OP_GE:
    case QUIX_OP_EQ:
    case QUIX_OP_MIN:
    case QUIX_OP_MAX:
    case QUIX_OP_FMOD:
    case QUIX_OP_LOGB: return 1;
  }
  return code >= QUIX_OP_FABS && code <= QUIX_OP_LOG;  // the ops of one source have no identity
}

// A source's value in the sweep: a constant, storage that only runs can
// give a value (a parameter, a host variable, a static; unknown, but the
// same wherever it is read in the stretch while nothing writes it), or
// neither (a temporary whose value the sweep does not know).
enum { Q_CV_NONE, Q_CV_CONST, Q_CV_STORAGE };
struct q_chain_val {
  int kind;
  double v;        // Q_CV_CONST
  quix_operand o;  // Q_CV_STORAGE
  int32_t depth;   // the folds and rewrites it rests on
};

// What the identities pass makes of op `code` with one source a constant c
// (the first when `c_first`) and the other storage o, which never becomes
// a constant: a constant, the storage itself, or (Q_CV_NONE) a form the
// sweep does not follow (a negation, a sum o + o, a product, no rule).
static q_chain_val q_chain_identity(int32_t code, double c, int c_first, const quix_operand &o) {
  q_chain_val r = {Q_CV_NONE, 0, o, 0};
  auto exactly = [c](double v) { return q_bits(c) == q_bits(v); };
  switch (code) {
    case QUIX_OP_MUL:
      if (c == 0) r.kind = Q_CV_CONST;
      else if (exactly(1.0)) r.kind = Q_CV_STORAGE;
      break;
    case QUIX_OP_DIV:
      if (!c_first && exactly(1.0)) r.kind = Q_CV_STORAGE;
      break;
    case QUIX_OP_ADD:
      if (c == 0) r.kind = Q_CV_STORAGE;
      break;
    case QUIX_OP_SUB:
      if (!c_first && c == 0) r.kind = Q_CV_STORAGE;
      break;
  }
  return r;
}

void q_pass_chains(int32_t first) {
  const int32_t temps = quix_temp_count + 1;
  if (quix_grow_array((void **)&q_chain_vals, &q_chain_vals_cap, temps, (int32_t)sizeof(q_chain_val), 1024) < 0 ||
      quix_grow_array((void **)&q_chain_from, &q_chain_from_cap, temps, 4, 1024) < 0)
    return;
  if (q_chain_gen_cap < temps) {
    int32_t had = q_chain_gen ? q_chain_gen_cap : 0;
    if (quix_grow_array((void **)&q_chain_gen, &q_chain_gen_cap, temps, 4, 1024) < 0) return;
    memset(q_chain_gen + had, 0, (size_t)(q_chain_gen_cap - had) * 4);
  }
  // A constant in the data part written as a destination would make a
  // constant's value change: no chains then.
  for (int32_t i = first; i < quix_op_count; i++)
    if (QUIX_KIND(quix_ops[i].dst.ref) == QUIX_K_DATA && quix_ops[i].dst.ref != QUIX_NO_OPERAND) return;
  // The temporaries given a known value in the current stretch, and those
  // of them whose value is storage.
  int32_t known_count = 0, stored_count = 0;
  auto known = [](int32_t t) { return t >= 0 && q_chain_gen[t] == q_chain_now; };
  auto listed = [&](int32_t *&list, int32_t &cap, int32_t &count, int32_t t) {
    if (quix_grow_array((void **)&list, &cap, count, 4, 1024) < 0) return -1;
    list[count++] = t;
    return 0;
  };
  // The value of t is read by an op that is not followed so (or may be
  // read past the stretch, or its storage is written): the op that made it,
  // when it rests on more than Q_CHAIN_DEEP steps, becomes a move of its
  // value. Only those ops are rewritten: the chains' other ops go as dead
  // ops then.
  auto escapes = [&](int32_t t) {
    if (!known(t) || q_chain_vals[t].depth <= Q_CHAIN_DEEP) return;
    quix_operand c = q_chain_vals[t].kind == Q_CV_CONST ? q_const(q_chain_vals[t].v) : q_chain_vals[t].o;
    q_set1(&quix_ops[q_chain_from[t]], QUIX_OP_MOV, c);
    q_chain_vals[t].depth = 0;
  };
  auto end_stretch = [&] {
    for (int32_t k = 0; k < known_count; k++) escapes(q_chain_list[k]);
    known_count = stored_count = 0;
    if (++q_chain_now == 0) {
      memset(q_chain_gen, 0, (size_t)q_chain_gen_cap * 4);
      q_chain_now = 1;
    }
  };
  // Storage is written (or a call may write it): no value rests on it any
  // more.
  auto storage_written = [&] {
    for (int32_t k = 0; k < stored_count; k++) {
      const int32_t t = q_chain_stored[k];
      if (!known(t) || q_chain_vals[t].kind != Q_CV_STORAGE) continue;
      escapes(t);
      q_chain_gen[t] = 0;
    }
    stored_count = 0;
  };
  end_stretch();
  for (int32_t i = first; i < quix_op_count; i++) {
    quix_op *op = &quix_ops[i];
    const int32_t code = op->code;
    const int stops = code == QUIX_OP_NUL || code == QUIX_OP_GOTO || !q_writes_dst(code) || op->dst.ref == QUIX_NO_OPERAND;
    // The sources' values (CALL: never followed).
    q_chain_val v[2] = {};
    int32_t depth = 0, follows = !stops && code != QUIX_OP_CALL && op->nsrc >= 1 && op->nsrc <= 2;
    for (int k = 1; k <= op->nsrc && follows; k++) {
      const quix_operand *s = k == 1 ? &op->src1 : &op->src2;
      const int32_t t = s->elem == 0 ? q_temp_below(s->ref, temps) : -1;
      if (q_is_const(s)) {
        v[k - 1] = {Q_CV_CONST, q_cval(s), *s, 0};
      } else if (known(t)) {
        v[k - 1] = q_chain_vals[t];
        if (v[k - 1].depth + 1 > depth) depth = v[k - 1].depth + 1;
      } else if (QUIX_KIND(s->ref) != QUIX_K_TEMP && QUIX_KIND(s->ref) != QUIX_K_DATA) {
        v[k - 1] = {Q_CV_STORAGE, 0, *s, 0};
      } else {
        follows = 0;
      }
    }
    q_chain_val r = {Q_CV_NONE, 0, {}, 0};
    if (!follows) {
    } else if (code == QUIX_OP_MOV) {
      r = v[0];
    } else if (code == QUIX_OP_NEGMOV) {
      if (v[0].kind == Q_CV_CONST) r = {Q_CV_CONST, -v[0].v, {}, 0};
    } else if (op->nsrc == 1 || (v[0].kind == Q_CV_CONST && v[1].kind == Q_CV_CONST)) {
      if (v[0].kind == Q_CV_CONST && q_chain_foldable(code, v[0].v, v[1].v))
        r = {Q_CV_CONST, q_fold(code, v[0].v, op->nsrc > 1 ? v[1].v : 0), {}, 0};
    } else if (v[0].kind == Q_CV_CONST) {
      r = q_chain_identity(code, v[0].v, 1, v[1].o);
    } else if (v[1].kind == Q_CV_CONST) {
      r = q_chain_identity(code, v[1].v, 0, v[0].o);
    } else if (code == QUIX_OP_SUB && q_same(&v[0].o, &v[1].o)) {
      r = {Q_CV_CONST, 0, {}, 0};  // the same storage taken from itself
    }
    if (r.kind == Q_CV_NONE) {
      // Its sources' values are read here.
      for (int k = 1; k <= op->nsrc; k++) {
        const quix_operand *s = quix_op_operand(i, k);
        escapes(s->elem == 0 ? q_temp_below(s->ref, temps) : -1);
      }
      // A temporary passed by address, and any storage, may change.
      if (code == QUIX_OP_CALL) {
        for (int k = 1; k <= op->nsrc; k++) {
          const int32_t t = q_by_address(op, k) ? q_temp_below(quix_op_operand(i, k)->ref, temps) : -1;
          if (t >= 0) q_chain_gen[t] = 0;
        }
        storage_written();
      }
    }
    if (stops) {
      end_stretch();  // copy propagation hands no value on past here
      continue;
    }
    const int32_t d = op->dst.elem == 0 ? q_temp_below(op->dst.ref, temps) : -1;
    if (d < 0) {
      if (QUIX_KIND(op->dst.ref) != QUIX_K_TEMP) storage_written();
      continue;
    }
    if (r.kind == Q_CV_NONE) {
      q_chain_gen[d] = 0;
      continue;
    }
    if (!known(d) && listed(q_chain_list, q_chain_list_cap, known_count, d) < 0) return;
    if (r.kind == Q_CV_STORAGE && listed(q_chain_stored, q_chain_stored_cap, stored_count, d) < 0) return;
    // (A move of a constant or of storage is where a chain starts.)
    r.depth = code == QUIX_OP_MOV && op->nsrc == 1 && !q_is_temp(&op->src1) ? 0 : depth;
    q_chain_vals[d] = r;
    q_chain_from[d] = i;
    q_chain_gen[d] = q_chain_now;
  }
  end_stretch();
}
