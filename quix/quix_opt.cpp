// Optimiser: rounds of fixed passes over the op list until none changes
// anything.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "quix/quix_fe.h"


static int q_changed;
static uint32_t q_list_version;   // bumped when ops move or labels change
static uint32_t q_labels_built = ~0u;  // version the label table was built for
static int q_skip_first;   // liveness: ignore the reads of the start op
// Change stamps: every change of an op's fields stores the current count in
// the op. A pass that decides each op by that op alone (and the constants'
// values) need look only at the ops stamped since its last run began: the
// others it has seen as they are. The count only grows, so a stamp left by
// an earlier list or optimisation never passes for a later change. Label
// renaming stamps nothing: no such pass looks at label numbers.
static uint32_t q_stamp_now = 1;
static inline void q_stamp(quix_op *op) { op->stamp = q_stamp_now; }

// ---- operand helpers ----
static int q_same(const quix_operand *a, const quix_operand *b) { return a->ref == b->ref && a->elem == b->elem; }
static quix_operand q_none() { return {QUIX_NO_OPERAND, 0, 0}; }
static int q_is_const(const quix_operand *o) {
  int32_t r = o->ref;
  return QUIX_KIND(r) == QUIX_K_DATA && !(QUIX_LOW(r) & 7) && QUIX_LOW(r) / 8 < quix_const_count;
}
static double q_cval(const quix_operand *o) { return quix_consts[QUIX_LOW(o->ref) / 8]; }
static uint64_t q_bits(double v) {
  uint64_t u;
  memcpy(&u, &v, 8);
  return u;
}
static inline int q_exactly(const quix_operand *o, double v) { return q_is_const(o) && q_bits(q_cval(o)) == q_bits(v); }
static inline int q_is_zero(const quix_operand *o) { return q_is_const(o) && q_cval(o) == 0; }
static int q_is_temp(const quix_operand *o) { return QUIX_KIND(o->ref) == QUIX_K_TEMP; }
// Storage that outlives the function or that a callee can reach.
static int q_is_global_kind(int32_t ref) {
  int k = QUIX_KIND(ref);
  return k == QUIX_K_REFPARAM || k == QUIX_K_FUNC || k == QUIX_K_STATIC || k == QUIX_K_GSTATIC;
}
static int q_is_array_kind(int32_t ref) { return q_is_global_kind(ref); }

static int q_writes_dst(int32_t code) { return quix_op_writes_dst(code); }
static int q_is_poke(int32_t code) { return code >= QUIX_OP_POKE && code <= QUIX_OP_POKEMINUS; }
static int q_is_jump(int32_t code) {
  const uint32_t jumps = 1u << QUIX_OP_GOTO | 1u << QUIX_OP_IF0 | 1u << QUIX_OP_IF1;
  return (uint32_t)code < 32 && (jumps >> code & 1);
}

// Parameter letter of CALL argument k (1-based): 'd', 'D', 'C'.
static char q_call_letter(const quix_op *op, int k) {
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
static int q_by_address(const quix_op *op, int k) {
  if (op->code != QUIX_OP_CALL) return 0;
  char l = q_call_letter(op, k);
  return l == 'D' || l == 'C';
}

// Does source k of op i read (any part of) x? A whole-array use (the array of
// PEEK and the POKE family, an array passed by address) reads every element.
static int q_src_reads(int32_t i, int k, const quix_operand *x) {
  const quix_op *op = &quix_ops[i];
  const quix_operand *s = quix_op_operand(i, k);
  if (q_same(s, x)) return 1;
  if (s->ref != x->ref || !q_is_array_kind(x->ref)) return 0;
  if (k == 1 && (op->code == QUIX_OP_PEEK || q_is_poke(op->code))) return 1;
  return q_by_address(op, k);
}
static int q_op_reads(int32_t i, const quix_operand *x) {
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
static void q_pos_map_clear(q_pos_map *m) {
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
static int32_t q_pos_get(const q_pos_map *m, uint64_t key) {
  if (m->count == 0) return Q_NEVER;
  for (uint32_t h = q_pos_hash(key, m->capacity);; h = (h + 1) & (uint32_t)(m->capacity - 1)) {
    if (m->gens[h] != m->gen) return Q_NEVER;
    if (m->keys[h] == key) return m->values[h];
  }
}
// Sets key to value: 0, or -1 when the map cannot grow.
static int q_pos_set(q_pos_map *m, uint64_t key, int32_t value) {
  if (2 * (m->count + 1) > m->capacity) {
    // Twice the size, the current entries carried over.
    int32_t cap = m->capacity ? 2 * m->capacity : 256;
    uint64_t *keys = (uint64_t *)malloc((size_t)cap * 8);
    int32_t *values = (int32_t *)malloc((size_t)cap * 4);
    uint32_t *gens = (uint32_t *)calloc((size_t)cap, 4);
    if (!keys || !values || !gens) {
      free(keys), free(values), free(gens);
      quix_error("ERROR: malloc failed");
      return -1;
    }
    for (int32_t k = 0; k < m->capacity; k++) {
      if (m->gens[k] != m->gen) continue;
      uint32_t h = q_pos_hash(m->keys[k], cap);
      while (gens[h]) h = (h + 1) & (uint32_t)(cap - 1);
      keys[h] = m->keys[k], values[h] = m->values[k], gens[h] = 1;
    }
    free(m->keys), free(m->values), free(m->gens);
    m->keys = keys, m->values = values, m->gens = gens;
    m->capacity = cap;
    m->gen = 1;
  }
  uint32_t h = q_pos_hash(key, m->capacity);
  while (m->gens[h] == m->gen && m->keys[h] != key) h = (h + 1) & (uint32_t)(m->capacity - 1);
  if (m->gens[h] != m->gen) m->gens[h] = m->gen, m->keys[h] = key, m->count++;
  m->values[h] = value;
  return 0;
}

// ---- list editing ----
static void q_delete_op(int32_t i) {
  q_list_version++;
  memmove(&quix_ops[i], &quix_ops[i + 1], sizeof(quix_op) * (size_t)(quix_op_count - i - 1));
  quix_op_count--;
  q_changed = 1;
}
static int q_insert_op(int32_t i) {
  q_list_version++;
  if (quix_grow_op_arrays(quix_op_count + 1) < 0) return -1;
  memmove(&quix_ops[i + 1], &quix_ops[i], sizeof(quix_op) * (size_t)(quix_op_count - i));
  memset(&quix_ops[i], 0, sizeof(quix_op));
  q_stamp(&quix_ops[i]);
  quix_op_count++;
  q_changed = 1;
  return 0;
}
static uint32_t q_consts_added;  // constants the passes have appended
static quix_operand q_const(double v) {
  q_consts_added++;
  int32_t r = quix_new_const(v);
  return {r, 0, 0};
}
static void q_set1(quix_op *op, int32_t code, quix_operand a) {
  q_stamp(op);
  op->code = code;
  op->src1 = a;
  op->src2 = q_none();
  op->nsrc = 1;
  q_changed = 1;
}
static void q_set2(quix_op *op, int32_t code, quix_operand a, quix_operand b) {
  q_stamp(op);
  op->code = code;
  op->src1 = a;
  op->src2 = b;
  op->nsrc = 2;
  q_changed = 1;
}

// ---- reads of temporaries ----
// How many source operands of the list (ops taken out by the dead-op pass
// not counted) name each temporary exactly. A temporary that no op reads is
// live nowhere, and one that only op j reads is not live after op j (a path
// back to j ends there): those questions need no walk. Counted at the start
// of the passes that ask, and kept up to date as they change operands.
static int32_t *q_reads;
static int32_t q_reads_capacity, q_reads_size;
static int q_reads_valid;
// With the counts: per temporary the last op (in list order) that reads it,
// or a later one (a source that stops naming it leaves the mark), and per
// op the first op any jump at or after it goes to. A walk from op s stays
// at s and after when no jump from there goes further back, so it meets no
// reader of a temporary whose last reader lies before s.
static int32_t *q_last_read, *q_jump_floor;
static int32_t q_last_read_capacity, q_jump_floor_capacity;
// And the first op that reads it, or an earlier one (copy propagation's).
static int32_t *q_first_read;
static int32_t q_first_read_capacity;
static int q_floor_valid;
static void q_build_jump_floor();
// The counts as copy propagation left them, for the dead-op pass right
// after it (renumbering between the two renames them with the temporaries).
static int q_reads_kept;

static int32_t q_temp_number(const quix_operand *o) {
  return (q_is_temp(o) && o->elem == 0) ? QUIX_LOW(o->ref) / 8 : -1;
}

static int q_count_grow(int32_t t, int32_t *size) {
  // Temporaries beyond the counter (the optimiser may have renamed): grow
  // to take them.
  if (quix_grow_array((void **)&q_reads, &q_reads_capacity, t, 4, 1024) < 0 ||
      quix_grow_array((void **)&q_last_read, &q_last_read_capacity, t, 4, 1024) < 0 ||
      quix_grow_array((void **)&q_first_read, &q_first_read_capacity, t, 4, 1024) < 0)
    return -1;
  memset(q_reads + *size, 0, (size_t)(t + 1 - *size) * 4);
  memset(q_last_read + *size, 0xFF, (size_t)(t + 1 - *size) * 4);
  *size = t + 1;
  return 0;
}

static void q_count_reads() {
  q_reads_valid = 0;
  int32_t size = quix_temp_count + 1;
  if (quix_grow_array((void **)&q_reads, &q_reads_capacity, size, 4, 1024) < 0 ||
      quix_grow_array((void **)&q_last_read, &q_last_read_capacity, size, 4, 1024) < 0 ||
      quix_grow_array((void **)&q_first_read, &q_first_read_capacity, size, 4, 1024) < 0)
    return;
  memset(q_reads, 0, (size_t)size * 4);
  memset(q_last_read, 0xFF, (size_t)size * 4);
  // A temporary named whole (its offset from the first temporary's word)
  // counts at op i; -1 when the arrays cannot grow to take it.
  auto count = [&](const quix_operand *o, int32_t i) -> int {
    const uint32_t off = (uint32_t)o->ref - (uint32_t)QUIX_REF(QUIX_K_TEMP, 0);
    if (off >= 0x10000000u || o->elem != 0) return 0;
    const int32_t t = (int32_t)(off >> 3);
    if (t >= size && q_count_grow(t, &size) < 0) return -1;
    if (q_reads[t]++ == 0) q_first_read[t] = i;
    q_last_read[t] = i;
    return 0;
  };
  const quix_op *op = quix_ops;
  for (int32_t i = 0; i < quix_op_count; i++, op++) {
    const int n = op->nsrc;
    if (n >= 1 && count(&op->src1, i) < 0) return;
    if (n >= 2 && count(&op->src2, i) < 0) return;
    for (int k = 3; k <= n; k++)
      if (count(&quix_more_operands[op->more + k - 3], i) < 0) return;
  }
  q_reads_size = size;
  q_reads_valid = 1;
  q_floor_valid = 0;  // built when a walk first needs it
}

// A source of op i changes from `from` to `to`.
static void q_reads_moved(int32_t i, const quix_operand *from, const quix_operand *to) {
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

// Sources of op i that name x exactly.
static int q_reads_in_op(int32_t i, const quix_operand *x) {
  int n = 0;
  for (int k = 1; k <= quix_ops[i].nsrc; k++)
    if (q_same(quix_op_operand(i, k), x)) n++;
  return n;
}

// 1 when the counts show that no op other than `except` (-1: none) reads x.
static int q_no_other_reader(const quix_operand *x, int32_t except) {
  if (!q_reads_valid) return 0;
  int32_t t = q_temp_number(x);
  if (t < 0 || t >= q_reads_size) return 0;
  return q_reads[t] == (except >= 0 ? q_reads_in_op(except, x) : 0);
}

// ---- liveness ----
// quix_label_op maps a label to its NUL op; it is rebuilt only when ops
// have moved or labels changed since it was built (q_list_version).
// The list's control ops (labels, jumps, RETURN), their indices in list
// order, noted by the sweep that builds the label table and valid with it
// (q_ctl_valid: not after the other sweep): the passes that look only at
// them go over these instead of the list. Ops below the first one a pass
// inserts or deletes keep their places, so a pass that goes down the list
// can go on down the notes.
static int32_t *q_ctl;
static int32_t q_ctl_count, q_ctl_capacity;
static int q_ctl_valid;
// Are the notes those of the list as it is?
static int q_ctl_current() { return q_labels_built == q_list_version && q_ctl_valid; }

// Per op, the first op after it that is no label (built for a walk that
// meets a long run of labels; taken as stale with the label table).
static int32_t *q_nul_after;
static int32_t q_nul_after_capacity;
static int q_nul_after_valid;
static void q_build_nul_after() {
  const int32_t n = quix_op_count;
  if (n < 1 || quix_grow_array((void **)&q_nul_after, &q_nul_after_capacity, n, 4, 1024) < 0) {
    quix_error_clear();  // the walk goes label by label instead
    return;
  }
  q_nul_after[n - 1] = n;
  for (int32_t i = n - 2; i >= 0; i--) q_nul_after[i] = quix_ops[i + 1].code == QUIX_OP_NUL ? q_nul_after[i + 1] : i + 1;
  q_nul_after_valid = 1;
}

static void q_rebuild_label_ops_scan();
// Labels are numbered densely below the label counter: one sweep then; a
// list that names a label beyond it takes the sweep that clears up to the
// highest.
static void q_rebuild_label_ops() {
  q_ctl_valid = 0;
  q_nul_after_valid = 0;
  const int32_t top = quix_label_count;
  if (top < 0 || quix_grow_label_arrays(top + 1) < 0 ||
      quix_grow_array((void **)&q_ctl, &q_ctl_capacity, quix_op_count, 4, 1024) < 0) {
    q_rebuild_label_ops_scan();
    return;
  }
  int32_t *const label_op = quix_label_op;
  for (int32_t l = 0; l <= top; l++) label_op[l] = -1;
  int32_t *const ctl = q_ctl;
  int32_t n = 0;
  const quix_op *op = quix_ops;
  for (int32_t i = 0; i < quix_op_count; i++, op++) {
    const int32_t code = op->code;
    if ((uint32_t)code > QUIX_OP_IF1) continue;
    if (code == QUIX_OP_NUL) {
      ctl[n++] = i;
      if (QUIX_KIND(op->dst.ref) != QUIX_K_LABEL) continue;
      if (QUIX_LOW(op->dst.ref) >= top) {
        q_rebuild_label_ops_scan();
        return;
      }
      label_op[QUIX_LOW(op->dst.ref)] = i;
    } else if (q_is_jump(code)) {
      ctl[n++] = i;
      if (QUIX_KIND(op->src1.ref) == QUIX_K_LABEL && QUIX_LOW(op->src1.ref) >= top) {
        q_rebuild_label_ops_scan();
        return;
      }
    } else if (code == QUIX_OP_RETURN) {
      ctl[n++] = i;
    }
  }
  q_ctl_count = n;
  q_ctl_valid = 1;
}
static void q_rebuild_label_ops_scan() {
  // Clear every entry a label of the list can name (numbers are dense below
  // the label counter; a stray higher one is covered too).
  int32_t top = quix_label_count;
  for (int32_t i = 0; i < quix_op_count; i++) {
    const quix_op *op = &quix_ops[i];
    if (op->code == QUIX_OP_NUL && QUIX_KIND(op->dst.ref) == QUIX_K_LABEL && QUIX_LOW(op->dst.ref) >= top)
      top = QUIX_LOW(op->dst.ref) + 1;
    if (q_is_jump(op->code) && QUIX_KIND(op->src1.ref) == QUIX_K_LABEL && QUIX_LOW(op->src1.ref) >= top)
      top = QUIX_LOW(op->src1.ref) + 1;
  }
  if (quix_grow_label_arrays(top + 1) < 0) top = quix_label_capacity - 1;
  for (int32_t l = 0; l <= top && l < quix_label_capacity; l++) quix_label_op[l] = -1;
  for (int32_t i = 0; i < quix_op_count; i++)
    if (quix_ops[i].code == QUIX_OP_NUL && QUIX_KIND(quix_ops[i].dst.ref) == QUIX_K_LABEL) {
      int32_t l = QUIX_LOW(quix_ops[i].dst.ref);
      if (l < quix_label_capacity) quix_label_op[l] = i;
    }
}

static void q_labels_current() {
  if (q_labels_built != q_list_version) {
    q_rebuild_label_ops();
    q_labels_built = q_list_version;
  }
}

// The jump floors of the current list (see q_last_read); ops do not move
// while the counts are in use.
static void q_build_jump_floor() {
  q_floor_valid = 0;
  q_labels_current();
  int32_t n = quix_op_count;
  if (quix_grow_array((void **)&q_jump_floor, &q_jump_floor_capacity, n, 4, 1024) < 0) return;
  int32_t floor = n;
  q_jump_floor[n] = n;
  if (q_ctl_current()) {
    // The floor changes only at jumps: the stretches between them are
    // filled.
    int32_t end = n;  // q_jump_floor is filled from here on
    for (int32_t c = q_ctl_count - 1; c >= 0; c--) {
      const int32_t i = q_ctl[c];
      for (int32_t k = i + 1; k < end; k++) q_jump_floor[k] = floor;
      const quix_op *op = &quix_ops[i];
      if (q_is_jump(op->code) && QUIX_KIND(op->src1.ref) == QUIX_K_LABEL) {
        int32_t l = QUIX_LOW(op->src1.ref);
        if (l < quix_label_capacity && quix_label_op[l] >= 0 && quix_label_op[l] < floor) floor = quix_label_op[l];
      }
      q_jump_floor[i] = floor;
      end = i;
    }
    for (int32_t k = 0; k < end; k++) q_jump_floor[k] = floor;
    q_floor_valid = 1;
    return;
  }
  for (int32_t i = n - 1; i >= 0; i--) {
    const quix_op *op = &quix_ops[i];
    if (q_is_jump(op->code) && QUIX_KIND(op->src1.ref) == QUIX_K_LABEL) {
      int32_t l = QUIX_LOW(op->src1.ref);
      if (l < quix_label_capacity && quix_label_op[l] >= 0 && quix_label_op[l] < floor) floor = quix_label_op[l];
    }
    q_jump_floor[i] = floor;
  }
  q_floor_valid = 1;
}


// Ops that the dead-op pass has taken out but not yet removed from the list
// (removal happens once at the end of the pass): the walk passes over them.
static uint8_t *q_gone;
static int32_t q_gone_capacity;
static int q_gone_active;

// The passes that take ops out one by one (constant conditions, inverted
// conditions, jumps to the next op, unreachable ops) mark them here too and
// remove them in one sweep at their end: removing each at once moved the
// rest of the list every time (the square of its length for a long list of
// jumps). Each looks only at ops at or after the one it takes out, going
// down the list, where no op moves meanwhile but the ones taken out.
static int q_gone_marked;  // ops are marked, and q_gone was cleared for this pass
static void q_mark_gone(int32_t i) {
  if (!q_gone_marked) {
    // (A failure to grow ends the compile: its message is written.)
    if (quix_grow_array((void **)&q_gone, &q_gone_capacity, quix_op_count, 1, 1024) < 0) return;
    memset(q_gone, 0, (size_t)quix_op_count);
    q_gone_marked = 1;
  }
  q_gone[i] = 1;
  q_changed = 1;
}
// Closes the list over the ops marked in q_gone, in one sweep.
static void q_compact_gone() {
  int32_t w = 0;
  for (int32_t i = 0; i < quix_op_count; i++)
    if (!q_gone[i]) {
      if (w != i) quix_ops[w] = quix_ops[i];
      w++;
    }
  quix_op_count = w;
  q_list_version++;
}
static void q_remove_gone() {
  if (!q_gone_marked) return;
  q_gone_marked = 0;
  q_compact_gone();
}

// The walk's own state: a stack of paths still to follow (label targets)
// and, per label, the query that last visited it.
static int32_t *q_walk_stack;
static int32_t q_walk_capacity;
static uint32_t *q_label_seen;
static int32_t q_label_seen_capacity;
static uint32_t q_walk_stamp;

// Is the value of x just before op `start` read again? From `start` every
// path is followed (straight on, and into the target of every jump, each
// label once): a read of x makes it live; a write of x ends that path; so
// does coming back to `start` (whose own reads are not counted when
// q_skip_first is set). A path that ends at GOTO, RETURN or the end of the
// list keeps x live when x outlives the function.
static int q_live_walk(int32_t start, const quix_operand *x) {
  const int32_t xref = x->ref, xelem = x->elem;
  // Only an array kind is read by more than a source that names it exactly
  // (an element by the whole array, anything a callee reaches by a call).
  const int exact = !q_is_array_kind(xref);
  // A temporary with no reader at or after start (after it, when its own
  // reads do not count), and no way back from there: not live, without a
  // walk.
  if (QUIX_KIND(xref) == QUIX_K_TEMP && q_reads_valid && xelem == 0 && start < quix_op_count) {
    int32_t t = QUIX_LOW(xref) / 8;
    if (t < q_reads_size) {
      if (q_reads[t] == 0) return 0;
      if (q_last_read[t] < start + q_skip_first) {
        if (!q_floor_valid) q_build_jump_floor();
        if (q_floor_valid && q_jump_floor[start] >= start) return 0;
      }
    }
  }
  const int outlives = q_is_global_kind(xref) ||
                       (QUIX_KIND(xref) == QUIX_K_DATA && QUIX_LOW(xref) >= 8 * quix_const_count + quix_string_length);
  int stamped = 0;  // the label marks are taken at the first jump
  int32_t depth = 0;
  // The list does not change during a walk.
  const quix_op *const ops = quix_ops;
  const int32_t count = quix_op_count;
  const uint8_t *const gone = q_gone_active ? q_gone : nullptr;
  // A jump to a label not yet followed: its path is to follow. 0, or -1
  // when the marks or the stack cannot grow.
  auto push = [&](const quix_op *op) -> int {
    if (QUIX_KIND(op->src1.ref) != QUIX_K_LABEL) return 0;
    int32_t l = QUIX_LOW(op->src1.ref);
    if (!stamped) {
      if (q_label_seen_capacity < quix_label_capacity || !q_label_seen) {
        // New marks start clear: a stale word could equal the stamp.
        int32_t had = q_label_seen ? q_label_seen_capacity : 0;
        if (quix_grow_array((void **)&q_label_seen, &q_label_seen_capacity, quix_label_capacity, 4, 256) < 0)
          return -1;
        memset(q_label_seen + had, 0, (size_t)(q_label_seen_capacity - had) * 4);
      }
      if (++q_walk_stamp == 0) {
        memset(q_label_seen, 0, (size_t)q_label_seen_capacity * 4);
        q_walk_stamp = 1;
      }
      stamped = 1;
    }
    if (l < quix_label_capacity && quix_label_op[l] >= 0 && q_label_seen[l] != q_walk_stamp) {
      q_label_seen[l] = q_walk_stamp;
      if (depth >= q_walk_capacity && quix_grow_array((void **)&q_walk_stack, &q_walk_capacity, depth, 4, 256) < 0)
        return -1;
      q_walk_stack[depth++] = quix_label_op[l];
    }
    return 0;
  };
  // A path meets `start` again only when it starts at or before it (from a
  // jump): it ends there. An op taken out is not there to meet.
  const int back_at_start = start < count && !(gone && gone[start]);
  int32_t i = start, stop = count;
  int ended = 0;  // the current path has ended (a write of x, GOTO, RETURN)
  if (q_skip_first && back_at_start) {
    // The op at start, whose reads do not count, then the path on from it.
    const quix_op *op = &ops[start];
    const int32_t code = op->code;
    i = start + 1;
    if (q_is_jump(code) && push(op) < 0) return 1;
    if (code == QUIX_OP_GOTO || code == QUIX_OP_RETURN) {
      if (outlives) return 1;
      ended = 1;
    } else if (op->dst.ref == xref && op->dst.elem == xelem && q_writes_dst(code)) {
      ended = 1;
    }
  }
  for (;;) {
    // One straight path from op i to `stop` at the latest.
    const quix_op *op = ops + i;
    for (; !ended && i < stop; i++, op++) {
      if (gone && gone[i]) continue;
      if (exact ? q_reads_exactly(op, xref, xelem) : q_op_reads(i, x)) return 1;
      const int32_t code = op->code;
      // Ops that write their destination neither jump nor return.
      if (op->dst.ref == xref && op->dst.elem == xelem && q_writes_dst(code)) {
        ended = 1;
      } else if (code == QUIX_OP_NUL) {
        // A long run of labels (where an ELSE IF chain's jumps end) is
        // passed at once: a path entering it at any of its labels passes
        // all the rest.
        if (i + 4 < stop && op[1].code == QUIX_OP_NUL && op[2].code == QUIX_OP_NUL && op[3].code == QUIX_OP_NUL) {
          if (!q_nul_after_valid) q_build_nul_after();
          if (q_nul_after_valid) {
            i = (q_nul_after[i] < stop ? q_nul_after[i] : stop) - 1;
            op = ops + i;
          }
        }
      } else if (code == QUIX_OP_IF0 || code == QUIX_OP_IF1) {
        if (push(op) < 0) return 1;
      } else if (code == QUIX_OP_GOTO || code == QUIX_OP_RETURN) {
        if (code == QUIX_OP_GOTO && push(op) < 0) return 1;
        if (outlives) return 1;
        ended = 1;
      }
    }
    // The end of the list.
    if (!ended && i >= count && outlives) return 1;
    if (depth == 0) return 0;
    i = q_walk_stack[--depth];
    stop = back_at_start && i <= start ? start : count;
    ended = 0;
  }
}

// The optimiser's own questions.
static int q_live(int32_t start, const quix_operand *x) {
  q_labels_current();
  int r = q_live_walk(start, x);
  q_skip_first = 0;
  return r;
}

int quix_value_is_live(int32_t start, const quix_operand *x) {
  q_rebuild_label_ops();
  q_labels_built = ~0u;
  int r = q_live_walk(start, x);
  q_skip_first = 0;
  return r;
}
static int q_live_skip(int32_t start, const quix_operand *x) {
  q_skip_first = 1;
  return q_live(start, x);
}

// ---- folding ----
static double q_x87(int code, double a, double b) {
  double r = 0;
#if defined(__i386__)
  uint16_t saved, cw = 0x123F;
  __asm__ volatile("fnstcw %0" : "=m"(saved));
  __asm__ volatile("fldcw %0" : : "m"(cw));
  switch (code) {
    case QUIX_OP_SIN: __asm__("fsin" : "=t"(r) : "0"(a)); break;
    case QUIX_OP_COS: __asm__("fcos" : "=t"(r) : "0"(a)); break;
    case QUIX_OP_TAN:
      // FPTAN pushes nothing for |a| >= 2^63; generated code gives NaN there.
      if (!(fabs(a) < 9223372036854775808.0)) r = NAN;
      else __asm__("fptan\n\tfstp %%st(0)" : "=t"(r) : "0"(a));
      break;
    case QUIX_OP_ATAN: __asm__("fld1\n\tfpatan" : "=t"(r) : "0"(a)); break;
    case QUIX_OP_ATAN2: __asm__("fpatan" : "=t"(r) : "0"(b), "u"(a) : "st(1)"); break;
    case QUIX_OP_SQRT: __asm__("fsqrt" : "=t"(r) : "0"(a)); break;
    case QUIX_OP_LOG: __asm__("fldln2\n\tfxch\n\tfyl2x" : "=t"(r) : "0"(a)); break;
    case QUIX_OP_EXP:
      // The sequence of generated code: an infinite or NaN t = a x log2(e)
      // gives 1 scaled by t.
      __asm__(
          "fldl2e\n\tfmulp\n\t"
          "fxam\n\tfnstsw %%ax\n\tfld1\n\t"
          "testb $1, %%ah\n\tjne 1f\n\t"
          "fstp %%st(0)\n\t"
          "fld %%st(0)\n\tfrndint\n\t"
          ".byte 0xDC, 0xE9\n\tfxch\n\t"
          "f2xm1\n\tfld1\n\tfaddp\n"
          "1:\tfscale\n\tfstp %%st(1)"
          : "=t"(r)
          : "0"(a)
          : "eax");
      break;
  }
  __asm__ volatile("fldcw %0" : : "m"(saved));
#else
  switch (code) {
    case QUIX_OP_SIN: r = sin(a); break;
    case QUIX_OP_COS: r = cos(a); break;
    case QUIX_OP_TAN: r = tan(a); break;
    case QUIX_OP_ATAN: r = atan(a); break;
    case QUIX_OP_ATAN2: r = atan2(a, b); break;
    case QUIX_OP_SQRT: r = sqrt(a); break;
    case QUIX_OP_LOG: r = log(a); break;
    case QUIX_OP_EXP: r = exp(a); break;
  }
#endif
  return r;
}

static double q_fold(int32_t code, double a, double b) {
  switch (code) {
    case QUIX_OP_NEQU0: return a != 0 ? 1 : 0;
    case QUIX_OP_FABS: return fabs(a);
    case QUIX_OP_SGN: return a > 0 ? 1 : a < 0 ? -1 : 0;
    case QUIX_OP_UNIT: return a < 0 ? 0 : a == 0 ? 0.5 : a > 0 ? 1 : 0;
    case QUIX_OP_FLOOR: return floor(a);
    case QUIX_OP_CEIL: return ceil(a);
    case QUIX_OP_ROUND0:
    case QUIX_OP_ROUND0_IDX: return trunc(a);
    case QUIX_OP_SIN: case QUIX_OP_COS: case QUIX_OP_TAN: case QUIX_OP_ATAN:
    case QUIX_OP_SQRT: case QUIX_OP_EXP: case QUIX_OP_LOG: case QUIX_OP_ATAN2:
      return q_x87(code, a, b);
    case QUIX_OP_ASIN: return asin(a);
    case QUIX_OP_ACOS: return acos(a);
    case QUIX_OP_FACT: {
      // The run-time routine, under the precision generated code runs with.
#if defined(__i386__)
      uint16_t saved, cw = 0x123F;
      __asm__ volatile("fnstcw %0" : "=m"(saved));
      __asm__ volatile("fldcw %0" : : "m"(cw));
      double r = quix_rt_fact(a);
      __asm__ volatile("fldcw %0" : : "m"(saved));
      return r;
#else
      return quix_rt_fact(a);
#endif
    }
    case QUIX_OP_MUL: return a * b;
    case QUIX_OP_DIV: return a / b;
    case QUIX_OP_MOD: {
      // a - abs(b) x floor(a / abs(b)) as generated code computes it: the
      // exact remainder, plus abs(b) when it is negative.
      double r = fmod(a, b);
      return r < 0 ? r + fabs(b) : r;
    }
    case QUIX_OP_ADD: return a + b;
    case QUIX_OP_SUB: return a - b;
    case QUIX_OP_LT: return a < b;
    case QUIX_OP_LE: return a <= b;
    case QUIX_OP_GT: return a > b;
    case QUIX_OP_GE: return a >= b;
    case QUIX_OP_EQ: return a == b;
    case QUIX_OP_NE: return a != b;
    case QUIX_OP_AND: return a != 0 && b != 0;
    case QUIX_OP_OR: return a != 0 || b != 0;
    case QUIX_OP_POW: return pow(a, b);
    case QUIX_OP_MIN: return b < a ? b : a;
    case QUIX_OP_MAX: return b > a ? b : a;
    case QUIX_OP_FMOD: return fmod(a, b);
    case QUIX_OP_LOGB: return q_x87(QUIX_OP_LOG, a, 0) / q_x87(QUIX_OP_LOG, b, 0);
  }
  return 0;
}

// ---- passes ----
// The passes of a round, in their order (see q_optimize_rounds).
enum {
  Q_MERGE, Q_DROP, Q_NEG, Q_NEQU0, Q_SELF, Q_IDENT, Q_CONST, Q_PROP, Q_RENUM,
  Q_DEAD, Q_INVERTED, Q_JUMP_NEXT, Q_UNREACHABLE, Q_LABELS, Q_PASSES
};
// Constant renaming through an index: the merge and drop passes move
// constants among the pool slots and record each move ("the operands naming
// slot `from` now name slot `to`"); the moves are then composed, from the
// last back, into q_const_now (per slot the operands named at the start,
// the slot it names now), and the operands renamed once. Merging leaves
// its map to a drop that runs right after it, which renames the operands in
// the sweep that finds the constants they name (its own moves, seldom made,
// take a renaming of their own).
static int32_t *q_const_now;  // original slot -> current slot
static int32_t q_const_map_capacity, q_const_map_size;
static int q_const_pending;   // q_const_now holds moves not yet made in the ops
static int32_t *q_const_moves;  // from, to, from, to ...
static int32_t q_const_moves_capacity, q_const_move_count;

static int q_const_map_begin() {
  int32_t n = quix_const_count;
  // A pass makes at most two moves per slot.
  if (quix_grow_array((void **)&q_const_now, &q_const_map_capacity, n, 4, 1024) < 0 ||
      quix_grow_array((void **)&q_const_moves, &q_const_moves_capacity, 4 * n + 4, 4, 1024) < 0)
    return -1;
  q_const_map_size = n;
  q_const_move_count = 0;
  return 0;
}

// Every operand naming slot `from` now names slot `to`.
static void q_const_map_rename(int32_t from, int32_t to) {
  q_const_moves[q_const_move_count++] = from;
  q_const_moves[q_const_move_count++] = to;
}

// The moves composed over slots 0 to n - 1: map[c] is where c ends up.
// (Going back from the last move, slot `from` ends where `to` ends.)
static void q_const_moves_compose(int32_t *map, int32_t n) {
  for (int32_t c = 0; c < n; c++) map[c] = c;
  for (int32_t k = q_const_move_count - 2; k >= 0; k -= 2) map[q_const_moves[k]] = map[q_const_moves[k + 1]];
  q_const_move_count = 0;
}

// The slot of a reference naming one of the first `size` constants, else -1.
// (Turned right by 3 bits, an offset that is no multiple of 8 comes out
// above any slot.)
static inline int32_t q_const_slot(int32_t ref, int32_t size) {
  const uint32_t off = (uint32_t)ref - (uint32_t)QUIX_REF(QUIX_K_DATA, 0);
  const uint32_t c = off >> 3 | off << 29;
  return c < (uint32_t)size ? (int32_t)c : -1;
}

// Operand o of op `op` takes the slot its constant moved to (per q_const_now
// `now`, of `size` slots), and the op is stamped when it moves: the slot it
// named before, or -1 when it names none of them.
static inline int32_t q_const_rename(quix_op *op, quix_operand *o, const int32_t *now, int32_t size,
                                     uint32_t stamp) {
  const int32_t c = q_const_slot(o->ref, size);
  if (c >= 0 && now[c] != c) o->ref = QUIX_REF(QUIX_K_DATA, 8 * now[c]), op->stamp = stamp;
  return c;
}

static void q_const_map_apply() {
  if (!q_const_pending) return;
  q_const_pending = 0;
  int moved = 0;
  for (int32_t c = 0; c < q_const_map_size; c++) moved |= q_const_now[c] != c;
  if (!moved) return;
  // The destination and both source fields of every op, and its further
  // operands. An op that names a moved constant is stamped: a source may
  // name the same slot as another only now.
  const int32_t *const now = q_const_now, size = q_const_map_size;
  const uint32_t stamp = q_stamp_now;
  const int32_t count = quix_op_count;
  quix_op *const ops = quix_ops;
  for (int32_t i = 0; i < count; i++) {
    quix_op *op = &ops[i];
    q_const_rename(op, &op->dst, now, size, stamp);
    q_const_rename(op, &op->src1, now, size, stamp);
    q_const_rename(op, &op->src2, now, size, stamp);
    for (int k = 3; k <= op->nsrc; k++) q_const_rename(op, &quix_more_operands[op->more + k - 3], now, size, stamp);
  }
}

// The first q_pool_clean slots hold no two constants that compare equal
// (merging leaves none; dropping moves constants only into lower slots, and
// the passes append theirs at the end): only the slots after them can merge.
static int32_t q_pool_clean;

// `drop_next`: the drop pass runs next and renames the operands.
// The key of a constant's value for q_pool_first: values that compare equal
// have one key (0 and -0 too); a NaN equals nothing.
static inline uint64_t q_value_key(double v) { return q_bits(v == 0 ? 0.0 : v); }
static q_pos_map q_pool_first;  // value key -> the lowest slot holding it

static void q_pass_merge_consts(int drop_next) {
  if (q_const_map_begin() < 0) return;
  // The slots below the one looked at keep their values during the pass (a
  // merge moves the last constant into that slot), so the lowest slot of
  // each value can be found first: many distinct constants (a table)
  // would make the slot-by-slot search square.
  const int32_t from = q_pool_clean > 1 ? q_pool_clean : 1;
  const int by_map = (int64_t)(quix_const_count - from) * quix_const_count > 4096;
  if (by_map) {
    q_pos_map_clear(&q_pool_first);
    for (int32_t c = 0; c < quix_const_count; c++) {
      const double v = quix_consts[c];
      if (v == v && q_pos_get(&q_pool_first, q_value_key(v)) == Q_NEVER &&
          q_pos_set(&q_pool_first, q_value_key(v), c) < 0)
        return;
    }
  }
  for (int32_t i = quix_const_count - 1; i >= from; i--) {
    const double *const pool = quix_consts;
    const double v = pool[i];
    int32_t j = 0;
    if (by_map) {
      j = v == v ? q_pos_get(&q_pool_first, q_value_key(v)) : i;
    } else {
      // The first slot below i of an equal value, two slots a step.
      while (j + 1 < i && !(pool[j] == v) && !(pool[j + 1] == v)) j += 2;
      if (j < i && !(pool[j] == v)) j++;
    }
    if (j == i) continue;
    int32_t last = quix_const_count - 1;
    q_const_map_rename(i, j);
    if (last != i) {
      quix_consts[i] = quix_consts[last];
      q_const_map_rename(last, i);
    }
    quix_const_count--;
    q_changed = 1;
  }
  q_pool_clean = quix_const_count;
  if (q_const_move_count == 0) return;
  q_const_moves_compose(q_const_now, q_const_map_size);
  q_const_pending = 1;
  if (!drop_next) q_const_map_apply();
}

static void q_pass_drop_consts() {
  if (quix_const_count == 0) {
    q_const_map_apply();
    return;
  }
  // Which constants a source names; removal moves the last constant (and
  // its mark) into the freed slot.
  static uint8_t *used, *named;
  static int32_t used_cap, named_cap;
  static int32_t *drop_now;
  static int32_t drop_now_cap;
  const int32_t count = quix_const_count;
  const int merged = q_const_pending;
  const int32_t size = merged ? q_const_map_size : count;
  if (quix_grow_array((void **)&used, &used_cap, count, 1, 1024) < 0 ||
      (merged && quix_grow_array((void **)&named, &named_cap, size, 1, 1024) < 0) ||
      quix_grow_array((void **)&drop_now, &drop_now_cap, count, 4, 1024) < 0) {
    q_const_map_apply();
    return;
  }
  if (merged) {
    // The operands still name the slots they named before the merge: one
    // sweep marks those and renames them (as q_const_map_apply does), and
    // the marks are carried to the slots they moved to.
    memset(named, 0, (size_t)size);
    const int32_t *const now = q_const_now;
    const uint32_t stamp = q_stamp_now;
    const quix_op *const end = quix_ops + quix_op_count;
    for (quix_op *op = quix_ops; op < (quix_op *)end; op++) {
      const int n = op->nsrc;
      // A source marks the slot it named.
      auto rename = [&](quix_operand *o, int source) {
        const int32_t c = q_const_rename(op, o, now, size, stamp);
        if (c >= 0 && source) named[c] = 1;
      };
      rename(&op->dst, 0);
      rename(&op->src1, n >= 1);
      rename(&op->src2, n >= 2);
      for (int k = 3; k <= n; k++) rename(&quix_more_operands[op->more + k - 3], 1);
    }
    q_const_pending = 0;
    memset(used, 0, (size_t)count);
    for (int32_t c = 0; c < size; c++)
      if (named[c]) used[now[c]] = 1;
  } else {
    memset(used, 0, (size_t)count);
    const quix_op *const end = quix_ops + quix_op_count;
    for (const quix_op *op = quix_ops; op < end; op++) {
      const int n = op->nsrc;
      int32_t c;
      if (n < 1) continue;
      if ((c = q_const_slot(op->src1.ref, count)) >= 0) used[c] = 1;
      if (n < 2) continue;
      if ((c = q_const_slot(op->src2.ref, count)) >= 0) used[c] = 1;
      for (int k = 3; k <= n; k++)
        if ((c = q_const_slot(quix_more_operands[op->more + k - 3].ref, count)) >= 0) used[c] = 1;
    }
  }
  if (q_const_map_begin() < 0) return;
  for (int32_t c = quix_const_count - 1; c >= 0; c--) {
    if (used[c]) continue;
    used[c] = used[quix_const_count - 1];
    // The last constant moves into the freed slot.
    int32_t last = quix_const_count - 1;
    if (c != last) {
      quix_consts[c] = quix_consts[last];
      q_const_map_rename(last, c);
      // An unmerged constant may come into the clean slots.
      if (last >= q_pool_clean && c < q_pool_clean) q_pool_clean = c;
    }
    quix_const_count--;
    q_changed = 1;
  }
  if (q_pool_clean > quix_const_count) q_pool_clean = quix_const_count;
  if (q_const_move_count == 0) return;
  q_const_moves_compose(drop_now, count);
  memcpy(q_const_now, drop_now, (size_t)count * 4);
  q_const_pending = 1;
  q_const_map_apply();
}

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

static uint32_t q_pass_sweep(uint32_t passes) {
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
static int q_pass_identities(int32_t first, uint32_t mark) {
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

static uint32_t q_folds;  // ops the constants pass has folded
// Looks at the ops stamped at or after `mark`.
static int q_pass_constants(int32_t first, uint32_t mark) {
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
#define Q_CHAIN_DEEP 32
#define Q_CHAIN_LIST 1024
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

static void q_pass_chains(int32_t first) {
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

// The walk's straight path from op `start` for a temporary, past
// conditional jumps (the walk follows them last): 1 when it reads the
// temporary (the walk's answer wherever it is met), 0 when the path ends (a
// write, RETURN, the end) before any jump, which leaves the walk nothing
// more to follow (temporaries do not outlive the function); -1 or -2 (the
// path goes on straight past the ops looked at) when the walk must answer.
static int q_temp_straight(int32_t start, const quix_operand *x) {
  const int32_t ref = x->ref, elem = x->elem, count = quix_op_count;
  const uint8_t *const gone = q_gone_active ? q_gone : nullptr;
  const int32_t limit = count - start > 32 ? start + 32 : count;
  const quix_op *op = quix_ops + start;
  int branched = 0;  // a conditional jump passed: a path left this one
  int32_t i = start;
  for (; i < limit; i++, op++) {
    if (gone && gone[i]) continue;
    if (q_reads_exactly(op, ref, elem)) return 1;
    const int32_t code = op->code;
    if (op->dst.ref == ref && op->dst.elem == elem && q_writes_dst(code)) return branched ? -1 : 0;
    if (code == QUIX_OP_RETURN) return branched ? -1 : 0;
    if (code == QUIX_OP_GOTO) return -1;
    if (code == QUIX_OP_IF0 || code == QUIX_OP_IF1) branched = 1;
  }
  if (branched) return -1;
  return i >= count ? 0 : -2;  // -2: 32 ops of a straight path, and it goes on
}
// q_live_skip(i, x) for op i, which writes a destination other than x (so it
// is neither a jump nor RETURN): its path goes straight on to op i + 1.
static int q_temp_live_after(int32_t i, const quix_operand *x) {
  int r = QUIX_KIND(x->ref) == QUIX_K_TEMP ? q_temp_straight(i + 1, x) : -1;
  return r >= 0 ? r : q_live_skip(i, x);
}

// q_live_skip(j, D) for a temporary D that op j reads and does not write
// (op j writes another destination): D is live after j when a path from
// j + 1 reaches another reader of D before a write of D. A path enters the
// ops before a reader only straight from the op before, at a label or where
// it starts: so a reader with a write of D between it and the nearest label
// (or GOTO or RETURN) before it, and not j, is reached only past that write;
// one that j + 1 reaches straight without a write makes D live. Readers lie
// at or before the last reader counted. Else the walk answers.
static int q_temp_live_past(int32_t j, const quix_operand *D) {
  // Readers lie between the first and the last counted (those count only
  // while the counts are valid).
  // The walk's first straight stretch from j + 1 (op j neither jumps nor
  // writes D) answers most questions about a variable.
  int straight = q_temp_straight(j + 1, D);
  if (straight >= 0) return straight;
  // No reader after j, and no jump from there back to j or before: the
  // walk's own first answer (once a walk has built the jump floors).
  const int32_t td = q_temp_number(D);
  if (q_floor_valid && q_reads_valid && td >= 0 && td < q_reads_size && q_last_read[td] <= j &&
      q_jump_floor[j + 1] > j)
    return 0;
  const int32_t ref = D->ref, elem = D->elem;
  int32_t budget = 96;  // ops looked at before the walk is asked instead
  int32_t from = 0, last = quix_op_count - 1;
  int32_t t = q_temp_number(D);
  if (q_reads_valid && t >= 0 && t < q_reads_size) {
    if (q_last_read[t] < last) last = q_last_read[t];
    if (q_reads[t] > 0) from = q_first_read[t];
  }
  for (int32_t r = from; r <= last; r++) {
    if (--budget < 0) return q_live_skip(j, D);
    if (r == j) continue;
    const quix_op *op = &quix_ops[r];
    if (!q_reads_exactly(op, ref, elem)) continue;
    for (int32_t p = r - 1;; p--) {
      if (p == j) return 1;
      if (p < 0 || --budget < 0) return q_live_skip(j, D);
      const quix_op *w = &quix_ops[p];
      if (w->dst.ref == ref && w->dst.elem == elem && q_writes_dst(w->code)) break;
      if (w->code == QUIX_OP_NUL || w->code == QUIX_OP_GOTO || w->code == QUIX_OP_RETURN) return q_live_skip(j, D);
    }
  }
  return 0;
}

// The scan of copy propagation from op i, which writes temporary D: the
// first op after it that reads D, or -1 when the scan ends first (at a
// label or GOTO, an op that writes no destination or D itself). It looks
// at the ops before `end`: reaching it before the list's end gives -2.
static inline int32_t q_scan_reader_until(int32_t i, const quix_operand *D, int32_t end) {
  const int32_t ref = D->ref, elem = D->elem;
  const quix_op *op = quix_ops + i + 1;
  for (int32_t j = i + 1; j < end; j++, op++) {
    const int32_t code = op->code;
    if (code == QUIX_OP_NUL || code == QUIX_OP_GOTO) return -1;
    if (q_reads_exactly(op, ref, elem)) return j;
    if (!q_writes_dst(code) || op->dst.ref == QUIX_NO_OPERAND || (op->dst.ref == ref && op->dst.elem == elem))
      return -1;
  }
  return end < quix_op_count ? -2 : -1;
}
static inline int32_t q_scan_reader(int32_t i, const quix_operand *D) {
  return q_scan_reader_until(i, D, quix_op_count);
}
// Does the scan end at this op (when it does not read D)? The ops between
// op i and the op the scan finds are none of these: each writes a
// destination.
static int q_scan_stops(const quix_op *op) {
  return op->code == QUIX_OP_NUL || op->code == QUIX_OP_GOTO || !q_writes_dst(op->code) ||
         op->dst.ref == QUIX_NO_OPERAND;
}

// ---- what copy propagation knows of the ops after the one it looks at ----
// The pass goes up the list and asks, for op i, which op after it first
// reads its destination (the scan ends at the first op q_scan_stops names)
// and whether an op in between writes a given operand. Scanning for both
// makes a long straight stretch (one expression of many terms, whose
// operands are all moved first and added afterwards) cost the square of its
// length. In a stretch longer than Q_CP_SHORT the pass keeps instead, for
// the ops after i up to the stretch's end: per temporary the first op
// naming it; per operand the first op writing it as its destination; the
// first call; per storage the first call that passes it by address. Each
// op is noted after the pass has looked at it. The pass changes sources of
// the ops after i (a temporary's first naming op may then stop naming it:
// the next one is looked for when asked) and only op i's destination.
// Entries of ops beyond the stretch's end answer nothing: every question
// looks only up to it.
#define Q_CP_SHORT 64

// Per temporary number, for the ops after the one the pass looks at: the
// first op naming it (Q_NEVER: none; Q_UNKNOWN: look for it), the first op
// writing it whole as its destination and the first call passing it by
// address. Other operands' writes are kept by (reference word, element),
// other storage passed by address by reference word.
#define Q_UNKNOWN (-2)
static int32_t *q_cp_named, *q_cp_written, *q_cp_passed;
static int32_t q_cp_named_cap, q_cp_written_cap, q_cp_passed_cap, q_cp_temps;
static q_pos_map q_cp_writes, q_cp_passes;
static int32_t q_cp_call;  // the first call

// The temporary number of a reference word kept in the arrays, or -1.
static inline int32_t q_cp_temp(int32_t ref) { return q_temp_below(ref, q_cp_temps); }
static inline uint64_t q_cp_key(int32_t ref, int32_t elem) { return (uint64_t)(uint32_t)ref << 32 | (uint32_t)elem; }

static int q_cp_begin() {
  // Every temporary the sources name (counted just before) and the
  // counter's; a destination beyond them is kept in the map.
  const int32_t n = q_reads_size > quix_temp_count + 1 ? q_reads_size : quix_temp_count + 1;
  if (quix_grow_array((void **)&q_cp_named, &q_cp_named_cap, n, 4, 1024) < 0 ||
      quix_grow_array((void **)&q_cp_written, &q_cp_written_cap, n, 4, 1024) < 0 ||
      quix_grow_array((void **)&q_cp_passed, &q_cp_passed_cap, n, 4, 1024) < 0)
    return -1;
  for (int32_t t = 0; t < n; t++) q_cp_named[t] = q_cp_written[t] = q_cp_passed[t] = Q_NEVER;
  q_cp_temps = n;
  q_pos_map_clear(&q_cp_writes);
  q_pos_map_clear(&q_cp_passes);
  q_cp_call = Q_NEVER;
  return 0;
}

// Op i has been looked at: it is now the first op after the ones still to
// look at that names, writes or passes what it does. 0, or -1 when a map
// cannot grow. (Inline: every op of a long stretch is noted.)
static int q_cp_note_other(int32_t i);
__attribute__((always_inline)) static inline int q_cp_note(int32_t i) {
  const quix_op *op = &quix_ops[i];
  const int n = op->nsrc;
  const int32_t d = q_cp_temp(op->dst.ref);
  int32_t t;
  if (n >= 1 && (t = q_cp_temp(op->src1.ref)) >= 0) q_cp_named[t] = i;
  if (n >= 2 && (t = q_cp_temp(op->src2.ref)) >= 0) q_cp_named[t] = i;
  if (d >= 0) {
    q_cp_named[d] = i;
    if (op->dst.elem == 0 && q_writes_dst(op->code)) {
      q_cp_written[d] = i;
      if (n <= 2 && op->code != QUIX_OP_CALL) return 0;
    }
  }
  return q_cp_note_other(i);
}
// The rest of q_cp_note: further operands, other destinations, calls.
static int q_cp_note_other(int32_t i) {
  const quix_op *op = &quix_ops[i];
  int32_t t;
  for (int k = 3; k <= op->nsrc; k++)
    if ((t = q_cp_temp(quix_op_operand(i, k)->ref)) >= 0) q_cp_named[t] = i;
  if (q_writes_dst(op->code) && op->dst.ref != QUIX_NO_OPERAND) {
    t = op->dst.elem == 0 ? q_cp_temp(op->dst.ref) : -1;
    if (t >= 0) q_cp_written[t] = i;
    else if (q_pos_set(&q_cp_writes, q_cp_key(op->dst.ref, op->dst.elem), i) < 0) return -1;
  }
  if (op->code == QUIX_OP_CALL) {
    q_cp_call = i;
    for (int k = 1; k <= op->nsrc; k++) {
      if (!q_by_address(op, k)) continue;
      const int32_t ref = quix_op_operand(i, k)->ref;
      if ((t = q_cp_temp(ref)) >= 0) q_cp_passed[t] = i;
      else if (q_pos_set(&q_cp_passes, q_cp_key(ref, 0), i) < 0) return -1;
    }
  }
  return 0;
}

// Does an op after the one looked at and before op j change x? (As
// q_op_writes of each: those ops all write a destination, so none is a POKE.)
__attribute__((always_inline)) static inline int q_cp_blocked(const quix_operand *x, int32_t j) {
  int32_t t = x->elem == 0 ? q_cp_temp(x->ref) : -1;
  if ((t >= 0 ? q_cp_written[t] : q_pos_get(&q_cp_writes, q_cp_key(x->ref, x->elem))) < j) return 1;
  if (q_cp_call >= j) return 0;
  if (q_is_global_kind(x->ref)) return 1;
  t = q_cp_temp(x->ref);
  return (t >= 0 ? q_cp_passed[t] : q_pos_get(&q_cp_passes, q_cp_key(x->ref, 0))) < j;
}

// Does op `op` name temporary t (a source or its destination)?
static inline int q_cp_names(int32_t i, int32_t t) {
  const quix_op *op = &quix_ops[i];
  const int32_t ref = QUIX_REF(QUIX_K_TEMP, 8 * t), n = op->nsrc;
  if (op->dst.ref == ref || (n >= 1 && op->src1.ref == ref) || (n >= 2 && op->src2.ref == ref)) return 1;
  for (int k = 3; k <= n; k++)
    if (quix_more_operands[op->more + k - 3].ref == ref) return 1;
  return 0;
}

// q_scan_reader(i, D) from the notes, where `stop` is the first op after i
// at which the scan ends (q_scan_stops) or the op count.
__attribute__((always_inline)) static inline int32_t q_cp_reader(int32_t i, const quix_operand *D, int32_t stop) {
  const int32_t t = D->elem == 0 ? q_cp_temp(D->ref) : -1;
  if (t < 0) return q_scan_reader(i, D);
  int32_t m = q_cp_named[t];
  if (m == Q_UNKNOWN) {
    // Its first naming op stopped naming it: the next one up to `stop`.
    // None there answers every later question too, whose scans end there
    // or before.
    const int32_t last = stop < quix_op_count ? stop : quix_op_count - 1;
    m = Q_NEVER;
    for (int32_t k = i + 1; k <= last; k++)
      if (q_cp_names(k, t)) {
        m = k;
        break;
      }
    q_cp_named[t] = m;
  }
  if (m > stop || m >= quix_op_count) return -1;
  const quix_op *op = &quix_ops[m];
  if (q_reads_exactly(op, D->ref, D->elem)) return m;
  // Op m names D but does not read it: it writes D, or the scan ends there.
  if (m == stop || (op->dst.ref == D->ref && op->dst.elem == D->elem)) return -1;
  return q_scan_reader(i, D);
}

// q_temp_live_after(i, x) from the notes, for x the destination of an op up
// to `stop` (so a naming op lies on the straight path from i).
static int q_cp_live_after(int32_t i, const quix_operand *x, int32_t stop) {
  const int32_t t = x->elem == 0 ? q_cp_temp(x->ref) : -1;
  if (t >= 0 && q_cp_named[t] != Q_UNKNOWN && q_cp_named[t] <= stop) {
    const int32_t m = q_cp_named[t];
    const quix_op *op = &quix_ops[m];
    if (q_reads_exactly(op, x->ref, x->elem)) return 1;
    // The straight path ends at a write of x before any jump.
    if (m < stop && op->dst.ref == x->ref && op->dst.elem == x->elem) return 0;
  }
  return q_temp_live_after(i, x);
}

// Sources of op j that named temporary operand D now name `to`: the first
// op naming each after op i, the one looked at.
__attribute__((always_inline)) static inline void q_cp_renamed(int32_t j, const quix_operand *D, const quix_operand *to) {
  int32_t t = q_cp_temp(to->ref);
  if (t >= 0 && q_cp_named[t] != Q_UNKNOWN && q_cp_named[t] > j) q_cp_named[t] = j;
  t = q_cp_temp(D->ref);
  if (t >= 0 && !q_cp_names(j, t)) q_cp_named[t] = Q_UNKNOWN;
}

// Every source of op j that names `from` names `to`.
static inline void q_replace_sources(int32_t j, const quix_operand *from, const quix_operand *to) {
  const quix_operand f = *from, t = *to;
  quix_op *op = &quix_ops[j];
  const int n = op->nsrc;
  for (int k = 1; k <= n; k++) {
    quix_operand *s = k == 1 ? &op->src1 : k == 2 ? &op->src2 : &quix_more_operands[op->more + k - 3];
    if (q_same(s, &f)) q_reads_moved(j, &f, &t), *s = t, q_stamp(op);
  }
}
// Op j no longer reads temporary D, and no op after op i and before j reads
// it: when op j was the last (or first) reader counted, the readers now lie
// at or before op i (after op j). (Retargeting takes a chain's reads away
// from its end this way, one op after the other.)
static void q_reads_left(int32_t i, int32_t j, const quix_operand *D) {
  const int32_t a = q_reads_valid ? q_temp_number(D) : -1;
  if (a < 0 || a >= q_reads_size) return;
  if (q_last_read[a] == j) q_last_read[a] = i;
  if (q_first_read[a] == j) q_first_read[a] = j + 1;
}

// The scan of copy propagation for at most Q_CP_SHORT ops: its answer, or
// -2 when it goes on further.
static inline int32_t q_scan_reader_short(int32_t i, const quix_operand *D) {
  const int32_t count = quix_op_count;
  return q_scan_reader_until(i, D, i + 1 + Q_CP_SHORT < count ? i + 1 + Q_CP_SHORT : count);
}

// Copy propagation and retargeting at op i, which writes temporary D, with
// j the first op after it that reads D; `stop`: the ops after i are noted
// up to the first at which a scan ends, else -1.
__attribute__((always_inline)) static inline void q_propagate_at(int32_t i, int32_t j, int32_t stop) {
  quix_op *oi = &quix_ops[i];
  quix_operand D = oi->dst;
  quix_op *oj = &quix_ops[j];
  const int noted = stop >= 0;
  // D passed by address: the callee reads and may change D itself, so no
  // other operand can stand in for it anywhere in this op.
  if (oj->code == QUIX_OP_CALL) {
    int by_address = 0;
    for (int k = 1; k <= oj->nsrc && !by_address; k++)
      by_address = q_same(quix_op_operand(j, k), &D) && q_by_address(oj, k);
    if (by_address) return;
  }
  // Does an op between i and j change x?
  auto blocked = [&](const quix_operand *x) __attribute__((always_inline)) {
    if (noted) return q_cp_blocked(x, j);
    for (int32_t m = i + 1; m < j; m++)
      if (q_op_writes(m, x)) return 1;
    return 0;
  };
  if (oi->code == QUIX_OP_MOV) {
    quix_operand X = oi->src1;
    if (!blocked(&X)) {
      q_replace_sources(j, &D, &X);
      if (noted) q_cp_renamed(j, &D, &X);
      q_changed = 1;
    }
    return;
  }
  quix_operand E = oj->dst;
  if (!q_writes_dst(oj->code) || E.ref == QUIX_NO_OPERAND || q_same(&E, &D)) return;
  // The last op's value is the function's result when the body ends
  // without RETURN: op i may take its place only when nothing lies
  // between them.
  if (j == quix_op_count - 1 && j != i + 1) return;
  if (blocked(&E)) return;
  // Two questions without side effects: the one that usually fails (E
  // read again, as by an accumulating assignment) first.
  if (!q_no_other_reader(&E, i) && (noted ? q_cp_live_after(i, &E, stop) : q_temp_live_after(i, &E))) return;
  if (!q_no_other_reader(&D, j) && q_temp_live_past(j, &D)) return;
  q_replace_sources(j, &D, &E);
  q_reads_left(i, j, &D);
  if (noted) q_cp_renamed(j, &D, &E);
  oi->dst = E, q_stamp(oi);
  q_changed = 1;
}

__attribute__((noinline)) static void q_pass_propagate(int32_t first) {
  q_count_reads();
  int ready = 0;  // the notes' arrays are set up for this run
  // In a long stretch: it ends at `stop`, and the ops from `low` up to it
  // are noted. Else stop is -1 and a scan looks at most Q_CP_SHORT ops.
  int32_t stop = -1, low = 0;
  for (int32_t i = quix_op_count - 1; i >= first; i--) {
    quix_op *oi = &quix_ops[i];
    if (!q_writes_dst(oi->code) || !q_is_temp(&oi->dst)) continue;
    if (stop >= 0) {
      // The ops after i not yet noted, unless one ends the stretch.
      for (int32_t k = low - 1; k > i && stop >= 0; k--) {
        if (q_scan_stops(&quix_ops[k])) stop = -1;
        else if (q_cp_note(k) < 0) break;
        low = k;
      }
      if (quix_failed()) break;
    }
    int32_t j;
    if (stop >= 0) {
      j = q_cp_reader(i, &oi->dst, stop);
    } else if ((j = q_scan_reader_short(i, &oi->dst)) == -2) {
      // A long stretch: its end, and its ops noted from there. (A failure
      // to grow ends the compile: its message is written.)
      if (!ready && q_cp_begin() < 0) break;
      ready = 1;
      for (stop = i + 1 + Q_CP_SHORT; stop < quix_op_count && !q_scan_stops(&quix_ops[stop]);) stop++;
      for (int32_t k = stop < quix_op_count ? stop : quix_op_count - 1; k > i; k--)
        if (q_cp_note(k) < 0) break;
      if (quix_failed()) break;
      low = i + 1;
      j = q_cp_reader(i, &oi->dst, stop);
    }
    if (j >= 0) q_propagate_at(i, j, stop);
  }
  q_reads_kept = q_reads_valid;
  q_reads_valid = q_floor_valid = 0;
}

// Renumbering writes its numbers once, at the end of the optimisation: no
// other pass looks at the numbers but to compare them, so the passes in
// between work on the list's own numbers, and each renumbering decides on
// the numbers the temporaries would have by then (the map below). Taken
// when every temporary is named at a multiple of 8 (writing a number drops
// the low bits); else each renumbering writes its numbers at once.
static int32_t *q_renum_map;  // number in the list -> number after the renumberings so far
static int32_t *q_renum_inv;  // the other way
static int32_t q_renum_map_capacity, q_renum_inv_capacity, q_renum_size;
static int q_renum_lazy, q_renum_pending;

// A temporary's reference: its offset (the highest so far in *low) and the
// bits of it below 8 (gathered in *odd).
static void q_renum_note(int32_t ref, uint32_t *low, uint32_t *odd) {
  const uint32_t off = (uint32_t)ref - (uint32_t)QUIX_REF(QUIX_K_TEMP, 0);
  if (off >= 0x10000000u) return;
  *odd |= off;
  if (off > *low) *low = off;
}
static void q_renum_begin() {
  q_renum_pending = 0;
  uint32_t low = 0, odd = 0;
  const quix_op *op = quix_ops;
  for (int32_t i = 0; i < quix_op_count; i++, op++) {
    q_renum_note(op->dst.ref, &low, &odd);
    q_renum_note(op->src1.ref, &low, &odd);
    q_renum_note(op->src2.ref, &low, &odd);
    for (int k = 3; k <= op->nsrc; k++) q_renum_note(quix_more_operands[op->more + k - 3].ref, &low, &odd);
  }
  for (int32_t s = quix_param_end < 0 ? 0 : quix_param_end; s < quix_symbol_count; s++)
    q_renum_note(quix_symbols[s].ref, &low, &odd);
  q_renum_lazy = !(odd & 7);
  int32_t high = quix_temp_count + 1;
  if ((int32_t)(low / 8) >= high) high = (int32_t)(low / 8) + 1;
  if (!q_renum_lazy || quix_grow_array((void **)&q_renum_map, &q_renum_map_capacity, high, 4, 1024) < 0 ||
      quix_grow_array((void **)&q_renum_inv, &q_renum_inv_capacity, high, 4, 1024) < 0) {
    q_renum_lazy = 0;
    return;
  }
  for (int32_t t = 0; t < high; t++) q_renum_map[t] = q_renum_inv[t] = t;
  q_renum_size = high;
}
// Every temporary of the ops and the symbols takes the number map gives it.
static void q_rename_temps(const int32_t *map) {
  for (int32_t i = 0; i < quix_op_count; i++) {
    quix_op *op = &quix_ops[i];
    q_stamp(op);  // dropping low bits may make two operands name one temporary
    if (q_is_temp(&op->dst)) op->dst.ref = QUIX_REF(QUIX_K_TEMP, 8 * map[QUIX_LOW(op->dst.ref) / 8]);
    if (q_is_temp(&op->src1)) op->src1.ref = QUIX_REF(QUIX_K_TEMP, 8 * map[QUIX_LOW(op->src1.ref) / 8]);
    if (q_is_temp(&op->src2)) op->src2.ref = QUIX_REF(QUIX_K_TEMP, 8 * map[QUIX_LOW(op->src2.ref) / 8]);
    for (int k = 3; k <= op->nsrc; k++) {
      quix_operand *o = &quix_more_operands[op->more + k - 3];
      if (q_is_temp(o)) o->ref = QUIX_REF(QUIX_K_TEMP, 8 * map[QUIX_LOW(o->ref) / 8]);
    }
  }
  for (int32_t s = quix_param_end < 0 ? 0 : quix_param_end; s < quix_symbol_count; s++)
    if (QUIX_KIND(quix_symbols[s].ref) == QUIX_K_TEMP)
      quix_symbols[s].ref = QUIX_REF(QUIX_K_TEMP, 8 * map[QUIX_LOW(quix_symbols[s].ref) / 8]);
}

// The renumbering's decision, made in place on the numbers the temporaries
// would have: num[o] is the number of temporary o, inv[c] the temporary of
// number c. The walk from the end gives the numbers in the order it meets
// the writes, each by swapping two numbers: the temporaries met so far hold
// the numbers below n, so one whose number is below n was met before.
// Returns 1 when a number moved, 0 when none did.
static int32_t *q_rn_cur, *q_rn_orig;
static int32_t q_rn_cap_a, q_rn_cap_b;
static int q_renumber_decide(int32_t first, int32_t *num, int32_t *inv) {
  int32_t n = 0;
  int moved = 0;
  const quix_op *op = quix_ops + quix_op_count - 1;
  for (int32_t i = quix_op_count - 1; i >= first; i--, op--) {
    if (!q_is_temp(&op->dst) || !q_writes_dst(op->code)) continue;
    const int32_t o = QUIX_LOW(op->dst.ref) / 8;
    const int32_t t = num[o];
    if (t < n) continue;
    if (t != n) {
      const int32_t b = inv[n];
      num[o] = n, num[b] = t;
      inv[n] = o, inv[t] = b;
      moved = 1;
    }
    n++;
  }
  return moved;
}

static void q_renum_finish() {
  if (!q_renum_lazy || !q_renum_pending) return;
  q_renum_pending = 0;
  q_rename_temps(q_renum_map);
}

static void q_pass_renumber_now(int32_t first);
static void q_pass_renumber(int32_t first) {
  if (!q_renum_lazy) {
    q_pass_renumber_now(first);
    return;
  }
  // The map takes the new numbers in place.
  if (!q_renumber_decide(first, q_renum_map, q_renum_inv)) return;
  q_renum_pending = 1;
  q_changed = 1;
}

static void q_pass_renumber_now(int32_t first) {
  // Decided on the current numbering, applied once at the end.
  int32_t temps = quix_temp_count + 1;
  // The highest temporary named anywhere (destination, both source fields,
  // the further operands).
  int32_t high = 8 * temps;
  for (int32_t i = 0; i < quix_op_count; i++) {
    const quix_op *op = &quix_ops[i];
    const int32_t t0 = op->dst.ref, t1 = op->src1.ref, t2 = op->src2.ref;
    if (QUIX_KIND(t0) == QUIX_K_TEMP && QUIX_LOW(t0) >= high) high = QUIX_LOW(t0) / 8 * 8 + 8;
    if (QUIX_KIND(t1) == QUIX_K_TEMP && QUIX_LOW(t1) >= high) high = QUIX_LOW(t1) / 8 * 8 + 8;
    if (QUIX_KIND(t2) == QUIX_K_TEMP && QUIX_LOW(t2) >= high) high = QUIX_LOW(t2) / 8 * 8 + 8;
    for (int k = 3; k <= op->nsrc; k++) {
      const int32_t r = quix_more_operands[op->more + k - 3].ref;
      if (QUIX_KIND(r) == QUIX_K_TEMP && QUIX_LOW(r) >= high) high = QUIX_LOW(r) / 8 * 8 + 8;
    }
  }
  temps = high / 8;
  for (int32_t s = quix_param_end < 0 ? 0 : quix_param_end; s < quix_symbol_count; s++)
    if (QUIX_KIND(quix_symbols[s].ref) == QUIX_K_TEMP && QUIX_LOW(quix_symbols[s].ref) / 8 >= temps)
      temps = QUIX_LOW(quix_symbols[s].ref) / 8 + 1;
  if (quix_grow_array((void **)&q_rn_cur, &q_rn_cap_a, temps, 4, 1024) < 0 ||
      quix_grow_array((void **)&q_rn_orig, &q_rn_cap_b, temps, 4, 1024) < 0)
    return;
  for (int32_t t = 0; t < temps; t++) q_rn_cur[t] = q_rn_orig[t] = t;
  if (!q_renumber_decide(first, q_rn_cur, q_rn_orig)) return;
  const int32_t *const cur = q_rn_cur;
  if (q_reads_kept && q_reads_size > temps) q_reads_kept = 0;
  if (q_reads_kept) {
    // The kept counts follow the temporaries to their new numbers.
    static int32_t *reads, *last;
    static int32_t cap_r, cap_l;
    if (quix_grow_array((void **)&reads, &cap_r, temps, 4, 1024) < 0 ||
        quix_grow_array((void **)&last, &cap_l, temps, 4, 1024) < 0 ||
        quix_grow_array((void **)&q_reads, &q_reads_capacity, temps, 4, 1024) < 0 ||
        quix_grow_array((void **)&q_last_read, &q_last_read_capacity, temps, 4, 1024) < 0) {
      q_reads_kept = 0;
    } else {
      for (int32_t t = 0; t < temps; t++) {
        reads[cur[t]] = t < q_reads_size ? q_reads[t] : 0;
        last[cur[t]] = t < q_reads_size ? q_last_read[t] : -1;
      }
      memcpy(q_reads, reads, (size_t)temps * 4);
      memcpy(q_last_read, last, (size_t)temps * 4);
      q_reads_size = temps;
    }
  }
  q_rename_temps(cur);
  q_changed = 1;
}

// An op whose value is never read is taken out. The ops taken out are
// marked and passed over by the liveness walk, then removed in one sweep:
// the questions see the list as if each had been deleted at once.
//
// Set when every op the last run took out read constants only: taking such
// an op out takes no read away, only a write of a value read nowhere,
// which leaves every other value live where it was, so a second run right
// after it finds nothing.
static int q_dead_settled;

// The dead-op pass goes up the list and asks whether a temporary is live
// from the op after the one it looks at. The first 32 ops of the straight
// path answer most questions; in a long straight stretch (one expression of
// many terms, whose operands are read far from where they are written) the
// pass notes, for the ops after the one it looks at (those it keeps), the
// first op naming each temporary, the first conditional jump and the first
// GOTO or RETURN, noted once a question needs them: the straight path ends
// at the temporary's first naming op or at that GOTO or RETURN, and the
// walk is asked only when a jump lies on it before.
static int32_t *q_dn_named;
static int32_t q_dn_named_cap, q_dn_temps, q_dn_branch, q_dn_end, q_dn_low;

// Notes the ops the pass keeps from q_dn_low - 1 down to i + 1.
static void q_dn_note_to(int32_t i) {
  for (int32_t k = q_dn_low - 1; k > i; k--) {
    if (q_gone[k]) continue;
    const quix_op *op = &quix_ops[k];
    const int n = op->nsrc;
    int32_t t = q_temp_below(op->dst.ref, q_dn_temps);
    if (t >= 0) q_dn_named[t] = k;
    if (n >= 1 && (t = q_temp_below(op->src1.ref, q_dn_temps)) >= 0) q_dn_named[t] = k;
    if (n >= 2 && (t = q_temp_below(op->src2.ref, q_dn_temps)) >= 0) q_dn_named[t] = k;
    for (int s = 3; s <= n; s++)
      if ((t = q_temp_below(quix_more_operands[op->more + s - 3].ref, q_dn_temps)) >= 0) q_dn_named[t] = k;
    if (op->code == QUIX_OP_IF0 || op->code == QUIX_OP_IF1) q_dn_branch = k;
    else if (op->code == QUIX_OP_GOTO || op->code == QUIX_OP_RETURN) q_dn_end = k;
  }
  if (i + 1 < q_dn_low) q_dn_low = i + 1;
}

// Is temporary d (the destination of op i) live from op i + 1? The notes
// are taken when 32 ops of a straight path do not answer; from then on they
// answer whatever those ops would.
static int q_dead_live(int32_t i, const quix_operand *d) {
  int r = -2;
  if (q_dn_low < 0) {
    r = q_temp_straight(i + 1, d);
    if (r >= 0) return r;
  }
  const int32_t t = d->elem == 0 && r == -2 ? q_temp_below(d->ref, q_dn_temps) : -1;
  if (t >= 0) {
    if (q_dn_low < 0) {
      // The first question of the pass that needs the notes.
      q_dn_low = quix_op_count;
      for (int32_t k = 0; k < q_dn_temps; k++) q_dn_named[k] = Q_NEVER;
      q_dn_branch = q_dn_end = Q_NEVER;
    }
    q_dn_note_to(i);
    const int32_t m = q_dn_named[t], e = q_dn_end;
    if (m <= e && m < quix_op_count) {
      const quix_op *op = &quix_ops[m];
      if (q_reads_exactly(op, d->ref, d->elem)) return 1;
      // A write of d ends the path: no other path left it before.
      if (op->dst.ref == d->ref && op->dst.elem == d->elem && q_writes_dst(op->code) && q_dn_branch > m) return 0;
    } else if (q_dn_branch >= e && (e >= quix_op_count || quix_ops[e].code == QUIX_OP_RETURN)) {
      // The path ends at RETURN or the list's end without meeting d, and
      // no path left it.
      return 0;
    }
  }
  return q_live_walk(i + 1, d);
}

static void q_pass_dead(int32_t first) {
  q_dead_settled = 1;
  if (quix_op_count < 2) return;
  if (quix_grow_array((void **)&q_gone, &q_gone_capacity, quix_op_count, 1, 1024) < 0) return;
  memset(q_gone, 0, (size_t)quix_op_count);
  q_labels_current();
  if (q_reads_kept) {
    q_reads_valid = 1;
    q_floor_valid = 0;
  } else {
    q_count_reads();
  }
  q_reads_kept = 0;
  // The notes take the temporaries the counts do (the others are walked).
  q_dn_temps = quix_grow_array((void **)&q_dn_named, &q_dn_named_cap, q_reads_size, 4, 1024) < 0 ? 0 : q_reads_size;
  q_dn_low = -1;  // none noted yet
  q_gone_active = 1;
  int any = 0;
  for (int32_t i = quix_op_count - 2; i >= first; i--) {
    quix_op *op = &quix_ops[i];
    if (op->code == QUIX_OP_NUL || op->code == QUIX_OP_CALL || !q_writes_dst(op->code)) continue;
    if (op->dst.ref == QUIX_NO_OPERAND) continue;
    quix_operand d = op->dst;
    // A temporary the next op reads is live: the first step of the walk.
    if (q_is_temp(&d) && !q_gone[i + 1] && q_reads_exactly(&quix_ops[i + 1], d.ref, d.elem)) continue;
    if (q_no_other_reader(&d, -1) || !(q_is_temp(&d) ? q_dead_live(i, &d) : q_live_walk(i + 1, &d))) {
      q_gone[i] = 1;
      any = 1;
      // Its reads are gone with it.
      for (int k = 1; k <= op->nsrc; k++) {
        const quix_operand *o = quix_op_operand(i, k);
        int32_t t = q_reads_valid ? q_temp_number(o) : -1;
        if (t >= 0 && t < q_reads_size) q_reads[t]--;
        if (o->ref != QUIX_NO_OPERAND && !q_is_const(o)) q_dead_settled = 0;
      }
    }
  }
  q_gone_active = 0;
  q_reads_valid = q_floor_valid = 0;
  if (!any) return;
  q_compact_gone();
  q_changed = 1;
}

static int32_t q_label_of(const quix_operand *o) { return QUIX_LOW(o->ref); }

// The next three passes go down the list from `top` to `bottom` and change
// it only at or after op i when they look at op i, which is a control op:
// they look only at those, from the notes when they are current.
// Calls look(i) for the ops from `top` down to `bottom` that can be control
// ops (all of them without the notes).
template <typename F> static void q_ctl_down(int32_t top, int32_t bottom, F look) {
  q_labels_current();
  if (!q_ctl_current()) {
    for (int32_t i = top; i >= bottom; i--) look(i);
    return;
  }
  int32_t c = q_ctl_count - 1;
  while (c >= 0 && q_ctl[c] > top) c--;
  for (; c >= 0 && q_ctl[c] >= bottom; c--) look(q_ctl[c]);
}

// (An op taken out here is the GOTO after the IF0 looked at, which the IF
// before it cannot match: the two after a matching IF0 are never taken out.)
static void q_pass_inverted(int32_t first) {
  q_ctl_down(quix_op_count - 3, first, [](int32_t i) {
    quix_op *a = &quix_ops[i], *b = &quix_ops[i + 1], *c = &quix_ops[i + 2];
    if (a->code == QUIX_OP_IF0 && b->code == QUIX_OP_GOTO && c->code == QUIX_OP_NUL &&
        a->src1.ref == c->dst.ref) {
      q_stamp(a);
      a->code = QUIX_OP_IF1;
      a->src1 = b->src1;
      q_mark_gone(i + 1);
    }
  });
  q_remove_gone();
}

static void q_pass_jump_next(int32_t first) {
  // The op after the one looked at: i + 1, or when that one (looked at
  // just before) was taken out, the op after it.
  int32_t prev = -1, prev_next = -1;
  q_ctl_down(quix_op_count - 2, first, [&](int32_t i) {
    const int32_t next = prev == i + 1 && q_gone_marked && q_gone[prev] ? prev_next : i + 1;
    prev = i, prev_next = next;
    if (next >= quix_op_count) return;
    quix_op *a = &quix_ops[i];
    if (q_is_jump(a->code) && quix_ops[next].code == QUIX_OP_NUL && a->src1.ref == quix_ops[next].dst.ref)
      q_mark_gone(i);
  });
  q_remove_gone();
}

// Looks at op i - 1 (a GOTO or RETURN) for each i. The ops taken out run up
// to a label: ops taken out met on the way up run to it too.
static void q_pass_unreachable(int32_t first) {
  const int32_t bottom = first + 1 > 1 ? first + 1 : 1;
  q_ctl_down(quix_op_count - 3, bottom - 1, [](int32_t p) {
    const int32_t i = p + 1;
    if (i >= quix_op_count) return;
    int32_t prev = quix_ops[i - 1].code;
    if ((prev == QUIX_OP_GOTO || prev == QUIX_OP_RETURN) && quix_ops[i].code != QUIX_OP_NUL) {
      for (int32_t k = i; k < quix_op_count && quix_ops[k].code != QUIX_OP_NUL; k++) {
        if (q_gone_marked && q_gone[k]) break;
        q_mark_gone(k);
      }
    }
  });
  q_remove_gone();
}

// A label no jump names is taken out; the highest label takes its number,
// so the numbers stay dense. The jumps to and definitions of each label are
// counted once; the ops taken out are removed in one sweep and the new
// numbers written in one more (the list reads as if each step had been done
// at once).
static void q_pass_labels_scan(int32_t first) {
  for (int32_t i = quix_op_count - 1; i >= first + 1; i--) {
    if (i >= quix_op_count || quix_ops[i].code != QUIX_OP_NUL) continue;
    int32_t lref = quix_ops[i].dst.ref;
    int used = 0;
    for (int32_t j = 0; j < quix_op_count && !used; j++)
      used = q_is_jump(quix_ops[j].code) && quix_ops[j].src1.ref == lref;
    if (used) continue;
    int32_t dead = q_label_of(&quix_ops[i].dst);
    q_delete_op(i);
    // A label defined twice keeps its number while another definition is left.
    int twin = 0;
    for (int32_t j = 0; j < quix_op_count && !twin; j++)
      twin = quix_ops[j].code == QUIX_OP_NUL && quix_ops[j].dst.ref == lref;
    if (twin) continue;
    quix_label_count--;
    q_list_version++;
    int32_t from = QUIX_REF(QUIX_K_LABEL, quix_label_count), to = QUIX_REF(QUIX_K_LABEL, dead);
    for (int32_t j = 0; j < quix_op_count; j++) {
      quix_op *op = &quix_ops[j];
      if (op->code == QUIX_OP_NUL && op->dst.ref == from) op->dst.ref = to;
      if (q_is_jump(op->code) && op->src1.ref == from) op->src1.ref = to;
    }
  }
}

static void q_pass_labels(int32_t first) {
  static int32_t *jumps, *defs, *cur_of, *orig_of, *nuls;
  static int32_t cap_j, cap_d, cap_c, cap_o, cap_n;
  // Counted by label number below the label arrays' capacity; a definition
  // of another kind or beyond takes the plain scan.
  const int32_t top = quix_label_capacity;
  if (top <= 0 || quix_grow_array((void **)&jumps, &cap_j, top, 4, 256) < 0 ||
      quix_grow_array((void **)&defs, &cap_d, top, 4, 256) < 0 ||
      quix_grow_array((void **)&nuls, &cap_n, quix_op_count, 4, 256) < 0)
    return;
  memset(jumps, 0, (size_t)top * 4);
  memset(defs, 0, (size_t)top * 4);
  // The labels after op `first` (the ones that can go), in list order, and
  // the numbers named (below `high`).
  int32_t nul_count = 0, high = quix_label_count;
  // Only labels and jumps count: the control ops' notes when current.
  q_labels_current();
  const int notes = q_ctl_current();
  const int32_t steps = notes ? q_ctl_count : quix_op_count;
  for (int32_t step = 0; step < steps; step++) {
    const int32_t i = notes ? q_ctl[step] : step;
    const quix_op *op = &quix_ops[i];
    if (op->code == QUIX_OP_NUL) {
      const int32_t l = QUIX_LOW(op->dst.ref);
      if (QUIX_KIND(op->dst.ref) != QUIX_K_LABEL || l >= top) {
        q_pass_labels_scan(first);
        return;
      }
      defs[l]++;
      if (l >= high) high = l + 1;
      if (i > first) nuls[nul_count++] = i;
    } else if (q_is_jump(op->code) && QUIX_KIND(op->src1.ref) == QUIX_K_LABEL) {
      const int32_t l = QUIX_LOW(op->src1.ref);
      if (l >= top) {
        q_pass_labels_scan(first);
        return;
      }
      jumps[l]++;
      if (l >= high) high = l + 1;
    }
  }
  if (nul_count == 0) return;
  if (high > top) high = top;
  int removed = 0, renamed = 0;
  // Ops do not move until the end.
  while (nul_count > 0) {
    const int32_t i = nuls[--nul_count];
    int32_t l = QUIX_LOW(quix_ops[i].dst.ref);
    if (renamed) l = cur_of[l];
    if (jumps[l] > 0) continue;
    if (!removed) {
      if (quix_grow_array((void **)&q_gone, &q_gone_capacity, quix_op_count, 1, 1024) < 0) return;
      memset(q_gone, 0, (size_t)quix_op_count);
      removed = 1;
    }
    q_gone[i] = 1;
    if (--defs[l] > 0) continue;
    quix_label_count--;
    int32_t from = quix_label_count;
    if (from < 0 || from >= top || from == l) continue;
    if (!renamed) {
      if (quix_grow_array((void **)&cur_of, &cap_c, top, 4, 256) < 0 ||
          quix_grow_array((void **)&orig_of, &cap_o, top, 4, 256) < 0)
        return;
      for (int32_t k = 0; k < high; k++) cur_of[k] = orig_of[k] = k;
      renamed = 1;
    }
    // Label `from` becomes `l`: no op names `l` any more.
    int32_t a = orig_of[from], b = orig_of[l];
    cur_of[a] = l, orig_of[l] = a;
    cur_of[b] = from, orig_of[from] = b;
    jumps[l] = jumps[from], defs[l] = defs[from];
    jumps[from] = defs[from] = 0;
  }
  if (!removed) return;
  int32_t w = 0;
  for (int32_t i = 0; i < quix_op_count; i++) {
    if (q_gone[i]) continue;
    if (w != i) quix_ops[w] = quix_ops[i];
    quix_op *kept = &quix_ops[w++];
    if (!renamed) continue;
    if (kept->code == QUIX_OP_NUL) kept->dst.ref = QUIX_REF(QUIX_K_LABEL, cur_of[QUIX_LOW(kept->dst.ref)]);
    else if (q_is_jump(kept->code) && QUIX_KIND(kept->src1.ref) == QUIX_K_LABEL)
      kept->src1.ref = QUIX_REF(QUIX_K_LABEL, cur_of[QUIX_LOW(kept->src1.ref)]);
  }
  quix_op_count = w;
  q_list_version++;
  q_changed = 1;
}

// A round runs the passes in a fixed order; rounds repeat until one changes
// nothing. Each pass is a function of the list alone, so a pass is skipped
// when the list is as it last left it and it changed nothing then (or it is
// one that a second run in a row never changes: it leaves nothing of what it
// looks for). Renumbering only renames temporaries, and no other pass
// depends on the names, so its changes do not count as changes of the list
// for the others; it is itself such a pass (the numbers it gives are the
// order in which the walk from the end meets the temporaries).
// The merge and drop passes only move constants among the pool slots: every
// operand keeps naming a constant of the same value (merged values compare
// equal, the bits of any but a zero alike) or no constant, so a pass that
// asks only whether an operand is a constant and of what value finds what it
// found before (see q_pool_unsafe for the ones that compare operands too).
// Merging finds something only after a pass has made a constant.
static const uint8_t q_pass_idempotent[Q_PASSES] = {1, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0};

// The passes that a move of constants can give work (bit per pass): the
// self-move, retargeting and dead-op passes compare destinations with
// sources, which a destination in the data part (other than "no operand")
// would make depend on the slots, as would a POKE into the data part or a
// constant passed by address to a call; the identities compare the two
// sources of a subtraction.
static uint32_t q_pool_unsafe(int32_t first) {
  uint32_t unsafe = 0;
  for (int32_t i = 0; i < quix_op_count; i++) {
    const quix_op *op = &quix_ops[i];
    if (QUIX_KIND(op->dst.ref) == QUIX_K_DATA && op->dst.ref != QUIX_NO_OPERAND)
      unsafe |= 1u << Q_SELF | 1u << Q_IDENT | 1u << Q_PROP | 1u << Q_DEAD;
    if (q_is_poke(op->code) && QUIX_KIND(op->src1.ref) == QUIX_K_DATA) unsafe |= 1u << Q_PROP;
    if (op->code == QUIX_OP_CALL)
      for (int k = 1; k <= op->nsrc; k++)
        if (QUIX_KIND(quix_op_operand(i, k)->ref) == QUIX_K_DATA && q_by_address(op, k)) unsafe |= 1u << Q_PROP;
    if (op->code == QUIX_OP_SUB && i >= first && q_same(&op->src1, &op->src2)) unsafe |= 1u << Q_IDENT;
  }
  return unsafe;
}

static int q_optimize_rounds(int32_t first, int mode);
int quix_optimize(int32_t first, int mode) {
  // Far from wrapping: a stamp left above the count only makes an op look
  // changed.
  if (q_stamp_now > 0xF0000000u) q_stamp_now = 1;
  q_renum_lazy = 0;
  q_gone_marked = 0;
  if (mode == 0) q_renum_begin();
  int r = q_optimize_rounds(first, mode);
  q_renum_finish();
  return r;
}

// The passes whose changes can give a pass work (bit per pass); a pass not
// listed here can be given work by any pass but renumbering and the moves of
// constants. Unused labels come only from jumps taken out (constant
// conditions, the jump and unreachable passes, inverted conditions) or
// labels renamed; unreachable ops only from a jump made GOTO or a label
// taken out: taking out other ops leaves a GOTO or RETURN before a label or
// before an op it was before already, or before the last op as it was.
static uint32_t q_pass_sensitivity(int k) {
  switch (k) {
    case Q_LABELS:
      return 1u << Q_CONST | 1u << Q_JUMP_NEXT | 1u << Q_UNREACHABLE | 1u << Q_INVERTED | 1u << Q_LABELS;
    case Q_UNREACHABLE: return 1u << Q_CONST | 1u << Q_LABELS | 1u << Q_UNREACHABLE;
  }
  return ~(1u << Q_RENUM | 1u << Q_MERGE | 1u << Q_DROP);
}

static int q_optimize_rounds(int32_t first, int mode) {
  q_list_version++;
  q_pool_clean = 0;
  const uint32_t pool = 1u << Q_MERGE | 1u << Q_DROP;
  static_assert(Q_PASSES <= 16, "a mark per pass");
  uint32_t since[16];  // the passes that changed the list since each pass last ran (16: marked in a few vector steps)
  uint8_t left[Q_PASSES];      // 0: not run yet; 1: changed nothing; 2: changed
  uint32_t merged_at = 0;      // q_consts_added when merging last ran
  uint32_t stamp_at[Q_PASSES];  // q_stamp_now during each pass's last run (0: none yet)
  // q_pool_unsafe of the list as it was at the change counts below.
  uint32_t unsafe = 0, changes = 0, unsafe_at = ~0u;
  memset(left, 0, sizeof left);
  memset(since, 0, sizeof since);
  memset(stamp_at, 0, sizeof stamp_at);
  // Does pass k run now, or does its skip test hold?
  auto runs = [&](int k) -> int {
    if (k == Q_RENUM && mode != 0) return 0;
    if (!left[k]) return 1;
    int same;
    if (k == Q_MERGE) {
      same = merged_at == q_consts_added;
    } else {
      same = !(since[k] & q_pass_sensitivity(k));
      if (same && (since[k] & pool) && k != Q_DROP && q_pass_sensitivity(k) == q_pass_sensitivity(-1)) {
        if (unsafe_at != changes) unsafe = q_pool_unsafe(first), unsafe_at = changes;
        same = !(unsafe >> k & 1);
      }
    }
    return !(same && (left[k] == 1 || q_pass_idempotent[k] || (k == Q_DEAD && q_dead_settled)));
  };
  int round_changed = 0;
  int fold_rounds = 0;  // rounds in a row in which the constants pass folded (or identities applied)
  int rewritten = 0;    // the identities pass changed the list in this round
  // Pass k has run and changed the list or not.
  auto ran = [&](int k, int changed) {
    since[k] = 0;
    if (changed) {
      round_changed = 1;
      if (k != Q_RENUM) {
        changes++;
        for (int p = 0; p < 16; p++) since[p] |= 1u << k;
        since[k] = 0;
      }
    }
    left[k] = changed ? 2 : 1;
  };
  for (int round = 0; round < 10000; round++) {
    round_changed = 0;
    for (int k = 0; k < Q_PASSES; k++) {
      if (!runs(k)) continue;
      // A merge's moves wait only for a drop run right after it.
      if (k != Q_DROP) q_const_map_apply();
      q_changed = 0;
      if (k != Q_RENUM && k != Q_DEAD) q_reads_kept = 0;
      if (k == Q_MERGE) merged_at = q_consts_added;
      const uint32_t mark = stamp_at[k];
      stamp_at[k] = ++q_stamp_now;
      if (k == Q_NEG || k == Q_NEQU0 || k == Q_SELF) {
        // The three sweeps at once when the ones after k run as well even
        // if k changes nothing (a change makes them run anyway).
        uint32_t passes = 1u << k;
        if (k == Q_NEG && runs(Q_NEQU0)) {
          passes |= 1u << Q_NEQU0;
          if (runs(Q_SELF)) passes |= 1u << Q_SELF;
        }
        if (passes != (1u << Q_NEG | 1u << Q_NEQU0 | 1u << Q_SELF)) passes = 1u << k;
        const uint32_t changed = q_pass_sweep(passes);
        for (; k <= Q_SELF && (passes >> k & 1); k++) ran(k, changed >> k & 1);
        k--;
        continue;
      }
      switch (k) {
        case Q_MERGE: q_pass_merge_consts(runs(Q_DROP)); break;
        case Q_DROP: q_pass_drop_consts(); break;
        case Q_IDENT:
          if (q_pass_identities(first, mark) < 0) return -1;
          rewritten = q_changed;
          break;
        case Q_CONST: {
          const uint32_t folds = q_folds;
          const int r = q_pass_constants(first, mark);
          q_remove_gone();
          if (r < 0) return -1;
          // A chain shows as folds or identities in round after round; in a
          // long list it is looked for at the first (a sweep costs little
          // beside the rounds such a list takes).
          fold_rounds = q_folds != folds || rewritten ? fold_rounds + 1 : 0;
          rewritten = 0;
          if (fold_rounds >= (quix_op_count - first > Q_CHAIN_LIST ? 1 : 2) && quix_op_count - first > Q_CHAIN_DEEP)
            q_pass_chains(first);
          break;
        }
        case Q_PROP:
          if (quix_failed()) return -1;
          q_pass_propagate(first);
          break;
        case Q_RENUM: q_pass_renumber(first); break;
        case Q_DEAD: q_pass_dead(first); break;
        case Q_INVERTED: q_pass_inverted(first); break;
        case Q_JUMP_NEXT: q_pass_jump_next(first); break;
        case Q_UNREACHABLE: q_pass_unreachable(first); break;
        case Q_LABELS: q_pass_labels(first); break;
      }
      ran(k, q_changed);
    }
    if (quix_failed()) return -1;
    if (!round_changed) break;
  }
  q_const_map_apply();
  return 0;
}

// Liveness after op `start` without counting that op's own reads, for the
// encoder's store/load peephole. The op list does not change while code is
// emitted, so quix_value_is_live_prepare builds the label table once per
// function and each question only clears the marks of its walk.
void quix_value_is_live_prepare() {
  q_rebuild_label_ops();
  q_labels_built = ~0u;
}
int quix_value_is_live_past(int32_t start, const quix_operand *x) {
  q_skip_first = 1;
  int r = q_live_walk(start, x);
  q_skip_first = 0;
  return r;
}
