// Instruction encoder: bytes into the code part being emitted (counted only
// in the sizing pass), operand words turned into ModRM/SIB/displacement bytes,
// fixups for absolute fields, jump fields, and the store/load peephole.
#include <cstdlib>
#include <cstring>
#include "quix/quix_be.h"
#include "quix/quix_fe.h"

uint8_t *quix_code_buf;
int8_t *quix_live_answers;
static int32_t quix_live_answer_capacity;
int32_t quix_code_length;
int32_t quix_writing_pass;
int32_t quix_jump_count;

void quix_emit_byte(int32_t v) {
  if (quix_writing_pass) quix_code_buf[quix_code_length] = (uint8_t)v;
  quix_code_length += 1;
}

void quix_emit_word(int32_t v) {
  if (quix_writing_pass) {
    uint16_t w = (uint16_t)v;
    memcpy(quix_code_buf + quix_code_length, &w, 2);
  }
  quix_code_length += 2;
}

void quix_emit_dword(int32_t v) {
  if (quix_writing_pass) memcpy(quix_code_buf + quix_code_length, &v, 4);
  quix_code_length += 4;
}

void quix_emit_bytes(const uint8_t *bytes, int n) {
  if (quix_writing_pass) memcpy(quix_code_buf + quix_code_length, bytes, (size_t)n);
  quix_code_length += n;
}

int quix_prepare_live_answers() {
  if (quix_grow_array((void **)&quix_live_answers, &quix_live_answer_capacity, quix_op_count, 1,
                      1024) < 0)
    return -1;
  memset(quix_live_answers, -1, (size_t)quix_op_count + 1);
  quix_value_is_live_prepare();
  return 0;
}

void quix_free_live_answers() {
  free(quix_live_answers);
  quix_live_answers = nullptr;
  quix_live_answer_capacity = 0;
}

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
  if (!quix_writing_pass) return;
  if (quix_grow_fixups(quix_fixup_count) < 0) return;
  quix_fixup *f = &quix_fixups[quix_fixup_count++];
  f->field = (int32_t *)(quix_code_buf + field_offset);
  f->target = target;
}

void quix_emit_jump_field(int32_t label) {
  int32_t field = quix_code_length;
  quix_emit_dword(label);
  if (quix_grow_label_arrays(quix_jump_count) < 0) return;
  quix_jump_refs[quix_jump_count++] = quix_code_length;
  if (quix_writing_pass) {
    if (quix_grow_array((void **)&quix_jump_sites, &quix_jump_site_capacity,
                        quix_jump_site_count, (int32_t)sizeof(quix_jump_site), 256) < 0)
      return;
    quix_jump_site *s = &quix_jump_sites[quix_jump_site_count++];
    s->field = (int32_t *)(quix_code_buf + field);
    s->saved = 0;
  }
}

// ModRM/SIB/displacement of base register `base` (1 ECX, 2 EDX, 4 ESP).
static void quix_emit_based(int32_t reg, int base, int32_t off) {
  int mod = off == 0 ? 0x00 : (off < 128 ? 0x40 : 0x80);
  quix_emit_byte(mod | (reg & 0x38) | base);
  if (base == 4) quix_emit_byte(0x24);  // SIB: [ESP]
  if (mod == 0x40) quix_emit_byte(off);
  else if (mod == 0x80) quix_emit_dword(off);
}

static int32_t quix_based_length(int base, int32_t off) {
  return 1 + (base == 4) + (off == 0 ? 0 : (off < 128 ? 1 : 4));
}

void quix_emit_mem_op(int32_t opcode, int32_t reg, const quix_operand *x) {
  int kind = QUIX_KIND(x->ref);
  int32_t off = QUIX_LOW(x->ref);
  if (kind == QUIX_K_REFPARAM) {
    // MOV ECX,[ESP+slot]: the slot holds the address of the double or array.
    quix_emit_byte(0x8B);
    quix_emit_based(0x08, 4, off);
    kind = QUIX_K_TEMP;
    off = 8 * x->elem;
  } else if (kind == QUIX_K_DATA) {
    off += 8 * x->elem;
  }
  int last = opcode > 0xFF ? (opcode >> 8) & 0xFF : opcode & 0xFF;
  if (kind == QUIX_K_REG) {
    // Register form: DC becomes D8, DD becomes D9, except FST/FSTP (DD /2, /3).
    int field = reg & 0x38;
    if (!(last == 0xDD && (field == 0x10 || field == 0x18))) last -= 4;
  }
  if (opcode > 0xFF) quix_emit_byte(opcode & 0xFF);
  quix_emit_byte(last);
  if (kind == QUIX_K_REG) {
    quix_emit_byte(0xC0 + reg + off / 8);  // ModRM of ST(r + depth)
    return;
  }
  if (kind == QUIX_K_FUNC || kind == QUIX_K_GSTATIC) {
    quix_emit_byte((reg & 0x38) + 5);
    quix_add_fixup(quix_code_length, x->ref);
    quix_emit_dword(8 * x->elem);
    return;
  }
  quix_emit_based(reg, kind, off);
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

void quix_emit_load(int32_t i, const quix_operand *x) {
  const quix_op *prev = &quix_ops[i - 1];
  if (prev->code == QUIX_OP_NUL || !quix_same_operand(&prev->dst, x)) {
    quix_emit_mem_op(0xDD, 0, x);
    return;
  }
  // Op i-1 ended with FSTP x: take it back, with the fixup it recorded.
  int32_t old_end = quix_code_length;
  quix_code_length -= quix_mem_op_length(&prev->dst) + 1;
  if (quix_writing_pass && quix_fixup_count > 0) {
    uint8_t *field = (uint8_t *)quix_fixups[quix_fixup_count - 1].field;
    if (field >= quix_code_buf + quix_code_length && field <= quix_code_buf + old_end - 4)
      quix_fixup_count--;
  }
  const quix_op *op = &quix_ops[i];
  if (op->nsrc >= 2 && quix_same_operand(&op->src1, &op->src2)) {
    quix_emit_mem_op(0xDD, 0x11, x);  // FST: kept on the stack and stored
    return;
  }
  // Both passes ask the same question of op i: the sizing pass's answer is kept.
  int live;
  if (!quix_writing_pass || quix_live_answers[i] < 0) {
    live = quix_value_is_live_past(i, x);
    quix_live_answers[i] = (int8_t)live;
  } else {
    live = quix_live_answers[i];
  }
  if (live) quix_emit_mem_op(0xDD, 0x11, x);
}
