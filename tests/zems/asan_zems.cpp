// The front end built natively (x86-64) with AddressSanitizer and
// UndefinedBehaviorSanitizer, fed with random and mutated scripts: every
// input must end in a result (success or an error line), never in a fault,
// a sanitizer report or a hang (an alarm names the input that hangs).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/test_files.h"
#include "tests/zems/zems_corpus.h"
#include "zems/zems_int.h"

// One generator decides everything in a run, from the script text to the flags and callbacks of
// each compile. Main builds an input out of random words or by editing a script from a pool,
// compiles it on a context that lives through many rounds, and sorts the result code into
// compiled, error or other. Scripts that compile may join the pool, so later edits can build on
// earlier ones. The input of the round is kept in a global, where the alarm handler can reach it.
// Given a file name, main compiles that file alone and prints the outcome.
void zems_show_crash_box(const char *text) { fprintf(stderr, "Crash! %s\n", text); }

namespace {

// The fixed start makes a run repeatable; ZEMS_FUZZ_SEED replaces it.
uint32_t rng_state = 12345;
uint32_t next() {
  rng_state = rng_state * 1664525u + 1013904223u;
  // The low bits of such a generator repeat quickly (the lowest simply alternates), so they are
  // dropped, which leaves 24-bit values.
  return rng_state >> 8;
}
uint32_t below(uint32_t n) { return n ? next() % n : 0; }

const char *const kWords[] = {
    "(", ")", "{", "}", "[", "]", ",", ";", ".", "...", "=", "==", "+", "-", "*", "/", "%", "^",
    "<", ">", "<=", ">=", "!=", "!", "&", "&&", "|", "||", "++", "--", "+=", "-=", "*=", "/=",
    "%=", "^=", "&=", "|=", "?", ":", "x", "y", "a", "b", "s", "foo", "_bar", "v", "1", "0",
    "2.5", "0x1F", ".5", "1e400", "1e-400", "'a'", "'\\n'", "\"str\"", "\"a\" \"b\"", "$", "@",
    "if", "else", "for", "while", "do", "goto", "break", "continue", "return", "static", "auto",
    "struct", "enum", "double", "sizeof", "sin", "atan2", "pow", "rnd", "nrnd", "noise", "min",
    "srand", "pi", "varargnum", "vararg", "#define ", "#define M(a,b) a+b\n", "#undef ",
    "#if ", "#ifdef ", "#ifndef ", "#elif ", "#else\n", "#endif\n", "#opt(push)\n",
    "#opt(pop)\n", "#opt(precomp_off, undefbug_on)\n", "#include \"fixtures/lib.oc\"\n",
    "#include \"fixtures/self.oc\"\n", "#include \"nope\"\n", "#bogus\n", "\n", " ", "\t",
    "\\\n", "/*", "*/", "//", "\r\n", "\x01", "\x05", "\x06", "\x0f", "\xc3\xa9", "lbl:",
    "struct vec { double x, y; };", "vec", "enum { P, Q = 3, R };", "M(", "a[", "]=", "x.y",
};

std::string mutate(const std::string &s) {
  std::string t = s;
  int edits = 1 + (int)below(6);
  for (int e = 0; e < edits; e++) {
    // One past the last byte is a valid position: in "abc" it runs from 0 to 3, where 3 appends on
    // insert and erases nothing.
    size_t at = t.empty() ? 0 : below((uint32_t)t.size() + 1);
    switch (below(5)) {
      case 0:  // a word in
        t.insert(at, kWords[below(sizeof kWords / sizeof *kWords)]);
        break;
      case 1:  // a byte changed
        // The new byte may be 0, and the compiler, given c_str(), then sees the script end there.
        if (!t.empty()) t[below((uint32_t)t.size())] = (char)below(256);
        break;
      case 2:  // a run out
        if (!t.empty()) t.erase(at, below(8));
        break;
      case 3: {  // a run repeated
        if (t.empty()) break;
        size_t a = below((uint32_t)t.size()), n = below(16);
        // substr stops at the end of the text: for "abcdef" with at 1, a 4 and n 9, "ef" goes in
        // and gives "aefbcdef".
        t.insert(at, t.substr(a, n));
        break;
      }
      default:  // cut
        t.resize(at);
        break;
    }
  }
  return t;
}

std::string random_script() {
  std::string s;
  int n = 1 + (int)below(60);
  for (int i = 0; i < n; i++) {
    s += kWords[below(sizeof kWords / sizeof *kWords)];
    // One word in three gets no space, so neighbours can fuse into another token, as "1" and "0"
    // into "10".
    if (below(3)) s += " ";
  }
  return s;
}

std::string current;
void on_alarm(int) {
  fprintf(stderr, "HANG on input:\n%s\n", current.c_str());
  // Status 2 tells a hang from the other failures, which return 1.
  _exit(2);
}

int accept_all(int, const char *, const char *) { return 1; }
int accept_unnamed(int, const char *name, const char *) { return strcmp(name, "@unnamed") == 0; }
// The first letter picks the answer: a number, the name of a registered variable, or text with an
// unclosed quote. Empty text gets nullptr.
const char *string_answer(const char *fn, int, const char *text) {
  if (!fn) return nullptr;
  if (text[0] == 'n') return "12";
  if (text[0] == 'v') return "hvar";
  if (text[0] == 'q') return "\"other";
  return nullptr;
}

double hvar_value;
double hfun(double a, double b) { return a + b; }

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1) {
    // One input from a file, for a closer look.
    FILE *f = fopen(argv[1], "rb");
    if (!f) return 1;
    std::string text = test_read_all(f);
    fclose(f);
    zems_context one{};
    int r = zems_compile_front(&one, ZEMS_FLAG_LENIENT, text.c_str());
    printf("result %#x: %s (line %d)\n", r, zems_error_text(&one), zems_error_line(&one));
    zems_free_context(&one);
    // The status is 0 even when the script is refused; only a file that can't be opened gives 1.
    return 0;
  }
  if (const char *seed = getenv("ZEMS_FUZZ_SEED")) rng_state = (uint32_t)strtoul(seed, nullptr, 0);
  int rounds = 40000;
  if (const char *r = getenv("ZEMS_FUZZ_ROUNDS")) rounds = atoi(r);
  signal(SIGALRM, on_alarm);
  zems_context ctx{};
  zems_add_host_variable(&ctx, "hvar", &hvar_value);
  zems_add_host_variable(&ctx, "harr[4][4]", &hvar_value);
  zems_add_host_function(&ctx, "<hfun(#,#)", (void *)hfun);
  zems_add_host_function(&ctx, "~hstr($,.)", (void *)hfun);
  std::vector<std::string> pool(std::begin(kZemsCorpus), std::end(kZemsCorpus));
  std::vector<char> listing(4096);
  int ok = 0, errors = 0, other = 0;
  for (int i = 0; i < rounds; i++) {
    if (below(4) == 0) current = random_script();
    else current = mutate(pool[below((uint32_t)pool.size())]);
    uint32_t flags = below(4) ? ZEMS_FLAG_LENIENT : 0;
    if (below(2)) flags |= ZEMS_FLAG_OPTIMISE;
    // No callback, accept_all and accept_unnamed come up one time in three each.
    zems_set_header_callback(&ctx, below(3) == 0 ? nullptr : (below(2) ? accept_all : accept_unnamed));
    zems_set_string_callback(&ctx, below(2) ? string_answer : nullptr);
    alarm(20);
    int r = zems_compile_front(&ctx, flags, current.c_str());
    // Cancelled at once, so the 20 seconds cover this compile alone.
    alarm(0);
    if (r == 0) {
      ok++;
      // The random size, from 1 to the whole buffer, also tries listings that don't fit.
      zems_format_listing(&ctx, listing.data(), 1 + (int)below((uint32_t)listing.size()));
      if (pool.size() < 400 && below(8) == 0) pool.push_back(current);
    } else if (r >= (int)ZEMS_ERROR_BASE && r < (int)ZEMS_ERROR_BASE + (int)ZE_MESSAGE_COUNT) {
      errors++;
      if (strlen(zems_error_text(&ctx)) > 1023) {
        fprintf(stderr, "message too long for input:\n%s\n", current.c_str());
        return 1;
      }
    } else if (r == ZEMS_CRASH) {
      fprintf(stderr, "internal failure on input:\n%s\n", current.c_str());
      return 1;
    } else {
      other++;
    }
    // First true at i = 999. The same context object is used again after being freed, which puts
    // that path to the test too.
    if (i % 1000 == 999) {
      // Now and then the whole context goes, registrations and all.
      zems_free_context(&ctx);
      zems_add_host_variable(&ctx, "hvar", &hvar_value);
      zems_add_host_function(&ctx, "<hfun(#,#)", (void *)hfun);
    }
  }
  zems_free_context(&ctx);
  printf("%d inputs: %d compiled, %d errors, %d without entry\n", rounds, ok, errors, other);
  // With 40000 rounds this asks for more than 800 compiled and more than 4000 errors, so a run
  // whose inputs nearly all end one way fails. Zero rounds fail as well.
  return ok > rounds / 50 && errors > rounds / 10 ? 0 : 1;
}
