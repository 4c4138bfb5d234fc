// Per-function back half: data layout of the operands, allocation of the
// temporaries to x87 registers and stack slots, and the emission pass that
// writes one code part:
//   [16-byte header][code: prologue, ops, epilogue, UD2, NOP padding][data]
#include <malloc.h>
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

static int32_t quix_frame_adjust;

// Temporaries go to x87 registers and stack slots, parameters above the
// frame of the stack temporaries.
static int32_t quix_allocated(int32_t ref) {
  int kind = QUIX_KIND(ref);
  int32_t off = QUIX_LOW(ref);
  if (kind == QUIX_K_STACK || kind == QUIX_K_REFPARAM) return QUIX_REF(kind, off + quix_frame_adjust);
  if (kind == QUIX_K_TEMP)
    return off < 32 ? QUIX_REF(QUIX_K_REG, off) : QUIX_REF(QUIX_K_STACK, off - 32);
  return ref;
}

// Every operand as the emitted code reaches it: temporaries allocated,
// strings and local statics in the data part after the constants. The
// parameters' place depends on the frame, known once the highest temporary
// is: they are collected and placed after the pass. Returns the highest
// temporary offset, or -1 after "ERROR: malloc failed".
static quix_operand **quix_param_uses;
static int32_t quix_param_use_count, quix_param_use_capacity;

// The blocks of the parts a compile has linked, kept for the functions of
// the next compile (the workbench compiles the same script again and
// again): the last one given back is taken first, the first function's
// part of the compile before.
enum { QUIX_SPARE_BLOCKS_MAX = 4096 };
static uint8_t **quix_spare_blocks;
static int32_t quix_spare_count, quix_spare_capacity;

void quix_be_keep_part(uint8_t *code) {
  if (!code) return;
  if (quix_spare_count >= quix_spare_capacity && quix_spare_count < QUIX_SPARE_BLOCKS_MAX) {
    const int32_t c = quix_spare_capacity ? 2 * quix_spare_capacity : 64;
    uint8_t **spares = (uint8_t **)realloc(quix_spare_blocks, (size_t)c * sizeof(uint8_t *));
    if (spares) {
      quix_spare_blocks = spares;
      quix_spare_capacity = c;
    }
  }
  if (quix_spare_count >= quix_spare_capacity) {
    free(code - 16);  // no room to keep it (no error: nothing is lost)
    return;
  }
  quix_spare_blocks[quix_spare_count++] = code - 16;
}

// A block of 16 + capacity bytes at least: a kept one when there is one
// (grown when it is too small), else a new one; null when there is no memory.
static uint8_t *quix_part_block(int32_t *capacity) {
  if (quix_spare_count == 0) return (uint8_t *)malloc(16 + (size_t)*capacity);
  uint8_t *block = quix_spare_blocks[quix_spare_count - 1];
  const size_t usable = malloc_usable_size(block);
  if (usable < 16 + (size_t)*capacity) {
    block = (uint8_t *)realloc(block, 16 + (size_t)*capacity);
    if (!block) return nullptr;  // the kept one stays for later
  } else {
    *capacity = (int32_t)(usable - 16);
  }
  quix_spare_count--;
  return block;
}

void quix_free_placing() {
  free(quix_param_uses);
  quix_param_uses = nullptr;
  quix_param_use_count = quix_param_use_capacity = 0;
  for (int32_t k = 0; k < quix_spare_count; k++) free(quix_spare_blocks[k]);
  free(quix_spare_blocks);
  quix_spare_blocks = nullptr;
  quix_spare_count = quix_spare_capacity = 0;
}

// The placing also notes, for the store/load peephole's questions
// (quix_emit.cpp), the last NUL op of each label, the jumps to labels and
// the last op that reads each temporary with the number of its reads.
enum { QUIX_NOTED_CODES = (1u << QUIX_OP_NUL) | (1u << QUIX_OP_GOTO) | (1u << QUIX_OP_IF0) | (1u << QUIX_OP_IF1) };

static int32_t quix_place_operands() {
  // What each kind's reference word gains: strings and statics move into
  // the data part after the constants; temporaries go to registers and
  // stack slots; parameters wait for the frame.
  uint32_t gain[16] = {};
  const uint32_t data = (uint32_t)QUIX_K_DATA << 28;
  gain[QUIX_K_STRING] = data - ((uint32_t)QUIX_K_STRING << 28) + 8 * (uint32_t)quix_const_count;
  gain[QUIX_K_STATIC] = data - ((uint32_t)QUIX_K_STATIC << 28) + 8 * (uint32_t)quix_const_count +
                        (uint32_t)quix_string_length;
  const uint32_t to_reg = (uint32_t)(QUIX_K_REG - QUIX_K_TEMP) << 28;
  const uint32_t to_stack = ((uint32_t)(QUIX_K_STACK - QUIX_K_TEMP) << 28) - 32;
  const uint32_t param_kinds = (1u << QUIX_K_STACK) | (1u << QUIX_K_REFPARAM);
  int32_t max_temp = 0;
  quix_param_use_count = 0;
  quix_path_prepare();
  quix_temp_note *const notes = quix_temp_notes;
  const uint32_t temps_noted = (uint32_t)quix_temp_read_capacity;
  // reader: the op when x is a source, -1 for a destination.
  auto place = [&](quix_operand *x, int32_t reader) {
    const uint32_t u = (uint32_t)x->ref;
    const uint32_t kind = u >> 28;
    if (kind == QUIX_K_TEMP) {
      const uint32_t off = u & 0x0FFFFFFFu;
      if ((int32_t)off > max_temp) max_temp = (int32_t)off;
      if (reader >= 0 && off / 8 < temps_noted) {
        notes[off / 8].last_reader = reader;
        notes[off / 8].reads++;
      }
      const uint32_t in_reg = u + to_reg, in_stack = u + to_stack;
      x->ref = (int32_t)(off < 32 ? in_reg : in_stack);
    } else if ((1u << kind) & param_kinds) {
      if (quix_param_use_count >= quix_param_use_capacity &&
          quix_grow_array((void **)&quix_param_uses, &quix_param_use_capacity, quix_param_use_count,
                          (int32_t)sizeof(quix_operand *), 256) < 0)
        return;
      quix_param_uses[quix_param_use_count++] = x;
    } else {
      x->ref = (int32_t)(u + gain[kind]);
    }
  };
  quix_op *op = quix_ops;
  const int32_t count = quix_op_count;
  for (int32_t i = 0; i < count; i++, op++) {
    const uint32_t code = (uint32_t)op->code;
    if (code < 32 && ((1u << code) & QUIX_NOTED_CODES) && quix_path_labels >= 0) {
      if (code == QUIX_OP_NUL) {
        if (QUIX_KIND(op->dst.ref) == QUIX_K_LABEL) {
          int32_t l = QUIX_LOW(op->dst.ref);
          if (l < quix_path_labels) quix_path_label_op[l] = i;
          else quix_path_labels = -1;  // a label above the counter: no table
        }
      } else if (QUIX_KIND(op->src1.ref) == QUIX_K_LABEL) {
        quix_path_jumps[quix_path_jump_count++] = i;
      }
    }
    const int n = op->nsrc;
    if (n < 0) continue;
    place(&op->dst, -1);
    if (n >= 1) place(&op->src1, i);
    if (n >= 2) place(&op->src2, i);
    for (int k = 3; k <= n; k++) place(&quix_more_operands[op->more + k - 3], i);
  }
  quix_temp_read_high = max_temp / 8;  // cleared again before the next function
  return quix_failed() ? -1 : max_temp;
}

static int32_t quix_data_length() {
  return 8 * quix_const_count + quix_string_length + quix_static_size;
}

// The part being emitted: its block holds the 16-byte header and
// quix_code_capacity bytes after it (the op loop's room, quix_be.h); the
// block grows when there is not room enough, and the fixups of the
// function move with it.
int32_t quix_code_capacity;
static int32_t quix_fixup_base;  // the first fixup of the function

int quix_code_grow(int32_t n) {
  int32_t cap = quix_code_capacity * 2;
  if (cap < quix_code_length + n) cap = quix_code_length + n;
  uintptr_t old = (uintptr_t)quix_code_buf;
  uint8_t *block = (uint8_t *)realloc(quix_code_buf - 16, 16 + (size_t)cap);
  if (!block) {
    quix_error("ERROR: malloc failed");
    return -1;
  }
  quix_code_buf = block + 16;
  quix_code_capacity = cap;
  for (int32_t f = quix_fixup_base; f < quix_fixup_count; f++)
    quix_fixups[f].field = (int32_t *)(quix_code_buf + ((uintptr_t)quix_fixups[f].field - old));
  return 0;
}

// The function from the prologue to the data part, written into the part's
// block; the jumps are patched to their labels at the end.
static void quix_emit_function() {
  quix_code_length = 0;
  quix_jump_count = 0;
  quix_store_op = -1;
  int32_t data_length = quix_data_length();
  quix_gen_entry(data_length != 0);
  quix_gen_ops();
  if (quix_failed() || quix_code_room(QUIX_OP_ROOM) < 0) return;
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
    quix_gen_exit();
  }
  quix_emit_byte(0x0F);
  quix_emit_byte(0x0B);  // UD2
  int32_t pad = -quix_code_length & 15;  // NOP up to a multiple of 16
  memset(quix_code_buf + quix_code_length, 0x90, (size_t)pad);
  quix_code_length += pad;
  int32_t code_length = quix_code_length;
  if (quix_code_room(data_length) < 0) return;
  int32_t *header = (int32_t *)(quix_code_buf - 16);
  header[0] = 0;
  header[1] = code_length;
  header[2] = code_length;
  header[3] = data_length;
  if (data_length) {
    quix_emit_bytes((const uint8_t *)quix_consts, 8 * quix_const_count);
    quix_emit_bytes((const uint8_t *)quix_strings, quix_string_length);
    // The statics, in doubles: zero but for their initial values, taken in
    // order while each stands at a later multiple of 8 inside the area.
    if (quix_static_size > 0) {
      const int32_t size = (quix_static_size + 7) & ~7;
      uint8_t *area = quix_code_buf + quix_code_length;
      memset(area, 0, (size_t)size);
      int32_t before = -8;
      for (int32_t k = 0; k < quix_static_init_count; k++) {
        const int32_t off = quix_static_inits[k].offset;
        if (off <= before || off >= quix_static_size || (off & 7)) break;
        memcpy(area + off, &quix_static_inits[k].value, 8);
        before = off;
      }
      quix_code_length += size;
    }
  }
  // The rel32 fields, and their sites for the link step.
  if (quix_jump_count &&
      quix_grow_array((void **)&quix_jump_sites, &quix_jump_site_capacity,
                      quix_jump_site_count + quix_jump_count - 1, (int32_t)sizeof(quix_jump_site),
                      256) < 0)
    return;
  for (int32_t j = 0; j < quix_jump_count; j++) {
    int32_t end = quix_jump_refs[j];
    int32_t label;
    memcpy(&label, quix_code_buf + end - 4, 4);
    int32_t rel = quix_label_pos[label] - end;
    memcpy(quix_code_buf + end - 4, &rel, 4);
    quix_jump_site *s = &quix_jump_sites[quix_jump_site_count++];
    s->field = (int32_t *)(quix_code_buf + end - 4);
    s->saved = 0;
  }
  quix_code_length = code_length;
}

uint8_t *quix_be_function() {
  int32_t max_temp = quix_place_operands();
  if (max_temp < 0) return nullptr;
  int32_t n = max_temp / 8 + 1;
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
  for (int32_t k = 0; k < quix_param_use_count; k++) {
    quix_operand *x = quix_param_uses[k];
    x->ref = (int32_t)((uint32_t)x->ref + (uint32_t)quix_frame_adjust);
  }
  // Only temporaries and parameters move: the globals and parameters and the
  // body's symbols are rewritten, not the function-table symbols (which name
  // code and host data), whether they were read after the parameters or
  // copied before or after them; passing over them would grow every
  // function's work with the number of functions.
  const uint32_t moved = (1u << QUIX_K_TEMP) | (1u << QUIX_K_STACK) | (1u << QUIX_K_REFPARAM);
  quix_symbol *const symbols = quix_symbols;
  const int32_t count = quix_symbol_count;
  int32_t table_start = quix_param_end < 0 || quix_param_end > count ? count : quix_param_end;
  int32_t table_end = quix_body_symbols < table_start ? table_start : quix_body_symbols;
  if (quix_table_count > 0 && table_start == table_end) {
    table_start = quix_table_first;
    table_end = quix_table_first + quix_table_count;
  }
  for (int32_t s = 0; s < count; s++) {
    if (s == table_start) s = table_end;
    if (s >= count) break;
    const int32_t ref = symbols[s].ref;
    if ((1u << QUIX_KIND(ref)) & moved) symbols[s].ref = quix_allocated(ref);
  }
  if (quix_grow_label_arrays(quix_label_count) < 0) return nullptr;
  if (quix_prepare_live_answers() < 0) return nullptr;

  // A first guess at the size; the op loop grows the block when it must.
  int32_t capacity = 32 * quix_op_count + quix_data_length() + 512;
  uint8_t *block = quix_part_block(&capacity);
  if (!block) {
    quix_code_buf = nullptr;
    quix_error("ERROR: malloc failed");
    return nullptr;
  }
  quix_code_buf = block + 16;
  quix_code_capacity = capacity;
  quix_fixup_base = quix_fixup_count;
  int32_t jump_site_base = quix_jump_site_count;
  quix_emit_function();
  if (quix_failed()) {
    // Nothing of a failed function is kept for the link step.
    quix_be_keep_part(quix_code_buf);
    quix_code_buf = nullptr;
    quix_fixup_count = quix_fixup_base;
    quix_jump_site_count = jump_site_base;
    return nullptr;
  }
  return quix_code_buf;
}
