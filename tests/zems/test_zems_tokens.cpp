// The token stream: codes, line breaks, numbers, strings and options; the
// directives; enum blocks; macro expansion and its errors.
#include <gtest/gtest.h>

#include "tests/zems/zems_test_util.h"

namespace {
struct Case {
  const char *text;
  const char *tokens;
};
void check(const Case *cases, size_t n, bool expand) {
  for (size_t i = 0; i < n; i++)
    EXPECT_EQ(zt_tokens(cases[i].text, expand), cases[i].tokens) << "script: " << cases[i].text;
}
}  // namespace

TEST(ZemsTokens, Streams) {
  const Case cases[] = {
      {"(x,y) x*y", "( @x , @y ) @x * @y"},
      // Names are lower-cased; '_' and case do not separate names.
      {"Foo_Bar foo_bar FOO_BAR", "@foo_bar @foo_bar @foo_bar"},
      // Keywords by number, pi as its constant, rnd and nrnd get their ().
      {"if else for while do goto break continue return static auto struct double",
       "[if] [else] [for] [while] [do] [goto] [break] [continue] [return] [static] [auto] [struct] [double]"},
      {"pi rnd*2 nrnd rnd(3)", "#3.1415926535897931 @rnd ( ) * #2 @nrnd ( ) @rnd ( #3 )"},
      // Numbers of every form; "." alone is punctuation.
      {"1 2.5 .5 0x1F 1e3 a.b", "#1 #2.5 #0.5 #31 #1000 @a . @b"},
      // Character and string literals with their escapes.
      {"'A' '\\n' '\\''", "#65 #10 #39"},
      {"\"a\\\"b\\\\c\\n\\q\"", "$\"a\"b\\c\n\\q\""},
      // One line break per CR LF, LF CR, lone CR, lone LF, also in comments.
      {"a\r\nb\n\rc\rd\ne", "@a\n@b\n@c\n@d\n@e"},
      {"a /* x\ny\nz */ b // c\nd", "@a\n\n@b\n@d"},
      // Adjacent literals join; the lines between them stay counted.
      {"\"ab\"\n  \"cd\" x", "$\"abcd\"\n@x"},
      // '$' is the string prefix; '@', 5 and 15 are code 3.
      {"$s @ \x05", "<$> @s <3> <3>"},
      {"#opt(push, precomp_off)", "<opt 126> <opt 3>"},
      {"#opt( base_esp ,base_ebp,int3,fastnoise_on,fastnoise_off,undefbug_on,undefbug_off,checkrnd,pop,precomp_on)",
       "<opt 0> <opt 1> <opt 4> <opt 5> <opt 6> <opt 7> <opt 8> <opt 9> <opt 127> <opt 2>"},
      // A comment to the end of the text ends the stream.
      {"a /* b", "@a"},
  };
  check(cases, sizeof cases / sizeof *cases, false);
}

TEST(ZemsTokens, Directives) {
  const Case cases[] = {
      // A #define keeps its body behind its marker, parameters first.
      {"#define SQ(a, b) a*b\nSQ(1,2)", "<define sq> @a @b @a * @b <0>\n@sq ( #1 , #2 )"},
      // A backslash continues the line; the line count stays.
      {"#define M 1 + \\\n 2\nM", "<define m> #1 +\n#2 <0>\n@m"},
      {"#ifdef Q\na\n#elif 1\nb\n#else\nc\n#endif\nd", "\n\n\n@b\n\n\n\n@d"},
      {"#ifndef Q\na\n#endif", "\n@a\n"},
      {"#if 0\n#if 1\nx\n#endif\ny\n#endif\nz", "\n\n\n\n\n\n@z"},
      {"#if 2*3 == 6 && sin(0) == 0\nyes\n#else\nno\n#endif", "\n@yes\n\n\n"},
      {"#define X 1\n#undef X\n#ifdef X\nx\n#else\ny\n#endif", "<define x> #1 <0>\n\n\n\n\n@y\n"},
      {"enum { A = 1 };\n#if A\nx\n#endif", "<enum> ... <0>\n\n@x\n"},
      // Enum constants count on, take expressions of earlier ones, and end with
      // their block.
      {"enum { A, B = A + 5, C }; A B C", "<enum> ... <0> #0 #5 #6"},
      {"{ enum { E = 3 }; E } E", "{ <enum> ... <0> #3 } @e"},
      // An included file's line breaks are its own: the script's next line is
      // its line 2.
      {"#include \"fixtures/lib.oc\"\nINCLUDED", "<nl> <define included> #42 <0> <nl> [static] @inc_value = #7 ; <nl>\n@included"},
  };
  for (const Case &c : cases) {
    std::string t = zt_tokens(c.text, false);
    // The inside of a converted enum block is not meant to be read.
    size_t a = t.find("<enum>");
    if (a != std::string::npos) {
      size_t b = t.find("<0>", a);
      t = t.substr(0, a) + "<enum> ... " + t.substr(b);
    }
    EXPECT_EQ(t, c.tokens) << "script: " << c.text;
  }
}

TEST(ZemsTokens, DirectiveErrors) {
  const Case cases[] = {
      {"#define A 1\n#if A\nx\n#endif", "ERROR (2): Cannot evaluate constant"},
      {"#bogus", "ERROR (1): Unsupported preprocessor command"},
      {"#opt(nothing)", "ERROR (1): Unsupported preprocessor command"},
      {"#opt push", "ERROR (1): Expected '('"},
      {"#opt(push", "ERROR (1): Expected ')'"},
      {"#include fixtures", "ERROR (1): Expected '\"'"},
      {"\n#include \"no/such/file\"", "ERROR (2): Cannot open file: 'no/such/file'"},
      {"#include \"fixtures/self.oc\"", "ERROR (1): Too many include files"},
      {"#define sin 1", "ERROR (1): Already defined: 'sin'"},
      {"#define A 1\n#define A 2", "ERROR (2): Already defined: 'a'"},
      {"#define F(a b) a", "ERROR (1): Unexpected: 'b'"},
      {"\"abc\ndef\"", "ERROR (1): New line in constant"},
      {"'a", "ERROR (1): Expected '''"},
      {"'\n'", "ERROR (1): New line in constant"},
      {"enum { A, enum { B } }", "ERROR (1): Cannot use enum inside enum"},
      {"enum A { X }", "ERROR (1): Expected '{'"},
      {"enum { 1 }", "ERROR (1): Parsing error: expected def name"},
      {"enum { A = (1 }", "ERROR (1): Parsing error"},
      {"enum { A = x }", "ERROR (1): Enum value not constant"},
      {"enum { sin }", "ERROR (1): Already defined: 'sin'"},
      {"{ {", "ERROR (1): Too many '{'"},
      {"}\n", "ERROR (2): Too many '}'"},
      {"a \xc3\xa9", "ERROR (1): Unexpected: 'non-ASCII byte 0xC3'"},
      {"#define E enum { X }", "ERROR (1): Invalid placing of enum"},
      {"enum { A,\n#define D 1\n}", "ERROR (2): Invalid placing of #define"},
  };
  check(cases, sizeof cases / sizeof *cases, false);
}

TEST(ZemsTokens, MacroExpansion) {
  const Case cases[] = {
      // A body that reduces to a constant is that constant.
      {"#define N 10\na[N]", "<define n> #10 <0>\n@a [ #10 ]"},
      {"#define SQ(x) ((x)*(x))\nSQ(a+1)", "<define sq> @x ( ( @x ) * ( @x ) ) <0>\n( ( @a + #1 ) * ( @a + #1 ) )"},
      {"#define SQ(x) ((x)*(x))\nSQ(SQ(2))",
       "<define sq> @x ( ( @x ) * ( @x ) ) <0>\n( ( ( ( #2 ) * ( #2 ) ) ) * ( ( ( #2 ) * ( #2 ) ) ) )"},
      // A macro passes its parameter on to another macro with parameters:
      // the argument is read where the use wrote it.
      {"#define ID(a) a\n#define TWO(b) ID(b)\nTWO(x)", "<define id> @a @a <0>\n<define two> @b @id ( @b ) <0>\n@x"},
      {"#define SQ(a) ((a)*(a))\n#define SQ2(a) (SQ(a)*2)\nSQ2(y)",
       "<define sq> @a ( ( @a ) * ( @a ) ) <0>\n<define sq2> @a ( @sq ( @a ) * #2 ) <0>\n( ( ( @y ) * ( @y ) ) * #2 )"},
      {"#define SQ(a) ((a)*(a))\n#define H(a,b) SQ(b)-SQ(a)\nH(p,q+1)",
       "<define sq> @a ( ( @a ) * ( @a ) ) <0>\n<define h> @a @b @sq ( @b ) - @sq ( @a ) <0>\n"
       "( ( @q + #1 ) * ( @q + #1 ) ) - ( ( @p ) * ( @p ) )"},
      // Other macros in a body expand as tokens, folded later.
      {"#define N 4\n#define M (N*2)\nM", "<define n> #4 <0>\n<define m> ( @n * #2 ) <0>\n( #4 * #2 )"},
      {"#define F(a,b) a-b\nF(,1) F(2,)", "<define f> @a @b @a - @b <0>\n- #1 #2 -"},
      {"#define Z() 5\nZ()", "<define z> #5 <0>\n#5"},
      // A use whose arguments span lines keeps the lines after it in place.
      {"#define F(a,b) a+b+b\nF(1,\n2)\nx", "<define f> @a @b @a + @b + @b <0>\n#1 + #2 + #2\n\n@x"},
      // A body over several lines keeps the numbering.
      {"#define B 1 + \\\n2 + \\\n3\nB\nx", "<define b> #1 +\n#2 +\n#3 <0>\n#6\n@x"},
      // Uses before the #define expand too.
      {"A\n#define A 7", "#7\n<define a> #7 <0>"},
  };
  check(cases, sizeof cases / sizeof *cases, true);
}

TEST(ZemsTokens, MacroErrors) {
  const Case cases[] = {
      {"#define SQ(x) x*x\nSQ(1,2)", "ERROR (2): Too many parameters for macro: 'sq'"},
      {"#define F(a,b) a\nF(1)", "ERROR (2): Too few parameters for macro: 'f'"},
      {"#define SQ(x) x*x\nSQ + 1", "ERROR (2): Macro missing parameter list"},
      {"#define SQ(x) x*x\n\nSQ(1", "ERROR (3): Expected ')'"},
      {"#define SELF SELF + 1\nx\nSELF", "ERROR (3): Macro expansion overflow"},
      {"#define P(a) Q(a)\n#define Q(a) P(a)\nP(1)", "ERROR (3): Macro expansion overflow"},
  };
  check(cases, sizeof cases / sizeof *cases, true);
}
