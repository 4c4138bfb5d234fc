// Instruction encoder: bytes into the code part being emitted, operand words
// turned into ModRM/SIB/displacement bytes, fixups for absolute fields, jump
// fields, and the store/load peephole.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include "quix/quix_be.h"
#include "quix/quix_fe.h"

uint8_t *quix_code_buf;
int32_t quix_code_length;
int32_t quix_jump_count;
int32_t quix_store_op = -1, quix_store_start, quix_store_end;
static int quix_live_prepared;  // the walk's label table built for this function

int quix_grow_fixups(int32_t n) {
  if (n < quix_fixup_capacity && quix_fixups) return 0;
  if (quix_grow_array((void **)&quix_fixups, &quix_fixup_capacity, n,
                      (int32_t)sizeof(quix_fixup), 256) < 0)
    return -1;
  return 0;
}

// Records an absolute field at the given code offset. A failed growth leaves
// the table as it was (the compile is abandoned by its caller).
void quix_add_fixup(int32_t field_offset, int32_t target) {
  if (quix_grow_fixups(quix_fixup_count) < 0) return;
  quix_fixup *f = &quix_fixups[quix_fixup_count++];
  f->field = (int32_t *)(quix_code_buf + field_offset);
  f->target = target;
}

// The field holds the label number until the function's end patches it.
void quix_emit_jump_field(int32_t label) {
  quix_emit_dword(label);
  if (quix_grow_label_arrays(quix_jump_count) < 0) return;
  quix_jump_refs[quix_jump_count++] = quix_code_length;
}

static int32_t quix_based_length(int base, int32_t off) {
  return 1 + (base == 4) + (off == 0 ? 0 : (off < 128 ? 1 : 4));
}

void quix_emit_mem_op_other(int32_t opcode, int32_t reg, const quix_operand *x) {
  uint8_t *const start = quix_code_buf + quix_code_length;
  uint8_t *p = start;
  const int32_t ref = x->ref;
  int kind = QUIX_KIND(ref);
  int32_t off = QUIX_LOW(ref);
  int last = opcode > 0xFF ? (opcode >> 8) & 0xFF : opcode & 0xFF;
  if (kind == QUIX_K_REFPARAM) {
    // MOV ECX,[ESP+slot]: the slot holds the address of the double or array.
    *p++ = 0x8B;
    p = quix_put_based(p, 0x08, 4, off);
    kind = QUIX_K_TEMP;
    off = 8 * x->elem;
  }
  if (opcode > 0xFF) *p++ = (uint8_t)opcode;
  *p++ = (uint8_t)last;
  if (kind == QUIX_K_FUNC || kind == QUIX_K_GSTATIC) {
    *p++ = (uint8_t)((reg & 0x38) + 5);  // [disp32]
    quix_add_fixup((int32_t)(p - quix_code_buf), ref);
    int32_t disp = 8 * x->elem;
    memcpy(p, &disp, 4);
    p += 4;
  } else {
    p = quix_put_based(p, reg, kind, off);
  }
  quix_code_length += (int32_t)(p - start);
}

int32_t quix_mem_op_length(const quix_operand *x) {
  int kind = QUIX_KIND(x->ref);
  int32_t off = QUIX_LOW(x->ref);
  switch (kind) {
    case QUIX_K_REFPARAM:
      return (off < 128 ? 4 : 7) + quix_based_length(1, 8 * x->elem);
    case QUIX_K_REG:
      return 1;
    case QUIX_K_FUNC:
    case QUIX_K_GSTATIC:
      return 5;
    case QUIX_K_DATA:
      return quix_based_length(2, off + 8 * x->elem);
    default:
      return quix_based_length(kind, off);
  }
}

static int quix_same_operand(const quix_operand *a, const quix_operand *b) {
  return a->ref == b->ref && a->elem == b->elem;
}

// The emitter answers the questions about registers and stack slots itself,
// as the liveness walk would: from op i every path is followed (straight on,
// and into the last NUL op of every jump's label, each label once); a read
// of x by a later op makes x live; a write of x ends that path, and so do
// GOTO, RETURN, the end of the list and coming back to op i. Such a slot is
// read only by sources that name it exactly and dies with the function.
// The placing of the operands notes what the questions need as it passes
// over the ops: the last NUL op of every label, the jumps to labels and the
// last op that reads each temporary. A path ends early where no read is
// left to reach: past the last op that reads x, when no jump from there on
// leads back before it (the jump floor of an op: the lowest op a jump at or
// after it goes to).
int32_t *quix_path_label_op;        // label -> its last NUL op, -1 for none
int32_t *quix_path_jumps;           // the ops of the jumps to labels, in order
int32_t quix_path_jump_count;
int32_t quix_path_labels;           // labels of the table (-1: no table this function)
quix_temp_note *quix_temp_notes;    // temporary -> its last reader and number of reads
int32_t quix_temp_read_capacity;    // temporaries noted (0: none)
int32_t quix_temp_read_high;        // the highest entry the placing may have written
static uint32_t *quix_path_seen;    // label -> the question that last took it
static int32_t *quix_path_stack;    // the paths still to follow
static int32_t quix_path_capacity;
static uint32_t quix_path_question;
static int32_t *quix_path_floor;    // jump k -> its floor (below)
static int32_t quix_path_jump_capacity;
static int32_t quix_temp_read_cap;  // allocated entries of quix_temp_notes
static int quix_path_floor_made;    // the floors made for this function
static int quix_path_noted;         // the placing noted the tables since the last preparing

// Before the placing: the tables sized for the function and cleared. On a
// failure the function has no label table (the walk answers the questions
// that need one) and no temporaries noted (their last readers are looked up).
void quix_path_prepare() {
  const int32_t labels = quix_label_count + 1;
  quix_path_noted = 1;
  quix_path_labels = -1;
  quix_path_jump_count = 0;
  quix_path_floor_made = 0;
  // The entries of the last function's temporaries back to none.
  const int32_t noted = quix_temp_read_high < quix_temp_read_cap ? quix_temp_read_high + 1 : quix_temp_read_cap;
  for (int32_t t = 0; t < noted; t++) quix_temp_notes[t] = {-1, 0};
  quix_temp_read_high = -1;
  quix_temp_read_capacity = 0;
  const int32_t temps = quix_temp_count + 1;
  if (temps > quix_temp_read_cap) {
    int32_t c = temps + temps / 4 + 64;
    quix_temp_note *r = (quix_temp_note *)realloc(quix_temp_notes, (size_t)c * sizeof(quix_temp_note));
    if (r) {
      for (int32_t t = quix_temp_read_cap; t < c; t++) r[t] = {-1, 0};
      quix_temp_notes = r;
      quix_temp_read_cap = c;
    }
  }
  if (temps <= quix_temp_read_cap) quix_temp_read_capacity = temps;
  if (labels > quix_path_capacity) {
    int32_t c = labels + labels / 4 + 64;
    int32_t *l = (int32_t *)realloc(quix_path_label_op, (size_t)c * 4);
    if (l) quix_path_label_op = l;
    int32_t *st = l ? (int32_t *)realloc(quix_path_stack, (size_t)c * 4) : nullptr;
    if (st) quix_path_stack = st;
    uint32_t *seen = st ? (uint32_t *)realloc(quix_path_seen, (size_t)c * 4) : nullptr;
    if (!seen) return;
    quix_path_seen = seen;
    memset(quix_path_seen, 0, (size_t)c * 4);  // new marks start clear
    quix_path_question = 0;
    quix_path_capacity = c;
  }
  const int32_t count = quix_op_count;
  if (count >= quix_path_jump_capacity) {
    int32_t c = count + count / 4 + 256;
    int32_t *j = (int32_t *)realloc(quix_path_jumps, (size_t)c * 4);
    if (j) quix_path_jumps = j;
    int32_t *f = j ? (int32_t *)realloc(quix_path_floor, (size_t)c * 4) : nullptr;
    if (!f) return;
    quix_path_floor = f;
    quix_path_jump_capacity = c;
  }
  for (int32_t l = 0; l < labels; l++) quix_path_label_op[l] = -1;
  quix_path_labels = labels;
}

// The floors of the jumps, from the last jump back: jump k's floor is the
// lowest op the jumps from k on go to (made at the first question that
// needs one).
static void quix_make_floors() {
  int32_t floor = quix_op_count;
  for (int32_t k = quix_path_jump_count - 1; k >= 0; k--) {
    int32_t l = QUIX_LOW(quix_ops[quix_path_jumps[k]].src1.ref);
    if (l < quix_path_labels && quix_path_label_op[l] >= 0 && quix_path_label_op[l] < floor)
      floor = quix_path_label_op[l];
    quix_path_floor[k] = floor;
  }
  quix_path_floor_made = 1;
}

// The first jump at or after op j (the jump count for none).
static int32_t quix_first_jump_from(int32_t j) {
  int32_t lo = 0, hi = quix_path_jump_count;
  while (lo < hi) {
    int32_t mid = (lo + hi) / 2;
    if (quix_path_jumps[mid] < j) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// An operand's reference word and element as one comparable word.
static inline uint64_t quix_operand_key(const quix_operand *o) {
  static_assert(offsetof(quix_operand, elem) == offsetof(quix_operand, ref) + 4, "ref, elem adjacent");
  uint64_t k;
  memcpy(&k, &o->ref, 8);
  return k;
}

// The codes of the ops that end a path or start another, and labels.
enum {
  QUIX_PATH_CODES = (1u << QUIX_OP_GOTO) | (1u << QUIX_OP_RETURN) | (1u << QUIX_OP_IF0) | (1u << QUIX_OP_IF1) |
                    (1u << QUIX_OP_NUL)
};

// The labels' marks of a new question (at its first jump or label).
static void quix_path_take_marks(int *taken) {
  if (++quix_path_question == 0) {
    memset(quix_path_seen, 0, (size_t)quix_path_capacity * 4);
    quix_path_question = 1;
  }
  *taken = 1;
}

// A GOTO, RETURN, IF0 or IF1 on a path: the jump's label joins the paths
// unless this question took it already. 1 when the path ends there (GOTO,
// RETURN), 0 when it goes on, -1 when the function has no label table.
static int quix_path_jump(const quix_op *op, int32_t *depth, int *taken) {
  const int32_t code = op->code;
  if (code != QUIX_OP_RETURN && QUIX_KIND(op->src1.ref) == QUIX_K_LABEL) {
    if (!*taken) {
      if (quix_path_labels < 0) return -1;
      quix_path_take_marks(taken);
    }
    int32_t l = QUIX_LOW(op->src1.ref);
    if (l < quix_path_labels && quix_path_label_op[l] >= 0 && quix_path_seen[l] != quix_path_question) {
      quix_path_seen[l] = quix_path_question;
      quix_path_stack[(*depth)++] = quix_path_label_op[l];
    }
  }
  return code == QUIX_OP_GOTO || code == QUIX_OP_RETURN;
}

// Does op read x (key) by a source?
static inline int quix_reads_key(const quix_op *op, uint64_t key) {
  const int n = op->nsrc;
  if (n >= 1 && quix_operand_key(&op->src1) == key) return 1;
  if (n >= 2 && quix_operand_key(&op->src2) == key) return 1;
  for (int k = 3; k <= n; k++)
    if (quix_operand_key(&quix_more_operands[op->more + k - 3]) == key) return 1;
  return 0;
}

// The sources of op that are x (key).
static inline int quix_reads_of_key(const quix_op *op, uint64_t key) {
  const int n = op->nsrc;
  int reads = 0;
  if (n >= 1) reads += quix_operand_key(&op->src1) == key;
  if (n >= 2) reads += quix_operand_key(&op->src2) == key;
  for (int k = 3; k <= n; k++) reads += quix_operand_key(&quix_more_operands[op->more + k - 3]) == key;
  return reads;
}

// The placing's notes of a register or stack slot that holds a temporary,
// null for none (another stack slot, or nothing noted).
static inline const quix_temp_note *quix_temp_note_of(const quix_operand *x) {
  const int32_t off = QUIX_LOW(x->ref);
  int32_t t = -1;
  if (QUIX_KIND(x->ref) == QUIX_K_REG) t = off / 8;
  else if (off < 8 * quix_stack_temps) t = (off + 32) / 8;
  return t >= 0 && t < quix_temp_read_capacity ? &quix_temp_notes[t] : nullptr;
}

// An op at or after x's last reader other than op i: the placing's note
// for a temporary (its last reader of any element, op i included), else
// found in the list (-1 for none). Past it the paths end where no jump
// leads back, so a later op than the last reader only ends fewer paths.
static int32_t quix_last_reader(int32_t i, const quix_operand *x, uint64_t key) {
  if (const quix_temp_note *note = quix_temp_note_of(x)) return note->last_reader;
  for (int32_t j = quix_op_count - 1; j >= 0; j--)
    if (j != i && quix_reads_key(&quix_ops[j], key)) return j;
  return -1;
}

// Can no read of x be reached from op j, past x's last reader? The floor
// is the same for every op after the jump before j up to the first jump at
// or after it: when the answer is no, that stretch is left in *from, *to.
static int quix_no_read_ahead(int32_t j, int32_t last_reader, int32_t *from, int32_t *to) {
  if (!quix_path_floor_made) quix_make_floors();
  const int32_t n = quix_path_jump_count;
  int32_t k = quix_first_jump_from(j);
  const int32_t start = j;
  for (;;) {
    int32_t f = k < n ? quix_path_floor[k] : quix_op_count;
    if (f >= j) break;
    j = f;
    k = quix_first_jump_from(j);
  }
  if (j > last_reader) return 1;
  k = quix_first_jump_from(start);
  *from = k > 0 ? quix_path_jumps[k - 1] + 1 : 0;
  *to = k < n ? quix_path_jumps[k] : quix_op_count;
  return 0;
}

// Do the `others` reads of x before op i (going back from op i - 1) each
// have a write of x between themselves and the NUL op before them? A path
// reaches such a read only through that write (it enters the ops after a
// NUL op straight from the op before), so none of them is reached. A short
// look back: 0 when it cannot tell.
static int quix_reads_behind_writes(int32_t i, uint64_t key, int32_t others) {
  int unwritten = 0;  // a read met with no write of x before it yet
  for (int32_t j = i - 1, budget = 16; others > 0 || unwritten; j--) {
    if (j < 0 || --budget < 0) return 0;
    const quix_op *op = &quix_ops[j];
    if (op->code == QUIX_OP_NUL) {
      if (unwritten || op->nsrc > 0) return 0;  // a read there could be reached
      continue;
    }
    if (quix_operand_key(&op->dst) == key && quix_op_writes_dst(op->code)) unwritten = 0;
    const int reads = quix_reads_of_key(op, key);  // before its own write
    if (reads) {
      others -= reads;
      unwritten = 1;
    }
  }
  return others == 0;
}

// A temporary that no op after op i reads is dead after it when op i is its
// only reader, when no jump from op i on leads back to its other readers,
// or when each of those has a write of it just before (1; 0: the walk
// answers). Only with the label table, as the walk.
static int quix_dead_by_notes(int32_t i, const quix_operand *x, uint64_t key) {
  const quix_temp_note *note = quix_temp_note_of(x);
  if (!note || note->last_reader > i || quix_path_labels < 0) return 0;
  const int32_t others = note->reads - quix_reads_of_key(&quix_ops[i], key);
  if (others <= 0) return others == 0;
  const int32_t jumps = quix_path_jump_count;
  if (jumps == 0 || quix_path_jumps[jumps - 1] < i) return 1;  // every path from op i goes straight on
  if (quix_reads_behind_writes(i, key, others)) return 1;
  int32_t from, to;
  return quix_no_read_ahead(i, note->last_reader == i ? i - 1 : note->last_reader, &from, &to);
}

// 1 live, 0 dead, -1 for the walk to answer.
static int quix_live_on_paths(int32_t i, const quix_operand *x) {
  const int kind = QUIX_KIND(x->ref);
  if (kind != QUIX_K_REG && kind != QUIX_K_STACK) return -1;
  const uint64_t key = quix_operand_key(x);
  if (quix_dead_by_notes(i, x, key)) return 0;
  const quix_op *const ops = quix_ops;
  const int32_t count = quix_op_count;
  int32_t last = count;  // x's last reader, once a jump is met
  int taken = 0;         // the labels' marks are taken at the first jump
  int first = 1;
  int32_t depth = 0;
  int32_t same_from = 0, same_to = -1;  // ops known to reach a read past the last reader
  int32_t j = i;  // op i first, without its own reads
  for (;;) {
    const int32_t from = j;  // the op the path starts at
    for (const quix_op *op = ops + j; j < count; j++, op++) {
      if (j > last && (j < same_from || j > same_to) && quix_no_read_ahead(j, last, &same_from, &same_to))
        break;
      if (j != i) {
        if (quix_reads_key(op, key)) return 1;
      } else if (!first) {
        break;  // a path that comes back to op i ends there
      } else {
        first = 0;
      }
      const int32_t code = op->code;
      if ((uint32_t)code < 32 && ((1u << code) & QUIX_PATH_CODES)) {
        if (code == QUIX_OP_NUL) {
          // A label's op that another path took already: what follows it
          // was followed (or waits on the stack) once.
          const int32_t l = QUIX_LOW(op->dst.ref);
          if (quix_path_labels >= 0 && QUIX_KIND(op->dst.ref) == QUIX_K_LABEL && l < quix_path_labels &&
              quix_path_label_op[l] == j) {
            if (!taken) quix_path_take_marks(&taken);
            if (quix_path_seen[l] == quix_path_question) {
              if (j != from) break;
            } else {
              quix_path_seen[l] = quix_path_question;
            }
          }
          continue;  // a NUL op writes nothing
        }
        int ends = quix_path_jump(op, &depth, &taken);
        if (ends < 0) return -1;
        if (taken && last == count) last = quix_last_reader(i, x, key);
        if (ends) break;
      }
      if (quix_operand_key(&op->dst) == key && quix_op_writes_dst(code)) break;
    }
    if (depth == 0) return 0;
    j = quix_path_stack[--depth];
  }
}

// Is x read again after op i (whose own reads do not count)?
// Out of line: the load without a question stays a leaf.
__attribute__((noinline)) static int quix_live_past(int32_t i, const quix_operand *x) {
  int live = quix_live_on_paths(i, x);
  if (live >= 0) return live;
  if (!quix_live_prepared) {
    quix_value_is_live_prepare();
    quix_live_prepared = 1;
  }
  return quix_value_is_live_past(i, x);
}

// The walk's label table is built at the first question of a function
// that needs it. Emission without the placing before it (the tests) has
// nothing noted and no store to take back yet.
int quix_prepare_live_answers() {
  quix_live_prepared = 0;
  if (!quix_path_noted) {
    quix_path_labels = -1;
    quix_path_jump_count = 0;
    quix_path_floor_made = 0;
    quix_temp_read_capacity = 0;
  }
  quix_path_noted = 0;
  quix_store_op = -1;
  return 0;
}

void quix_free_live_answers() {
  quix_free_placing();
  free(quix_path_label_op);
  free(quix_path_seen);
  free(quix_path_stack);
  free(quix_path_jumps);
  free(quix_path_floor);
  free(quix_temp_notes);
  quix_path_jumps = nullptr;
  quix_path_floor = nullptr;
  quix_path_jump_capacity = 0;
  quix_temp_notes = nullptr;
  quix_temp_read_cap = quix_temp_read_capacity = 0;
  quix_temp_read_high = -1;
  quix_path_label_op = nullptr;
  quix_path_seen = nullptr;
  quix_path_stack = nullptr;
  quix_path_capacity = 0;
  quix_path_labels = -1;
}

void quix_emit_load_stored(int32_t i, const quix_operand *x) {
  const quix_op *prev = &quix_ops[i - 1];
  // Op i-1 ended with FSTP x: take it back, with the fixup it recorded.
  int32_t old_end = quix_code_length;
  if (quix_store_op == i - 1 && quix_store_end == old_end) quix_code_length = quix_store_start;
  else quix_code_length -= quix_mem_op_length(&prev->dst) + 1;
  if (quix_fixup_count > 0) {
    uint8_t *field = (uint8_t *)quix_fixups[quix_fixup_count - 1].field;
    if (field >= quix_code_buf + quix_code_length && field <= quix_code_buf + old_end - 4)
      quix_fixup_count--;
  }
  const quix_op *op = &quix_ops[i];
  if (op->nsrc >= 2 && quix_same_operand(&op->src1, &op->src2)) {
    quix_emit_mem_op(0xDD, 0x11, x);  // FST: kept on the stack and stored
    return;
  }
  // Op i writing x itself ends the only path at once (a register or stack
  // slot; the walk's rule for the other kinds).
  const int kind = QUIX_KIND(x->ref);
  if ((kind == QUIX_K_REG || kind == QUIX_K_STACK) && quix_same_operand(&op->dst, x) &&
      quix_op_writes_dst(op->code))
    return;
  if (quix_live_past(i, x)) quix_emit_mem_op(0xDD, 0x11, x);  // FST
}
