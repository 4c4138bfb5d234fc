// Declarations, structures, functions and statements: what the front end
// records and the intermediate code it leaves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/zems/zems_test_util.h"
#include "zems/zems_int.h"

namespace {

zems_state *state() { return zt_context()->z; }

// The newest definition of a name.
const zems_def *def_of(const char *name) {
  zems_state *z = state();
  int32_t sym = zems_intern_symbol(z, name, (int32_t)strlen(name), 0);
  return sym < 0 ? nullptr : zems_head_def(z, sym);
}

// The definition of a name that belongs to function f (or is global).
const zems_def *var_of(const char *name, int32_t f) {
  zems_state *z = state();
  int32_t sym = zems_intern_symbol(z, name, (int32_t)strlen(name), 0);
  if (sym < 0) return nullptr;
  int32_t d = zems_find_definition(z, sym, f);
  return d >= 0 ? &z->defs[d] : nullptr;
}

std::vector<double> initial_values(const zems_def *d) {
  std::vector<double> v;
  for (int32_t i = 0; i < d->var.ninit; i++) v.push_back(zems_constant_by_id(state(), state()->inits[d->var.init + i]));
  return v;
}

std::string seen_params;
int record_header(int, const char *, const char *params) {
  seen_params += std::string(params) + ";";
  return 1;
}

}  // namespace

TEST(ZemsDeclarations, StaticInitialValues) {
  ASSERT_EQ(zt_compile("static a[3] = {1, 2}; static x = sin(1); static m[2][2] = {4, , 5};\n(t) t"), "");
  const zems_def *a = def_of("a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->kind, ZD_ARRAY);
  EXPECT_EQ(a->var.dims[0], 3);
  EXPECT_EQ(initial_values(a), (std::vector<double>{1, 2}));  // the third stays 0
  EXPECT_EQ(initial_values(def_of("x")), (std::vector<double>{sin(1.0)}));
  EXPECT_EQ(initial_values(def_of("m")), (std::vector<double>{4, 0, 5}));
  EXPECT_EQ(zt_compile("static a[2] = {1, 2, 3};"), "ERROR (1): Init list exceeds element size");
  EXPECT_EQ(zt_compile("static a[2] = {1, 2, };\n(t) t"), "");  // an empty extra element is allowed
  EXPECT_EQ(zt_compile("(t) {\n static y = t; }"), "ERROR (2): Syntax error; init element does not resolve to constant");
  ASSERT_EQ(zt_compile("static $s = \"abc\", $names[2] = {\"x\", };\n(t) t"), "");
  EXPECT_EQ(def_of("names")->var.dims[0], 2);
  EXPECT_EQ(def_of("names")->var.dims[1], ZEMS_STRING_DIM);
  EXPECT_EQ(def_of("names")->var.ninit, 2);
  EXPECT_EQ(zt_compile("static $s = 5;"), "ERROR (1): Parsing error");
}

TEST(ZemsDeclarations, AutoVariables) {
  EXPECT_EQ(zt_compile("(x) { auto a[300]; }"), "ERROR (1): Auto var size limit exceeded");
  EXPECT_EQ(zt_compile("(x) { auto a[256]; }"), "");
  EXPECT_EQ(zt_compile("(x) { auto a[16][17]; }"), "ERROR (1): Auto var size limit exceeded");
  // An auto initialiser is code at its place; the rest of an array is zeroed.
  EXPECT_EQ(zt_body("(t) { double x = sin(t); }"),
            "push_fpu t\ncall sin -> reg0\nmov x, reg0\npush_fpu 0\nret\n");
  EXPECT_EQ(zt_body("() { auto q[3] = {7}; }"),
            "idxset 0, 3\nmov reg0, 7\nmov q[idx], reg0\nidxadj 1\nmov reg0, 0\nmov q[idx], reg0\nidxadj 1\n"
            "mov reg0, 0\nmov q[idx], reg0\nidxadj 1\npush_fpu 0\nret\n");
}

TEST(ZemsDeclarations, ParameterListsAndText) {
  seen_params.clear();
  zems_set_header_callback(zt_context(), record_header);
  ASSERT_EQ(zt_compile("(x, &r, $s, a[16]) { return x; } g(v[2][3], ...) { return 0; } h() { return 1; }"), "");
  zems_set_header_callback(zt_context(), nullptr);
  EXPECT_EQ(seen_params, "x,&r,$s,a[16];v[2][3],...;;");
  zems_state *z = state();
  const zems_def &f = z->defs[z->funcs[0].def];
  std::vector<int32_t> entries(f.fn.params, f.fn.params + 5);
  EXPECT_EQ(entries, (std::vector<int32_t>{8, 0x10000008, 0x30000000, 0x20000000 + 128, -1}));
  EXPECT_EQ(f.fn.flags, ZFN_RESULT | ZFN_SCRIPT | ZFN_ENTRY);
  const zems_def &g = z->defs[z->funcs[1].def];
  EXPECT_EQ(g.fn.nparams, 1);
  EXPECT_EQ(g.fn.params[0], 0x20000000 + 48);
  EXPECT_EQ(g.fn.params[1], 8);  // the varargs end, not counted
  EXPECT_EQ(g.fn.params[2], -1);
  EXPECT_TRUE(g.fn.flags & ZFN_VARARGS);
  EXPECT_TRUE(var_of("varargnum", 1));
  EXPECT_EQ(var_of("vararg", 1)->var.storage, ZC_VARARG);
  EXPECT_EQ(zt_compile("(x = 1) x"), "ERROR (1): Init syntax not supported by function params");
  EXPECT_EQ(zt_compile("(&$x) x"), "ERROR (1): Cannot do a double prefix");
  EXPECT_EQ(zt_compile("(x, ..., y) x"), "ERROR (1): Expected ')'");
  EXPECT_EQ(zt_compile("(x { ) x }"), "ERROR (1): Unexpected: '{'");
}

TEST(ZemsDeclarations, Structures) {
  const char *decl = "struct vec { double x, y, z; };\nstruct { double a; vec v[2]; } s;\nstatic vec p; static s q[3];\n";
  ASSERT_EQ(zt_compile((std::string(decl) + "(t) t").c_str()), "");
  const zems_def *vec = def_of("vec");
  ASSERT_TRUE(vec);
  EXPECT_EQ(vec->kind, ZD_STRUCT);
  EXPECT_EQ(vec->st.size, 24);
  EXPECT_EQ(vec->st.count, 3);
  const zems_def *s = def_of("s");
  EXPECT_EQ(s->kind, ZD_STRUCT);  // the second form names a type, not a variable
  EXPECT_EQ(s->st.size, 8 + 48);
  // sizeof counts doubles: vec 3, q 3 * 7, q[1] 7, q[1].v 6, q[1].v[1] 3.
  for (auto [expr, size] : {std::pair{"sizeof(p)", "3"}, {"sizeof(q)", "21"}, {"sizeof(q[1])", "7"},
                            {"sizeof(q[1].v)", "6"}, {"sizeof(q[1].v[1])", "3"}, {"sizeof(q[1].a)", "1"}}) {
    std::string script = std::string(decl) + "(t) " + expr;
    EXPECT_EQ(zt_body(script.c_str()), std::string("push_fpu ") + size + "\nret\n") << expr;
  }
  const char *errors[][2] = {
      {"struct { double a; };", "ERROR (1): Missing structure name"},
      {"struct ;", "ERROR (1): Missing structure name"},
      {"struct t ;", "ERROR (1): Expected '{'"},
      {"struct { double a; } t", "ERROR (1): Expected ';'"},
      {"struct t { double a }", "ERROR (1): Expected ';'"},
      {"struct t { double a; double a; };", "ERROR (1): Already defined: 'a'"},
      {"struct t { u x; };", "ERROR (1): Undefined type: 'u'"},
      {"struct t { t x; };", "ERROR (1): Reference to self (infinite loop)"},
      {"struct t { };", "ERROR (1): Cannot define empty structure"},
      {"struct t { double a[0]; };", "ERROR (1): Invalid array dimension (out of bounds)"},
      {"struct t { double a; };\nstatic t &p;", "ERROR (2): Variable cannot be prefixed"},
      {"static &p;", "ERROR (1): Pointers supported only as function params"},
      {"struct t { double a; };\n(&t p) p.a", "ERROR (2): Variable cannot be prefixed"},
  };
  for (auto &e : errors) EXPECT_EQ(zt_compile(e[0]), e[1]) << e[0];
}

TEST(ZemsStatements, LenientForms) {
  EXPECT_EQ(zt_body("(x,y) x*y"), "mov reg0, x\nmul reg0, y\npush_fpu reg0\nret\n");
  EXPECT_EQ(zt_body("(x) { y = x*2; y }"), "mov reg0, x\nadd reg0, reg0\nmov y, reg0\npush_fpu y\nret\n");
  // The unused value of an undefined name is still an error.
  EXPECT_EQ(zt_compile("(x) { if (x) y; }"), "ERROR (1): Undefined: 'y'");
  // A script that starts with a statement is the unnamed function without
  // parameters (its parameter text is empty).
  seen_params.clear();
  zems_set_header_callback(zt_context(), record_header);
  EXPECT_EQ(zt_compile("y = 2; y * 3"), "");
  EXPECT_EQ(zt_compile("\n\n"), "");
  zems_set_header_callback(zt_context(), nullptr);
  EXPECT_EQ(seen_params, ";;");
  EXPECT_EQ(zt_body("y = 2; y * 3"), "mov reg0, 2\nmov y, reg0\npush_fpu 6\nret\n");
  // Without the lenient form a header and braces are required.
  EXPECT_EQ(zt_compile("(x) x", 0), "ERROR (1): Missing function body");
  EXPECT_EQ(zt_compile("y = 2;", 0), "ERROR (1): Unexpected: 'y'");
  EXPECT_EQ(zt_compile("(x) { return &x; }", 0), "ERROR (1): Unexpected: '&'");
  EXPECT_EQ(zt_compile("(x) { return &x; }"), "");
  // Two unnamed functions both compile; a named first function needs the
  // strict form.
  EXPECT_EQ(zt_compile("(x) { return 1; } (y) { return 2; }"), "");
  EXPECT_EQ(state()->nfuncs, 2);
}

TEST(ZemsStatements, ControlFlow) {
  // A break alone in an if is one conditional jump to the loop's exit.
  EXPECT_EQ(zt_body("(x) { i = x; while (i < 10) { if (i == 5) break; i++; } return i; }"),
            "mov reg0, x\nmov i, reg0\ncmp reg0, 10\njae #1\n#0:\nmov reg0, i\ncmp reg0, 5\njz #1\n#3:\n#4:\n"
            "mov reg0, i\nadd reg0, 1\nmov i, reg0\ncmp reg0, 10\njb #0\n#1:\npush_fpu i\nret\n");
  EXPECT_EQ(zt_body("(x) { do { x = x - 1; } while (x > 0); return x; }"),
            "#0:\nmov reg0, x\nsub reg0, 1\nmov x, reg0\ncmp reg0, 0\nja #0\n#1:\npush_fpu x\nret\n");
  EXPECT_EQ(zt_body("(x) { for (i = 0; i < x; i++) { if (i == 2) continue; x = x - 1; } return x; }"),
            "mov reg0, 0\nmov i, reg0\ncmp reg0, x\njae #1\n#0:\nmov reg0, i\ncmp reg0, 2\njz #2\n#3:\n#4:\n"
            "mov reg0, x\nsub reg0, 1\nmov x, reg0\n#2:\nmov reg0, i\nadd reg0, 1\nmov i, reg0\ncmp reg0, x\njb #0\n#1:\n"
            "push_fpu x\nret\n");
  EXPECT_EQ(zt_body("(x) { if (x > 1) x = 1; else x = 2; return x; }"),
            "mov reg0, x\ncmp reg0, 1\njbe #1\n#0:\nmov reg0, 1\nmov x, reg0\njmp #2\n#1:\nmov reg0, 2\nmov x, reg0\n#2:\n"
            "push_fpu x\nret\n");
  // goto forward and backward; a return at the end gets no extra return 0.
  EXPECT_EQ(zt_body("(x) { top: x = x + 1; if (x < 3) goto top; goto end; x = 9; end: return x; }"),
            "#0:\nmov reg0, x\nadd reg0, 1\nmov x, reg0\ncmp reg0, 3\njb #0\n#1:\n#2:\n#4:\npush_fpu x\nret\n");
  EXPECT_EQ(zt_compile("(x) {\n goto nowhere;\n}"), "ERROR (2): Undefined label: 'nowhere'");
  EXPECT_EQ(zt_compile("(x) { do { x++; } }"), "ERROR (1): Missing while after do");
  EXPECT_EQ(zt_compile("(x) { do x++; while (x < 3) }", 0), "ERROR (1): Expected ';'");
  EXPECT_EQ(zt_compile("(x) { else x = 1; }"), "ERROR (1): Illegal 'else'");
  EXPECT_EQ(zt_compile("(x) { break; }"), "ERROR (1): Illegal 'break'");
  EXPECT_EQ(zt_compile("(x) { for (i = 0; i < 3; i++;) x++; }"), "ERROR (1): Unexpected: ';'");
  EXPECT_EQ(zt_compile("(x) { for (i = 0, i < 3) x++; }"), "ERROR (1): Expected ';'");
  EXPECT_EQ(zt_compile("(x) { if x) x++; }"), "ERROR (1): Expected '('");
  EXPECT_EQ(zt_compile("(x) { if (x x++; }"), "ERROR (1): Unexpected: 'x'");
  EXPECT_EQ(zt_compile("(x) { goto; }"), "ERROR (1): Invalid goto syntax");
  EXPECT_EQ(zt_compile("(x) { x++; } }"), "ERROR (1): Too many '}'");
}

TEST(ZemsStatements, OptionsAndScopes) {
  EXPECT_EQ(zt_compile("#opt(pop)\n(x) x"), "ERROR (1): Option stack underflow");
  EXPECT_EQ(zt_compile("(x) {\n#opt(push)\n x++;\n#opt(pop)\n#opt(pop)\n}"), "ERROR (5): Option stack underflow");
  // precomp_off leaves every instruction as it was made.
  EXPECT_EQ(zt_body("#opt(precomp_off)\n(x) { y = 2; return y * 3; }"),
            "mov reg0, 2\nmov y, reg0\nmov reg0, y\nmul reg0, 3\npush_fpu reg0\nret\n");
  // An implicit local stays to the end of the function; with undefbug its
  // block ends it.
  EXPECT_EQ(zt_compile("(x) { if (x) { y = 1; } return y; }"), "");
  EXPECT_EQ(zt_compile("#opt(undefbug_on)\n(x) { if (x) { y = 1; } return y; }"), "ERROR (2): Undefined: 'y'");
  EXPECT_EQ(zt_compile("#opt(undefbug_on)\n(x) { if (x) { y = 1; } y = 2; return y; }"), "");
}

TEST(ZemsIntermediate, KnownValuesAndRules) {
  // A stored constant is known until the next label.
  EXPECT_EQ(zt_body("(x) { y = 2; z = y * 3; return z; }"), "mov reg0, 2\nmov y, reg0\nmov reg0, 6\nmov z, reg0\npush_fpu 6\nret\n");
  EXPECT_EQ(zt_body("(x) { y = 2; lbl: return y * x; }"), "mov reg0, 2\nmov y, reg0\n#0:\nmov reg0, y\nmul reg0, x\npush_fpu reg0\nret\n");
  // Compares of known values leave no compare: no jump, or a plain one.
  EXPECT_EQ(zt_body("(x) { y = 1; if (y > 0) x = 5; return x; }"), "mov reg0, 1\nmov y, reg0\n#0:\nmov reg0, 5\nmov x, reg0\n#1:\npush_fpu x\nret\n");
  // Division by an exact reciprocal becomes a multiplication; by 0.1 it stays.
  EXPECT_EQ(zt_body("(x) { c = 0.5; return x / c; }"), "mov reg0, 0.5\nmov c, reg0\nmov reg0, x\nmul reg0, 2\npush_fpu reg0\nret\n");
  EXPECT_EQ(zt_body("(x) { c = 0.1; return x / c; }"), "mov reg0, 0.1\nmov c, reg0\nmov reg0, x\ndiv reg0, 0.1\npush_fpu reg0\nret\n");
  // x - x and x / x are left to run time (inf and NaN).
  EXPECT_EQ(zt_body("(x) x - x"), "mov reg0, x\nsub reg0, reg0\npush_fpu reg0\nret\n");
  EXPECT_EQ(zt_body("(x) x / x"), "mov reg0, x\ndiv reg0, reg0\npush_fpu reg0\nret\n");
  // A store through a reference forgets what globals were known to hold.
  EXPECT_EQ(zt_body("static g; (x) { return f(g); } f(&r) { g = 1; r = 5; return g; }").find("push_fpu 1"),
            std::string::npos);
  ASSERT_EQ(zt_compile("static g; (x) { return f(g); } f(&r) { g = 1; r = 5; return g; }"), "");
  std::string l = zt_listing();
  EXPECT_NE(l.find("mov r, reg0\npush_fpu g\n"), std::string::npos) << l;
  // The listing says whether optimisations were asked for.
  ASSERT_EQ(zt_compile("(x) x", ZEMS_FLAG_LENIENT | ZEMS_FLAG_OPTIMISE), "");
  EXPECT_EQ(zt_listing().substr(0, 15), "Optimized: Yes\n");
  ASSERT_EQ(zt_compile("(x) x"), "");
  EXPECT_EQ(zt_listing().substr(0, 14), "Optimized: No\n");
}
