// The x87 stack through the program's own start-up with its default
// settings, under each compiler: a "()" script that calls every function of
// the host table (as a statement, in an expression and in a condition, with
// variables passed by reference, and in a loop of many passes handing each
// pass over with refresh()), with the compiler's own functions in between,
// finds the x87 stack empty at the entry of every built-in and at every
// frame hand-over. A value left behind by any call shows at the next entry
// on every kind of machine (tests/x87_probe.h reads the tag word), where on
// a real processor eight of them would turn every later x87 load into NaN.
// Beside it, the colour loop that showed the fault on such a processor.
#include <string>
#include <vector>

#include "tests/app/first_use.h"
#include "tests/x87_probe.h"

namespace {

const int kPasses = 24;

// One call of the host-table function `signature` ("SETCOL(,,)"): doubles 1,
// '&' the arrays r0, r1 ... (the first slot of each holds what the built-in
// writes), '$' a text (printf's a format of its own, a name of nothing for
// every other), '.' two more doubles.
std::string call_of(const std::string& signature) {
  size_t open = signature.find('(');
  std::string name = signature.substr(0, open);
  for (char& c : name) c = (char)tolower((unsigned char)c);
  std::vector<std::string> marks;
  std::string mark;
  for (size_t i = open + 1; i < signature.size() && signature[i] != ')'; i++) {
    if (signature[i] == ',') marks.push_back(mark), mark.clear();
    else mark += signature[i];
  }
  marks.push_back(mark);
  std::string args;
  for (size_t k = 0; k < marks.size(); k++) {
    if (k) args += ",";
    if (marks[k] == "&") args += "r" + std::to_string(k);
    else if (marks[k] == "$") args += name == "printf" || name == "fprintf" ? "\"%g\"" : name == "playtext" ? "\"\"" : "\"nothing.here\"";
    else if (marks[k] == ".") args += "1,2";
    else args += "1";
  }
  return name + "(" + args + ")";
}

// Every compiler's own functions, on a value the compile cannot fold.
std::string own_functions(int compiler) {
  std::string e =
      "sin(u)+cos(u)+tan(u)+asin(u*0.5)+acos(u*0.5)+atan(u)+atan2(u,2)+sqrt(u)+exp(u)+log(u)+fabs(u)"
      "+abs(u)+fact(u)+fmod(u,0.3)+floor(u)+ceil(u)+int(u)+max(u,1)+min(u,1)+pow(u,1.5)+sgn(u)+unit(u)"
      "+nrnd+rnd+u^2.5+u%0.3";
  if (compiler == 1) e += "+log2(u)+fmodi(u,0.3)+log(u,3)+rgb(u,u,u)+noise(u)+noise(u,u)+noise(u,u,u)+noise3d(u,u,u)";
  return e;
}

// The script: kPasses passes (one frame each), GLOB[0] counting them.
std::string every_call_script(int compiler) {
  std::vector<std::string> calls;
  for (int i = 0; i < host_table_source_count(); i++) {
    const char* s = host_table_source_signature(i);
    // Zemscript keeps the names of its own functions (rgb, noise, srand):
    // those are called among them below.
    if (strchr(s, '(') && !(compiler == 1 && zems_is_reserved_name(s))) calls.push_back(call_of(s));
  }
  std::string s = "()\n{\n  static r0[64], r1[64], r2[64], r3[64], r4[64], r5[64], r6[64], r7[64],"
                  " r8[64], r9[64], r10[64], r11[64], r12[64], r13[64];\n"
                  "  for (i = 0; i < " + std::to_string(kPasses) + "; i++)\n  {\n"
                  "    u = 0.25 + i*0.01;\n    v = 0;\n";
  if (compiler == 1) s += "    srand(i);\n";
  for (const std::string& c : calls) {
    s += "    " + c + ";\n";
    s += "    v = v + " + c + " + " + own_functions(compiler) + ";\n";
    s += "    if (" + c + " == -12345) v = v - 1;\n";
  }
  // Zemscript's forms of built-ins without their dummy argument; those
  // without a result are statements only.
  if (compiler == 1)
    s += "    v = v + klock() + " + own_functions(compiler) + ";\n    if (klock() == -12345) v = v - 1;\n"
         "    klock();\n    glend();\n    glnextcontour();\n    clz();\n    mapdraw();\n    refresh();\n";
  s += "    glob[0] = glob[0] + 1;\n    refresh();\n  }\n}\n";
  return s;
}


// The default settings (no settings file at all: the default display of
// 800 x 600 and Zemscript), or the QUIX compiler on the same display.
// The probes go in after the table is laid out and before the first
// compile, which declares the probed table to Zemscript.
struct X87Stack : FirstUse, ::testing::WithParamInterface<CompilerCase> {
  void SetUp() override {
    FirstUse::SetUp();
    W = 800, H = 600;
  }
  static void install_probes(void) {
    ASSERT_GT(x87_probe_install(), 100);
    zems_declare_pending = 1;
  }
  void TearDown() override {
    x87_probe_remove();
    FirstUse::TearDown();
  }
};

TEST_P(X87Stack, EveryBuiltInAndEveryFrameFindTheStackEmpty) {
  const CompilerCase& c = GetParam();
  std::string path = dir + "/every.oc";
  ASSERT_TRUE(qp_spit(path, crlf(every_call_script(c.compiler))));
  after_init = install_probes;
  start(c.ini, {path.c_str()});
  ASSERT_EQ(active_program.compiler, c.compiler);
  ASSERT_EQ(func_mode, MODE_PROGRAM);
  x87_probe_watch_frames();
  // Two calls of the program (it returns after its passes and the next
  // frame calls it again): what its return leaves shows in the second.
  double give_up = plat_seconds() + 300;  // only turns a hang into a failure
  while (host_vars.glob[0] < 2 * kPasses && plat_seconds() < give_up) pass();
  ASSERT_GE(host_vars.glob[0], 2 * kPasses);

  int checked = 0;
  for (int i = 0; i < host_table_static_count; i++) {
    if (!x87_probe_stubs[i]) continue;
    const char* sig = host_table[i].signature;
    // Names Zemscript keeps for its own functions are not declared to it.
    if (c.compiler == 1 && zems_is_reserved_name(sig)) continue;
    const x87_probe_record& r = x87_probe_records[i];
    EXPECT_GE(r.calls.load(), 3 * kPasses) << sig << " was not called from every form";
    EXPECT_EQ(r.deepest.load(), 0) << "at the entry of " << sig;
    EXPECT_EQ(r.faults.load(), 0) << "at the entry of " << sig;
    checked++;
  }
  EXPECT_GT(checked, 100);
  const x87_probe_record& frame = x87_probe_records[X87_PROBE_FRAME];
  EXPECT_GE(frame.calls.load(), kPasses / 2);
  EXPECT_EQ(frame.deepest.load(), 0) << "at a frame hand-over";
  EXPECT_EQ(frame.faults.load(), 0) << "at a frame hand-over";
}

// Every graph mode, its script typed into a new window as a user does
// (File>New, paste): the row, column and slice functions call the program
// for every sample, and a built-in that it calls each time finds the stack
// empty at every call (what a call of the program leaves shows at the next).
TEST_P(X87Stack, EveryGraphModeCallsTheProgramWithTheStackEmpty) {
  const CompilerCase& c = GetParam();
  after_init = install_probes;
  start(c.ini);
  ASSERT_EQ(active_program.compiler, c.compiler);
  int slot = (int)(host_table_find("KEYSTAT()") - host_table);
  ASSERT_NE(x87_probe_stubs[slot], nullptr);
  const char* const scripts[] = {
      "(x)\rkeystat(1)+sin(x)",
      "(x,t)\rkeystat(1)+sin(x)*t",
      "(x,t,te)\rkeystat(1)+sin(x)*t+te",
      "(a[16])\rkeystat(1)+a[0]",
      "(x,y)\rkeystat(1)+x*y",
      "(x,y,&r,&g,&b)\rr=keystat(1)+x;g=y;b=0;\rx*y",
      "(x,y,t)\rkeystat(1)+x*y*t",
      "(x,y,t,&r,&g,&b)\rr=keystat(1)+x;g=y;b=t;\rx*y",
      "(x,y,z,&r,&g,&b)\rr=keystat(1)+128;g=128;b=128;\r0.5-(x*x+y*y+z*z)",
      "(x,y,z,t,&r,&g,&b)\rr=keystat(1)+128;g=128;b=128;\r0.5-(x*x+y*y+z*z)",
  };
  int mode = 0;
  for (const char* script : scripts) {
    mode++;
    SCOPED_TRACE(script);
    int row = menu_find_row("_New");
    ASSERT_GE(row, 0);
    menu_table[row].handler(menu_table[row].value);
    edit_paste(script);
    x87_probe_reset();
    until_drawn();
    ASSERT_EQ(func_mode, mode) << compile_error_text;
    const x87_probe_record& r = x87_probe_records[slot];
    EXPECT_GT(r.calls.load(), 1) << script;
    EXPECT_EQ(r.deepest.load(), 0) << script;
    EXPECT_EQ(r.faults.load(), 0) << script;
  }
}

// A "()" loop that clears the frame to one colour and hands it over: the
// whole picture below the code window is that colour.
TEST_P(X87Stack, ColourLoopShowsItsColour) {
  std::string path = dir + "/colour.oc";
  ASSERT_TRUE(qp_spit(path, crlf("() { while(1) { cls(165,2,3); refresh(); } }\n")));
  start(GetParam().ini, {path.c_str()});
  ASSERT_EQ(active_program.compiler, GetParam().compiler);
  until_drawn();
  read_presented();
  int wrong = 0;
  for (int y = H / 2; y < H; y++)
    for (int x = 0; x < W; x++) wrong += px(x, y) != 0xA50203u;
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Compilers, X87Stack,
                         ::testing::Values(CompilerCase{"zemscript", nullptr, 1}, CompilerCase{"quix", "compiler=0\r\n", 0}),
                         [](const ::testing::TestParamInfo<CompilerCase>& i) { return std::string(i.param.name); });

}  // namespace
