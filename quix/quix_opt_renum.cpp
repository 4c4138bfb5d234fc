// The pass that renumbers the temporaries in the order the walk from the
// end meets them, so that equal code gets equal numbers.
#include "quix/quix_opt_local.h"

// Renumbering writes its numbers once, at the end of the optimisation: no
// other pass looks at the numbers but to compare them, so the passes in
// between work on the list's own numbers, and each renumbering decides on
// the numbers the temporaries would have by then (the map below). Taken
// when every temporary is named at a multiple of 8 (writing a number drops
// the low bits); else each renumbering writes its numbers at once.
static int32_t *q_renum_map;  // number in the list -> number after the renumberings so far
static int32_t *q_renum_inv;  // the other way
static int32_t q_renum_map_capacity, q_renum_inv_capacity, q_renum_size;
int q_renum_lazy;
static int q_renum_pending;

// A temporary's reference: its offset (the highest so far in *low) and the
// bits of it below 8 (gathered in *odd).
static void q_renum_note(int32_t ref, uint32_t *low, uint32_t *odd) {
  const uint32_t off = (uint32_t)ref - (uint32_t)QUIX_REF(QUIX_K_TEMP, 0);
  if (off >= 0x10000000u) return;
  *odd |= off;
  if (off > *low) *low = off;
}
void q_renum_begin() {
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

void q_renum_finish() {
  if (!q_renum_lazy || !q_renum_pending) return;
  q_renum_pending = 0;
  q_rename_temps(q_renum_map);
}

static void q_pass_renumber_now(int32_t first);
void q_pass_renumber(int32_t first) {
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
