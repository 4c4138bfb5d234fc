// Interned tables, the number parser, the reset's fixed ids and the host
// registrations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/zems/zems_test_util.h"
#include "zems/zems_int.h"

namespace {

// A state reset as at the start of a compile, with a resume point for errors.
struct Tables : ::testing::Test {
  zems_context ctx{};
  zems_state *z = nullptr;
  jmp_buf jb;
  void SetUp() override {
    // The state hangs off ctx, so TearDown frees it through the context and the tests only borrow
    // z.
    z = zems_state_for(&ctx);
    z->resume = &jb;
    // setjmp gives 0 on the direct call, which runs the reset; an error raised inside the reset
    // comes back here with a non-zero value and skips it instead of starting it again. The resume
    // pointer has to be set before this line.
    if (setjmp(jb) == 0) zems_reset_symbols(z);
  }
  void TearDown() override { zems_free_context(&ctx); }
};

// The parser advances the pointer it is given, so it gets a copy of s; the caller keeps its start
// and can take end - text as the number of characters read.
double parse(const char *s, const char **end = nullptr) {
  const char *p = s;
  double v = zems_parse_number(&p);
  if (end) *end = p;
  return v;
}

}  // namespace

TEST_F(Tables, FixedIdsOfKeywordsAndBuiltins) {
  EXPECT_EQ(z->symbols.count, 51);
  // A last argument of 0 only looks a name up and gives -1 when it is absent, so these checks
  // cannot add the symbols they ask for; 1 adds a missing name.
  EXPECT_EQ(zems_intern_symbol(z, "if", 2, 0), 0);
  EXPECT_EQ(zems_intern_symbol(z, "double", 6, 0), 13);
  EXPECT_EQ(zems_intern_symbol(z, "pi", 2, 0), 14);
  EXPECT_EQ(zems_intern_symbol(z, "sin", 3, 0), 15);
  EXPECT_EQ(zems_intern_symbol(z, "atan2", 5, 0), 21);
  EXPECT_EQ(zems_intern_symbol(z, "noise3d", 7, 0), 49);
  EXPECT_EQ(zems_intern_symbol(z, "sizeof", 6, 0), 50);
  // Built-ins 15..50 have definitions, pi and the keywords none.
  for (int id = 0; id <= 14; id++) EXPECT_EQ(z->def_head[id], -1) << id;
  // def_head holds an index into defs, with -1 for no definition, so this loop may only cover ids
  // known to have one.
  for (int id = 15; id <= 50; id++) EXPECT_EQ(z->defs[z->def_head[id]].kind, ZD_FUNC) << id;
  // Overloads follow the first form: log(x,b), noise with 2 and 3 arguments.
  const zems_def &log1 = z->defs[z->def_head[ZS_LOG]];
  EXPECT_EQ(log1.fn.nparams, 1);
  // link is also an index into defs, not a pointer; following it from the head visits the
  // overloads in order, as noise does below with 1, 2 and then 3 parameters.
  EXPECT_EQ(z->defs[log1.link].fn.nparams, 2);
  const zems_def &n1 = z->defs[z->def_head[ZS_NOISE]];
  EXPECT_EQ(n1.fn.flags, 0x81);
  EXPECT_EQ(z->defs[n1.link].fn.nparams, 2);
  EXPECT_EQ(z->defs[z->defs[n1.link].link].fn.nparams, 3);
  EXPECT_EQ(z->defs[z->def_head[ZS_RND]].fn.flags, 0x91);
  EXPECT_EQ(z->defs[z->def_head[ZS_SRAND]].fn.flags, 0x90);
  EXPECT_EQ(z->defs[z->def_head[ZS_SIZEOF]].fn.flags, 0x01);
}

TEST_F(Tables, SymbolsStringsAndConstantsInternOnce) {
  int32_t x = zems_intern_symbol(z, "x", 1, 1);
  EXPECT_EQ(zems_intern_symbol(z, "x", 1, 1), x);
  EXPECT_EQ(zems_intern_symbol(z, "nothere", 7, 0), -1);
  EXPECT_STREQ(zems_name_by_id(z, x), "x");
  EXPECT_EQ(zems_name_by_id(z, 999), nullptr);
  // Two names of one hash: "\x01\x00" style collisions from rotate-xor.
  // h("ab") = rotl('a',13)^'b'; find another pair with the same hash.
  char a[3] = "ab", b[3] = {0, 0, 0};
  int32_t ha = zems_hash(a, 2);
  bool found = false;
  // Both bytes start at 1 so that neither candidate holds a NUL, and memcmp keeps "ab" from being
  // reported as its own partner.
  for (int c0 = 1; c0 < 256 && !found; c0++)
    for (int c1 = 1; c1 < 256 && !found; c1++) {
      b[0] = (char)c0;
      b[1] = (char)c1;
      if (zems_hash(b, 2) == ha && memcmp(a, b, 2) != 0) found = true;
    }
  if (found) {
    // Equal hashes must still give two ids, so interning has to compare the text as well. The
    // lookups after it check that each name is found although the other shares its hash.
    int32_t ia = zems_intern_symbol(z, a, 2, 1), ib = zems_intern_symbol(z, b, 2, 1);
    EXPECT_NE(ia, ib);
    EXPECT_EQ(zems_intern_symbol(z, a, 2, 0), ia);
    EXPECT_EQ(zems_intern_symbol(z, b, 2, 0), ib);
  }
  int32_t s = zems_intern_string(z, "text", 4);
  EXPECT_EQ(zems_intern_string(z, "text", 4), s);
  EXPECT_STREQ(zems_data_address_by_id(z, s), "text");
  EXPECT_EQ(zems_data_address_by_id(z, 77), nullptr);
  int32_t c = zems_intern_constant(z, 0.0);
  int32_t mz = zems_intern_constant(z, -0.0);  // each zero keeps its sign
  EXPECT_NE(mz, c);
  // 0.0 == -0.0 is true, so comparing values could not tell the two entries apart; only the sign
  // bit can. NaN has the opposite problem, as it never equals itself, hence isnan below.
  EXPECT_TRUE(std::signbit(zems_constant_by_id(z, mz)));
  EXPECT_FALSE(std::signbit(zems_constant_by_id(z, c)));
  EXPECT_EQ(zems_intern_constant(z, -0.0), mz);
  int32_t n1 = zems_intern_constant(z, NAN), n2 = zems_intern_constant(z, -NAN);
  EXPECT_EQ(n1, n2);  // every NaN is one entry, not whatever it was compared with
  EXPECT_NE(n1, c);
  EXPECT_TRUE(std::isnan(zems_constant_by_id(z, n1)));
  EXPECT_EQ(zems_intern_constant(z, 2.5), zems_intern_constant(z, 2.5));
  EXPECT_EQ(zems_constant_by_id(z, zems_intern_constant(z, 2.5)), 2.5);
}

TEST(ZemsNumbers, LiteralForms) {
  const char *end;
  struct {
    const char *text;
    double value;
    // Characters consumed, which shows where the parser stops: "1e" has no exponent digits, so the
    // e is left for the caller and the length is 1; "0x" likewise yields 0 and leaves the x.
    // Overflow and underflow still consume the whole literal.
    int length;
  } cases[] = {
      {"0x1F", 31, 4},       {"0XfF+", 255, 4},     {"7", 7, 1},         {"7)", 7, 1},
      {"12.5", 12.5, 4},     {".5", 0.5, 2},        {"0.5", 0.5, 3},     {"1e3", 1000, 3},
      {"2E+2", 200, 4},      {"25e-1", 2.5, 5},     {"1e", 1, 1},        {"3.", 3, 2},
      {"1e512", INFINITY, 5}, {"1e-512", 0, 6},     {"0e999", 0, 5},     {"0x", 0, 1},
      // Only the first 15 fraction digits count.
      {"0.1234567890123459999", 0.123456789012345, 21},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(parse(c.text, &end), c.value) << c.text;
    EXPECT_EQ(end - c.text, c.length) << c.text;
  }
}

TEST(ZemsHost, ReservedNames) {
  // Case, leading blanks, a leading '~' and a trailing parameter list or index do not hide a
  // reserved name.
  for (const char *n : {"Sin", "rnd[3]", "~sin(#)", "NSEED", "even", "  while"})
    EXPECT_TRUE(zems_is_reserved_name(n)) << n;
  EXPECT_TRUE(zems_is_reserved_name("~Sin(#)"));
  EXPECT_TRUE(zems_is_reserved_name("RND[4]"));
  // The reserved list is not the symbol table: "sizeof" and "double" have fixed ids there, yet
  // both are free here. Text without a name, such as "123" or "", is not reserved either.
  for (const char *n : {"near", "fact", "sizeof", "auto", "struct", "double", "setcol", "123", ""})
    EXPECT_FALSE(zems_is_reserved_name(n)) << n;
}

TEST(ZemsHost, FunctionSignaturesAndReplacement) {
  zems_context c{};
  static int target;
  void *fn = &target;
  // Three results are possible in this test: -1 for a reserved name, 0 for a signature that does
  // not parse and 1 for one that is accepted, including a repeat of an earlier one.
  EXPECT_EQ(zems_add_host_function(&c, "~Sin(#)", fn), -1);
  EXPECT_EQ(zems_add_host_function(&c, "~near(#)", fn), 1);
  struct {
    const char *sig;
    int result;
  } cases[] = {
      {"~f(#,#)", 1},        {"~f(#,#)", 1},     {"~f(#)", 1},      {"<p(#)", 1},
      {"%x87(#)", 1},        {"~s($,.)", 1},     {"~r(&,*)", 1},    {"~b([16],[0x20],[010])", 1},
      {"nothing()", 1},      {"bare", 1},        {"~v(.)", 1},      {"~bad(#,)", 0},
      {"~bad(?)", 0},        {"~bad(.,#)", 0},   {"~bad([16)", 0},  {"~bad(#", 0},
      {"~(#)", 0},
  };
  for (const auto &k : cases) EXPECT_EQ(zems_add_host_function(&c, k.sig, fn), k.result) << k.sig;
  zems_state *z = c.z;
  // f(#,#) twice is one record; f(#) is another.
  int f2 = 0, f1 = 0;
  // The conditional picks which counter to increment: two parameters count in f2, any other number
  // in f1.
  for (zems_host_function *h = z->host_funcs; h; h = h->next)
    if (strcmp(h->name, "f") == 0) (h->nparams == 2 ? f2 : f1)++;
  EXPECT_EQ(f2, 1);
  EXPECT_EQ(f1, 1);
  for (zems_host_function *h = z->host_funcs; h; h = h->next) {
    if (strcmp(h->name, "s") == 0) {
      EXPECT_EQ(h->flags, ZFN_RESULT | ZFN_VARARGS);
      // The '.' is not counted as a parameter; it sets ZFN_VARARGS. The params array still runs
      // past nparams, here with 8 and then -1.
      EXPECT_EQ(h->nparams, 1);
      EXPECT_EQ(h->params[0], ZEMS_PARAM_STRING);
      EXPECT_EQ(h->params[1], 8);
      EXPECT_EQ(h->params[2], -1);
    } else if (strcmp(h->name, "r") == 0) {
      EXPECT_EQ(h->params[0], 0x10000008);
      EXPECT_EQ(h->params[1], 0x20000008);
      EXPECT_EQ(h->cost, 512);
    } else if (strcmp(h->name, "b") == 0) {
      // The size in brackets is added to 0x10000000 and follows C's number prefixes: [0x20] is 32
      // and [010] is octal, so 8. That last value, 0x10000008, is the same one '&' gives above.
      EXPECT_EQ(h->params[0], 0x10000000 + 16);
      EXPECT_EQ(h->params[1], 0x10000000 + 32);
      EXPECT_EQ(h->params[2], 0x10000000 + 8);
    } else if (strcmp(h->name, "p") == 0) {
      EXPECT_EQ(h->flags, ZFN_PURE);
    } else if (strcmp(h->name, "x87") == 0) {
      EXPECT_EQ(h->flags, ZFN_X87);
    } else if (strcmp(h->name, "nothing") == 0 || strcmp(h->name, "bare") == 0) {
      EXPECT_EQ(h->nparams, 0);
      // Without parameters there is no array at all, so nparams must be checked before params is
      // read.
      EXPECT_EQ(h->params, nullptr);
    }
  }
  zems_free_context(&c);
}

TEST(ZemsHost, Variables) {
  zems_context c{};
  double v[16];
  EXPECT_EQ(zems_add_host_variable(&c, "RND[3]", v), -1);
  EXPECT_EQ(zems_add_host_variable(&c, "XRES", v), 1);
  EXPECT_EQ(zems_add_host_variable(&c, "Key_Status[256]", v), 1);
  EXPECT_EQ(zems_add_host_variable(&c, "grid[0][4][x]", v), 1);
  EXPECT_EQ(zems_add_host_variable(&c, "xres", v + 1), 1);  // replaces XRES
  int n = 0;
  for (zems_host_variable *h = c.z->host_vars; h; h = h->next, n++) {
    if (strcmp(h->name, "xres") == 0) {
      EXPECT_EQ(h->address, v + 1);
    }
    // Names are stored in lower case with '_' turned into '`'. Searching for "key_status" would
    // match nothing and silently skip the checks inside.
    if (strcmp(h->name, "key`status") == 0) {
      EXPECT_EQ(h->kind, ZD_ARRAY);
      EXPECT_EQ(h->dims[0], 256);
    }
    if (strcmp(h->name, "grid") == 0) {
      EXPECT_EQ(h->dims[0], 1);  // below 1 becomes 1
      EXPECT_EQ(h->dims[1], 4);
      EXPECT_EQ(h->dims[2], 0);  // the group that is not closed ends the list
    }
  }
  // Four registrations were accepted, but xres took over the record of XRES, which leaves three.
  EXPECT_EQ(n, 3);
  zems_free_context(&c);
}

TEST(ZemsHost, HeapFiguresCountBlocks) {
  zems_context c{};
  zems_heap_figures f;
  // The figures can be asked for before anything has created a state; they are then zero.
  zems_heap_stats(&c, &f);
  EXPECT_EQ(f.blocks, 0);
  // This is an ASSERT because the bounds below mean nothing unless the compile succeeded. They are
  // loose lower limits, not exact sizes.
  ASSERT_EQ(zems_compile_front(&c, ZEMS_FLAG_LENIENT, "(x) x*2"), 0);
  zems_heap_stats(&c, &f);
  EXPECT_GT(f.blocks, 5);
  EXPECT_GT(f.bytes, 1000);
  EXPECT_GE(f.peak_bytes, f.bytes);
  EXPECT_GE(f.peak_blocks, f.blocks);
  zems_free_context(&c);
  EXPECT_EQ(c.z, nullptr);
}
