// ENUM and STATIC declarations, dimensions, parameters and the top-level
// split, looked at through the symbols, initialisers and items they make.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include "quix_test_host.h"

namespace {

using quixtest::front;

const quix_symbol *find(const char *name) {
  int32_t s = -1;
  for (int32_t k = 0; k < quix_symbol_count; k++)
    if (strcmp(quix_names + quix_symbols[k].name, name) == 0) s = k;
  return s < 0 ? nullptr : &quix_symbols[s];
}

int32_t dim(const quix_symbol *s, int k) {
  int32_t d;
  memcpy(&d, quix_names + s->types + 4 * k, 4);
  return d;
}

TEST(QuixDecl, StaticShapesAndInitialisers) {
  ASSERT_EQ(front("(x) static a[3]={1,0,2}; static b[2][3], c[2.5]; static d=2*3; a[0]", 1), "l0:m0 = A[0]\n");
  const quix_symbol *a = find("A"), *b = find("B"), *c = find("C"), *d = find("D");
  ASSERT_TRUE(a && b && c && d);
  EXPECT_EQ(a->count, 3);
  EXPECT_EQ(a->shape, -2);
  EXPECT_EQ(a->ref, QUIX_REF(QUIX_K_STATIC, 0));
  EXPECT_EQ(b->count, 6);
  EXPECT_EQ(b->shape, -3);
  EXPECT_EQ(dim(b, 0), 2);
  EXPECT_EQ(dim(b, 1), 3);
  EXPECT_EQ(b->ref, QUIX_REF(QUIX_K_STATIC, 24));
  EXPECT_EQ(c->count, 3);
  EXPECT_EQ(d->count, 1);
  EXPECT_EQ(d->shape, -1);
  EXPECT_EQ(quix_static_size, 8 * (3 + 6 + 3 + 1));
  // Only values that are not 0 are recorded, in offset order; 2*3 reduces to 6.
  ASSERT_EQ(quix_static_init_count, 3);
  EXPECT_EQ(quix_static_inits[0].offset, 0);
  EXPECT_EQ(quix_static_inits[0].value, 1);
  EXPECT_EQ(quix_static_inits[1].offset, 16);
  EXPECT_EQ(quix_static_inits[1].value, 2);
  EXPECT_EQ(quix_static_inits[2].offset, 96);
  EXPECT_EQ(quix_static_inits[2].value, 6);
}

TEST(QuixDecl, GlobalStaticBlock) {
  quixtest::install_host_table();
  ASSERT_GE(quix_fe_begin("static g[3]={4,0,5}, h=7; (x) g[1]"), 1);
  double *block;
  int32_t size;
  ASSERT_EQ(quix_fe_build_global_statics(&block, &size), 0);
  ASSERT_EQ(size, 32);
  EXPECT_EQ(block[0], 4);
  EXPECT_EQ(block[1], 0);
  EXPECT_EQ(block[2], 5);
  EXPECT_EQ(block[3], 7);
  EXPECT_EQ(QUIX_KIND(find("G")->ref), QUIX_K_GSTATIC);
  free(block);
  quix_fe_end();
}

TEST(QuixDecl, EnumValues) {
  ASSERT_EQ(front("(x) enum{A,B=10,C}; enum {P=0.5, Q}; enum{}; enum{R,}; 0", 1), "l0:m0 = 0\n");
  const double want[] = {0, 10, 11, 0.5, 1.5, 0, 0, 1};
  const char *names[] = {"A", "B", "C", "P", "Q", "", "R", ""};
  ASSERT_EQ(quix_enum_count, 8);
  const char *n = quix_enum_names;
  for (int k = 0; k < 8; k++) {
    EXPECT_EQ(quix_enum_values[k], want[k]) << k;
    EXPECT_STREQ(n, names[k]) << k;
    n += strlen(n) + 1;
  }
}

TEST(QuixDecl, TopLevelQuirks) {
  // At the top level a STATIC may share a host entry's name; inside the
  // functions the host entry, entered later, is found first.
  EXPECT_EQ(front("static xres=5; (x) xres", 1), "l0:m0 = XRES\n");
  // The scan resumes one character after a declaration: a declaration
  // written directly after the previous ";" is not seen.
  EXPECT_EQ(front("static a=1;static b=2; (x) b", 1), "!ERROR: B undefined");
  EXPECT_EQ(front("static a=1; static b=2; (x) b", 1), "l0:m0 = B[0]\n");
  // Other global text is ignored.
  EXPECT_EQ(front("just words; (x) x", 1), "l0:m0 = X\n");
}

TEST(QuixDecl, Parameters) {
  ASSERT_EQ(front("(x,&r,$s,a[4][8],f(,&)) x", 0), "l0:m0 = X\n");
  struct { const char *name; int32_t ref, count, shape; } want[] = {
      {"X", QUIX_REF(QUIX_K_STACK, 0), 0, -2},    {"R", QUIX_REF(QUIX_K_REFPARAM, 8), 0, -2},
      {"S", QUIX_REF(QUIX_K_REFPARAM, 12), 0, -2}, {"A", QUIX_REF(QUIX_K_REFPARAM, 16), 32, -3},
      {"F", QUIX_REF(QUIX_K_STACK, 20), 0, 2},
  };
  EXPECT_EQ(quix_param_end, 5);
  for (int k = 0; k < 5; k++) {
    EXPECT_STREQ(quix_names + quix_symbols[k].name, want[k].name);
    EXPECT_EQ(quix_symbols[k].ref, want[k].ref) << want[k].name;
    EXPECT_EQ(quix_symbols[k].count, want[k].count) << want[k].name;
    EXPECT_EQ(quix_symbols[k].shape, want[k].shape) << want[k].name;
  }
  EXPECT_EQ(std::string(quix_names + quix_symbols[4].types, 2), "dD");
  // Host signatures: functions, variables, arrays, overloads.
  const quix_symbol *rm = find("READMOUSE"), *ks = find("KEYSTATUS"), *xr = find("XRES"), *pf = find("PRINTF");
  ASSERT_TRUE(rm && ks && xr && pf);
  EXPECT_EQ(ks->count, 256);
  EXPECT_EQ(ks->shape, -2);
  EXPECT_EQ(xr->shape, -2);
  EXPECT_EQ(pf->shape, 2);
  EXPECT_EQ(std::string(quix_names + pf->types, 2), "Ce");
  EXPECT_EQ(QUIX_KIND(rm->ref), QUIX_K_FUNC);
  // Nesting of exactly 16 is accepted.
  std::string deep = "(x) " + std::string(16, '(') + "x" + std::string(16, ')');
  EXPECT_EQ(front(deep.c_str(), 1), "l0:m0 = X\n");
}

TEST(QuixDecl, ConstantsMergeAndJumpsFold) {
  ASSERT_EQ(front("(x) mousx=0; xres=-0; 1", 1), "l0:MOUSX = 0\n   XRES = 0\n   m0 = 1\n");
  EXPECT_EQ(quix_const_count, 2);  // 0 and -0 are one entry, and 1
  EXPECT_EQ(front("(x) if(0) x=1; x", 1), "l0:m0 = X\n");
  EXPECT_EQ(front("(x) if(5) x=1; x", 1), "l0:X = 1\n   m0 = X\n");
  EXPECT_EQ(front("(x) t=x<1; t=x; t!=0", 1), "l0:m0 = X != 0\n");
  EXPECT_EQ(front("(x) x*0+x-x+x/4", 1), "l0:m0 = X * 0.25\n");
}

// Items of the split.
TEST(QuixDecl, Split) {
  struct { const char *script; int n; quix_split_record r[3]; } cases[] = {
      {"(x) {x} f(y) {y}", 2, {{0, 0, 3, 7}, {8, 9, 12, 16}}},
      {"static a=1; (x) x", 2, {{-1, 0, 0, 12}, {12, 12, 15, 17}}},
      {"f(x) {x}", 1, {{0, 0, 2, 10}}},
      {"x=1;", 1, {{0, 0, 2, 6}}},
      {"(x) x*x f(y) y", 1, {{0, 0, 3, 14}}},
      {"(x) {x} static b; ", 2, {{0, 0, 3, 7}, {-1, 0, 7, 17}}},
  };
  for (auto &c : cases) {
    char *b = quix_preprocess(c.script);
    ASSERT_TRUE(b) << c.script;
    ASSERT_EQ(quix_split_top_level(b), c.n) << c.script;
    for (int k = 0; k < c.n; k++) {
      EXPECT_EQ(quix_split_list[k].name_start, c.r[k].name_start) << c.script << " " << k;
      EXPECT_EQ(quix_split_list[k].open, c.r[k].open) << c.script << " " << k;
      EXPECT_EQ(quix_split_list[k].header_end, c.r[k].header_end) << c.script << " " << k;
      EXPECT_EQ(quix_split_list[k].end, c.r[k].end) << c.script << " " << k;
    }
    free(b);
  }
  // A brace inside a string of a body is counted by the split.
  EXPECT_EQ(front("(x) { printf(\"}\"); }", 1), "!ERROR: not enough )");
}

// Operands 3 and up live in the overflow array; constants are not shared
// until the optimiser merges them; the string pool keeps escapes as written
// except a backslash before a double quote.
TEST(QuixDecl, IntermediateCodeRecords) {
  ASSERT_EQ(front("(x) a=0; printf(\"p\\\"q\\n\",x,a); setcol(x,2,a); 2+2", 0).substr(0, 3), "l0:");
  int calls = 0;
  for (int32_t i = 0; i < quix_op_count; i++) {
    const quix_op *op = &quix_ops[i];
    if (op->code != QUIX_OP_CALL) continue;
    calls++;
    EXPECT_EQ(op->nsrc, 3);
    EXPECT_EQ(QUIX_KIND(quix_op_operand(i, 3)->ref), QUIX_K_TEMP);
    EXPECT_EQ(quix_op_operand(i, 3), &quix_more_operands[op->more]);
  }
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(std::string(quix_strings), "p\"q\\n");
  ASSERT_EQ(front("(x) setcol(x); 2+2", 0), "l0:m0 = X\n   m0 = SETCOL(m0)\n   m1 = 2\n   m2 = 2\n   m1 = m1 + m2\n");
  EXPECT_EQ(quix_ops[2].more, 0);
  // The same literal twice: two pool entries holding 2.
  ASSERT_NE(quix_ops[3].src1.ref, quix_ops[4].src1.ref);
  EXPECT_EQ(quix_consts[QUIX_LOW(quix_ops[3].src1.ref) / 8], 2);
  EXPECT_EQ(quix_consts[QUIX_LOW(quix_ops[4].src1.ref) / 8], 2);
  ASSERT_EQ(front("(x) setcol(x); 2+2", 1), "l0:m1 = SETCOL(X)\n   m0 = 4\n");
  EXPECT_EQ(quix_const_count, 1);
}

}  // namespace
