// x87 code generation: the fixed instruction sequence of every op, chosen by
// op code, operand kind and processor (FCOMI when the processor has CMOV,
// FISTTP with SSE3). Between ops the x87 stack holds exactly the register
// temporaries, r0 at ST(0); every op pushes its result once and the common
// store pops it into the destination.
#include <cstring>
#include "platform/platform.h"
#include "quix/quix_be.h"
#include "quix/quix_rt.h"

uint32_t quix_cpu_features;
uint32_t quix_trunc_masks[2048][2];
int32_t quix_reg_temps;
int32_t quix_frame_size;

static int quix_cpu_probed;
static int quix_cpu_overridden;

// Float constants that generated code reads at their absolute addresses.
static const uint32_t quix_float_consts[4] = {
    0xBF800000u,  // -1.0
    0x3F000000u,  // 0.5
    0x3F800000u,  // 1.0
    0x30000000u,  // 2^-31
};
#define ADDR(p) ((int32_t)(uintptr_t)(p))
#define F_MINUS1 ADDR(&quix_float_consts[0])
#define F_HALF ADDR(&quix_float_consts[1])
#define F_ONE ADDR(&quix_float_consts[2])
#define F_2M31 ADDR(&quix_float_consts[3])

static uint32_t quix_probe_features() {
  if (!plat_cpuid_available()) return 0;
  uint32_t r[4];
  plat_cpuid(0, r);
  if (r[0] == 0) return 0;
  char vendor[12];
  memcpy(vendor, &r[1], 4);
  memcpy(vendor + 4, &r[3], 4);
  memcpy(vendor + 8, &r[2], 4);
  plat_cpuid(1, r);
  uint32_t w = r[3] & 0x37BFFFFFu;
  if (r[2] & 1) w |= QUIX_CPU_SSE3;
  plat_cpuid(0x80000000u, r);
  if (r[0] > 0x80000000u) {
    plat_cpuid(0x80000001u, r);
    w |= r[3] & 0x80000000u;
    if (memcmp(vendor, "AuthenticAMD", 12) == 0) w |= r[3] & ((1u << 30) | (1u << 22));
  }
  if (w & (1u << 25)) w |= 1u << 22;
  return w;
}

void quix_cpu_probe() {
  if (quix_cpu_probed) return;
  quix_cpu_probed = 1;
  if (!quix_cpu_overridden) quix_cpu_features = quix_probe_features();
  for (int e = 0; e < 2048; e++) {
    int n = 1043 - e;
    uint32_t lo, hi;
    if (n >= 0) lo = 0;
    else if (n >= -31) lo = 0xFFFFFFFFu << (n + 32);
    else lo = 0xFFFFFFFFu;
    if (n >= 21) hi = 0;
    else if (n >= 1) hi = (0xFFFFFFFFu << n) | 0xFFF00000u;
    else hi = 0xFFFFFFFFu;
    quix_trunc_masks[e][0] = lo;
    quix_trunc_masks[e][1] = hi;
  }
}

void quix_cpu_override(uint32_t features) {
  quix_cpu_overridden = 1;
  quix_cpu_features = features;
}

// ---- small emitters -------------------------------------------------------
#define B(...)                                             \
  do {                                                     \
    static const uint8_t bytes_[] = {__VA_ARGS__};          \
    quix_emit_bytes(bytes_, (int)sizeof bytes_);           \
  } while (0)

static void quix_emit_op_addr(int first, int32_t addr) {  // one-byte opcode + imm32
  quix_emit_byte(first);
  quix_emit_dword(addr);
}

static int quix_is_x87_kind(int kind) {
  return kind == QUIX_K_REG || kind == QUIX_K_REFPARAM || kind == QUIX_K_FUNC ||
         kind == QUIX_K_GSTATIC;
}

static int quix_same(const quix_operand *a, const quix_operand *b) {
  return a->ref == b->ref && a->elem == b->elem;
}

// The same operand 4 bytes further on: the high half of its double.
static quix_operand quix_high_half(const quix_operand *x) {
  quix_operand h = *x;
  h.ref += 4;
  return h;
}

static void fld(const quix_operand *x, int depth) { quix_emit_mem_op(0xDD, depth, x); }
static int32_t fld_length(const quix_operand *x) { return 1 + quix_mem_op_length(x); }

// [ESP+p] with the 8-bit form below 128 and the 32-bit form otherwise; the
// offset 0 form is used only where `zero_form` is set.
static void quix_emit_esp(int opcode, int reg, int32_t p, int zero_form) {
  quix_emit_byte(opcode);
  if (p == 0 && zero_form) {
    quix_emit_byte(reg | 0x04);
    quix_emit_byte(0x24);
  } else if (p < 128) {
    quix_emit_byte(0x44 | reg);
    quix_emit_byte(0x24);
    quix_emit_byte(p);
  } else {
    quix_emit_byte(0x84 | reg);
    quix_emit_byte(0x24);
    quix_emit_dword(p);
  }
}

// ADD ESP,-n (0x83/0x81 C4) or SUB ESP,-n (0x83/0x81 EC).
static void quix_emit_esp_adjust(int modrm, int32_t n) {
  if (n <= 128) {
    quix_emit_byte(0x83);
    quix_emit_byte(modrm);
    quix_emit_byte(-n);
  } else {
    quix_emit_byte(0x81);
    quix_emit_byte(modrm);
    quix_emit_dword(-n);
  }
}

void quix_gen_frame_release() {
  if (quix_stack_temps) quix_emit_esp_adjust(0xEC, quix_frame_size);
}

static void quix_emit_ffree_all() {
  for (int k = quix_reg_temps; k >= 1; k--) {
    quix_emit_byte(0xDD);
    quix_emit_byte(0xC0 + k);
  }
}

static void quix_floor_block() {
  B(0x83, 0xEC, 0x08,              // SUB ESP,8
    0x9B, 0xD9, 0x3C, 0x24,        // FSTCW [ESP]
    0x66, 0x8B, 0x04, 0x24,        // MOV AX,[ESP]
    0x66, 0x25, 0xFF, 0xF0,        // AND AX,0F0FFh
    0x66, 0x0D, 0x00, 0x07,        // OR AX,0700h
    0x66, 0x87, 0x04, 0x24,        // XCHG AX,[ESP]
    0xD9, 0x2C, 0x24,              // FLDCW [ESP]
    0xDF, 0x3C, 0x24,              // FISTP qword [ESP]
    0xDF, 0x2C, 0x24,              // FILD qword [ESP]
    0x66, 0x89, 0x04, 0x24,        // MOV [ESP],AX
    0xD9, 0x2C, 0x24,              // FLDCW [ESP]
    0x83, 0xC4, 0x08);             // ADD ESP,8
}

// FTST; FNSTSW AX; FSTP ST(0); AND AH,40h
static void quix_test_zero_popped() { B(0xD9, 0xE4, 0xDF, 0xE0, 0xDD, 0xD8, 0x80, 0xE4, 0x40); }

// ---- ops ---------------------------------------------------------------------
static void quix_gen_if(const quix_op *op, int32_t i, int jump_if_zero) {
  const quix_operand *b = &op->src2;
  int32_t label = QUIX_LOW(op->src1.ref);
  if (quix_is_x87_kind(QUIX_KIND(b->ref))) {
    quix_emit_load(i, b);
    if (quix_cpu_features & QUIX_CPU_CMOV) {
      B(0xD9, 0xEE, 0xDF, 0xF1, 0xDD, 0xD8);  // FLDZ; FCOMIP; FSTP ST(0)
      B(0x0F);
      quix_emit_byte(jump_if_zero ? 0x84 : 0x85);
    } else {
      quix_test_zero_popped();
      B(0x0F);
      quix_emit_byte(jump_if_zero ? 0x85 : 0x84);
    }
  } else {
    quix_operand h = quix_high_half(b);
    quix_emit_mem_op(0x8B, 0, b);   // MOV EAX,[b]
    quix_emit_mem_op(0x0B, 0, &h);  // OR EAX,[b+4]
    B(0x0F);
    quix_emit_byte(jump_if_zero ? 0x84 : 0x85);
  }
  quix_emit_jump_field(label);
}

static void quix_gen_index(int32_t i, const quix_operand *index) {
  quix_emit_load(i, index);
  if (quix_cpu_features & QUIX_CPU_SSE3) {
    B(0x83, 0xEC, 0x04, 0xDB, 0x0C, 0x24, 0x58);  // FISTTP dword [ESP]; POP EAX
  } else {
    B(0x83, 0xEC, 0x08,              // SUB ESP,8
      0xDB, 0x14, 0x24,              // FIST dword [ESP]
      0xDA, 0x24, 0x24,              // FISUB dword [ESP]
      0xD9, 0x5C, 0x24, 0x04,        // FSTP dword [ESP+4]
      0x58, 0x59,                    // POP EAX; POP ECX
      0x81, 0xC1, 0xFF, 0xFF, 0xFF, 0x7F,  // ADD ECX,7FFFFFFFh
      0x83, 0xD8, 0x00);             // SBB EAX,0
  }
}

static void quix_gen_bound(int32_t count) {
  uint32_t c = (uint32_t)count;
  if (c != 0 && (c & (c - 1)) == 0) {
    if (c <= 128) {
      B(0x83, 0xE0);
      quix_emit_byte((int32_t)(c - 1));
    } else {
      quix_emit_byte(0x25);
      quix_emit_dword((int32_t)(c - 1));
    }
  } else {
    quix_emit_byte(0x3D);
    quix_emit_dword(count);
    B(0x72, 0x02, 0x33, 0xC0);  // JB +2; XOR EAX,EAX
  }
}

// Element access [EAX*8 + disp32] or [ECX+EAX*8]; returns through `abs` how
// the element is addressed after the LEA ECX that the second form needs.
static int quix_element_prepare(const quix_operand *array) {
  int kind = QUIX_KIND(array->ref);
  if (kind == QUIX_K_FUNC || kind == QUIX_K_GSTATIC) return 1;
  quix_emit_mem_op(0x8D, 0x08, array);  // LEA ECX,[array]
  return 0;
}

static void quix_element_op(int opcode, int reg, const quix_operand *array, int abs) {
  quix_emit_byte(opcode);
  quix_emit_byte(reg | 0x04);
  if (abs) {
    quix_emit_byte(0xC5);
    quix_add_fixup(quix_code_length, array->ref);
    quix_emit_dword(8 * array->elem);
  } else {
    quix_emit_byte(0xC1);
  }
}

static int32_t quix_array_count(const quix_operand *array) {
  if (array->sym < 0 || array->sym >= quix_symbol_count) return 0;
  return quix_symbols[array->sym].count;
}

static void quix_gen_element(const quix_op *op, int32_t i) {
  const quix_operand *array = &op->src1;
  quix_gen_index(i, &op->src2);
  if (op->code != QUIX_OP_PEEK) fld(quix_op_operand(i, 3), 0);  // the value
  quix_gen_bound(quix_array_count(array));
  int abs = quix_element_prepare(array);
  switch (op->code) {
    case QUIX_OP_PEEK: quix_element_op(0xDD, 0x00, array, abs); return;
    case QUIX_OP_POKE: break;
    case QUIX_OP_POKETIMES: quix_element_op(0xDC, 0x08, array, abs); break;
    case QUIX_OP_POKESLASH: quix_element_op(0xDC, 0x38, array, abs); break;
    case QUIX_OP_POKEPERC:
      quix_element_op(0xDD, 0x00, array, abs);
      B(0xD9, 0xF8, 0xD9, 0xE4, 0x50, 0xDF, 0xE0, 0x80, 0xE4, 0x01, 0x58,
        0x74, 0x06, 0xD9, 0xC1, 0xD9, 0xE1, 0xDE, 0xC1, 0xDD, 0xD9);
      break;
    case QUIX_OP_POKEPLUS: quix_element_op(0xDC, 0x00, array, abs); break;
    case QUIX_OP_POKEMINUS: quix_element_op(0xDC, 0x28, array, abs); break;
  }
  quix_element_op(0xDD, 0x18, array, abs);  // FSTP element
}

// ---- calls -------------------------------------------------------------------
void quix_record_array_check(const quix_symbol *callee, int32_t param, const quix_operand *arg);

static void quix_gen_call(const quix_op *op, int32_t i) {
  const quix_symbol *callee = &quix_symbols[op->aux];
  const char *letters = callee->types >= 0 ? quix_names + callee->types : "";
  int32_t nargs = op->nsrc, shape = callee->shape;
  int32_t n = quix_reg_temps;
  int32_t A = 0;
  int varargs = 0;
  for (int32_t k = 0; k < nargs; k++) {
    char t = (!varargs && k < shape) ? letters[k] : 'e';
    if (t == 'e') varargs = 1;
    A += (varargs || t == 'd') ? 8 : 4;
  }
  int32_t frame = A + 8 * n;
  if (QUIX_KIND(callee->ref) == QUIX_K_STACK) {
    // A parameter written NAME(marks) holds a double, never a code address:
    // no caller can pass one, so calling it would jump anywhere.
    quix_error("ERROR: %s is a function parameter and can't be called",
               quix_names + callee->name);
    return;
  }
  B(0x52);  // PUSH EDX
  quix_emit_esp_adjust(0xC4, frame);
  int32_t p = 0;
  varargs = 0;
  for (int32_t k = 0; k < nargs; k++) {
    quix_operand arg = *quix_op_operand(i, k + 1);
    int kind = QUIX_KIND(arg.ref);
    if (kind == QUIX_K_STACK || kind == QUIX_K_REFPARAM) arg.ref += 4 + frame;
    char t = (!varargs && k < shape) ? letters[k] : 'e';
    if (t == 'e') varargs = 1;
    if (varargs || t == 'd') {
      fld(&arg, 0);
      quix_emit_esp(0xDD, 0x18, p, 1);  // FSTP qword [ESP+p]
      p += 8;
      continue;
    }
    int32_t off = QUIX_LOW(arg.ref);
    if (kind == QUIX_K_DATA && off < 8 * quix_const_count) {
      quix_error("ERROR: pointer to constant");
      return;
    }
    if (t == 'D' && kind == QUIX_K_DATA && off < 8 * quix_const_count + quix_string_length) {
      quix_error("ERROR: bad string");
      return;
    }
    if (t == 'D' && !quix_writing_pass) quix_record_array_check(callee, k, quix_op_operand(i, k + 1));
    if (kind == QUIX_K_REG) arg.ref = QUIX_REF(QUIX_K_STACK, A + off);  // its spill slot
    quix_emit_mem_op(0x8D, 0x00, &arg);  // LEA EAX,[arg]
    quix_emit_esp(0x89, 0x00, p, 1);     // MOV [ESP+p],EAX
    p += 4;
  }
  for (int32_t r = 0; r < n; r++) quix_emit_esp(0xDD, 0x18, A + 8 * r, 0);  // spill
  quix_emit_byte(0xB8);  // MOV EAX,callee
  quix_add_fixup(quix_code_length, callee->ref);
  quix_emit_dword(0);
  B(0xFF, 0xD0);  // CALL EAX
  for (int32_t r = n - 1; r >= 0; r--) quix_emit_esp(0xDD, 0x00, A + 8 * r, 0);  // reload
  if (n) {
    quix_emit_byte(0xD9);
    quix_emit_byte(0xC0 + n);  // FLD ST(n)
    quix_emit_byte(0xDD);
    quix_emit_byte(0xC1 + n);  // FFREE ST(n+1)
  }
  quix_emit_esp_adjust(0xEC, frame);
  B(0x5A);  // POP EDX
}

// ---- the op switch -------------------------------------------------------------
static int quix_writes_dst(int code) {
  switch (code) {
    case QUIX_OP_NUL: case QUIX_OP_GOTO: case QUIX_OP_RETURN: case QUIX_OP_NOP:
    case 49: case QUIX_OP_IF0: case QUIX_OP_IF1:
    case QUIX_OP_POKE: case QUIX_OP_POKETIMES: case QUIX_OP_POKESLASH:
    case QUIX_OP_POKEPERC: case QUIX_OP_POKEPLUS: case QUIX_OP_POKEMINUS:
      return 0;
  }
  return 1;
}

// The operand that op i-1 stored: 1 for src1, 2 for src2, 0 for neither.
static int quix_prev_stored(int32_t i, const quix_op *op) {
  const quix_op *prev = &quix_ops[i - 1];
  if (quix_same(&prev->dst, &op->src1)) return 1;
  if (quix_same(&prev->dst, &op->src2)) return 2;
  return 0;
}

static void quix_gen_commutative(const quix_op *op, int32_t i, int self_bytes, int reg) {
  const quix_operand *a = &op->src1, *b = &op->src2;
  if (quix_same(a, b)) {
    quix_emit_load(i, a);
    quix_emit_byte(0xDC);
    quix_emit_byte(self_bytes);
    return;
  }
  int first_a = quix_prev_stored(i, op) == 1;
  quix_emit_load(i, first_a ? a : b);
  quix_emit_mem_op(0xDC, reg | 1, first_a ? b : a);
}

static void quix_gen_ordered(const quix_op *op, int32_t i, int reg, int reg_reversed) {
  const quix_operand *a = &op->src1, *b = &op->src2;
  if (quix_prev_stored(i, op) == 2) {
    quix_emit_load(i, b);
    quix_emit_mem_op(0xDC, reg_reversed | 1, a);
  } else {
    quix_emit_load(i, a);
    quix_emit_mem_op(0xDC, reg | 1, b);
  }
}

static void quix_gen_compare(const quix_op *op, int32_t i, int mask, int jcc) {
  quix_emit_load(i, &op->src1);
  quix_emit_mem_op(0xDC, 0x19, &op->src2);  // FCOMP b
  B(0xDF, 0xE0, 0x80, 0xE4);
  quix_emit_byte(mask);
  quix_emit_byte(jcc);
  B(0x04, 0xD9, 0xE8, 0xEB, 0x02, 0xD9, 0xEE);
}

static void quix_gen_minmax(const quix_op *op, int jcc) {
  const quix_operand *a = &op->src1, *b = &op->src2;
  fld(a, 0);
  quix_emit_mem_op(0xDC, 0x19, b);  // FCOMP b
  B(0xDF, 0xE0, 0x80, 0xE4, 0x41);
  quix_emit_byte(jcc);
  quix_emit_byte(fld_length(b) + 2);
  fld(b, 0);
  quix_emit_byte(0xEB);
  quix_emit_byte(fld_length(a));
  fld(a, 0);
}

static void quix_gen_logic(const quix_op *op, int32_t i) {
  const quix_operand *a = &op->src1, *b = &op->src2;
  int ka = QUIX_KIND(a->ref), kb = QUIX_KIND(b->ref);
  int x87 = ka == QUIX_K_REG || ka == QUIX_K_REFPARAM || ka == QUIX_K_FUNC || quix_is_x87_kind(kb);
  int is_and = op->code == QUIX_OP_AND;
  if (x87) {
    quix_emit_load(i, a);
    quix_test_zero_popped();
    quix_emit_byte(is_and ? 0x75 : 0x74);
    quix_emit_byte(fld_length(b) + 15);
    fld(b, 0);
    quix_test_zero_popped();
    if (is_and) B(0x75, 0x04, 0xD9, 0xE8, 0xEB, 0x02, 0xD9, 0xEE);
    else B(0x74, 0x04, 0xD9, 0xEE, 0xEB, 0x02, 0xD9, 0xE8);
    return;
  }
  quix_operand ah = quix_high_half(a), bh = quix_high_half(b);
  quix_emit_mem_op(0x8B, 0, a);
  quix_emit_mem_op(0x0B, 0, &ah);
  if (is_and) {
    B(0x74);
    quix_emit_byte(1 + quix_mem_op_length(b) + 1 + quix_mem_op_length(&bh) + 6);
    quix_emit_mem_op(0x8B, 0, b);
    quix_emit_mem_op(0x0B, 0, &bh);
    B(0x74, 0x04, 0xD9, 0xE8, 0xEB, 0x02, 0xD9, 0xEE);
  } else {
    quix_emit_mem_op(0x0B, 0, b);
    quix_emit_mem_op(0x0B, 0, &bh);
    B(0x75, 0x04, 0xD9, 0xEE, 0xEB, 0x02, 0xD9, 0xE8);
  }
}

static void quix_gen_nequ0(const quix_op *op, int32_t i) {
  const quix_operand *a = &op->src1;
  if (quix_is_x87_kind(QUIX_KIND(a->ref))) {
    quix_emit_load(i, a);
    if (quix_cpu_features & QUIX_CPU_CMOV) B(0xD9, 0xEE, 0xDF, 0xF1, 0xDD, 0xD8, 0x74, 0x04);
    else B(0xD9, 0xE4, 0xDF, 0xE0, 0xDD, 0xD8, 0x80, 0xE4, 0x40, 0x75, 0x04);
  } else {
    quix_operand ah = quix_high_half(a);
    quix_emit_mem_op(0x8B, 0, a);
    quix_emit_mem_op(0x0B, 0, &ah);
    B(0x74, 0x04);
  }
  B(0xD9, 0xE8, 0xEB, 0x02, 0xD9, 0xEE);
}

void quix_gen_op(int32_t i) {
  const quix_op *op = &quix_ops[i];
  const quix_operand *a = &op->src1, *b = &op->src2;
  int sse3 = (quix_cpu_features & QUIX_CPU_SSE3) != 0;
  switch (op->code) {
    case QUIX_OP_NUL:
      quix_label_pos[QUIX_LOW(op->dst.ref)] = quix_code_length;
      return;
    case QUIX_OP_GOTO:
      quix_emit_byte(0xE9);
      quix_emit_jump_field(QUIX_LOW(a->ref));
      return;
    case QUIX_OP_IF0: quix_gen_if(op, i, 1); return;
    case QUIX_OP_IF1: quix_gen_if(op, i, 0); return;
    case QUIX_OP_RETURN:
      quix_emit_load(i, a);
      quix_emit_ffree_all();
      quix_gen_frame_release();
      quix_emit_byte(0xC3);
      return;
    case QUIX_OP_NOP:
    case 49:
      return;
    case QUIX_OP_MOV: quix_emit_load(i, a); break;
    case QUIX_OP_NEGMOV: quix_emit_load(i, a); B(0xD9, 0xE0); break;
    case QUIX_OP_FABS: quix_emit_load(i, a); B(0xD9, 0xE1); break;
    case QUIX_OP_SIN: quix_emit_load(i, a); B(0xD9, 0xFE); break;
    case QUIX_OP_COS: quix_emit_load(i, a); B(0xD9, 0xFF); break;
    case QUIX_OP_TAN:
      // FPTAN leaves an operand of 2^63 or more in magnitude in place with C2
      // set and pushes nothing; the result is then NaN and the 1.0 that FPTAN
      // would have pushed is supplied, so the stack stays balanced.
      quix_emit_load(i, a);
      B(0xD9, 0xF2,              // FPTAN
        0xDF, 0xE0,              // FNSTSW AX
        0xF6, 0xC4, 0x04,        // TEST AH,4
        0x74, 0x08,              // JE +8
        0xDD, 0xD8,              // FSTP ST(0)
        0xD9, 0xEE,              // FLDZ
        0xD8, 0xF0,              // FDIV ST,ST(0): NaN
        0xD9, 0xE8,              // FLD1
        0xDD, 0xD8);             // FSTP ST(0)
      break;
    case QUIX_OP_ASIN:
      quix_emit_load(i, a);
      B(0xD9, 0xE8, 0xD9, 0xC1, 0xD8, 0xCA, 0xDE, 0xE9, 0xD9, 0xFA, 0xD9, 0xF3);
      break;
    case QUIX_OP_ACOS:
      B(0xD9, 0xE8);
      fld(a, 1);
      B(0xDC, 0xC8, 0xDE, 0xE9, 0xD9, 0xFA);
      fld(a, 1);
      B(0xD9, 0xF3);
      break;
    case QUIX_OP_ATAN: quix_emit_load(i, a); B(0xD9, 0xE8, 0xD9, 0xF3); break;
    case QUIX_OP_SQRT: quix_emit_load(i, a); B(0xD9, 0xFA); break;
    case QUIX_OP_LOG:
      B(0xD9, 0xED);
      fld(a, 1);
      B(0xD9, 0xF1);
      break;
    case QUIX_OP_FACT:
      quix_emit_load(i, a);
      B(0x83, 0xEC, 0x08, 0xDD, 0x1C, 0x24);
      quix_emit_op_addr(0xB8, ADDR(&quix_rt_fact));
      B(0xFF, 0xD0, 0x83, 0xC4, 0x08);
      break;
    case QUIX_OP_EXP:
      B(0xD9, 0xEA);
      quix_emit_mem_op(0xDC, 0x09, a);  // FMUL a
      B(0x83, 0xEC, 0x08, 0xDB, 0x14, 0x24, 0xDA, 0x24, 0x24,
        0x81, 0x04, 0x24, 0xFF, 0x3F, 0x00, 0x00, 0xD9, 0xF0);
      B(0xD8, 0x05);
      quix_emit_dword(F_ONE);
      B(0x68, 0x00, 0x00, 0x00, 0x80, 0x6A, 0x00, 0xDB, 0x2C, 0x24, 0xDE, 0xC9,
        0x83, 0xC4, 0x10);
      break;
    case QUIX_OP_SGN:
      quix_emit_load(i, a);
      B(0xD9, 0xE4, 0xDF, 0xE0, 0xDD, 0xD8, 0x66, 0xA9, 0x00, 0x01, 0x74, 0x08, 0xD9, 0x05);
      quix_emit_dword(F_MINUS1);
      B(0xEB, 0x0C, 0x66, 0xA9, 0x00, 0x40, 0x74, 0x04, 0xD9, 0xEE, 0xEB, 0x02, 0xD9, 0xE8);
      break;
    case QUIX_OP_UNIT:
      quix_emit_load(i, a);
      B(0xD9, 0xE4, 0xDF, 0xE0, 0xDD, 0xD8, 0x66, 0xA9, 0x00, 0x01, 0x74, 0x04, 0xD9, 0xEE,
        0xEB, 0x10, 0x66, 0xA9, 0x00, 0x40, 0x74, 0x08, 0xD9, 0x05);
      quix_emit_dword(F_HALF);
      B(0xEB, 0x02, 0xD9, 0xE8);
      break;
    case QUIX_OP_FLOOR:
      quix_emit_load(i, a);
      quix_floor_block();
      break;
    case QUIX_OP_CEIL:
      quix_emit_load(i, a);
      B(0xD9, 0xE0);
      quix_floor_block();
      B(0xD9, 0xE0);
      break;
    case QUIX_OP_ROUND0:
    case QUIX_OP_ROUND0_IDX:
      quix_emit_load(i, a);
      if (!sse3) {
        B(0x83, 0xEC, 0x08, 0xDD, 0x1C, 0x24, 0x8B, 0x44, 0x24, 0x04, 0x52, 0x8B, 0xD0,
          0x25, 0x00, 0x00, 0xF0, 0x7F, 0xC1, 0xE8, 0x11, 0x23, 0x90);
        quix_emit_dword(ADDR(&quix_trunc_masks[0][1]));
        B(0x89, 0x54, 0x24, 0x08, 0x8B, 0x54, 0x24, 0x04, 0x23, 0x90);
        quix_emit_dword(ADDR(&quix_trunc_masks[0][0]));
        B(0x89, 0x54, 0x24, 0x04, 0x5A, 0xDD, 0x04, 0x24, 0x83, 0xC4, 0x08);
      } else if (op->code == QUIX_OP_ROUND0) {
        B(0x83, 0xEC, 0x08, 0xDD, 0x0C, 0x24, 0xDF, 0x2C, 0x24, 0x83, 0xC4, 0x08);
      } else {
        B(0x83, 0xEC, 0x04, 0xDB, 0x0C, 0x24, 0xDB, 0x04, 0x24, 0x83, 0xC4, 0x04);
      }
      break;
    case QUIX_OP_MUL: quix_gen_commutative(op, i, 0xC8, 0x08); break;
    case QUIX_OP_ADD:
    case QUIX_OP_FADD: quix_gen_commutative(op, i, 0xC0, 0x00); break;
    case QUIX_OP_DIV: quix_gen_ordered(op, i, 0x30, 0x38); break;
    case QUIX_OP_SUB: quix_gen_ordered(op, i, 0x20, 0x28); break;
    case QUIX_OP_MOD:
      fld(b, 0);
      fld(a, 1);
      B(0xD9, 0xF8, 0xD9, 0xE4, 0xDF, 0xE0, 0x80, 0xE4, 0x01, 0x74, 0x06, 0xD9, 0xC1,
        0xD9, 0xE1, 0xDE, 0xC1, 0xDD, 0xD9);
      break;
    case QUIX_OP_FMOD:
      quix_emit_load(i, b);
      fld(a, 1);
      B(0xD9, 0xF8, 0xDD, 0xD9);
      break;
    case QUIX_OP_POW:
      quix_emit_load(i, b);
      fld(a, 1);
      B(0x83, 0xEC, 0x10, 0xDD, 0x1C, 0x24, 0xDD, 0x5C, 0x24, 0x08);
      quix_emit_op_addr(0xB8, ADDR(&quix_rt_pow));
      B(0xFF, 0xD0, 0x83, 0xC4, 0x10);
      break;
    case QUIX_OP_ATAN2:
      quix_emit_load(i, a);
      fld(b, 1);
      B(0xD9, 0xF3);
      break;
    case QUIX_OP_LOGB:
      B(0xD9, 0xE8);
      fld(a, 1);
      B(0xD9, 0xF1, 0xD9, 0xE8);
      fld(b, 2);
      B(0xD9, 0xF1, 0xDE, 0xF9);
      break;
    case QUIX_OP_MIN: quix_gen_minmax(op, 0x75); break;
    case QUIX_OP_MAX: quix_gen_minmax(op, 0x74); break;
    case QUIX_OP_LT: quix_gen_compare(op, i, 0x01, 0x74); break;
    case QUIX_OP_LE: quix_gen_compare(op, i, 0x41, 0x74); break;
    case QUIX_OP_GT: quix_gen_compare(op, i, 0x41, 0x75); break;
    case QUIX_OP_GE: quix_gen_compare(op, i, 0x01, 0x75); break;
    case QUIX_OP_EQ: quix_gen_compare(op, i, 0x40, 0x74); break;
    case QUIX_OP_NE: quix_gen_compare(op, i, 0x40, 0x75); break;
    case QUIX_OP_NEQU0: quix_gen_nequ0(op, i); break;
    case QUIX_OP_AND:
    case QUIX_OP_OR: quix_gen_logic(op, i); break;
    case QUIX_OP_RND:
      quix_emit_op_addr(0xA1, ADDR(&quix_rnd_seed));
      B(0x69, 0xC0, 0xFA, 0x87, 0x06, 0x00, 0x05, 0x86, 0x3D, 0x4D, 0x00, 0xD1, 0xE8);
      quix_emit_op_addr(0xA3, ADDR(&quix_rnd_seed));
      B(0xDB, 0x05);
      quix_emit_dword(ADDR(&quix_rnd_seed));
      B(0xD8, 0x0D);
      quix_emit_dword(F_2M31);
      break;
    case QUIX_OP_NRND:
      B(0x52);
      quix_emit_op_addr(0xB8, ADDR(&quix_rt_nrnd));
      B(0xFF, 0xD0, 0x5A);
      break;
    case QUIX_OP_PEEK:
    case QUIX_OP_POKE:
    case QUIX_OP_POKETIMES:
    case QUIX_OP_POKESLASH:
    case QUIX_OP_POKEPERC:
    case QUIX_OP_POKEPLUS:
    case QUIX_OP_POKEMINUS:
      quix_gen_element(op, i);
      break;
    case QUIX_OP_CALL:
      quix_gen_call(op, i);
      break;
    default:
      return;
  }
  if (quix_temp_count < 0) return;
  if (quix_writes_dst(op->code) && op->dst.ref != QUIX_NO_OPERAND)
    quix_emit_mem_op(0xDD, 0x19, &op->dst);  // FSTP dst
}
