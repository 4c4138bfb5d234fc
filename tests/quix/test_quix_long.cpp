// Long and deeply nested scripts: the shapes that generators and tables
// write (one expression of thousands of terms, thousands of locals, jumps,
// increments, ELSE IF levels, an ENUM initialiser summing thousands of
// ones) compile to programs that give their values, with the optimiser on
// and off; nesting past the compiler's bound, by any construct and on any
// thread the program compiles on, ends the compile with its error.
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
#include <thread>
#include "bench/bench_quix_shapes.h"
#include "platform/platform.h"
#include "quix/quix.h"
#include "quix/quix_be.h"
#include "tests/script_run.h"

namespace {

using namespace script_run;

std::vector<host_table_entry> host_table = quix_table({});

void setup(int opts) {
  quix_cpu_probe();
  quix_enable_opts = opts;
  quix_set_host_table(host_table.data(), (int32_t)host_table.size());
}

// The first function at 1 (every shape's parameter), on a thread with the
// script control word as the host runs it.
double run_at_one(void *entry) {
  double r = 0, one = 1;
  std::thread t([&] {
    plat_x87_load_cw(0x123F);
    r = call_entry(entry, 1, &one);
  });
  t.join();
  return r;
}

bool nested_too_deep(const char *error) {
  return std::string(error).rfind("ERROR: nested too deep (more than ", 0) == 0;
}

}  // namespace

// Each shape, long enough for the stretches without a jump, the runs of
// labels and the chains of constant folds that the optimiser takes apart
// in one sweep, gives the value its text defines.
TEST(QuixLong, ShapesGiveTheirValues) {
  for (int opts = 0; opts < 2; opts++) {
    setup(opts);
    for (const quix_shape &shape : quix_shapes) {
      long terms = 0;
      std::string text = make_shape(shape.name, 24 * 1024, &terms);
      void *entry = quix_compile(text.c_str());
      ASSERT_NE(entry, nullptr) << shape.name << ": " << compile_error_text;
      EXPECT_EQ(run_at_one(entry), shape.value(terms)) << shape.name << " opts " << opts;
      quix_free_program(entry);
    }
  }
}

// Chains of folds and identities, each step possible only once the one
// before is done, give their values (and are folded as they were: to one
// move, when the optimiser is on).
TEST(QuixLong, ChainsOfFoldsAndIdentities) {
  std::string increments = "(x) { y=0; ", ones = "(x) 1", identities = "(x) x";
  for (int k = 0; k < 20000; k++) {
    increments += "y++; ";
    ones += "+1";
    identities += "-x+x";
  }
  increments += "y+x }";
  ones += "+x";
  const struct {
    const std::string &text;
    double value;
  } cases[] = {{increments, 20001}, {ones, 20002}, {identities, 1}};
  for (int opts = 0; opts < 2; opts++) {
    setup(opts);
    for (const auto &c : cases) {
      void *entry = quix_compile(c.text.c_str());
      ASSERT_NE(entry, nullptr) << compile_error_text;
      EXPECT_EQ(run_at_one(entry), c.value) << c.text.substr(0, 20) << " opts " << opts;
      // Folded to a handful of ops.
      if (opts) {
        EXPECT_LT(quix_code_length, 4096) << c.text.substr(0, 20);
      }
      quix_free_program(entry);
    }
  }
}

// An ENUM initialiser that reduces to one constant is taken at any length:
// 100,000 ones summed inside parentheses.
TEST(QuixLong, LongEnumInitialiserIsOneConstant) {
  setup(1);
  long terms = 0;
  std::string text = make_shape("enum", 200 * 1024, &terms);
  ASSERT_GT(terms, 100000);
  void *entry = quix_compile(text.c_str());
  ASSERT_NE(entry, nullptr) << compile_error_text;
  EXPECT_EQ(run_at_one(entry), (double)terms + 1);
  quix_free_program(entry);
}

// Many ENUM names (more than a short list holds) are found newest first:
// a name given again takes its new value, a function's own names hide the
// global ones, and the next function sees the global ones only.
TEST(QuixLong, ManyEnumNamesAreFoundNewestFirst) {
  std::string globals = "enum{";
  for (int k = 0; k < 100; k++) globals += (k ? ",g" : "g") + std::to_string(k);
  globals += "}; enum{g7=1000}; ";
  auto names = [](const char *first, char prefix) {
    std::string s = std::string("enum{") + first;
    for (int k = 0; k < 50; k++) s += std::string(",") + prefix + std::to_string(k);
    return s + "}; ";
  };
  const std::string own = "f(a) { " + names("g3=500", 'l') + "return g3+l49+g7; }\n";
  const std::string next = "h(a) { " + names("m=0", 'm') + "return g3+m49+g99+g7; }\n";
  for (int opts = 0; opts < 2; opts++) {
    setup(opts);
    std::string text = globals + "(x) { return f(x)+h(x); }\n" + own + next;
    void *entry = quix_compile(text.c_str());
    ASSERT_NE(entry, nullptr) << compile_error_text;
    // 500+550+1000, and 3+50+99+1000.
    EXPECT_EQ(run_at_one(entry), 2050 + 1152) << "opts " << opts;
    quix_free_program(entry);
    // The first function's own names are gone in the next one.
    text = globals + "(x) { return f(x)+k(x); }\n" + own + "k(a) { return l49; }\n";
    EXPECT_EQ(quix_compile(text.c_str()), nullptr);
    EXPECT_STREQ(compile_error_text, "ERROR: L49 undefined");
  }
}

namespace {

// Nested texts of each recursive path of the parser, `depth` levels deep.
std::string nested(const char *kind, int depth) {
  std::string open, close, s(kind);
  auto times = [depth](const char *piece) {
    std::string r;
    for (int k = 0; k < depth; k++) r += piece;
    return r;
  };
  if (s == "blocks") return "(x) x=1; " + times("{") + "x=2;" + times("}") + " x";
  if (s == "indexes") return "(x) { static a[4]; y=" + times("a[") + "0" + times("]") + "; y }";
  if (s == "ifs") return "(x) " + times("if(x)") + "x=2; x";
  if (s == "whiles") return "(x) " + times("while(x)") + "x=2; x";
  if (s == "else blocks") return "(x) { " + times("if(x) {} else { ") + "x=2;" + times("}") + " x }";
  if (s == "enum groups") return "enum{e=" + times("(") + "1" + times(")") + "}; (x) x+e";
  if (s == "enum sin") return "enum{e=" + times("sin(") + "1" + times(")") + "}; (x) x+e";
  if (s == "dimension") return "static a[" + times("(") + "2" + times(")") + "]; (x) x";
  if (s == "sin") return "(x) " + times("sin(") + "x" + times(")");
  return std::string();
}

const char *const kNested[] = {"blocks", "indexes", "ifs", "whiles", "else blocks", "enum groups", "enum sin", "dimension"};

}  // namespace

// 10,000 and 100,000 levels of every construct that nests end with the
// error; parentheses in a function end earlier, at their own bound; some
// hundreds of levels compile and run.
TEST(QuixLong, DeepNestingEndsWithTheError) {
  setup(1);
  for (const char *kind : kNested)
    for (int depth : {10000, 100000}) {
      std::string text = nested(kind, depth);
      void *entry = quix_compile(text.c_str());
      EXPECT_EQ(entry, nullptr) << kind << " " << depth;
      EXPECT_TRUE(nested_too_deep(compile_error_text)) << kind << " " << depth << ": " << compile_error_text;
      quix_free_program(entry);
    }
  for (int depth : {10000, 100000}) {
    EXPECT_EQ(quix_compile(nested("sin", depth).c_str()), nullptr);
    EXPECT_STREQ(compile_error_text, "ERROR: () nested > 16");
  }
  for (const char *kind : kNested) {
    std::string text = nested(kind, 300);
    void *entry = quix_compile(text.c_str());
    ASSERT_NE(entry, nullptr) << kind << ": " << compile_error_text;
    quix_free_program(entry);
  }
}

namespace {

struct thread_compile {
  std::string text;
  std::string error;  // empty: it compiled
};
int compile_on_thread(void *arg) {
  auto *c = (thread_compile *)arg;
  void *entry = quix_compile(c->text.c_str());
  c->error = entry ? "" : compile_error_text;
  quix_free_program(entry);
  return 0;
}
void *compile_on_pthread(void *arg) {
  compile_on_thread(arg);
  return nullptr;
}

}  // namespace

// Whatever thread compiles, the levels stop before its stack does: the
// program's own runner threads (1 MB) and a thread of 128 KiB, with the
// constructs whose levels take the most stack.
TEST(QuixLong, NestingStopsBeforeAnyThreadsStack) {
  setup(1);
  for (const char *kind : {"indexes", "enum groups", "else blocks"}) {
    thread_compile c{nested(kind, 100000), ""};
    plat_thread *t = plat_thread_create(compile_on_thread, &c, PLAT_THREAD_STACK_1MB);
    ASSERT_NE(t, nullptr);
    plat_thread_join(t);
    EXPECT_TRUE(nested_too_deep(c.error.c_str())) << kind << ": " << c.error;

    thread_compile small{nested(kind, 100000), ""};
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 128 * 1024), 0);
    pthread_t pt;
    ASSERT_EQ(pthread_create(&pt, &attr, compile_on_pthread, &small), 0);
    pthread_join(pt, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_TRUE(nested_too_deep(small.error.c_str())) << kind << ": " << small.error;
    // A script of ordinary depth still compiles there.
    thread_compile ok{nested(kind, 20), ""};
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 128 * 1024), 0);
    ASSERT_EQ(pthread_create(&pt, &attr, compile_on_pthread, &ok), 0);
    pthread_join(pt, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(ok.error, "") << kind;
  }
}
