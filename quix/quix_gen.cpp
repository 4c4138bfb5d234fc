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

// The compiler's processor word: the platform's feature word (CMOV, bit 15,
// chooses FCOMI and FCMOV) with bit 27 given to SSE3 (CPUID leaf 1 ECX bit
// 0, which chooses FISTTP). In the platform's word bit 27 is leaf 1 EDX's
// self-snoop bit, which no code path asks for; that is all the compiler's
// own mask (0x37BFFFFF beside the platform's 0x3FBFFFFF) ever changed.
uint32_t quix_cpu_word(uint32_t flags, uint32_t leaf1_ecx) {
  return (flags & ~(uint32_t)QUIX_CPU_SSE3) | (leaf1_ecx & 1 ? (uint32_t)QUIX_CPU_SSE3 : 0);
}

static uint32_t quix_probe_features() {
  uint32_t ecx;
  uint32_t flags = plat_cpu_probe(&ecx);
  return quix_cpu_word(flags, ecx);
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
// offset 0 form is used only where `zero_form` is set. Written at q; returns
// the byte after.
static uint8_t *quix_put_esp(uint8_t *q, int opcode, int reg, int32_t p, int zero_form) {
  q[0] = (uint8_t)opcode;
  q[2] = 0x24;
  if (p == 0 && zero_form) {
    q[1] = (uint8_t)(reg | 0x04);
    return q + 3;
  }
  if (p < 128) {
    q[1] = (uint8_t)(0x44 | reg);
    q[3] = (uint8_t)p;
    return q + 4;
  }
  q[1] = (uint8_t)(0x84 | reg);
  memcpy(q + 3, &p, 4);
  return q + 7;
}

static void quix_emit_esp(int opcode, int reg, int32_t p, int zero_form) {
  uint8_t *q = quix_put_esp(quix_code_buf + quix_code_length, opcode, reg, p, zero_form);
  quix_code_length = (int32_t)(q - quix_code_buf);
}

// ADD ESP,-n (0x83/0x81 C4) or SUB ESP,-n (0x83/0x81 EC), written at q.
static uint8_t *quix_put_esp_adjust(uint8_t *q, int modrm, int32_t n) {
  q[1] = (uint8_t)modrm;
  if (n <= 128) {
    q[0] = 0x83;
    q[2] = (uint8_t)-n;
    return q + 3;
  }
  q[0] = 0x81;
  int32_t imm = -n;
  memcpy(q + 2, &imm, 4);
  return q + 6;
}

static void quix_emit_esp_adjust(int modrm, int32_t n) {
  uint8_t *q = quix_put_esp_adjust(quix_code_buf + quix_code_length, modrm, n);
  quix_code_length = (int32_t)(q - quix_code_buf);
}

// The function's entry, written through one pointer: MOV EDX,data part
// (when it has one; the link step fills it in), ADD ESP,-F for the stack
// temporaries and FLDZ for each register temporary.
void quix_gen_entry(int data_part) {
  uint8_t *q = quix_code_buf + quix_code_length;
  if (data_part) {
    q[0] = 0xBA;  // MOV EDX,imm32
    memset(q + 1, 0, 4);
    q += 5;
  }
  if (quix_stack_temps) q = quix_put_esp_adjust(q, 0xC4, quix_frame_size);  // ADD ESP,-F
  for (int32_t r = 0; r < quix_reg_temps; r++, q += 2) {
    q[0] = 0xD9;
    q[1] = 0xEE;  // FLDZ
  }
  quix_code_length = (int32_t)(q - quix_code_buf);
}

// The way out with the result in ST(0), written through one pointer: FFREE
// of the register temporaries under it, SUB ESP,-F when there are stack
// temporaries, RET.
void quix_gen_exit() {
  uint8_t *q = quix_code_buf + quix_code_length;
  for (int32_t k = quix_reg_temps; k >= 1; k--, q += 2) {
    q[0] = 0xDD;
    q[1] = (uint8_t)(0xC0 + k);  // FFREE ST(k)
  }
  if (quix_stack_temps) q = quix_put_esp_adjust(q, 0xEC, quix_frame_size);  // SUB ESP,-F
  *q++ = 0xC3;  // RET
  quix_code_length = (int32_t)(q - quix_code_buf);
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

// The value on top tested for zero and popped: ZF clear when it is 0.
static void quix_test_zero_popped() {
  B(0xD9, 0xE4,        // FTST
    0xDF, 0xE0,        // FNSTSW AX
    0xDD, 0xD8,        // FSTP ST(0)
    0x80, 0xE4, 0x40); // AND AH,40h (C3)
}

// ST(0) mod ST(1) by FPREM, repeated while it reports a partial remainder
// (C2): one FPREM reduces the exponent difference by at most 63.
static void quix_fprem_complete() {
  B(0xD9, 0xF8,        // FPREM
    0xDF, 0xE0,        // FNSTSW AX
    0xF6, 0xC4, 0x04,  // TEST AH,4 (C2: not yet complete)
    0x75, 0xF7);       // JNE -9 to the FPREM
}

// The value at x tested by its integer bits: ZF set when it is +0 or -0
// (the high half doubled drops the sign bit). Every other pattern, NaN
// included, counts as not 0.
static void quix_int_truth(int reg, const quix_operand *x) {
  quix_operand h = quix_high_half(x);
  quix_emit_mem_op(0x8B, reg, &h);  // MOV EAX/ECX,[x+4]
  quix_emit_byte(0x01);
  quix_emit_byte(0xC0 | reg | (reg >> 3));  // ADD EAX,EAX / ADD ECX,ECX
  quix_emit_mem_op(0x0B, reg, x);   // OR EAX/ECX,[x]
}
static int32_t quix_int_truth_length(const quix_operand *x) {
  quix_operand h = quix_high_half(x);
  return 1 + quix_mem_op_length(&h) + 2 + 1 + quix_mem_op_length(x);
}

// FLD1 or FLDZ by a jump: the truth value that ends the comparisons.
// Jcc +4 must stand just before: taken, it lands on FLDZ.
static void quix_one_else_zero() {
  B(0xD9, 0xE8,        // FLD1
    0xEB, 0x02,        // JMP +2
    0xD9, 0xEE);       // FLDZ
}

// ---- jumps and labels ------------------------------------------------------
static void quix_gen_nul(const quix_op *op, int32_t) {
  quix_label_pos[QUIX_LOW(op->dst.ref)] = quix_code_length;
}

static void quix_gen_goto(const quix_op *op, int32_t) {
  quix_emit_byte(0xE9);  // JMP rel32
  quix_emit_jump_field(QUIX_LOW(op->src1.ref));
}

// IF0 (jump when the value is 0) and IF1 (when it is not). Values in x87
// registers or reached through an address are tested by the x87 (-0 and NaN
// count as 0); the others by the integer bits of the double (-0 counts as 0,
// NaN as not 0).
static void quix_gen_if(const quix_op *op, int32_t i, int jump_if_zero) {
  const quix_operand *b = &op->src2;
  int32_t label = QUIX_LOW(op->src1.ref);
  if (quix_is_x87_kind(QUIX_KIND(b->ref))) {
    quix_emit_load(i, b);
    if (quix_cpu_features & QUIX_CPU_CMOV) {
      B(0xD9, 0xEE,    // FLDZ
        0xDF, 0xF1,    // FCOMIP ST,ST(1)
        0xDD, 0xD8);   // FSTP ST(0)
      B(0x0F);
      quix_emit_byte(jump_if_zero ? 0x84 : 0x85);  // JE / JNE rel32
    } else {
      quix_test_zero_popped();
      B(0x0F);
      quix_emit_byte(jump_if_zero ? 0x85 : 0x84);  // JNE / JE rel32
    }
  } else {
    quix_int_truth(0, b);
    B(0x0F);
    quix_emit_byte(jump_if_zero ? 0x84 : 0x85);  // JE / JNE rel32
  }
  quix_emit_jump_field(label);
}
static void quix_gen_if0(const quix_op *op, int32_t i) { quix_gen_if(op, i, 1); }
static void quix_gen_if1(const quix_op *op, int32_t i) { quix_gen_if(op, i, 0); }

static void quix_gen_return(const quix_op *op, int32_t i) {
  quix_emit_load(i, &op->src1);
  quix_gen_exit();
}

static void quix_gen_nop(const quix_op *, int32_t) {}

// A code that no row of the op table gives a sequence: the compile fails
// instead of leaving the op out of the program.
static void quix_gen_unknown(const quix_op *op, int32_t) {
  quix_error("ERROR: internal error: no code for op %d", (int)op->code);
}

// ---- moves and one-operand functions ----------------------------------------
static void quix_gen_mov(const quix_op *op, int32_t i) { quix_emit_load(i, &op->src1); }

static void quix_gen_negmov(const quix_op *op, int32_t i) {
  quix_emit_load(i, &op->src1);
  B(0xD9, 0xE0);  // FCHS
}

static void quix_gen_fabs(const quix_op *op, int32_t i) {
  quix_emit_load(i, &op->src1);
  B(0xD9, 0xE1);  // FABS
}

static void quix_gen_sin(const quix_op *op, int32_t i) {
  quix_emit_load(i, &op->src1);
  B(0xD9, 0xFE);  // FSIN
}

static void quix_gen_cos(const quix_op *op, int32_t i) {
  quix_emit_load(i, &op->src1);
  B(0xD9, 0xFF);  // FCOS
}

// FPTAN leaves an operand of 2^63 or more in magnitude in place with C2 set
// and pushes nothing; the result is then NaN and the 1.0 that FPTAN would
// have pushed is supplied, so the stack stays balanced.
static void quix_gen_tan(const quix_op *op, int32_t i) {
  quix_emit_load(i, &op->src1);
  B(0xD9, 0xF2,        // FPTAN
    0xDF, 0xE0,        // FNSTSW AX
    0xF6, 0xC4, 0x04,  // TEST AH,4 (C2: out of range)
    0x74, 0x08,        // JE +8
    0xDD, 0xD8,        // FSTP ST(0)
    0xD9, 0xEE,        // FLDZ
    0xD8, 0xF0,        // FDIV ST,ST(0): NaN
    0xD9, 0xE8,        // FLD1
    0xDD, 0xD8);       // FSTP ST(0): the 1.0 of FPTAN
}

// atan2(a, sqrt(1 - a*a))
static void quix_gen_asin(const quix_op *op, int32_t i) {
  quix_emit_load(i, &op->src1);
  B(0xD9, 0xE8,   // FLD1
    0xD9, 0xC1,   // FLD ST(1)
    0xD8, 0xCA,   // FMUL ST,ST(2)
    0xDE, 0xE9,   // FSUBP ST(1),ST
    0xD9, 0xFA,   // FSQRT
    0xD9, 0xF3);  // FPATAN
}

// atan2(sqrt(1 - a*a), a)
static void quix_gen_acos(const quix_op *op, int32_t) {
  const quix_operand *a = &op->src1;
  B(0xD9, 0xE8);  // FLD1
  fld(a, 1);
  B(0xDC, 0xC8,   // FMUL ST(0),ST(0)
    0xDE, 0xE9,   // FSUBP ST(1),ST
    0xD9, 0xFA);  // FSQRT
  fld(a, 1);
  B(0xD9, 0xF3);  // FPATAN
}

static void quix_gen_atan(const quix_op *op, int32_t i) {
  quix_emit_load(i, &op->src1);
  B(0xD9, 0xE8,   // FLD1
    0xD9, 0xF3);  // FPATAN
}

static void quix_gen_sqrt(const quix_op *op, int32_t i) {
  quix_emit_load(i, &op->src1);
  B(0xD9, 0xFA);  // FSQRT
}

// ln(a) = ln 2 x log2(a)
static void quix_gen_log(const quix_op *op, int32_t) {
  B(0xD9, 0xED);  // FLDLN2
  fld(&op->src1, 1);
  B(0xD9, 0xF1);  // FYL2X
}

static void quix_gen_fact(const quix_op *op, int32_t i) {
  quix_emit_load(i, &op->src1);
  B(0x83, 0xEC, 0x08,   // SUB ESP,8
    0xDD, 0x1C, 0x24);  // FSTP qword [ESP]
  quix_emit_op_addr(0xB8, ADDR(&quix_rt_fact));  // MOV EAX,quix_rt_fact
  B(0xFF, 0xD0,         // CALL EAX
    0x83, 0xC4, 0x08);  // ADD ESP,8
}

// e^a = 2^f x 2^n with t = a x log2(e), n = t to nearest, f = t - n, and
// 2^n applied by FSCALE, which saturates to +infinity or 0 far outside the
// range of doubles (2^n built as an 80-bit number would wrap its exponent).
// An infinite t (or NaN) gives 1 scaled by t: +infinity, 0 (or NaN).
static void quix_gen_exp(const quix_op *op, int32_t) {
  B(0xD9, 0xEA);                     // FLDL2E
  quix_emit_mem_op(0xDC, 0x09, &op->src1);  // FMUL a: t
  B(0xD9, 0xE5,                      // FXAM
    0xDF, 0xE0,                      // FNSTSW AX
    0xD9, 0xE8,                      // FLD1
    0xF6, 0xC4, 0x01,                // TEST AH,1 (C0: NaN or infinity)
    0x75, 0x12,                      // JNE +18 to the FSCALE of 1 by t
    0xDD, 0xD8,                      // FSTP ST(0)
    0xD9, 0xC0,                      // FLD ST(0)
    0xD9, 0xFC,                      // FRNDINT: n
    0xDC, 0xE9,                      // FSUB ST(1),ST: f = t - n
    0xD9, 0xC9,                      // FXCH ST(1)
    0xD9, 0xF0);                     // F2XM1
  B(0xD8, 0x05);                     // FADD dword [float 1.0]: 2^f
  quix_emit_dword(F_ONE);
  B(0xD9, 0xFD,                      // FSCALE: 2^f x 2^n
    0xDD, 0xD9);                     // FSTP ST(1)
}

// ---- step functions (FTST: C0 for a negative value, C3 for zero) --------------
static void quix_gen_sgn(const quix_op *op, int32_t i) {
  quix_emit_load(i, &op->src1);
  B(0xD9, 0xE4,              // FTST
    0xDF, 0xE0,              // FNSTSW AX
    0xDD, 0xD8,              // FSTP ST(0)
    0x66, 0xA9, 0x00, 0x01,  // TEST AX,0100h (C0: below zero or NaN)
    0x74, 0x08,              // JE +8
    0xD9, 0x05);             // FLD dword [float -1.0]
  quix_emit_dword(F_MINUS1);
  B(0xEB, 0x0C,              // JMP +12
    0x66, 0xA9, 0x00, 0x40,  // TEST AX,4000h (C3: zero)
    0x74, 0x04,              // JE +4
    0xD9, 0xEE,              // FLDZ
    0xEB, 0x02,              // JMP +2
    0xD9, 0xE8);             // FLD1
}

static void quix_gen_unit(const quix_op *op, int32_t i) {
  quix_emit_load(i, &op->src1);
  B(0xD9, 0xE4,              // FTST
    0xDF, 0xE0,              // FNSTSW AX
    0xDD, 0xD8,              // FSTP ST(0)
    0x66, 0xA9, 0x00, 0x01,  // TEST AX,0100h (C0: below zero or NaN)
    0x74, 0x04,              // JE +4
    0xD9, 0xEE,              // FLDZ
    0xEB, 0x10,              // JMP +16
    0x66, 0xA9, 0x00, 0x40,  // TEST AX,4000h (C3: zero)
    0x74, 0x08,              // JE +8
    0xD9, 0x05);             // FLD dword [float 0.5]
  quix_emit_dword(F_HALF);
  B(0xEB, 0x02,              // JMP +2
    0xD9, 0xE8);             // FLD1
}

// ---- rounding ---------------------------------------------------------------
static void quix_gen_floor(const quix_op *op, int32_t i) {
  quix_emit_load(i, &op->src1);
  quix_floor_block();
}

static void quix_gen_ceil(const quix_op *op, int32_t i) {
  quix_emit_load(i, &op->src1);
  B(0xD9, 0xE0);  // FCHS
  quix_floor_block();
  B(0xD9, 0xE0);  // FCHS
}

// Truncation toward zero. Without SSE3 both halves of the double are ANDed
// with the mask entry of its biased exponent (exact for every magnitude);
// with SSE3 one FISTTP, 64-bit for INT and 32-bit for an index.
static void quix_gen_round0(const quix_op *op, int32_t i) {
  quix_emit_load(i, &op->src1);
  if (!(quix_cpu_features & QUIX_CPU_SSE3)) {
    B(0x83, 0xEC, 0x08,              // SUB ESP,8
      0xDD, 0x1C, 0x24,              // FSTP qword [ESP]
      0x8B, 0x44, 0x24, 0x04,        // MOV EAX,[ESP+4]
      0x52,                          // PUSH EDX
      0x8B, 0xD0,                    // MOV EDX,EAX
      0x25, 0x00, 0x00, 0xF0, 0x7F,  // AND EAX,7FF00000h
      0xC1, 0xE8, 0x11,              // SHR EAX,17: exponent x 8
      0x23, 0x90);                   // AND EDX,[EAX + high masks]
    quix_emit_dword(ADDR(&quix_trunc_masks[0][1]));
    B(0x89, 0x54, 0x24, 0x08,        // MOV [ESP+8],EDX
      0x8B, 0x54, 0x24, 0x04,        // MOV EDX,[ESP+4]
      0x23, 0x90);                   // AND EDX,[EAX + low masks]
    quix_emit_dword(ADDR(&quix_trunc_masks[0][0]));
    B(0x89, 0x54, 0x24, 0x04,        // MOV [ESP+4],EDX
      0x5A,                          // POP EDX
      0xDD, 0x04, 0x24,              // FLD qword [ESP]
      0x83, 0xC4, 0x08);             // ADD ESP,8
  } else if (op->code == QUIX_OP_ROUND0) {
    B(0x83, 0xEC, 0x08,    // SUB ESP,8
      0xDD, 0x0C, 0x24,    // FISTTP qword [ESP]
      0xDF, 0x2C, 0x24,    // FILD qword [ESP]
      0x83, 0xC4, 0x08);   // ADD ESP,8
  } else {
    B(0x83, 0xEC, 0x04,    // SUB ESP,4
      0xDB, 0x0C, 0x24,    // FISTTP dword [ESP]
      0xDB, 0x04, 0x24,    // FILD dword [ESP]
      0x83, 0xC4, 0x04);   // ADD ESP,4
  }
}

// ---- arrays -----------------------------------------------------------------
// The index `src2` as an element number in EAX.
static void quix_gen_index(int32_t i, const quix_operand *index) {
  quix_emit_load(i, index);
  if (quix_cpu_features & QUIX_CPU_SSE3) {
    B(0x83, 0xEC, 0x04,    // SUB ESP,4
      0xDB, 0x0C, 0x24,    // FISTTP dword [ESP]: truncated
      0x58);               // POP EAX
  } else {
    // Floor: the nearest integer, less 1 when the remainder is negative.
    B(0x83, 0xEC, 0x08,              // SUB ESP,8
      0xDB, 0x14, 0x24,              // FIST dword [ESP]
      0xDA, 0x24, 0x24,              // FISUB dword [ESP]
      0xD9, 0x5C, 0x24, 0x04,        // FSTP dword [ESP+4]: the remainder
      0x58, 0x59,                    // POP EAX; POP ECX
      0x81, 0xC1, 0xFF, 0xFF, 0xFF, 0x7F,  // ADD ECX,7FFFFFFFh: CF for a negative float
      0x83, 0xD8, 0x00);             // SBB EAX,0
  }
}

// The element number bounded by the array's element count.
static void quix_gen_bound(int32_t count) {
  uint32_t c = (uint32_t)count;
  if (c != 0 && (c & (c - 1)) == 0) {
    if (c <= 128) {
      B(0x83, 0xE0);  // AND EAX,imm8
      quix_emit_byte((int32_t)(c - 1));
    } else {
      quix_emit_byte(0x25);  // AND EAX,imm32
      quix_emit_dword((int32_t)(c - 1));
    }
  } else {
    quix_emit_byte(0x3D);  // CMP EAX,imm32
    quix_emit_dword(count);
    B(0x72, 0x02,   // JB +2
      0x33, 0xC0);  // XOR EAX,EAX
  }
}

// How the element is addressed: 1 for [EAX*8 + disp32] (host arrays and
// global statics), 0 for [ECX+EAX*8] after LEA ECX,[array].
static int quix_element_prepare(const quix_operand *array) {
  int kind = QUIX_KIND(array->ref);
  if (kind == QUIX_K_FUNC || kind == QUIX_K_GSTATIC) return 1;
  quix_emit_mem_op(0x8D, 0x08, array);  // LEA ECX,[array]
  return 0;
}

// One x87 instruction on the element: opcode, ModRM (reg, r/m 100: SIB),
// SIB C5 (EAX*8 + disp32, with its fixup) or C1 (ECX + EAX*8).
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

// PEEK and the POKE family: index, value (POKE family), bound, element.
static void quix_gen_element(const quix_op *op, int32_t i) {
  const quix_operand *array = &op->src1;
  quix_gen_index(i, &op->src2);
  if (op->code != QUIX_OP_PEEK) fld(quix_op_operand(i, 3), 0);  // FLD value
  quix_gen_bound(quix_array_count(array));
  int abs = quix_element_prepare(array);
  switch (op->code) {
    case QUIX_OP_PEEK: quix_element_op(0xDD, 0x00, array, abs); return;  // FLD E
    case QUIX_OP_POKE: break;
    case QUIX_OP_POKETIMES: quix_element_op(0xDC, 0x08, array, abs); break;  // FMUL E
    case QUIX_OP_POKESLASH: quix_element_op(0xDC, 0x38, array, abs); break;  // FDIVR E
    case QUIX_OP_POKEPERC:
      quix_element_op(0xDD, 0x00, array, abs);  // FLD E
      B(0x50);             // PUSH EAX: FNSTSW needs AX
      quix_fprem_complete();
      B(0xD9, 0xE4,        // FTST
        0xDF, 0xE0,        // FNSTSW AX
        0x80, 0xE4, 0x01,  // AND AH,1 (C0: negative)
        0x58,              // POP EAX
        0x74, 0x06,        // JE +6
        0xD9, 0xC1,        // FLD ST(1)
        0xD9, 0xE1,        // FABS
        0xDE, 0xC1,        // FADDP ST(1),ST
        0xDD, 0xD9);       // FSTP ST(1)
      break;
    case QUIX_OP_POKEPLUS: quix_element_op(0xDC, 0x00, array, abs); break;   // FADD E
    case QUIX_OP_POKEMINUS: quix_element_op(0xDC, 0x28, array, abs); break;  // FSUBR E
  }
  quix_element_op(0xDD, 0x18, array, abs);  // FSTP E
}

// ---- calls --------------------------------------------------------------------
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
  quix_emit_esp_adjust(0xC4, frame);  // ADD ESP,-(A + 8n)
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
    if (t == 'D') quix_record_array_check(callee, k, quix_op_operand(i, k + 1));
    if (kind == QUIX_K_REG) arg.ref = QUIX_REF(QUIX_K_STACK, A + off);  // its spill slot
    quix_emit_mem_op(0x8D, 0x00, &arg);  // LEA EAX,[arg]
    quix_emit_esp(0x89, 0x00, p, 1);     // MOV [ESP+p],EAX
    p += 4;
  }
  // The register temporaries spilled around the call, the callee's address
  // with its fixup; written through one pointer.
  uint8_t *q = quix_code_buf + quix_code_length;
  for (int32_t r = 0; r < n; r++) q = quix_put_esp(q, 0xDD, 0x18, A + 8 * r, 0);  // FSTP qword [ESP+A+8r]
  *q++ = 0xB8;  // MOV EAX,callee
  quix_add_fixup((int32_t)(q - quix_code_buf), callee->ref);
  memset(q, 0, 4);
  q[4] = 0xFF;
  q[5] = 0xD0;  // CALL EAX
  q += 6;
  for (int32_t r = n - 1; r >= 0; r--) q = quix_put_esp(q, 0xDD, 0x00, A + 8 * r, 0);  // FLD qword [ESP+A+8r]
  if (n) {
    q[0] = 0xD9;
    q[1] = (uint8_t)(0xC0 + n);  // FLD ST(n): the result to the top
    q[2] = 0xDD;
    q[3] = (uint8_t)(0xC1 + n);  // FFREE ST(n+1)
    q += 4;
  }
  q = quix_put_esp_adjust(q, 0xEC, frame);  // SUB ESP,-(A + 8n)
  *q++ = 0x5A;  // POP EDX
  quix_code_length = (int32_t)(q - quix_code_buf);
}

// ---- arithmetic -------------------------------------------------------------------
// a op b for * and + (FMUL, FADD: DC /1, DC /0): ST(0) op ST(0) when both
// are the same, else the operand just stored (src2 when op i-1 stored
// neither) is loaded and the other one combined in at depth 1.
static void quix_gen_commutative(const quix_op *op, int32_t i) {
  const int reg = op->code == QUIX_OP_MUL ? 0x08 : 0x00;
  const quix_operand *a = &op->src1, *b = &op->src2;
  if (quix_same(a, b)) {
    quix_emit_load(i, a);
    quix_emit_byte(0xDC);
    quix_emit_byte(0xC0 | reg);  // FMUL / FADD ST(0),ST(0)
    return;
  }
  const quix_op *prev = &quix_ops[i - 1];
  const int first_a = quix_same(&prev->dst, a);
  if (prev->code != QUIX_OP_NUL && (first_a || quix_same(&prev->dst, b)))
    quix_emit_load_stored(i, first_a ? a : b);
  else
    quix_emit_mem_op(0xDD, 0, first_a ? a : b);  // FLD
  quix_emit_mem_op(0xDC, reg | 1, first_a ? b : a);
}

// a op b for / and - (FDIV / FDIVR: DC /6, /7; FSUB / FSUBR: DC /4, /5):
// load a and apply op b, or, when op i-1 stored b (and not a), load b and
// apply the reversed op to a.
static void quix_gen_ordered(const quix_op *op, int32_t i) {
  const int reg = op->code == QUIX_OP_DIV ? 0x30 : 0x20;
  const quix_operand *a = &op->src1, *b = &op->src2;
  const quix_op *prev = &quix_ops[i - 1];
  if (!quix_same(&prev->dst, a) && quix_same(&prev->dst, b)) {
    if (prev->code != QUIX_OP_NUL) quix_emit_load_stored(i, b);
    else quix_emit_mem_op(0xDD, 0, b);  // FLD b
    quix_emit_mem_op(0xDC, (reg | 0x08) | 1, a);
  } else {
    quix_emit_load(i, a);
    quix_emit_mem_op(0xDC, reg | 1, b);
  }
}

// a - abs(b) x floor(a / abs(b)): the remainder of FPREM, plus abs(b) when it
// is negative.
static void quix_gen_mod(const quix_op *op, int32_t) {
  fld(&op->src2, 0);
  fld(&op->src1, 1);
  quix_fprem_complete();
  B(0xD9, 0xE4,        // FTST
    0xDF, 0xE0,        // FNSTSW AX
    0x80, 0xE4, 0x01,  // AND AH,1 (C0: negative)
    0x74, 0x06,        // JE +6
    0xD9, 0xC1,        // FLD ST(1)
    0xD9, 0xE1,        // FABS
    0xDE, 0xC1,        // FADDP ST(1),ST
    0xDD, 0xD9);       // FSTP ST(1)
}

// The remainder with the sign of a.
static void quix_gen_fmod(const quix_op *op, int32_t i) {
  quix_emit_load(i, &op->src2);
  fld(&op->src1, 1);
  quix_fprem_complete();
  B(0xDD, 0xD9);  // FSTP ST(1)
}

static void quix_gen_pow(const quix_op *op, int32_t i) {
  quix_emit_load(i, &op->src2);
  fld(&op->src1, 1);
  B(0x83, 0xEC, 0x10,         // SUB ESP,16
    0xDD, 0x1C, 0x24,         // FSTP qword [ESP]: x
    0xDD, 0x5C, 0x24, 0x08);  // FSTP qword [ESP+8]: y
  quix_emit_op_addr(0xB8, ADDR(&quix_rt_pow));  // MOV EAX,quix_rt_pow
  B(0xFF, 0xD0,               // CALL EAX
    0x83, 0xC4, 0x10);        // ADD ESP,16
}

// atan2(a, b): a is the y and b the x coordinate.
static void quix_gen_atan2(const quix_op *op, int32_t i) {
  quix_emit_load(i, &op->src1);
  fld(&op->src2, 1);
  B(0xD9, 0xF3);  // FPATAN
}

// log2(a) / log2(b)
static void quix_gen_logb(const quix_op *op, int32_t) {
  B(0xD9, 0xE8);  // FLD1
  fld(&op->src1, 1);
  B(0xD9, 0xF1,   // FYL2X
    0xD9, 0xE8);  // FLD1
  fld(&op->src2, 2);
  B(0xD9, 0xF1,   // FYL2X
    0xDE, 0xF9);  // FDIVP ST(1),ST
}

// MIN keeps a when a <= b or unordered (JNE over FLD b), MAX when a > b (JE).
static void quix_gen_minmax(const quix_op *op, int jcc) {
  const quix_operand *a = &op->src1, *b = &op->src2;
  fld(a, 0);
  quix_emit_mem_op(0xDC, 0x19, b);  // FCOMP b
  B(0xDF, 0xE0,          // FNSTSW AX
    0x80, 0xE4, 0x41);   // AND AH,41h (C3, C0)
  quix_emit_byte(jcc);   // JNE / JE over FLD b and the JMP
  quix_emit_byte(fld_length(b) + 2);
  fld(b, 0);
  quix_emit_byte(0xEB);  // JMP over FLD a
  quix_emit_byte(fld_length(a));
  fld(a, 0);
}
static void quix_gen_min(const quix_op *op, int32_t) { quix_gen_minmax(op, 0x75); }
static void quix_gen_max(const quix_op *op, int32_t) { quix_gen_minmax(op, 0x74); }

// ---- comparisons: load a; FCOMP b; FNSTSW AX; AND AH,mask; Jcc +4 to FLDZ ----
static void quix_gen_compare(const quix_op *op, int32_t i, int mask, int jcc) {
  quix_emit_load(i, &op->src1);
  quix_emit_mem_op(0xDC, 0x19, &op->src2);  // FCOMP b
  const uint8_t tail[] = {
      0xDF, 0xE0,                    // FNSTSW AX
      0x80, 0xE4, (uint8_t)mask,     // AND AH,mask
      (uint8_t)jcc, 0x04,            // JE / JNE +4
      0xD9, 0xE8, 0xEB, 0x02, 0xD9, 0xEE};  // FLD1; JMP +2; FLDZ (quix_one_else_zero)
  quix_emit_bytes(tail, (int)sizeof tail);
}
static void quix_gen_lt(const quix_op *op, int32_t i) { quix_gen_compare(op, i, 0x01, 0x74); }  // C0; JE
static void quix_gen_le(const quix_op *op, int32_t i) { quix_gen_compare(op, i, 0x41, 0x74); }  // C3|C0; JE
static void quix_gen_gt(const quix_op *op, int32_t i) { quix_gen_compare(op, i, 0x41, 0x75); }  // C3|C0; JNE
static void quix_gen_ge(const quix_op *op, int32_t i) { quix_gen_compare(op, i, 0x01, 0x75); }  // C0; JNE
static void quix_gen_eq(const quix_op *op, int32_t i) { quix_gen_compare(op, i, 0x40, 0x74); }  // C3; JE
static void quix_gen_ne(const quix_op *op, int32_t i) { quix_gen_compare(op, i, 0x40, 0x75); }  // C3; JNE

// ---- logic -----------------------------------------------------------------------
// && and ||: the x87 form when either value is in a register or reached
// through an address, else the integer form on the halves of the doubles
// (-0 is 0, NaN is not).
static void quix_gen_logic(const quix_op *op, int32_t i) {
  const quix_operand *a = &op->src1, *b = &op->src2;
  int ka = QUIX_KIND(a->ref), kb = QUIX_KIND(b->ref);
  int x87 = ka == QUIX_K_REG || ka == QUIX_K_REFPARAM || ka == QUIX_K_FUNC || quix_is_x87_kind(kb);
  int is_and = op->code == QUIX_OP_AND;
  if (x87) {
    quix_emit_load(i, a);
    quix_test_zero_popped();
    quix_emit_byte(is_and ? 0x75 : 0x74);  // && JNE / || JE to the result
    quix_emit_byte(fld_length(b) + 15);
    fld(b, 0);
    quix_test_zero_popped();
    if (is_and) {
      B(0x75, 0x04);   // JNE +4
      quix_one_else_zero();
    } else {
      B(0x74, 0x04,    // JE +4
        0xD9, 0xEE,    // FLDZ
        0xEB, 0x02,    // JMP +2
        0xD9, 0xE8);   // FLD1
    }
    return;
  }
  quix_int_truth(0, a);
  if (is_and) {
    B(0x74);  // JE to the FLDZ
    quix_emit_byte(quix_int_truth_length(b) + 6);
    quix_int_truth(0, b);
    B(0x74, 0x04);  // JE +4
    quix_one_else_zero();
  } else {
    quix_int_truth(0x08, b);  // the same in ECX
    B(0x0B, 0xC1,    // OR EAX,ECX
      0x75, 0x04,    // JNE +4
      0xD9, 0xEE,    // FLDZ
      0xEB, 0x02,    // JMP +2
      0xD9, 0xE8);   // FLD1
  }
}

// 1 when a is not 0: the x87 test (-0 and NaN are 0) for values in registers
// or reached through an address, the integer bits otherwise (-0 is 0, NaN
// is not).
static void quix_gen_nequ0(const quix_op *op, int32_t i) {
  const quix_operand *a = &op->src1;
  if (quix_is_x87_kind(QUIX_KIND(a->ref))) {
    quix_emit_load(i, a);
    if (quix_cpu_features & QUIX_CPU_CMOV) {
      B(0xD9, 0xEE,    // FLDZ
        0xDF, 0xF1,    // FCOMIP ST,ST(1)
        0xDD, 0xD8,    // FSTP ST(0)
        0x74, 0x04);   // JE +4
    } else {
      quix_test_zero_popped();
      B(0x75, 0x04);   // JNE +4
    }
  } else {
    quix_int_truth(0, a);
    B(0x74, 0x04);  // JE +4
  }
  quix_one_else_zero();
}

// ---- random numbers ------------------------------------------------------------
// The generator step inline: seed = (seed x 687FAh + 4D3D86h) >> 1, then
// seed x 2^-31.
static void quix_gen_rnd(const quix_op *, int32_t) {
  quix_emit_op_addr(0xA1, ADDR(&quix_rnd_seed));  // MOV EAX,[seed]
  B(0x69, 0xC0, 0xFA, 0x87, 0x06, 0x00,  // IMUL EAX,EAX,687FAh
    0x05, 0x86, 0x3D, 0x4D, 0x00,        // ADD EAX,4D3D86h
    0xD1, 0xE8);                         // SHR EAX,1
  quix_emit_op_addr(0xA3, ADDR(&quix_rnd_seed));  // MOV [seed],EAX
  B(0xDB, 0x05);  // FILD dword [seed]
  quix_emit_dword(ADDR(&quix_rnd_seed));
  B(0xD8, 0x0D);  // FMUL dword [float 2^-31]
  quix_emit_dword(F_2M31);
}

static void quix_gen_nrnd(const quix_op *, int32_t) {
  B(0x52);  // PUSH EDX
  quix_emit_op_addr(0xB8, ADDR(&quix_rt_nrnd));  // MOV EAX,quix_rt_nrnd
  B(0xFF, 0xD0,  // CALL EAX
    0x5A);       // POP EDX
}

// ---- the op table's generator column ----------------------------------------------
typedef void (*quix_gen_fn)(const quix_op *op, int32_t i);
static const quix_gen_fn quix_gen_table[] = {
#define QUIX_GEN_ENTRY(name, code, listing, nsrc, writes, line, gen) gen,
    QUIX_OP_TABLE(QUIX_GEN_ENTRY)
#undef QUIX_GEN_ENTRY
};
static_assert(sizeof quix_gen_table / sizeof quix_gen_table[0] == QUIX_OP_COUNT,
              "one code generator entry per op code");

// Op i's sequence, then the common store FSTP dst (DD /3, depth 1) that
// pops the result into the destination of every op that writes one. -1
// after a failure.
static inline int quix_gen_one(const quix_op *op, int32_t i) {
  const uint32_t code = (uint32_t)op->code;
  if (code >= QUIX_OP_COUNT) {
    quix_gen_unknown(op, i);
    return -1;
  }
  quix_gen_table[code](op, i);
  if (quix_failed()) return -1;
  if (((quix_op_writes_mask >> code) & 1) && op->dst.ref != QUIX_NO_OPERAND) {
    quix_store_op = i;
    quix_store_start = quix_code_length;
    quix_emit_mem_op(0xDD, 0x19, &op->dst);  // FSTP dst
    quix_store_end = quix_code_length;
  }
  return 0;
}

void quix_gen_op(int32_t i) { quix_gen_one(&quix_ops[i], i); }

// The loop ends at the first failure.
void quix_gen_ops() {
  const int32_t count = quix_op_count;
  const quix_op *op = quix_ops;  // the generators read the list, never move it
  for (int32_t i = 1; i < count; i++) {
    op++;
    const int32_t nsrc = op->nsrc;
    if (quix_code_room(QUIX_OP_ROOM + QUIX_ARG_ROOM * (nsrc > 0 ? nsrc : 0)) < 0) return;
    if (quix_gen_one(op, i) < 0) return;
  }
}
