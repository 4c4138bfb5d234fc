// What the files of the QUIX optimiser share: the passes' order, the state
// of a run, the helpers on operands and the op list, the counts of the
// reads of temporaries, liveness and folding. quix_opt.cpp runs the rounds;
// each pass has a file of its own (quix_opt_*.cpp).
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "quix/quix_fe.h"

// ---- passes ----
// The passes of a round, in their order (see q_optimize_rounds).
enum {
  Q_MERGE, Q_DROP, Q_NEG, Q_NEQU0, Q_SELF, Q_IDENT, Q_CONST, Q_PROP, Q_RENUM,
  Q_DEAD, Q_INVERTED, Q_JUMP_NEXT, Q_UNREACHABLE, Q_LABELS, Q_PASSES
};

// ---- the state of a run (quix_opt.cpp) ----
extern int q_changed;              // the pass running has changed the list
extern uint32_t q_list_version;    // bumped when ops move or labels change
// Change stamps: every change of an op's fields stores the current count in
// the op. A pass that decides each op by that op alone (and the constants'
// values) need look only at the ops stamped since its last run began: the
// others it has seen as they are. The count only grows, so a stamp left by
// an earlier list or optimisation never passes for a later change. Label
// renaming stamps nothing: no such pass looks at label numbers.
extern uint32_t q_stamp_now;
static inline void q_stamp(quix_op *op) { op->stamp = q_stamp_now; }

// ---- operand helpers ----
static inline int q_same(const quix_operand *a, const quix_operand *b) { return a->ref == b->ref && a->elem == b->elem; }
static inline quix_operand q_none() { return {QUIX_NO_OPERAND, 0, 0}; }
static inline int q_is_const(const quix_operand *o) {
  int32_t r = o->ref;
  return QUIX_KIND(r) == QUIX_K_DATA && !(QUIX_LOW(r) & 7) && QUIX_LOW(r) / 8 < quix_const_count;
}
static inline double q_cval(const quix_operand *o) { return quix_consts[QUIX_LOW(o->ref) / 8]; }
static inline uint64_t q_bits(double v) {
  uint64_t u;
  memcpy(&u, &v, 8);
  return u;
}
static inline int q_exactly(const quix_operand *o, double v) { return q_is_const(o) && q_bits(q_cval(o)) == q_bits(v); }
static inline int q_is_zero(const quix_operand *o) { return q_is_const(o) && q_cval(o) == 0; }
static inline int q_is_temp(const quix_operand *o) { return QUIX_KIND(o->ref) == QUIX_K_TEMP; }
// Storage that outlives the function or that a callee can reach.
static inline int q_is_global_kind(int32_t ref) {
  int k = QUIX_KIND(ref);
  return k == QUIX_K_REFPARAM || k == QUIX_K_FUNC || k == QUIX_K_STATIC || k == QUIX_K_GSTATIC;
}
static inline int q_is_array_kind(int32_t ref) { return q_is_global_kind(ref); }

static inline int q_writes_dst(int32_t code) { return quix_op_writes_dst(code); }
static inline int q_is_poke(int32_t code) { return code >= QUIX_OP_POKE && code <= QUIX_OP_POKEMINUS; }
static inline int q_is_jump(int32_t code) {
  const uint32_t jumps = 1u << QUIX_OP_GOTO | 1u << QUIX_OP_IF0 | 1u << QUIX_OP_IF1;
  return (uint32_t)code < 32 && (jumps >> code & 1);
}

// Parameter letter of CALL argument k (1-based): 'd', 'D', 'C'.
static inline char q_call_letter(const quix_op *op, int k) {
  if (op->aux < 0 || op->aux >= quix_symbol_count) return 'd';
  const quix_symbol *cs = &quix_symbols[op->aux];
  if (cs->types < 0) return 'd';
  for (int i = 1; i <= k; i++) {
    if (i - 1 >= cs->shape) return 'd';
    char l = quix_names[cs->types + i - 1];
    if (l == 'e') return 'd';
    if (i == k) return l;
  }
  return 'd';
}
static inline int q_by_address(const quix_op *op, int k) {
  if (op->code != QUIX_OP_CALL) return 0;
  char l = q_call_letter(op, k);
  return l == 'D' || l == 'C';
}

// Does source k of op i read (any part of) x? A whole-array use (the array of
// PEEK and the POKE family, an array passed by address) reads every element.
static inline int q_src_reads(int32_t i, int k, const quix_operand *x) {
  const quix_op *op = &quix_ops[i];
  const quix_operand *s = quix_op_operand(i, k);
  if (q_same(s, x)) return 1;
  if (s->ref != x->ref || !q_is_array_kind(x->ref)) return 0;
  if (k == 1 && (op->code == QUIX_OP_PEEK || q_is_poke(op->code))) return 1;
  return q_by_address(op, k);
}
static inline int q_op_reads(int32_t i, const quix_operand *x) {
  const quix_op *op = &quix_ops[i];
  for (int k = 1; k <= op->nsrc; k++)
    if (q_src_reads(i, k, x)) return 1;
  // A call can read every host variable, static and reference parameter.
  if (op->code == QUIX_OP_CALL && q_is_global_kind(x->ref)) return 1;
  return 0;
}
// Can op i change x?
__attribute__((always_inline)) static inline int q_op_writes(int32_t i, const quix_operand *x) {
  const quix_op *op = &quix_ops[i];
  if (q_writes_dst(op->code) && q_same(&op->dst, x)) return 1;
  if (q_is_poke(op->code) && op->src1.ref == x->ref) return 1;
  if (op->code == QUIX_OP_CALL) {
    if (q_is_global_kind(x->ref)) return 1;
    for (int k = 1; k <= op->nsrc; k++) {
      const quix_operand *s = quix_op_operand(i, k);
      if (q_by_address(op, k) && (q_same(s, x) || s->ref == x->ref)) return 1;
    }
  }
  return 0;
}

// Does op `op` read the operand (ref, elem) through a source that names it
// exactly? The reference words are compared first: they mostly differ.
static inline int q_reads_exactly(const quix_op *op, int32_t ref, int32_t elem) {
  const int n = op->nsrc;
  if (op->src1.ref == ref && n >= 1 && op->src1.elem == elem) return 1;
  if (op->src2.ref == ref && n >= 2 && op->src2.elem == elem) return 1;
  for (int k = 3; k <= n; k++) {
    const quix_operand *o = &quix_more_operands[op->more + k - 3];
    if (o->ref == ref && o->elem == elem) return 1;
  }
  return 0;
}

// The number of a temporary named by a reference word, when below `temps`,
// else -1.
static inline int32_t q_temp_below(int32_t ref, int32_t temps) {
  // (An offset below 8 x temps is one of kind 1: the op arrays hold far
  // fewer than 2^25 temporaries.)
  const uint32_t off = (uint32_t)ref - (uint32_t)QUIX_REF(QUIX_K_TEMP, 0);
  return off < 8u * (uint32_t)temps && !(off & 7) ? (int32_t)(off >> 3) : -1;
}

// ---- a map from 64-bit keys to op or slot indices ----
// Cleared in one step (a generation per slot).
struct q_pos_map {
  uint64_t *keys;
  int32_t *values;
  uint32_t *gens;
  int32_t capacity, count;  // capacity 0 or a power of two
  uint32_t gen;
};
static inline void q_pos_map_clear(q_pos_map *m) {
  m->count = 0;
  if (++m->gen == 0) {
    if (m->gens) memset(m->gens, 0, (size_t)m->capacity * 4);
    m->gen = 1;
  }
}
static inline uint32_t q_pos_hash(uint64_t key, int32_t capacity) {
  // Every bit of the key mixed into the low ones (the keys are reference
  // words beside elements, or doubles, whose low bits are mostly 0).
  key ^= key >> 33;
  key *= 0xFF51AFD7ED558CCDull;
  key ^= key >> 33;
  return (uint32_t)key & (uint32_t)(capacity - 1);
}
// The value of key, or Q_NEVER.
#define Q_NEVER INT32_MAX
static inline int32_t q_pos_get(const q_pos_map *m, uint64_t key) {
  if (m->count == 0) return Q_NEVER;
  for (uint32_t h = q_pos_hash(key, m->capacity);; h = (h + 1) & (uint32_t)(m->capacity - 1)) {
    if (m->gens[h] != m->gen) return Q_NEVER;
    if (m->keys[h] == key) return m->values[h];
  }
}
// Sets key to value: 0, or -1 when the map cannot grow.
int q_pos_set(q_pos_map *m, uint64_t key, int32_t value);

// ---- list editing (quix_opt_util.cpp) ----
void q_delete_op(int32_t i);
int q_insert_op(int32_t i);
extern uint32_t q_consts_added;  // constants the passes have appended
static inline quix_operand q_const(double v) {
  q_consts_added++;
  int32_t r = quix_new_const(v);
  return {r, 0, 0};
}
static inline void q_set1(quix_op *op, int32_t code, quix_operand a) {
  q_stamp(op);
  op->code = code;
  op->src1 = a;
  op->src2 = q_none();
  op->nsrc = 1;
  q_changed = 1;
}
static inline void q_set2(quix_op *op, int32_t code, quix_operand a, quix_operand b) {
  q_stamp(op);
  op->code = code;
  op->src1 = a;
  op->src2 = b;
  op->nsrc = 2;
  q_changed = 1;
}

// ---- reads of temporaries (quix_opt_live.cpp) ----
// Per temporary: how many sources of the list name it exactly, the last and
// the first op that reads it (or a later, an earlier one), valid while
// q_reads_valid; per op the first op a jump at or after it goes to, valid
// while q_floor_valid; the counts as copy propagation left them for the
// dead-op pass (q_reads_kept).
extern int32_t *q_reads;
extern int32_t q_reads_capacity, q_reads_size;
extern int q_reads_valid;
extern int32_t *q_last_read;
extern int32_t q_last_read_capacity;
extern int32_t *q_first_read;
extern int q_floor_valid;
extern int q_reads_kept;
void q_count_reads();
// 1 when the counts show that no op other than `except` (-1: none) reads x.
int q_no_other_reader(const quix_operand *x, int32_t except);
static inline int32_t q_temp_number(const quix_operand *o) {
  return (q_is_temp(o) && o->elem == 0) ? QUIX_LOW(o->ref) / 8 : -1;
}

// A source of op i changes from `from` to `to`.
static inline void q_reads_moved(int32_t i, const quix_operand *from, const quix_operand *to) {
  if (!q_reads_valid) return;
  int32_t a = q_temp_number(from), b = q_temp_number(to);
  if (a >= 0 && a < q_reads_size) q_reads[a]--;
  if (b >= 0) {
    if (b < q_reads_size) {
      if (q_reads[b]++ == 0 || q_first_read[b] > i) q_first_read[b] = i;
      if (q_last_read[b] < i) q_last_read[b] = i;
    } else {
      q_reads_valid = 0;
    }
  }
}

// ---- liveness (quix_opt_live.cpp) ----
// The label table and the control ops of the list (valid while q_ctl_valid,
// for the list of q_labels_built).
extern uint32_t q_labels_built;
extern int32_t *q_ctl;
extern int32_t q_ctl_count;
extern int q_ctl_valid;
void q_rebuild_label_ops();
// Are the notes those of the list as it is?
static inline int q_ctl_current() { return q_labels_built == q_list_version && q_ctl_valid; }

static inline void q_labels_current() {
  if (q_labels_built != q_list_version) {
    q_rebuild_label_ops();
    q_labels_built = q_list_version;
  }
}
// Ops taken out but not yet removed from the list: marked in q_gone
// (q_gone_marked), and passed over by the walk while q_gone_active.
extern uint8_t *q_gone;
extern int32_t q_gone_capacity;
extern int q_gone_active;
extern int q_gone_marked;
void q_mark_gone(int32_t i);
// Closes the list over the ops marked in q_gone, in one sweep.
void q_compact_gone();
void q_remove_gone();
// Is the value of x just before op `start` read again?
int q_live_walk(int32_t start, const quix_operand *x);
// The walk's straight path from op `start` for a temporary (1 read, 0 not
// live, -1 or -2: the walk must answer), and the questions it answers.
int q_temp_straight(int32_t start, const quix_operand *x);
int q_temp_live_after(int32_t i, const quix_operand *x);
int q_temp_live_past(int32_t j, const quix_operand *D);

// ---- folding (quix_opt_util.cpp) ----
// The value of op `code` on constants a and b, as generated code computes it.
double q_fold(int32_t code, double a, double b);

// ---- the passes ----
// The constant pool (quix_opt_pool.cpp): merging equal constants, dropping
// unused ones; the renaming of operands they leave pending.
extern int32_t q_pool_clean;
void q_pass_merge_consts(int drop_next);
void q_pass_drop_consts();
void q_const_map_apply();
// Negated constants, NEQU0 of comparisons and self moves (quix_opt_sweep.cpp).
uint32_t q_pass_sweep(uint32_t passes);
// Identities of one constant operand (quix_opt_ident.cpp).
int q_pass_identities(int32_t first, uint32_t mark);
// Constant folding (quix_opt_fold.cpp); q_folds counts the ops folded.
extern uint32_t q_folds;
int q_pass_constants(int32_t first, uint32_t mark);
// Long chains of constant folds (quix_opt_chains.cpp): values resting on
// more than Q_CHAIN_DEEP folds, looked for at the first fold round in a
// list longer than Q_CHAIN_LIST.
#define Q_CHAIN_DEEP 32
#define Q_CHAIN_LIST 1024
void q_pass_chains(int32_t first);
// Copy propagation (quix_opt_prop.cpp).
void q_pass_propagate(int32_t first);
// Renumbering of temporaries (quix_opt_renum.cpp).
extern int q_renum_lazy;
void q_renum_begin();
void q_renum_finish();
void q_pass_renumber(int32_t first);
// Dead ops (quix_opt_dead.cpp); q_dead_settled: a second run changes nothing.
extern int q_dead_settled;
void q_pass_dead(int32_t first);
// Jumps and labels (quix_opt_jumps.cpp).
void q_pass_inverted(int32_t first);
void q_pass_jump_next(int32_t first);
void q_pass_unreachable(int32_t first);
void q_pass_labels(int32_t first);
