// Op sequences of the x87 code generator, executed: every op against the
// value its definition gives, on both processor paths (FCOMI and FISTTP, or
// the FNSTSW and mask forms).
#include <cmath>
#include "quix_be_testkit.h"

namespace {

const double kNaN = NAN;

struct Unary {
  int code;
  double x, want;
  double tol;  // relative tolerance; 0: exact (NaN matches NaN)
  uint32_t only;  // 0: every path; else only the path whose word is this + 1
};

bool same_value(double got, double want, double tol) {
  if (std::isnan(want)) return std::isnan(got);
  if (tol == 0) return got == want && std::signbit(got) == std::signbit(want);
  return fabs(got - want) <= tol * fmax(1.0, fabs(want));
}

void expect_unary(uint32_t path, const Unary &c) {
  ir_reset();
  quix_cpu_override(path);
  op(QUIX_OP_MOV, T(0), P(0));
  op(c.code, T(0), T(0));
  Part part;
  ASSERT_TRUE(build(part));
  double got = run1(part, c.x);
  EXPECT_TRUE(same_value(got, c.want, c.tol))
      << "op " << c.code << " of " << c.x << " gave " << got << ", want " << c.want << " (path "
      << path << ")";
}

}  // namespace

TEST(QuixGen, OneOperandOps) {
  const double two63 = 9223372036854775808.0;
  const Unary cases[] = {
      {QUIX_OP_MOV, 2.5, 2.5, 0, 0},
      {QUIX_OP_NEGMOV, 3, -3, 0, 0},
      {QUIX_OP_FABS, -2, 2, 0, 0},
      {QUIX_OP_SGN, -3, -1, 0, 0},
      {QUIX_OP_SGN, 0, 0, 0, 0},
      {QUIX_OP_SGN, 2, 1, 0, 0},
      {QUIX_OP_SGN, kNaN, -1, 0, 0},
      {QUIX_OP_UNIT, -1, 0, 0, 0},
      {QUIX_OP_UNIT, 0, 0.5, 0, 0},
      {QUIX_OP_UNIT, 3, 1, 0, 0},
      {QUIX_OP_UNIT, kNaN, 0, 0, 0},
      {QUIX_OP_NEQU0, 0, 0, 0, 0},
      {QUIX_OP_NEQU0, -0.0, 0, 0, 0},
      {QUIX_OP_NEQU0, kNaN, 0, 0, 0},
      {QUIX_OP_NEQU0, -4, 1, 0, 0},
      {QUIX_OP_FLOOR, 2.5, 2, 0, 0},
      {QUIX_OP_FLOOR, -2.5, -3, 0, 0},
      {QUIX_OP_FLOOR, 1e19, -two63, 0, 0},
      {QUIX_OP_CEIL, -2.5, -2, 0, 0},
      {QUIX_OP_CEIL, 2.1, 3, 0, 0},
      {QUIX_OP_CEIL, 1e19, two63, 0, 0},  // the negated indefinite
      {QUIX_OP_ROUND0, -0.5, 0.0, 0, 0},
      {QUIX_OP_ROUND0, -1.5, -1, 0, 0},
      {QUIX_OP_ROUND0, 2.99, 2, 0, 0},
      {QUIX_OP_ROUND0_IDX, -1.5, -1, 0, 0},
      {QUIX_OP_ROUND0, 1e300, 1e300, 0, 1},             // mask path: exact at any size
      {QUIX_OP_ROUND0, 123456789.75, 123456789, 0, 1},
      {QUIX_OP_ROUND0, two63, -two63, 0, 1 + (QUIX_CPU_CMOV | QUIX_CPU_SSE3)},
      {QUIX_OP_ROUND0_IDX, 2147483648.0, -2147483648.0, 0, 1 + (QUIX_CPU_CMOV | QUIX_CPU_SSE3)},
      {QUIX_OP_ROUND0_IDX, 1e300, 1e300, 0, 1},
      {QUIX_OP_SIN, 0.5, sin(0.5), 1e-15, 0},
      {QUIX_OP_COS, 0.5, cos(0.5), 1e-15, 0},
      {QUIX_OP_TAN, 0.5, tan(0.5), 1e-15, 0},
      {QUIX_OP_TAN, 1e19, kNaN, 0, 0},  // out of FPTAN's range: NaN, stack kept
      {QUIX_OP_ASIN, 0.5, asin(0.5), 1e-15, 0},
      {QUIX_OP_ACOS, 0.5, acos(0.5), 1e-15, 0},
      {QUIX_OP_ACOS, -1, M_PI, 1e-15, 0},
      {QUIX_OP_ATAN, 2, atan(2.0), 1e-15, 0},
      {QUIX_OP_SQRT, 2, sqrt(2.0), 0, 0},
      {QUIX_OP_EXP, 1, M_E, 1e-15, 0},
      {QUIX_OP_EXP, -3.5, exp(-3.5), 1e-15, 0},
      {QUIX_OP_LOG, 10, log(10.0), 1e-15, 0},
      {QUIX_OP_FACT, 5, 120, 1e-13, 0},
      {QUIX_OP_FACT, -1, INFINITY, 0, 0},
  };
  for (uint32_t path : kAllPaths)
    for (const Unary &c : cases)
      if (!c.only || c.only == path + 1) expect_unary(path, c);
}

struct Binary {
  int code;
  double a, b, want;
  double tol;
};

static void expect_binary(uint32_t path, const Binary &c, bool in_registers) {
  ir_reset();
  quix_cpu_override(path);
  if (in_registers) {
    op(QUIX_OP_MOV, T(0), P(0));
    op(QUIX_OP_MOV, T(1), P(8));
    op(c.code, T(0), T(0), T(1));
  } else {
    op(c.code, T(0), P(0), P(8));  // both sources in stack slots
  }
  Part part;
  ASSERT_TRUE(build(part));
  double got = run2(part, c.a, c.b);
  EXPECT_TRUE(same_value(got, c.want, c.tol))
      << "op " << c.code << " of " << c.a << ", " << c.b << " gave " << got << ", want "
      << c.want << (in_registers ? " (registers" : " (memory") << ", path " << path << ")";
}

TEST(QuixGen, TwoOperandOps) {
  const Binary cases[] = {
      {QUIX_OP_MUL, 3, -4, -12, 0},
      {QUIX_OP_DIV, 1, 4, 0.25, 0},
      {QUIX_OP_DIV, 1, 0, INFINITY, 0},
      {QUIX_OP_ADD, 2, 3.5, 5.5, 0},
      {QUIX_OP_FADD, 2, 3.5, 5.5, 0},
      {QUIX_OP_SUB, 2, 3.5, -1.5, 0},
      {QUIX_OP_MOD, -7, 3, 2, 0},
      {QUIX_OP_MOD, 7, -3, 1, 0},
      {QUIX_OP_MOD, 7.5, 2, 1.5, 0},
      {QUIX_OP_FMOD, -7, 3, -1, 0},
      {QUIX_OP_FMOD, 7.5, 2, 1.5, 0},
      {QUIX_OP_LT, 1, 2, 1, 0},
      {QUIX_OP_LT, 2, 2, 0, 0},
      {QUIX_OP_LE, 2, 2, 1, 0},
      {QUIX_OP_GT, 3, 2, 1, 0},
      {QUIX_OP_GE, 2, 3, 0, 0},
      {QUIX_OP_EQ, 2, 2, 1, 0},
      {QUIX_OP_NE, 2, 2, 0, 0},
      {QUIX_OP_LT, kNaN, 1, 1, 0},
      {QUIX_OP_LE, kNaN, 1, 1, 0},
      {QUIX_OP_GT, kNaN, 1, 0, 0},
      {QUIX_OP_GE, kNaN, 1, 0, 0},
      {QUIX_OP_EQ, kNaN, 1, 1, 0},
      {QUIX_OP_NE, kNaN, 1, 0, 0},
      {QUIX_OP_AND, 2, 3, 1, 0},
      {QUIX_OP_AND, 2, 0, 0, 0},
      {QUIX_OP_AND, 0, 3, 0, 0},
      {QUIX_OP_OR, 0, 0, 0, 0},
      {QUIX_OP_OR, 0, -1, 1, 0},
      {QUIX_OP_POW, 2, 10, 1024, 1e-15},
      {QUIX_OP_POW, -2, 3, -8, 1e-15},
      {QUIX_OP_POW, 0, -1, INFINITY, 0},
      {QUIX_OP_MIN, 1, 2, 1, 0},
      {QUIX_OP_MIN, 3, 2, 2, 0},
      {QUIX_OP_MIN, 1, kNaN, 1, 0},
      {QUIX_OP_MAX, 1, 2, 2, 0},
      {QUIX_OP_MAX, kNaN, 1, 1, 0},
      {QUIX_OP_ATAN2, 1, -1, atan2(1.0, -1.0), 1e-15},
      {QUIX_OP_LOGB, 8, 2, 3, 1e-15},
  };
  for (uint32_t path : kAllPaths)
    for (const Binary &c : cases) {
      expect_binary(path, c, true);
      expect_binary(path, c, false);
    }
}

TEST(QuixGen, MinusZeroIsFalseWhereverTested) {
  // && and || on values in memory test the bit patterns, in registers the
  // x87: -0 is false in both forms, NaN is true in the integer form.
  for (uint32_t path : kAllPaths)
    for (bool in_reg : {false, true}) {
      expect_binary(path, {QUIX_OP_AND, -0.0, 1, 0, 0}, in_reg);
      expect_binary(path, {QUIX_OP_AND, 1, -0.0, 0, 0}, in_reg);
      expect_binary(path, {QUIX_OP_OR, -0.0, 0, 0, 0}, in_reg);
      expect_binary(path, {QUIX_OP_OR, 0, -0.0, 0, 0}, in_reg);
      expect_binary(path, {QUIX_OP_OR, -0.0, -0.0, 0, 0}, in_reg);
      expect_binary(path, {QUIX_OP_OR, 0, 5e-324, 1, 0}, in_reg);
    }
  for (uint32_t path : kAllPaths) {
    expect_binary(path, {QUIX_OP_AND, kNaN, 1, 1, 0}, false);
    expect_binary(path, {QUIX_OP_OR, 0, kNaN, 1, 0}, false);
  }
  // IF0 on -0.0 jumps, in a stack slot as in a register; IF1 does not.
  for (uint32_t path : kAllPaths)
    for (int code : {QUIX_OP_IF0, QUIX_OP_IF1})
      for (int in_reg = 0; in_reg < 2; in_reg++) {
        ir_reset();
        quix_cpu_override(path);
        quix_label_count = 2;
        if (in_reg) {
          op(QUIX_OP_MOV, T(0), P(0));
          op(code, NONE, L(1), T(0), 2);
        } else {
          op(code, NONE, L(1), P(0), 2);
        }
        op(QUIX_OP_RETURN, NONE, K(1), NONE, 1);
        op(QUIX_OP_NUL, L(1));
        op(QUIX_OP_RETURN, NONE, K(2), NONE, 1);
        Part part;
        ASSERT_TRUE(build(part));
        double zero = code == QUIX_OP_IF0 ? 2.0 : 1.0, other = code == QUIX_OP_IF0 ? 1.0 : 2.0;
        EXPECT_EQ(run1(part, -0.0), zero) << "path " << path << " reg " << in_reg;
        EXPECT_EQ(run1(part, 0.0), zero);
        EXPECT_EQ(run1(part, 5.0), other);
        EXPECT_EQ(run1(part, -5e-324), other);
        if (!in_reg) {
          EXPECT_EQ(run1(part, kNaN), other) << "the integer form: NaN is not 0";
        }
      }
  // NEQU0 in memory: -0 gives 0, NaN 1.
  for (uint32_t path : kAllPaths) {
    ir_reset();
    quix_cpu_override(path);
    op(QUIX_OP_NEQU0, T(0), P(0));
    Part part;
    ASSERT_TRUE(build(part));
    EXPECT_EQ(run1(part, -0.0), 0.0);
    EXPECT_EQ(run1(part, 2.0), 1.0);
    EXPECT_EQ(run1(part, kNaN), 1.0);
  }
}

// A 16-element and a 10-element local STATIC array read at computed indexes.
static double peek(uint32_t path, int count, double index) {
  ir_reset();
  quix_cpu_override(path);
  quix_symbol *s = &quix_symbols[0];
  *s = {QUIX_REF(QUIX_K_STATIC, 0), count, -2, -1, 0, -1};
  quix_symbol_count = 1;
  quix_static_size = 8 * count;
  for (int k = 0; k < count; k++) {
    quix_static_inits[k].offset = 8 * k;
    quix_static_inits[k].value = 100 + k;
  }
  quix_static_init_count = count;
  quix_operand arr = {QUIX_REF(QUIX_K_STATIC, 0), 0, 0};
  op(QUIX_OP_MOV, T(0), P(0));
  op(QUIX_OP_PEEK, T(0), arr, T(0));
  Part part;
  EXPECT_TRUE(build(part));
  return run1(part, index) - 100;
}

TEST(QuixGen, ArrayIndexesAreBounded) {
  for (uint32_t path : kAllPaths) {
    EXPECT_EQ(peek(path, 10, 3), 3);
    EXPECT_EQ(peek(path, 10, 12), 0);   // outside: element 0
    EXPECT_EQ(peek(path, 10, -1), 0);
    EXPECT_EQ(peek(path, 16, 17), 1);   // power of two: wraps
    EXPECT_EQ(peek(path, 16, -1), 15);
    EXPECT_EQ(peek(path, 256, 300), 44);
    EXPECT_EQ(peek(path, 16, 2.7), 2);
  }
  EXPECT_EQ(peek(0, 16, -0.5), 15);  // floor without SSE3
  EXPECT_EQ(peek(QUIX_CPU_CMOV | QUIX_CPU_SSE3, 16, -0.5), 0);  // truncation with it
}

TEST(QuixGen, PokeFamilyUpdatesElements) {
  const struct {
    int code;
    double value, want;
  } cases[] = {
      {QUIX_OP_POKE, 7, 7},        {QUIX_OP_POKETIMES, 3, 30},  {QUIX_OP_POKESLASH, 4, 2.5},
      {QUIX_OP_POKEPERC, 4, 2},    {QUIX_OP_POKEPERC, -4, 2},   {QUIX_OP_POKEPLUS, 5, 15},
      {QUIX_OP_POKEMINUS, 5, 5},
  };
  for (uint32_t path : kAllPaths)
    for (const auto &c : cases) {
      ir_reset();
      quix_cpu_override(path);
      quix_symbols[0] = {QUIX_REF(QUIX_K_STATIC, 0), 4, -2, -1, 0, -1};
      quix_symbol_count = 1;
      quix_static_size = 32;
      quix_static_inits[0] = {16, 10.0};  // element 2 starts at 10
      quix_static_init_count = 1;
      quix_operand arr = {QUIX_REF(QUIX_K_STATIC, 0), 0, 0};
      quix_operand elem2 = {QUIX_REF(QUIX_K_STATIC, 0), 2, 0};
      op(QUIX_OP_MOV, T(1), P(8));  // value
      op(QUIX_OP_MOV, T(0), P(0));  // index
      int i = quix_new_op();
      quix_ops[i].code = c.code;
      quix_ops[i].nsrc = 3;
      quix_ops[i].dst = NONE;
      quix_ops[i].src1 = arr;
      quix_ops[i].src2 = T(0);
      quix_ops[i].more = quix_more_count;
      quix_more_operands[quix_more_count++] = T(1);
      op(QUIX_OP_MOV, T(0), elem2);
      Part part;
      ASSERT_TRUE(build(part));
      EXPECT_EQ(run2(part, 2, c.value), c.want) << "op " << c.code << " path " << path;
    }
}

TEST(QuixGen, StackTemporariesAndFrame) {
  // Six temporaries: four in registers, two in stack slots; frame 20 bytes.
  for (uint32_t path : kAllPaths) {
    ir_reset();
    quix_cpu_override(path);
    for (int t = 0; t < 6; t++) op(QUIX_OP_ADD, T(t), P(0), K(t + 1));
    for (int t = 1; t < 6; t++) op(QUIX_OP_MUL, T(0), T(0), T(t));
    Part part;
    ASSERT_TRUE(build(part));
    EXPECT_EQ(quix_stack_temps, 2);
    // MOV EDX,data; ADD ESP,-20; four FLDZ.
    EXPECT_EQ(part.code[0], 0xBA);
    EXPECT_EQ(part.code[5], 0x83);
    EXPECT_EQ(part.code[6], 0xC4);
    EXPECT_EQ(part.code[7], 0xEC);
    EXPECT_EQ(part.code[8], 0xD9);
    EXPECT_EQ(part.code[9], 0xEE);
    double x = 0.5;
    double want = (x + 1) * (x + 2) * (x + 3) * (x + 4) * (x + 5) * (x + 6);
    EXPECT_EQ(run1(part, x), want);
    EXPECT_EQ(part.code_length % 16, 0);
  }
}

TEST(QuixGen, TanOutOfRangeKeepsTheStack) {
  // Three register temporaries hold values across TAN of a huge operand;
  // before the fix FPTAN pushed nothing and the next store shifted them all.
  for (uint32_t path : kAllPaths) {
    ir_reset();
    quix_cpu_override(path);
    op(QUIX_OP_MOV, T(1), K(1));
    op(QUIX_OP_MOV, T(2), K(2));
    op(QUIX_OP_MOV, T(3), K(4));
    op(QUIX_OP_TAN, T(0), P(0));
    op(QUIX_OP_ADD, T(1), T(1), T(2));
    op(QUIX_OP_ADD, T(1), T(1), T(3));
    op(QUIX_OP_MUL, T(1), T(1), K(1000));
    op(QUIX_OP_LT, T(0), T(0), T(0));  // 1 only when unordered
    op(QUIX_OP_ADD, T(0), T(0), T(1));
    Part part;
    ASSERT_TRUE(build(part));
    EXPECT_EQ(run1(part, 1e19), 7001.0) << "path " << path;
    EXPECT_EQ(run1(part, 0.25), 7000.0);
  }
}

TEST(QuixGen, RandomNumbersFollowTheGenerator) {
  ir_reset();
  op(QUIX_OP_RND, T(0));
  Part part;
  ASSERT_TRUE(build(part));
  quix_rnd_seed_set(1);
  EXPECT_DOUBLE_EQ(run1(part, 0), 0.0012782514095306396);
  EXPECT_DOUBLE_EQ(run1(part, 0), 0.5635975017212331);
  EXPECT_EQ(quix_rnd_seed, 0x4823F683u);
}

TEST(QuixGen, CodePartLayout) {
  // Without data: no MOV EDX; the code ends with UD2 and NOP padding.
  ir_reset();
  op(QUIX_OP_MOV, T(0), P(0));
  op(QUIX_OP_FABS, T(0), T(0));
  Part part;
  ASSERT_TRUE(build(part));
  EXPECT_EQ(part.data_length, 0);
  EXPECT_EQ(part.code[0], 0xD9);  // FLDZ of r0
  EXPECT_EQ(part.code_length % 16, 0);
  int k = part.code_length - 1;
  while (part.code[k] == 0x90) k--;
  EXPECT_EQ(part.code[k - 1], 0x0F);
  EXPECT_EQ(part.code[k], 0x0B);
  EXPECT_EQ(run1(part, -3), 3.0);
}

// The compiler's processor word is the platform's with bit 27 given to SSE3:
// on this processor it is what the compiler read of CPUID itself (leaf 1
// EDX under 0x37BFFFFF, SSE3 from ECX bit 0, the extended and MMXEXT bits
// of the platform's rule), and on made-up words only bit 27 changes.
TEST(QuixGen, ProcessorWordIsThePlatformsWithSse3) {
  uint32_t r[4];
  plat_cpuid(1, r);
  uint32_t ecx = 0;
  uint32_t flags = plat_cpu_probe(&ecx);
  EXPECT_EQ(ecx, r[2]);
  uint32_t word = quix_cpu_word(flags, ecx);
  EXPECT_EQ(word & 0x37BFFFFFu, r[3] & 0x37BFFFFFu);
  EXPECT_EQ((word >> 27) & 1, r[2] & 1);
  EXPECT_EQ(word & 0xC0400000u, flags & 0xC0400000u);
  const struct { uint32_t flags, ecx, want; } cases[] = {
      {0, 0, 0},
      {0, 1, QUIX_CPU_SSE3},
      {0xFFFFFFFFu, 0, 0xF7FFFFFFu},
      {0xFFFFFFFFu, 0xFFFFFFFEu, 0xF7FFFFFFu},
      {PLAT_CPU_SSE2 | PLAT_CPU_CMOV | 1u << 27, 1, (uint32_t)PLAT_CPU_SSE2 | QUIX_CPU_CMOV | QUIX_CPU_SSE3},
  };
  for (const auto &c : cases) EXPECT_EQ(quix_cpu_word(c.flags, c.ecx), c.want) << c.flags;
}
