// The optimiser's questions of liveness: the counts of the reads of
// temporaries, the label table and the control ops, the ops taken out, the
// walk over every path from an op, and its shortcuts for temporaries; the
// encoder's store/load peephole asks the walk too.
#include "quix/quix_opt_local.h"

uint32_t q_labels_built = ~0u;  // version the label table was built for
static int q_skip_first;   // liveness: ignore the reads of the start op
// ---- reads of temporaries ----
// How many source operands of the list (ops taken out by the dead-op pass
// not counted) name each temporary exactly. A temporary that no op reads is
// live nowhere, and one that only op j reads is not live after op j (a path
// back to j ends there): those questions need no walk. Counted at the start
// of the passes that ask, and kept up to date as they change operands.
int32_t *q_reads;
int32_t q_reads_capacity, q_reads_size;
int q_reads_valid;
// With the counts: per temporary the last op (in list order) that reads it,
// or a later one (a source that stops naming it leaves the mark), and per
// op the first op any jump at or after it goes to. A walk from op s stays
// at s and after when no jump from there goes further back, so it meets no
// reader of a temporary whose last reader lies before s.
int32_t *q_last_read;
static int32_t *q_jump_floor;
int32_t q_last_read_capacity;
static int32_t q_jump_floor_capacity;
// And the first op that reads it, or an earlier one (copy propagation's).
int32_t *q_first_read;
static int32_t q_first_read_capacity;
int q_floor_valid;
static void q_build_jump_floor();
// The counts as copy propagation left them, for the dead-op pass right
// after it (renumbering between the two renames them with the temporaries).
int q_reads_kept;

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

void q_count_reads() {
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

// Sources of op i that name x exactly.
static int q_reads_in_op(int32_t i, const quix_operand *x) {
  int n = 0;
  for (int k = 1; k <= quix_ops[i].nsrc; k++)
    if (q_same(quix_op_operand(i, k), x)) n++;
  return n;
}

// 1 when the counts show that no op other than `except` (-1: none) reads x.
int q_no_other_reader(const quix_operand *x, int32_t except) {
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
int32_t *q_ctl;
int32_t q_ctl_count;
static int32_t q_ctl_capacity;
int q_ctl_valid;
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
void q_rebuild_label_ops() {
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
uint8_t *q_gone;
int32_t q_gone_capacity;
int q_gone_active;

// The passes that take ops out one by one (constant conditions, inverted
// conditions, jumps to the next op, unreachable ops) mark them here too and
// remove them in one sweep at their end: removing each at once moved the
// rest of the list every time (the square of its length for a long list of
// jumps). Each looks only at ops at or after the one it takes out, going
// down the list, where no op moves meanwhile but the ones taken out.
int q_gone_marked;  // ops are marked, and q_gone was cleared for this pass
void q_mark_gone(int32_t i) {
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
void q_compact_gone() {
  int32_t w = 0;
  for (int32_t i = 0; i < quix_op_count; i++)
    if (!q_gone[i]) {
      if (w != i) quix_ops[w] = quix_ops[i];
      w++;
    }
  quix_op_count = w;
  q_list_version++;
}
void q_remove_gone() {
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
int q_live_walk(int32_t start, const quix_operand *x) {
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

// The walk's straight path from op `start` for a temporary, past
// conditional jumps (the walk follows them last): 1 when it reads the
// temporary (the walk's answer wherever it is met), 0 when the path ends (a
// write, RETURN, the end) before any jump, which leaves the walk nothing
// more to follow (temporaries do not outlive the function); -1 or -2 (the
// path goes on straight past the ops looked at) when the walk must answer.
int q_temp_straight(int32_t start, const quix_operand *x) {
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
int q_temp_live_after(int32_t i, const quix_operand *x) {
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
int q_temp_live_past(int32_t j, const quix_operand *D) {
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
