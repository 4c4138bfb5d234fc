// Copy propagation: a temporary's value is handed on to the op that reads
// it, and the source that wrote it goes when nothing else reads it.
#include "quix/quix_opt_local.h"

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

__attribute__((noinline)) void q_pass_propagate(int32_t first) {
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
