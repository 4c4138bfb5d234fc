// Per-function back half: data layout of the operands, allocation of the
// temporaries to x87 registers and stack slots, and the two emission passes
// (sizing, then writing) that produce one code part:
//   [16-byte header][code: prologue, ops, epilogue, UD2, NOP padding][data]
#include <cstdlib>
#include <cstring>
#include "quix/quix_be.h"

quix_array_check *quix_array_checks;
int32_t quix_array_check_count, quix_array_check_capacity;
int32_t quix_current_function = -1;

// Elements that an argument passed by address provides, counted from the
// element it names: arrays by their count, everything else as one double.
static int32_t quix_available_elements(const quix_operand *arg) {
  int kind = QUIX_KIND(arg->ref);
  if (kind == QUIX_K_REG || kind == QUIX_K_STACK || kind == QUIX_K_TEMP) return 1;
  if (arg->sym < 0 || arg->sym >= quix_symbol_count) return 1;
  int32_t count = quix_symbols[arg->sym].count;
  if (count < 1) count = 1;
  return count - arg->elem;
}

// Every by-address argument of a user function: the driver compares with
// the callee's declared array parameters once every function has been read.
void quix_record_array_check(const quix_symbol *callee, int32_t param, const quix_operand *arg) {
  if (QUIX_KIND(callee->ref) != QUIX_K_FUNC) return;
  int32_t index = QUIX_LOW(callee->ref);
  if (index < quix_host_count) return;  // host functions declare no counts
  if (quix_grow_array((void **)&quix_array_checks, &quix_array_check_capacity,
                      quix_array_check_count, (int32_t)sizeof(quix_array_check), 64) < 0)
    return;
  quix_array_check *c = &quix_array_checks[quix_array_check_count++];
  c->callee = index;
  c->param = param;
  c->available = quix_available_elements(arg);
  c->caller = quix_current_function;
}

static void quix_for_each_operand(void (*fn)(quix_operand *)) {
  for (int32_t i = 0; i < quix_op_count; i++)
    for (int k = 0; k <= quix_ops[i].nsrc; k++) fn(quix_op_operand(i, k));
}

static int32_t quix_max_temp_offset;
static int32_t quix_frame_adjust;

static void quix_layout_data(quix_operand *x) {
  int kind = QUIX_KIND(x->ref);
  int32_t off = QUIX_LOW(x->ref);
  if (kind == QUIX_K_TEMP) {
    if (off > quix_max_temp_offset) quix_max_temp_offset = off;
  } else if (kind == QUIX_K_STRING) {
    x->ref = QUIX_REF(QUIX_K_DATA, 8 * quix_const_count + off);
  } else if (kind == QUIX_K_STATIC) {
    x->ref = QUIX_REF(QUIX_K_DATA, 8 * quix_const_count + quix_string_length + off);
  }
}

static int32_t quix_allocated(int32_t ref) {
  int kind = QUIX_KIND(ref);
  int32_t off = QUIX_LOW(ref);
  if (kind == QUIX_K_STACK || kind == QUIX_K_REFPARAM) return QUIX_REF(kind, off + quix_frame_adjust);
  if (kind == QUIX_K_TEMP)
    return off < 32 ? QUIX_REF(QUIX_K_REG, off) : QUIX_REF(QUIX_K_STACK, off - 32);
  return ref;
}

static void quix_allocate_operand(quix_operand *x) { x->ref = quix_allocated(x->ref); }

static int32_t quix_data_length() {
  return 8 * quix_const_count + quix_string_length + quix_static_size;
}

// One pass over the function: everything from the prologue to the data part.
static void quix_emit_function() {
  quix_code_length = 0;
  quix_jump_count = 0;
  int32_t data_length = quix_data_length();
  if (data_length) {
    quix_emit_byte(0xBA);  // MOV EDX,data part (filled in by the link step)
    quix_emit_dword(0);
  }
  if (quix_stack_temps) {
    // ADD ESP,-F: the frame of the stack temporaries.
    if (quix_frame_size <= 128) {
      quix_emit_byte(0x83);
      quix_emit_byte(0xC4);
      quix_emit_byte(-quix_frame_size);  // imm8
    } else {
      quix_emit_byte(0x81);
      quix_emit_byte(0xC4);
      quix_emit_dword(-quix_frame_size);  // imm32
    }
  }
  for (int32_t r = 0; r < quix_reg_temps; r++) {
    quix_emit_byte(0xD9);
    quix_emit_byte(0xEE);  // FLDZ
  }
  for (int32_t i = 1; i < quix_op_count && !quix_failed(); i++) quix_gen_op(i);
  if (quix_failed()) return;
  const quix_op *last = &quix_ops[quix_op_count - 1];
  if (last->code != QUIX_OP_RETURN) {
    int kind = QUIX_KIND(last->dst.ref);
    int writes = quix_op_writes_dst(last->code) && last->dst.ref != QUIX_NO_OPERAND;
    if (writes && (kind == QUIX_K_REG || kind == QUIX_K_STACK)) {
      // Keep the last value on the stack as the result: take its store back.
      quix_code_length -= quix_mem_op_length(&last->dst) + 1;
    } else {
      quix_emit_byte(0xD9);
      quix_emit_byte(0xEE);  // FLDZ: the result is 0.0
    }
    for (int32_t k = quix_reg_temps; k >= 1; k--) {
      quix_emit_byte(0xDD);
      quix_emit_byte(0xC0 + k);  // FFREE ST(k)
    }
    quix_gen_frame_release();
    quix_emit_byte(0xC3);  // RET
  }
  quix_emit_byte(0x0F);
  quix_emit_byte(0x0B);  // UD2
  while (quix_code_length & 15) quix_emit_byte(0x90);  // NOP up to a multiple of 16
  int32_t code_length = quix_code_length;
  if (quix_writing_pass) {
    int32_t *header = (int32_t *)(quix_code_buf - 16);
    header[0] = 0;
    header[1] = code_length;
    header[2] = code_length;
    header[3] = data_length;
  }
  if (data_length) {
    quix_emit_bytes((const uint8_t *)quix_consts, 8 * quix_const_count);
    quix_emit_bytes((const uint8_t *)quix_strings, quix_string_length);
    int32_t next = 0;
    for (int32_t off = 0; off < quix_static_size; off += 8) {
      double v = 0.0;
      if (next < quix_static_init_count && quix_static_inits[next].offset == off)
        v = quix_static_inits[next++].value;
      if (quix_writing_pass) memcpy(quix_code_buf + quix_code_length, &v, 8);
      quix_code_length += 8;
    }
  }
  if (quix_writing_pass) {
    for (int32_t j = 0; j < quix_jump_count; j++) {
      int32_t end = quix_jump_refs[j];
      int32_t label;
      memcpy(&label, quix_code_buf + end - 4, 4);
      int32_t rel = quix_label_pos[label] - end;
      memcpy(quix_code_buf + end - 4, &rel, 4);
    }
  }
  quix_code_length = code_length;
}

uint8_t *quix_be_function() {
  // Data layout: strings and local statics follow the constants in the data part.
  quix_max_temp_offset = 0;
  quix_for_each_operand(quix_layout_data);
  int32_t n = quix_max_temp_offset / 8 + 1;
  if (n <= 4) {
    quix_reg_temps = n;
    quix_stack_temps = 0;
    quix_frame_adjust = 4;
  } else {
    quix_reg_temps = 4;
    quix_stack_temps = n - 4;
    quix_frame_adjust = 8 * (n - 4) + 8;
  }
  quix_frame_size = 8 * quix_stack_temps + 4;
  quix_for_each_operand(quix_allocate_operand);
  for (int32_t s = 0; s < quix_symbol_count; s++)
    quix_symbols[s].ref = quix_allocated(quix_symbols[s].ref);
  if (quix_grow_label_arrays(quix_label_count) < 0) return nullptr;
  if (quix_prepare_live_answers() < 0) return nullptr;

  quix_writing_pass = 0;
  quix_code_buf = nullptr;
  quix_emit_function();
  if (quix_failed()) return nullptr;
  int32_t code_length = quix_code_length;
  size_t size = 16 + (size_t)code_length + (size_t)quix_data_length() + 8 * (size_t)quix_jump_count;
  uint8_t *block = (uint8_t *)malloc(size);
  if (!block) {
    quix_code_buf = nullptr;
    quix_error("ERROR: malloc failed");
    return nullptr;
  }
  quix_code_buf = block + 16;
  quix_writing_pass = 1;
  quix_emit_function();
  quix_writing_pass = 0;
  if (quix_failed()) {
    free(block);
    quix_code_buf = nullptr;
    return nullptr;
  }
  return quix_code_buf;
}
