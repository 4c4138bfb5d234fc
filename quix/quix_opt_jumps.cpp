// The passes over jumps and labels: inverted conditions, jumps to the next
// op, unreachable ops and unused labels.
#include "quix/quix_opt_local.h"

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
void q_pass_inverted(int32_t first) {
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

void q_pass_jump_next(int32_t first) {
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
void q_pass_unreachable(int32_t first) {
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

void q_pass_labels(int32_t first) {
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
