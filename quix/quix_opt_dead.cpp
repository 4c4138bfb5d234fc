// The dead-op pass: an op whose value is never read is taken out. The ops
// taken out are marked and passed over by the liveness walk, then removed
// in one sweep: the questions see the list as if each had been deleted at
// once.
#include "quix/quix_opt_local.h"

// Set when every op the last run took out read constants only: taking such
// an op out takes no read away, only a write of a value read nowhere,
// which leaves every other value live where it was, so a second run right
// after it finds nothing.
int q_dead_settled;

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

void q_pass_dead(int32_t first) {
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
