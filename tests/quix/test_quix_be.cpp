// Back end of the QUIX compiler below the parser: the encoder's bytes, the
// run-time routines, and op sequences built by hand, emitted and executed.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>
#include "platform/platform.h"
#include "quix/quix_be.h"
#include "quix/quix_rt.h"

#include "quix_be_testkit.h"

// ---- encoder -------------------------------------------------------------------
TEST(QuixEncoder, StackSlotDisplacements) {
  ir_reset();
  quix_operand s0 = {QUIX_REF(QUIX_K_STACK, 0), 0, 0}, s8 = {QUIX_REF(QUIX_K_STACK, 8), 0, 0},
               s200 = {QUIX_REF(QUIX_K_STACK, 200), 0, 0};
  EXPECT_EQ(emitted([&] { quix_emit_mem_op(0xDD, 0, &s0); }), (Bytes{0xDD, 0x04, 0x24}));
  EXPECT_EQ(emitted([&] { quix_emit_mem_op(0xDD, 0, &s8); }), (Bytes{0xDD, 0x44, 0x24, 0x08}));
  EXPECT_EQ(emitted([&] { quix_emit_mem_op(0xDD, 0, &s200); }),
            (Bytes{0xDD, 0x84, 0x24, 0xC8, 0x00, 0x00, 0x00}));
  EXPECT_EQ(quix_mem_op_length(&s0), 2);
  EXPECT_EQ(quix_mem_op_length(&s8), 3);
  EXPECT_EQ(quix_mem_op_length(&s200), 6);
}

TEST(QuixEncoder, RegisterForms) {
  ir_reset();
  quix_operand r0 = {QUIX_REF(QUIX_K_REG, 0), 0, 0}, r1 = {QUIX_REF(QUIX_K_REG, 8), 0, 0},
               r2 = {QUIX_REF(QUIX_K_REG, 16), 0, 0};
  EXPECT_EQ(emitted([&] { quix_emit_mem_op(0xDD, 0x19, &r1); }), (Bytes{0xDD, 0xDA}));  // FSTP ST(2)
  EXPECT_EQ(emitted([&] { quix_emit_mem_op(0xDC, 0x09, &r0); }), (Bytes{0xD8, 0xC9}));  // FMUL ST,ST(1)
  EXPECT_EQ(emitted([&] { quix_emit_mem_op(0xDD, 0x00, &r2); }), (Bytes{0xD9, 0xC2}));  // FLD ST(2)
  EXPECT_EQ(emitted([&] { quix_emit_mem_op(0xDD, 0x11, &r0); }), (Bytes{0xDD, 0xD1}));  // FST ST(1)
  EXPECT_EQ(quix_mem_op_length(&r2), 1);
}

TEST(QuixEncoder, ReferenceParameterElement) {
  ir_reset();
  quix_operand ref = {QUIX_REF(QUIX_K_REFPARAM, 12), 3, 0};
  EXPECT_EQ(emitted([&] { quix_emit_mem_op(0xDD, 0, &ref); }),
            (Bytes{0x8B, 0x4C, 0x24, 0x0C, 0xDD, 0x41, 0x18}));
  EXPECT_EQ(quix_mem_op_length(&ref), 6);
  quix_operand far = {QUIX_REF(QUIX_K_REFPARAM, 300), 0, 0};
  EXPECT_EQ(emitted([&] { quix_emit_mem_op(0xDD, 0, &far); }),
            (Bytes{0x8B, 0x8C, 0x24, 0x2C, 0x01, 0x00, 0x00, 0xDD, 0x01}));
  EXPECT_EQ(quix_mem_op_length(&far), 8);
}

TEST(QuixEncoder, AbsoluteOperandsRecordFixups) {
  ir_reset();
  quix_operand var = {QUIX_REF(QUIX_K_FUNC, 7), 0, 0}, arr = {QUIX_REF(QUIX_K_FUNC, 9), 5, 0};
  Bytes b = emitted([&] { quix_emit_mem_op(0xDD, 0, &var); });
  EXPECT_EQ(b, (Bytes{0xDD, 0x05, 0, 0, 0, 0}));
  ASSERT_EQ(quix_fixup_count, 1);
  EXPECT_EQ(quix_fixups[0].target, var.ref);
  EXPECT_EQ((uint8_t *)quix_fixups[0].field, quix_code_buf + 2);
  b = emitted([&] { quix_emit_mem_op(0xDD, 0x18, &arr); });
  EXPECT_EQ(b, (Bytes{0xDD, 0x1D, 40, 0, 0, 0}));
  EXPECT_EQ(quix_fixup_count, 2);
  EXPECT_EQ(quix_mem_op_length(&arr), 5);
}

// Twenty loads of host variables, then a call with sixty of them as double
// arguments: the call needs more room than the part's block was first given,
// and every fixup still names its own field in the part that is returned.
TEST(QuixEncoder, GrownPartKeepsItsFixups) {
  ir_reset();
  const int nargs = 60, loads = 20;
  memcpy(quix_names, "F", 2);
  memset(quix_names + 2, 'd', nargs);
  quix_names_length = 2 + nargs;
  quix_symbols[0] = {QUIX_REF(QUIX_K_FUNC, 0), 0, nargs, 2, 0, -1};
  quix_symbol_count = 1;
  for (int k = 1; k <= loads; k++) op(QUIX_OP_MOV, T(0), {QUIX_REF(QUIX_K_FUNC, k), 0, 0});
  int i = quix_new_op();
  quix_op *c = &quix_ops[i];
  c->code = QUIX_OP_CALL;
  c->aux = 0;
  c->nsrc = nargs;
  c->dst = T(0);
  c->src1 = {QUIX_REF(QUIX_K_FUNC, loads + 1), 0, 0};
  c->src2 = {QUIX_REF(QUIX_K_FUNC, loads + 2), 0, 0};
  c->more = quix_more_count;
  for (int k = 3; k <= nargs; k++) quix_more_operands[quix_more_count++] = {QUIX_REF(QUIX_K_FUNC, loads + k), 0, 0};
  ASSERT_NE(quix_be_function(), nullptr);
  const uint8_t *code = quix_code_buf;
  ASSERT_EQ(quix_fixup_count, loads + nargs + 1);
  for (int f = 0; f < loads + nargs; f++) {
    const uint8_t *field = (const uint8_t *)quix_fixups[f].field;
    ASSERT_GE(field, code + 2);
    ASSERT_LE(field, code + quix_code_length - 4);
    EXPECT_EQ(quix_fixups[f].target, QUIX_REF(QUIX_K_FUNC, f + 1)) << f;
    EXPECT_EQ(Bytes(field - 2, field + 4), (Bytes{0xDD, 0x05, 0, 0, 0, 0})) << f;  // FLD qword [var]
  }
  const uint8_t *call = (const uint8_t *)quix_fixups[loads + nargs].field;
  EXPECT_EQ(quix_fixups[loads + nargs].target, QUIX_REF(QUIX_K_FUNC, 0));
  EXPECT_EQ(Bytes(call - 1, call + 6), (Bytes{0xB8, 0, 0, 0, 0, 0xFF, 0xD0}));  // MOV EAX,F; CALL EAX
  free(quix_code_buf - 16);
}

TEST(QuixEncoder, DataPartElementAndTwoByteOpcode) {
  ir_reset();
  quix_operand d = {QUIX_REF(QUIX_K_DATA, 16), 2, 0};
  EXPECT_EQ(emitted([&] { quix_emit_mem_op(0xDD, 0, &d); }), (Bytes{0xDD, 0x42, 0x20}));
  quix_operand z = {QUIX_REF(QUIX_K_DATA, 0), 0, 0};
  EXPECT_EQ(emitted([&] { quix_emit_mem_op(0xD99B, 0x38, &z); }), (Bytes{0x9B, 0xD9, 0x3A}));
}

TEST(QuixEncoder, TakenBackStoreDropsItsFixup) {
  ir_reset();
  // MOV hostvar, x; then MOV m0, hostvar: the FSTP to the host variable and
  // its fixup disappear; the value stays on the stack and is stored with FST.
  quix_operand var = {QUIX_REF(QUIX_K_FUNC, 3), 0, 0};
  op(QUIX_OP_MOV, var, P(0));
  op(QUIX_OP_MOV, T(0), var);
  ASSERT_EQ(quix_prepare_live_answers(), 0);
  Bytes b = emitted([&] {
    quix_gen_op(1);
    EXPECT_EQ(quix_fixup_count, 1);
    quix_emit_load(2, &var);
  });
  EXPECT_EQ(quix_fixup_count, 1);  // the FST's own fixup replaced the dropped one
  EXPECT_EQ(b, (Bytes{0xDD, 0x04, 0x24, 0xDD, 0x15, 0, 0, 0, 0}));
  EXPECT_EQ((uint8_t *)quix_fixups[0].field, quix_code_buf + 5);
}

// ---- run-time routines -----------------------------------------------------------
TEST(QuixRuntime, GeneratorSequence) {
  quix_rnd_seed_set(1);
  EXPECT_EQ(quix_rt_rnd_step(), 0x0029E2C0u);
  EXPECT_EQ(quix_rt_rnd_step(), 0x4823F683u);
  EXPECT_EQ(quix_rnd_seed, 0x4823F683u);
}

TEST(QuixRuntime, FactorialAndPower) {
  on_script_thread([] {
    EXPECT_NEAR(quix_rt_fact(0), 1.0, 1e-13);
    EXPECT_NEAR(quix_rt_fact(1), 1.0, 1e-13);
    EXPECT_NEAR(quix_rt_fact(5), 120.0, 1e-10);
    EXPECT_NEAR(quix_rt_fact(-0.5), sqrt(M_PI), 1e-12);
    EXPECT_EQ(quix_rt_fact(-1), INFINITY);
    EXPECT_EQ(quix_rt_fact(-3.5), INFINITY);
    EXPECT_EQ(quix_rt_fact(NAN), INFINITY);
    EXPECT_NEAR(quix_rt_fact(170) / 7.257415615307999e306, 1.0, 1e-9);
    EXPECT_EQ(quix_rt_fact(171), INFINITY);
    EXPECT_EQ(quix_rt_pow(0, 2), 0.0);
    EXPECT_EQ(quix_rt_pow(0, 0), 1.0);
    EXPECT_EQ(quix_rt_pow(0, -1), INFINITY);
    EXPECT_EQ(quix_rt_pow(0, NAN), 0.0);
    EXPECT_EQ(quix_rt_pow(-2, 3), -8.0);
    EXPECT_EQ(quix_rt_pow(-2, 2), 4.0);
    EXPECT_TRUE(std::isnan(quix_rt_pow(-2, 0.5)));
    EXPECT_DOUBLE_EQ(quix_rt_pow(2, 0.5), sqrt(2.0));
    EXPECT_DOUBLE_EQ(quix_rt_pow(10, -2), 0.01);
  });
}

TEST(QuixRuntime, NormalDeviatesComeInCachedPairs) {
  quix_rnd_seed_set(77);
  double a = 0, b = 0;
  on_script_thread([&] { a = quix_rt_nrnd(); });
  EXPECT_EQ(quix_nrnd_cached, 1);
  double cached = quix_nrnd_value;
  on_script_thread([&] { b = quix_rt_nrnd(); });
  EXPECT_EQ(quix_nrnd_cached, 0);
  EXPECT_EQ(b, cached);
  // Setting the seed drops the cached deviate.
  quix_rnd_seed_set(77);
  on_script_thread([&] { quix_rt_nrnd(); });
  quix_rnd_seed_set(5);
  EXPECT_EQ(quix_nrnd_cached, 0);
  // The distribution: mean near 0, variance near 1.
  double s = 0, s2 = 0;
  on_script_thread([&] {
    for (int i = 0; i < 20000; i++) {
      double v = quix_rt_nrnd();
      s += v;
      s2 += v * v;
    }
  });
  EXPECT_NEAR(s / 20000, 0.0, 0.05);
  EXPECT_NEAR(s2 / 20000, 1.0, 0.05);
  (void)a;
}

// Each routine is called as generated code calls it: with four register
// temporaries still on the x87 stack and values in ECX and EDX that are not
// saved around the call. Neither may change, and the result must be right.
extern "C" double quix_test_budget_call(void *fn, double x, double y, double *sentinels, uint32_t *regs);
__asm__(
    ".text\n"
    ".globl quix_test_budget_call\n"
    "quix_test_budget_call:\n"
    "  pushl %ebx\n pushl %esi\n pushl %edi\n pushl %ebp\n"
    "  movl 40(%esp), %eax\n"           // sentinels
    "  fldl 24(%eax)\n fldl 16(%eax)\n fldl 8(%eax)\n fldl 0(%eax)\n"
    "  movl $0x11111111, %ebx\n movl $0x22222222, %ecx\n movl $0x33333333, %edx\n"
    "  movl $0x44444444, %esi\n movl $0x55555555, %edi\n movl $0x66666666, %ebp\n"
    "  movl 20(%esp), %eax\n"           // fn
    "  pushl 36(%esp)\n pushl 36(%esp)\n pushl 36(%esp)\n pushl 36(%esp)\n"  // y, x
    "  call *%eax\n"
    "  addl $16, %esp\n"
    "  movl 44(%esp), %eax\n"           // regs
    "  movl %ebx, 0(%eax)\n movl %ecx, 4(%eax)\n movl %edx, 8(%eax)\n"
    "  movl %esi, 12(%eax)\n movl %edi, 16(%eax)\n movl %ebp, 20(%eax)\n"
    "  movl 40(%esp), %eax\n"           // sentinels: result, then the four back
    "  fstpl 32(%eax)\n fstpl 0(%eax)\n fstpl 8(%eax)\n fstpl 16(%eax)\n fstpl 24(%eax)\n"
    "  fldl 32(%eax)\n"
    "  popl %ebp\n popl %edi\n popl %esi\n popl %ebx\n"
    "  ret\n");

TEST(QuixRuntime, RoutinesKeepTheirRegisterAndStackBudget) {
  struct Case {
    void *fn;
    double x, y, want;
  } cases[] = {
      {(void *)&quix_rt_fact, 4.0, 0, 24.0},
      {(void *)&quix_rt_pow, 3.0, 4.0, 81.0},
      {(void *)&quix_rt_pow, -2.0, 3.0, -8.0},
      {(void *)&quix_rt_nrnd, 0, 0, NAN},
      {(void *)&quix_rt_nrnd, 0, 0, NAN},
  };
  for (const Case &c : cases) {
    double s[5] = {1.5, -2.25, 1e10, 7.0, 0};
    uint32_t regs[6];
    double r = 0;
    on_script_thread([&] { r = quix_test_budget_call(c.fn, c.x, c.y, s, regs); });
    if (!std::isnan(c.want)) EXPECT_NEAR(r, c.want, 1e-9 * fabs(c.want));
    else EXPECT_TRUE(std::isfinite(r));
    EXPECT_EQ(s[0], 1.5);
    EXPECT_EQ(s[1], -2.25);
    EXPECT_EQ(s[2], 1e10);
    EXPECT_EQ(s[3], 7.0);
    EXPECT_EQ(regs[0], 0x11111111u);
    EXPECT_EQ(regs[1], 0x22222222u);
    if (c.fn != (void *)&quix_rt_nrnd) {
      EXPECT_EQ(regs[2], 0x33333333u);
    }
    EXPECT_EQ(regs[3], 0x44444444u);
    EXPECT_EQ(regs[4], 0x55555555u);
    EXPECT_EQ(regs[5], 0x66666666u);
  }
}

// The store/load peephole between two ops.
TEST(QuixEncoder, StoreLoadPeephole) {
  // m0 = x + 1 then m0 = sqrt(m0): the store and the load vanish.
  ir_reset();
  op(QUIX_OP_ADD, T(0), P(0), K(1));
  op(QUIX_OP_SQRT, T(0), T(0));
  op(QUIX_OP_MOV, T(1), P(0));
  Part a;
  ASSERT_TRUE(build(a));
  // BA imm32; FLDZ x2; FLD [EDX]; FADD [ESP+4]; FSQRT; FSTP r0 (depth 1)...
  const Bytes want_a = {0xBA, 0, 0, 0, 0, 0xD9, 0xEE, 0xD9, 0xEE, 0xDD, 0x02,
                        0xDC, 0x44, 0x24, 0x04, 0xD9, 0xFA, 0xDD, 0xD9};
  EXPECT_EQ(Bytes(a.code.begin(), a.code.begin() + want_a.size()), want_a);
  // When m0 is read again later, the value is also stored (FST); the sum
  // then loads the square root kept on the stack and adds r0 to it.
  ir_reset();
  op(QUIX_OP_ADD, T(0), P(0), K(1));
  op(QUIX_OP_SQRT, T(1), T(0));
  op(QUIX_OP_ADD, T(0), T(0), T(1));
  Part b;
  ASSERT_TRUE(build(b));
  const Bytes want_b = {0xBA, 0, 0, 0, 0, 0xD9, 0xEE, 0xD9, 0xEE, 0xDD, 0x02,
                        0xDC, 0x44, 0x24, 0x04, 0xDD, 0xD1, 0xD9, 0xFA, 0xD8, 0xC1};
  EXPECT_EQ(Bytes(b.code.begin(), b.code.begin() + want_b.size()), want_b);
  EXPECT_EQ(run1(b, 3), 4 + 2);
  // A label between the two ops keeps both the FSTP and the FLD.
  ir_reset();
  quix_label_count = 2;
  op(QUIX_OP_ADD, T(0), P(0), K(1));
  op(QUIX_OP_NUL, L(1));
  op(QUIX_OP_SQRT, T(0), T(0));
  Part c;
  ASSERT_TRUE(build(c));
  const Bytes want_c = {0xBA, 0, 0, 0, 0, 0xD9, 0xEE, 0xDD, 0x02, 0xDC, 0x44, 0x24, 0x04,
                        0xDD, 0xD9, 0xD9, 0xC0, 0xD9, 0xFA};
  EXPECT_EQ(Bytes(c.code.begin(), c.code.begin() + want_c.size()), want_c);
  EXPECT_EQ(run1(c, 8), 3);
}

// A call with four register temporaries and three double arguments moves
// ESP by 56 bytes: arguments at ESP+0, +8, +16, temporaries at +24 to +48.
TEST(QuixEncoder, CallSequenceWithRegisterTemporaries) {
  ir_reset();
  quix_cpu_override(0);
  memcpy(quix_names, "F\0ddd", 5);
  quix_names_length = 5;
  quix_symbols[0] = {QUIX_REF(QUIX_K_FUNC, 0), 0, 3, 2, 0, -1};
  quix_symbol_count = 1;
  for (int t = 0; t < 4; t++) op(QUIX_OP_MOV, T(t), P(0));
  int i = quix_new_op();
  quix_op *c = &quix_ops[i];
  c->code = QUIX_OP_CALL;
  c->aux = 0;
  c->nsrc = 3;
  c->dst = T(0);
  c->src1 = T(1);
  c->src2 = T(2);
  c->more = quix_more_count;
  quix_more_operands[quix_more_count++] = T(3);
  op(QUIX_OP_MOV, T(1), T(0));
  ASSERT_NE(quix_be_function(), nullptr);
  // Find the call: PUSH EDX; ADD ESP,-56.
  const uint8_t *code = quix_code_buf;
  int at = -1;
  for (int k = 0; k + 3 < quix_code_length; k++)
    if (code[k] == 0x52 && code[k + 1] == 0x83 && code[k + 2] == 0xC4 && code[k + 3] == 0xC8) at = k;
  ASSERT_GE(at, 0);
  const Bytes want = {
      0x52, 0x83, 0xC4, 0xC8,                    // PUSH EDX; ADD ESP,-56
      0xD9, 0xC1, 0xDD, 0x1C, 0x24,              // FLD r1; FSTP [ESP]
      0xD9, 0xC2, 0xDD, 0x5C, 0x24, 0x08,        // FLD r2; FSTP [ESP+8]
      0xD9, 0xC3, 0xDD, 0x5C, 0x24, 0x10,        // FLD r3; FSTP [ESP+16]
      0xDD, 0x5C, 0x24, 0x18, 0xDD, 0x5C, 0x24, 0x20,  // spill r0, r1
      0xDD, 0x5C, 0x24, 0x28, 0xDD, 0x5C, 0x24, 0x30,  // spill r2, r3
      0xB8, 0, 0, 0, 0, 0xFF, 0xD0,              // MOV EAX,callee; CALL EAX
      0xDD, 0x44, 0x24, 0x30, 0xDD, 0x44, 0x24, 0x28,  // reload r3, r2
      0xDD, 0x44, 0x24, 0x20, 0xDD, 0x44, 0x24, 0x18,  // reload r1, r0
      0xD9, 0xC4, 0xDD, 0xC5,                    // FLD ST(4); FFREE ST(5)
      0x83, 0xEC, 0xC8, 0x5A};                   // SUB ESP,-56; POP EDX
  EXPECT_EQ(Bytes(code + at, code + at + want.size()), want);
  ASSERT_GE(quix_fixup_count, 1);
  EXPECT_EQ(quix_fixups[quix_fixup_count - 1].target, QUIX_REF(QUIX_K_FUNC, 0));
  free(quix_code_buf - 16);
}

// The hex dump: 16 bytes a line; at a line start after the first, a run of
// 16 or more equal bytes is one line, with ".." when it is longer than 16.
TEST(QuixListing, HexDumpRuns) {
  static uint8_t prog[16 + 16 + 40 + 5];
  for (int k = 0; k < 16; k++) prog[k] = (uint8_t)k;
  memset(prog + 16, 0x90, 16);  // exactly 16: one line, no ".."
  memset(prog + 32, 0x00, 40);  // 40: a line for 32, "..", then 8 more
  memset(prog + 72, 0xAB, 5);
  uint8_t *saved_entry = quix_program_entry;
  int32_t saved_length = quix_program_length;
  quix_program_entry = prog;
  quix_program_length = (int32_t)sizeof prog;
  char buf[1024];
  quix_list_program(2, buf, sizeof buf);
  EXPECT_STREQ(buf,
               "000000  00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f \n"
               "000010  90 * 0x10\n"
               "000020  00 * 0x20\n"
               "..\n"
               "000040  00 00 00 00 00 00 00 00 ab ab ab ab ab  (77 bytes)\n");
  // A small buffer cuts the text and still ends it.
  char small[20];
  quix_list_program(2, small, sizeof small);
  EXPECT_EQ(strlen(small), 19u);
  EXPECT_EQ(strncmp(small, "000000  00 01 02 03", 19), 0);
  quix_program_entry = saved_entry;
  quix_program_length = saved_length;
}

// An op code that no row of the op table gives a sequence is an internal
// error of the compile, never an op left out of the program; the next
// compile starts without the error.
TEST(QuixGen, UnknownOpFailsTheCompile) {
  for (int code : {49, 57, 200, -1}) {
    ir_reset();
    op(QUIX_OP_MOV, T(0), P(0));
    op(code, T(0), T(0));
    op(QUIX_OP_MOV, T(1), T(0));
    EXPECT_EQ(quix_be_function(), nullptr) << code;
    char want[64];
    snprintf(want, sizeof want, "ERROR: internal error: no code for op %d", code);
    EXPECT_STREQ(compile_error_text, want);
  }
  ir_reset();
  op(QUIX_OP_MOV, T(0), P(0));
  Part part;
  ASSERT_TRUE(build(part)) << compile_error_text;
  EXPECT_EQ(run1(part, 2.5), 2.5);
}

