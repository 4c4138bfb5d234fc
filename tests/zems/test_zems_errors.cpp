// Every error message a script can reach, byte for byte with its line, as
// the workbench shows it ("ERROR (%d): %s").
#include <gtest/gtest.h>

#include <pthread.h>
#include <string>

#include "tests/zems/zems_test_util.h"
#include "zems/zems_int.h"

TEST(ZemsErrors, EveryMessageWithItsLine) {
  const unsigned L = ZEMS_FLAG_LENIENT;
  struct {
    const char *script;
    unsigned flags;
    const char *error;
  } cases[] = {
      {"struct s { s x; };", L, "ERROR (1): Reference to self (infinite loop)"},
      {"struct s { double a; double s; };", L, "ERROR (1): Reference to self (infinite loop)"},
      {"\n#if x\n#endif", L, "ERROR (2): Cannot evaluate constant"},
      {"static a[x];", L, "ERROR (1): Array dimension not constant"},
      {"(x", L, "ERROR (1): Parsing error"},
      {"enum { 1 }", L, "ERROR (1): Parsing error: expected def name"},
      {"enum { A = x }", L, "ERROR (1): Enum value not constant"},
      {"#define sin 1", L, "ERROR (1): Already defined: 'sin'"},
      {"static a[0];", L, "ERROR (1): Invalid array dimension (out of bounds)"},
      {"static a[8388608];", L, "ERROR (1): Invalid array dimension (out of bounds)"},
      {"#include \"fixtures/self.oc\"", L, "ERROR (1): Too many include files"},
      {"#include \"fixtures/none.oc\"", L, "ERROR (1): Cannot open file: 'fixtures/none.oc'"},
      {"(x) { x; }\n]", L, "ERROR (2): Unexpected: ']'"},
      {"enum { A, enum", L, "ERROR (1): Cannot use enum inside enum"},
      {"(x) {\n{", L, "ERROR (2): Too many '{'"},
      {"(x) -!x", L, "ERROR (1): Cannot do a double prefix"},
      {"static &a;", L, "ERROR (1): Pointers supported only as function params"},
      {"(x) {\ny = x\n}", 0, "ERROR (3): Expected ';'"},
      {"static a[1][1][1][1][1][1][1][1][1];", L, "ERROR (1): Array has too many dimensions"},
      {"(x = 1) x", L, "ERROR (1): Init syntax not supported by function params"},
      {"static a", L, "ERROR (1): Unexpected EOF while parsing"},
      {"(t) {\nstatic y = t;\n}", L, "ERROR (2): Syntax error; init element does not resolve to constant"},
      {"static a[2] = {1, 2, 3};", L, "ERROR (1): Init list exceeds element size"},
      {"(x) x", 0, "ERROR (1): Missing function body"},
      {"#define E }\n(x) { x", L, "ERROR (2): Missing function end"},
      {"(x) { do { x++; }\n}", L, "ERROR (2): Missing while after do"},
      {"(x) { else; }", L, "ERROR (1): Illegal 'else'"},
      {"(x) { break; }", L, "ERROR (1): Illegal 'break'"},
      {"(x) { continue; }", L, "ERROR (1): Illegal 'continue'"},
      {"(x) { goto 1; }", L, "ERROR (1): Invalid goto syntax"},
      {"(x) x[1]", L, "ERROR (1): Not an array: 'x'"},
      {"(x) x(1)", L, "ERROR (1): Not a function: 'x'"},
      {"static a[2];\n(x) a[1][1]", L, "ERROR (2): Too many dimensions for array 'a'"},
      {"(x) sin(1, 2)", L, "ERROR (1): No function called 'sin' takes 2 params"},
      {"(x) sqrt(\"s\")", L, "ERROR (1): No function called 'sqrt' has correct overloaded params"},
      {"(x) 1 + srand(1)", L, "ERROR (1): Function srand does not return a value"},
      {"(x) -\"s\"", L, "ERROR (1): Variable cannot be prefixed"},
      {"(x) (x + 1) = 2", L, "ERROR (1): Assignment requires fixed destination"},
      {"#pragma", L, "ERROR (1): Unsupported preprocessor command"},
      {"(x) x y", L, "ERROR (1): Unexpected: 'y'"},
      {"(x) {\n x = 1;\n while;\n}", L, "ERROR (3): Expected '('"},
      {"(x) x while", L, "ERROR (1): Unexpected: 'while'"},
      {"(x) x 2.5", L, "ERROR (1): Unexpected: '2.5'"},
      {"#opt(push,push,push,push,push,push,push,push,push)\n(x) x", L, "ERROR (1): Option stack overflow"},
      {"\n#opt(pop)\n(x) x", L, "ERROR (2): Option stack underflow"},
      {"(x) x\n#opt(push)\n+ 1", L, "ERROR (2): Invalid placing of #opt"},
      {"(x) x\n#define Q 1\n+1", L, "ERROR (2): Invalid placing of #define"},
      {"(x) x\nenum { A }\n", L, "ERROR (2): Invalid placing of enum"},
      {"(x) {\n z = 1;\n y;\n}", L, "ERROR (3): Undefined: 'y'"},
      {"(x) \"abc\n\"", L, "ERROR (1): New line in constant"},
      {"#define S S\n(x) S", L, "ERROR (2): Macro expansion overflow"},
      {"#define F(a) a\n(x) F", L, "ERROR (2): Macro missing parameter list"},
      {"#define F(a, b) a\n(x) F(1)", L, "ERROR (2): Too few parameters for macro: 'f'"},
      {"#define F(a) a\n(x) F(1, 2)", L, "ERROR (2): Too many parameters for macro: 'f'"},
      {"(x) { auto $s; }", L, "ERROR (1): Strings cannot be local"},
      {"auto x;", L, "ERROR (1): Auto cannot be used globally"},
      {"double x;", L, "ERROR (1): Auto cannot be used globally"},
      {"(x) { auto a[300]; }", L, "ERROR (1): Auto var size limit exceeded"},
      // An array parameter's size must fit below the kind bits of its entry.
      {"(a[65536][65536]) 1", L, "ERROR (1): Invalid array dimension (out of bounds)"},
      {"(x,\n a[8388607][8]) 1", L, "ERROR (2): Invalid array dimension (out of bounds)"},
      // Dimensions whose product is 2^66 (0 in 64 bits) are no small array.
      {"(x) { auto a[4194304][4194304][4194304]; }", L, "ERROR (1): Auto var size limit exceeded"},
      {"(x) (x).y", L, "ERROR (1): Structure abuse"},
      {"(x) x.y", L, "ERROR (1): Not a structure: 'x'"},
      {"struct s { };", L, "ERROR (1): Cannot define empty structure"},
      {"struct v { double a; };\nstatic v q;\n(x) q.b", L, "ERROR (3): Not a structure element: 'b'"},
      {"struct { double a; };", L, "ERROR (1): Missing structure name"},
      {"(x) { auto foo bar; }", L, "ERROR (1): Undefined type: 'foo'"},
      {"struct a { double x; }; struct b { double y; };\nstatic a p; static b q;\n(x) { p = q; }", L,
       "ERROR (3): Type mismatch"},
      {"(x) {\n\n goto nowhere;\n}", L, "ERROR (3): Undefined label: 'nowhere'"},
      {"struct v { double a; };\nstatic v q[3];\n(x) q.a", L, "ERROR (3): Structure array 'q' requires index"},
      {"(x) sizeof(1)", L, "ERROR (1): Invalid parameter for 'sizeof'"},
      {"struct v { double a; };\nstatic v $s;", L, "ERROR (2): String cannot have a type prefix"},
      // A name written with '_' is shown with it.
      {"(x) my_var + 1", L, "ERROR (1): Undefined: 'my_var'"},
      // Without an accepted entry the host reports the mode.
      {"f(x) { return x; }", 0, ""},
  };
  for (const auto &c : cases) EXPECT_EQ(zt_compile(c.script, c.flags), c.error) << c.script;
}

TEST(ZemsErrors, DirectiveAtTheEndOfTheText) {
  // The directive word is read up to the end of the text, never past it.
  for (const char *s : {"#", "(x) x\n#", "#in", "#opt", "#opt(", "#define", "#ifdef"})
    EXPECT_EQ(zt_compile(s).substr(0, 7), "ERROR (") << s;
  EXPECT_EQ(zt_compile("#"), "ERROR (1): Unsupported preprocessor command");
  EXPECT_EQ(zt_compile("#define"), "ERROR (1): Parsing error: expected def name");
}

TEST(ZemsErrors, FailedGrowthEndsTheCompileCleanly) {
  std::string big = "(x) x";
  for (int i = 0; i < 2000; i++) big += " + x" + std::to_string(i) + "*" + std::to_string(i);
  zems_context c{};
  ASSERT_EQ(zems_compile_front(&c, ZEMS_FLAG_LENIENT, "(x) x"), 0);
  c.z->heap_limit = c.z->heap_bytes + 20000;
  EXPECT_EQ(zems_compile_front(&c, ZEMS_FLAG_LENIENT, big.c_str()), ZEMS_ERROR_BASE + 66);
  EXPECT_STREQ(zems_error_text(&c), "Out of memory");
  // The context stays usable.
  c.z->heap_limit = 0;
  EXPECT_EQ(zems_compile_front(&c, ZEMS_FLAG_LENIENT, "(x) y = x; y"), 0);
  EXPECT_EQ(zems_compile_front(&c, ZEMS_FLAG_LENIENT, big.c_str()), ZEMS_ERROR_BASE + 43);
  zems_free_context(&c);
}

TEST(ZemsErrors, LongNamesInMessagesAreCutNotOverrun) {
  // A name far longer than any message buffer: the message is cut, the
  // compile ends cleanly and the next one works.
  std::string name(5000, 'q');
  std::string undefined = "(x) {\n " + name + ";\n}";
  std::string got = zt_compile(undefined.c_str());
  std::string head = "ERROR (2): Undefined: 'qqq";
  EXPECT_EQ(got.substr(0, head.size()), head);
  EXPECT_LT(got.size(), 1100u);
  std::string include = "#include \"" + name + ".oc\"";
  got = zt_compile(include.c_str());
  head = "ERROR (1): Cannot open file: 'qqq";
  EXPECT_EQ(got.substr(0, head.size()), head);
  EXPECT_LT(got.size(), 1100u);
  EXPECT_EQ(zt_compile("(x) y = x; y"), "");
}

// Macros that use each other double the text at every level: the expansion
// ends with the overflow error at the use's line instead of running until
// memory is gone. Uses that expand to nothing end the same way.
TEST(ZemsErrors, RunawayMacroChainsEndWithTheOverflowError) {
  std::string doubling = "#define A(x) x x\n#define B(x) A(A(x))\n#define C(x) B(B(x))\n#define D(x) C(C(x))\n"
                         "#define E(x) D(D(x))\n(x) {\n E(E(x;))\n}";
  EXPECT_EQ(zt_compile(doubling.c_str()), "ERROR (7): Macro expansion overflow");
  std::string empty = "#define Z0(x)\n";
  for (int i = 1; i <= 40; i++)
    empty += "#define Z" + std::to_string(i) + "(x) Z" + std::to_string(i - 1) + "(x) Z" + std::to_string(i - 1) + "(x)\n";
  empty += "(x) { Z40(1) x; }";
  EXPECT_EQ(zt_compile(empty.c_str()), "ERROR (42): Macro expansion overflow");
  // Part of a chain, as typed on the way to the one above: a large
  // expansion a real script could ask for still compiles.
  EXPECT_EQ(zt_compile("#define A(x) x+x\n#define B(x) A(A(x))\n#define C(x) B(B(x))\n#define D(x) C(C(x))\n"
                       "(x) C(D(x))"),
            "");
  EXPECT_EQ(zt_compile("(x) y = x; y"), "");
}

// Nesting of any depth ends with the error, whatever kind it is; nesting up
// to the limit compiles.
TEST(ZemsErrors, DeepNestingEndsWithAnErrorAtAnyDepth) {
  auto nested = [](int n, const char *open, const char *inner, const char *close) {
    std::string s = "static a[2];\n(x) ";
    for (int i = 0; i < n; i++) s += open;
    s += inner;
    for (int i = 0; i < n; i++) s += close;
    return s;
  };
  const std::string deep = "ERROR (2): Expression nested too deeply (more than 1000 levels)";
  for (int n : {1001, 10000, 100000}) {
    EXPECT_EQ(zt_compile(nested(n, "sin(", "x", ")").c_str()), deep) << n;
    EXPECT_EQ(zt_compile(nested(n, "(", "x", ")").c_str()), deep) << n;
    EXPECT_EQ(zt_compile(nested(n, "a[", "0", "]").c_str()), deep) << n;
    EXPECT_EQ(zt_compile(nested(n, "-(", "x", ")").c_str()), deep) << n;
  }
  EXPECT_EQ(zt_compile(nested(1000, "sin(", "x", ")").c_str()), "");
  EXPECT_EQ(zt_compile(nested(1000, "(x+", "x", ")").c_str()), "");
  // An operator chain makes a tree as deep as it is long: a chain too long
  // for the stack ends with its own error, on a thread with a small stack
  // too, and the nesting limit holds there as well.
  std::string chain = "(x) x";
  for (int i = 0; i < 100000; i++) chain += "+x";
  std::string got = zt_compile(chain.c_str());
  EXPECT_TRUE(got == "" || got == "ERROR (1): Expression too long to compile") << got;
  std::string small_chain, small_nest;
  std::string small_source = nested(100000, "sin(", "x", ")");
  struct job { const std::string *chain, *nest; std::string *chain_out, *nest_out; } j = {
      &chain, &small_source, &small_chain, &small_nest};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1u << 20);  // as the program's pool and runner threads have
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, &attr, [](void *a) -> void * {
    job *j = (job *)a;
    *j->chain_out = zt_compile(j->chain->c_str());
    *j->nest_out = zt_compile(j->nest->c_str());
    return nullptr;
  }, &j), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(small_chain, "ERROR (1): Expression too long to compile");
  EXPECT_EQ(small_nest, deep);
  // Statements nest without limit: their compiler keeps its own stack.
  EXPECT_EQ(zt_compile(nested(20000, "{", "x;", "}").c_str()), "");
  EXPECT_EQ(zt_compile(nested(20000, "if(x) ", "x;", "").c_str()), "");
}

// A failed compile keeps nothing of its own: the heap of the context is the
// same after a thousand of them.
TEST(ZemsErrors, FailedCompilesKeepNoMemory) {
  zems_context c{};
  const char *failing[] = {"(x) {\n while (x) { if (x) { y; } }\n}", "(x) { for (;;) { x = ; } }",
                           "(x) { { { x } } }", "(x) { do { x; } }"};
  zems_heap_figures before{}, after{};
  for (int round = 0; round < 2; round++) {
    for (int i = 0; i < 500; i++)
      for (const char *f : failing) EXPECT_NE(zems_compile_front(&c, ZEMS_FLAG_LENIENT, f), 0);
    zems_heap_stats(&c, round ? &after : &before);
  }
  EXPECT_EQ(after.bytes, before.bytes);
  EXPECT_EQ(after.blocks, before.blocks);
  zems_free_context(&c);
}
