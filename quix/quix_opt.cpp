// Optimiser: rounds of fixed passes over the op list until none changes
// anything. This file runs the rounds; the passes and their helpers are in
// quix_opt_*.cpp (quix_opt_local.h).
#include "quix/quix_opt_local.h"

int q_changed;
uint32_t q_list_version;
uint32_t q_stamp_now = 1;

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
