// The passes over the constant pool: merging equal constants into one slot
// and dropping the ones no source names, with the renaming of operands
// their moves leave.
#include "quix/quix_opt_local.h"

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

void q_const_map_apply() {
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
int32_t q_pool_clean;

// `drop_next`: the drop pass runs next and renames the operands.
// The key of a constant's value for q_pool_first: values that compare equal
// have one key (0 and -0 too); a NaN equals nothing.
static inline uint64_t q_value_key(double v) { return q_bits(v == 0 ? 0.0 : v); }
static q_pos_map q_pool_first;  // value key -> the lowest slot holding it

void q_pass_merge_consts(int drop_next) {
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

void q_pass_drop_consts() {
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
