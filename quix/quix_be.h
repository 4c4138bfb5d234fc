// QUIX back end: the encoder, the x87 code generator, the per-function
// layout and emission, and the link records. Internal to the compiler.
#pragma once
#include <cstdint>
#include <cstring>
#include "quix/quix_ir.h"

// ---- encoder (quix_emit.cpp) ----
// One pass writes the code straight into the part being emitted: the op
// loop (quix_func.cpp) makes room for an op's longest sequence before it,
// so the emitters below write without checks.
extern uint8_t *quix_code_buf;      // first code byte of the part being emitted
extern int32_t quix_jump_count;     // jumps of the current function
inline void quix_emit_byte(int32_t v) { quix_code_buf[quix_code_length++] = (uint8_t)v; }
inline void quix_emit_dword(int32_t v) {
  memcpy(quix_code_buf + quix_code_length, &v, 4);
  quix_code_length += 4;
}
inline void quix_emit_bytes(const uint8_t *bytes, int n) {
  memcpy(quix_code_buf + quix_code_length, bytes, (size_t)n);
  quix_code_length += n;
}
// ModRM/SIB/displacement of base register `base` (1 ECX, 2 EDX, 4 ESP),
// written at p; returns the byte after them.
inline uint8_t *quix_put_based(uint8_t *p, int32_t reg, int base, int32_t off) {
  p[1] = 0x24;  // SIB: [ESP] (overwritten after other bases)
  uint8_t *d = p + 1 + (base == 4);
  if (off == 0) {
    p[0] = (uint8_t)((reg & 0x38) | base);
    return d;
  }
  if (off < 128) {
    p[0] = (uint8_t)(0x40 | (reg & 0x38) | base);
    *d = (uint8_t)off;
    return d + 1;
  }
  p[0] = (uint8_t)(0x80 | (reg & 0x38) | base);
  memcpy(d, &off, 4);
  return d + 4;
}
// The operand kinds quix_emit_mem_op leaves to this: a reference parameter,
// an absolute address (with its fixup), any other kind.
void quix_emit_mem_op_other(int32_t opcode, int32_t reg, const quix_operand *x);
// One instruction on an operand; opcodes above 255 are two bytes, low first.
// reg: ModRM reg field in bits 3..5, x87 depth correction in bits 0..2.
// Registers, stack slots and the data part are encoded in line.
inline void quix_emit_mem_op(int32_t opcode, int32_t reg, const quix_operand *x) {
  const int kind = QUIX_KIND(x->ref);
  int32_t off = QUIX_LOW(x->ref);
  int last = opcode > 0xFF ? (opcode >> 8) & 0xFF : opcode & 0xFF;
  uint8_t *const start = quix_code_buf + quix_code_length;
  uint8_t *p = start;
  if (opcode <= 0xFF && kind == QUIX_K_STACK && (uint32_t)(off - 1) < 127u) {
    // The most common form, [ESP+disp8], written as one word.
    const uint32_t w = (uint32_t)opcode | (uint32_t)(0x44 | (reg & 0x38)) << 8 | 0x24u << 16 | (uint32_t)off << 24;
    memcpy(p, &w, 4);
    quix_code_length += 4;
    return;
  }
  if (kind == QUIX_K_REG) {
    // Register form: DC becomes D8, DD becomes D9, except FST/FSTP (DD /2, /3).
    int field = reg & 0x38;
    if (!(last == 0xDD && (field == 0x10 || field == 0x18))) last -= 4;
    if (opcode > 0xFF) *p++ = (uint8_t)opcode;
    p[0] = (uint8_t)last;
    p[1] = (uint8_t)(0xC0 + reg + off / 8);  // ModRM of ST(r + depth)
    p += 2;
  } else if (kind == QUIX_K_STACK || kind == QUIX_K_DATA) {
    if (kind == QUIX_K_DATA) off += 8 * x->elem;
    if (opcode > 0xFF) *p++ = (uint8_t)opcode;
    *p++ = (uint8_t)last;
    p = quix_put_based(p, reg, kind, off);
  } else {
    quix_emit_mem_op_other(opcode, reg, x);
    return;
  }
  quix_code_length += (int32_t)(p - start);
}
int32_t quix_mem_op_length(const quix_operand *x);
// The common store that ends the code so far (quix_gen_op): its op and
// where it starts and ends.
extern int32_t quix_store_op, quix_store_start, quix_store_end;
// The load of op i's source x when op i-1 stored x: its store taken back
// (FST kept where x is read again).
void quix_emit_load_stored(int32_t i, const quix_operand *x);
// The load of op i's source x (the first code of op i), folded into op
// i-1's store where possible.
inline void quix_emit_load(int32_t i, const quix_operand *x) {
  const quix_op *prev = &quix_ops[i - 1];
  if (prev->code != QUIX_OP_NUL && prev->dst.ref == x->ref && prev->dst.elem == x->elem)
    quix_emit_load_stored(i, x);
  else
    quix_emit_mem_op(0xDD, 0, x);  // FLD x
}
int quix_grow_fixups(int32_t n);
// What the placing of the operands (quix_func.cpp) notes for the liveness
// questions: quix_path_prepare sizes and clears the tables first.
extern int32_t *quix_path_label_op;      // label -> its last NUL op, -1 for none
extern int32_t quix_path_labels;         // labels of the table, -1 for no table
extern int32_t *quix_path_jumps;         // the ops of the jumps to labels, in order
extern int32_t quix_path_jump_count;
// What the placing notes of each temporary's source operands.
struct quix_temp_note {
  int32_t last_reader;  // the last op reading it, -1 for none
  int32_t reads;        // the source operands naming it (any element)
};
extern quix_temp_note *quix_temp_notes;  // by temporary
extern int32_t quix_temp_read_capacity;  // temporaries noted
extern int32_t quix_temp_read_high;      // the highest temporary noted
void quix_path_prepare();
// The liveness questions of the peephole: prepared once per function before
// emission (most are answered from the op list without a walk; what the
// placing noted serves the op list it placed, else the walk answers).
int quix_prepare_live_answers();
// Frees what the back end keeps from one compile to the next (the tables of
// the questions, the placing's list of parameter uses).
void quix_free_live_answers();
void quix_add_fixup(int32_t field_offset, int32_t target);
// A jump's rel32 field holding label `label`, emitted at the current length.
void quix_emit_jump_field(int32_t label);

// Room for n more bytes in the part being emitted (quix_func.cpp): 0, or
// -1 after "ERROR: malloc failed". The op loop makes room before each op
// for the longest sequence an op of its sources can have (a call: 81 bytes
// and 21 per argument, with the common store).
extern int32_t quix_code_capacity;
int quix_code_grow(int32_t n);
inline int quix_code_room(int32_t n) {
  return quix_code_length + n <= quix_code_capacity ? 0 : quix_code_grow(n);
}
enum { QUIX_OP_ROOM = 256, QUIX_ARG_ROOM = 32 };

// ---- x87 code generation (quix_gen.cpp) ----
extern uint32_t quix_cpu_features;   // processor word of the generated code
extern uint32_t quix_trunc_masks[2048][2];
enum { QUIX_CPU_CMOV = 1u << 15, QUIX_CPU_SSE3 = 1u << 27 };
void quix_cpu_probe();               // once per process: feature word and masks
// The word from the platform's feature word and CPUID leaf 1's ECX.
uint32_t quix_cpu_word(uint32_t flags, uint32_t leaf1_ecx);
// Tests: take another processor's code paths from the next compile on.
void quix_cpu_override(uint32_t features);
extern int32_t quix_reg_temps;       // register temporaries of the function (1..4)
extern int32_t quix_frame_size;      // F: bytes reserved for stack temporaries
void quix_gen_op(int32_t i);         // emits op i with its common store
// Ops 1.. of the function, each with its common store (room made first).
void quix_gen_ops();
void quix_gen_entry(int data_part);  // MOV EDX,data part; ADD ESP,-F; FLDZ per register temporary
void quix_gen_exit();                // FFREE under the result; SUB ESP,-F; RET

// ---- per-function layout and emission (quix_func.cpp) ----
// After the front half: lays out data and temporaries, emits both passes and
// returns the first code byte of a new code part (header 16 bytes before it),
// or null with the message written.
uint8_t *quix_be_function();
// Gives back the block of a part that is no longer needed (in place of
// free(code - 16)): the next compile's functions are emitted into it.
void quix_be_keep_part(uint8_t *code);
void quix_free_placing();            // part of quix_free_live_answers
// Array parameters whose argument must be checked at link time.
struct quix_array_check {
  int32_t callee;     // quix_func_table index of the callee
  int32_t param;      // parameter position, from 0
  int32_t available;  // elements the argument provides
  int32_t caller;     // func-table index of the caller (-1: the first function)
};
extern quix_array_check *quix_array_checks;
extern int32_t quix_array_check_count, quix_array_check_capacity;
extern int32_t quix_current_function;  // func-table index being compiled, -1 for item 0
// Called by the call generator (sizing pass) for a by-address argument of a
// user function; the driver checks it against the callee's array parameters.
void quix_record_array_check(const quix_symbol *callee, int32_t param, const quix_operand *arg);

// ---- compile driver (quix_driver.cpp) ----
extern uint8_t *quix_program_entry;    // listing: entry of the last link (null: none)
extern int32_t quix_program_length;    // and its length L
