// Debug windows, timed runs and the selection value: the x86 listing of a
// code block (NOP runs folded, data lines, the mark of a faulting address),
// the selection's value through Ctrl+=, endless and uncompilable
// selections, and the runners' limits.
#include <chrono>

#include "quix/quix.h"
#include "tests/ide/ide_fixture.h"

namespace {

std::vector<std::string> lines_of(const code_window *w) {
  std::vector<std::string> v;
  std::string cur;
  for (int i = 0; i < w->length; i++) {
    if (w->text[i] == '\r') {
      v.push_back(cur);
      cur.clear();
    } else {
      cur += w->text[i];
    }
  }
  v.push_back(cur);
  return v;
}

std::string hex(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "%x", v);
  return b;
}

struct Debug : Ide {
  std::vector<uint8_t> code;
  void SetUp() override {
    Ide::SetUp();
    active_program = active_program_t{};
    debug_exception = plat_fault_info{};
    debug_mark_range[0] = debug_mark_range[1] = 0;
  }
  void TearDown() override {
    active_program = active_program_t{};
    debug_exception = plat_fault_info{};
    Ide::TearDown();
  }
  void use_code() {
    active_program.entry = active_program.code = code.data();
    active_program.code_size = (int)code.size();
    active_program.compiler = 0;
  }
  code_window *open(int kind) {
    code_window *front = active_code_window;
    int before = code_window_count();
    debug_window_open(kind);
    EXPECT_EQ(code_window_count(), before + 1);
    EXPECT_EQ(active_code_window, front);  // the active window stays active
    code_window *w = front->next;
    EXPECT_EQ(w->kind, kind);
    return w;
  }
};

TEST_F(Debug, DisassemblyFoldsTheNopRunAndShowsTheData) {
  // 20 instructions, 1200 NOPs, 24 bytes of constants.
  static const uint8_t insn[][3] = {{0x89, 0xC8, 0}, {0x01, 0xD8, 0}, {0x31, 0xC0, 0}, {0x40, 0, 0}, {0x4B, 0, 0}};
  static const int insn_len[] = {2, 2, 2, 1, 1};
  for (int i = 0; i < 20; i++) code.insert(code.end(), insn[i % 5], insn[i % 5] + insn_len[i % 5]);
  int gap = (int)code.size();
  code.insert(code.end(), 1200, 0x90);
  double k[3] = {1.5, -2.25, 1e10};
  code.insert(code.end(), (uint8_t *)k, (uint8_t *)k + 24);
  use_code();
  code_window *w = open(KIND_X86_ASM);
  EXPECT_EQ(w->capacity, 0x20000);
  EXPECT_EQ(w->fit, 1);
  EXPECT_EQ(w->title_colour, 0xA0A020);
  EXPECT_STREQ(w->title, "DEBUG ()");
  EXPECT_EQ(w->x0, active_code_window->x0 + 32);
  EXPECT_EQ(w->y0, active_code_window->y0 + 32);
  std::vector<std::string> l = lines_of(w);
  ASSERT_EQ(l.size(), 20u + 1 + 3 + 1);
  uint32_t base = (uint32_t)(uintptr_t)code.data();
  // Texts start in one column: 9 bytes' worth after the address.
  EXPECT_EQ(l[0], hex(base) + ":89 c8 " + std::string(21, ' ') + "mov eax, ecx");
  EXPECT_EQ(l[3], hex(base + 6) + ":40 " + std::string(24, ' ') + "inc eax");
  EXPECT_EQ(l[20], hex(base + gap + 1) + ":90..                       nop (*1199)");
  EXPECT_EQ(l[21].substr(0, l[21].find(':') + 1), hex(base + gap + 1200) + ":");
  EXPECT_NE(l[21].find("00 00 00 00 00 00 f8 3f    dd 1.5"), std::string::npos) << l[21];
  EXPECT_NE(l[22].find("dd -2.25"), std::string::npos) << l[22];
  EXPECT_NE(l[23].find("dd 1e+10"), std::string::npos) << l[23];
  EXPECT_EQ(l[24], std::to_string(code.size()) + " bytes");
  EXPECT_EQ(w->length, (int)strlen(w->text));
  EXPECT_EQ(strchr(w->text, '\n'), nullptr);
}

TEST_F(Debug, ShortGapsLongInstructionsAndTheMark) {
  code = {0x89, 0xC8, 0x90, 0x90,                                     // two NOPs: no line
          0xC7, 0x84, 0x88, 0x00, 0x01, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12,  // 11 bytes
          0xC3};
  use_code();
  debug_exception.eip = (uint32_t)(uintptr_t)(code.data() + 15);
  code_window *w = open(KIND_X86_ASM);
  std::vector<std::string> l = lines_of(w);
  uint32_t base = (uint32_t)(uintptr_t)code.data();
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[1], hex(base + 4) + ":c7 84 88 00 01 00 00 78 56 34 12 mov dword ptr [eax+ecx*4+256], 305419896");
  EXPECT_EQ(l[2], hex(base + 15) + ":c3 " + std::string(24, ' ') + "ret");
  EXPECT_EQ(std::string(w->text + debug_mark_range[0], debug_mark_range[1] - debug_mark_range[0]), l[2] + "\r");
  // A block that ends inside an instruction reads nothing past its end.
  code = {0x89, 0xC8, 0xB8, 0x01};  // mov eax, imm32 cut short
  use_code();
  debug_window_fill(w);
  l = lines_of(w);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[1].substr(0, l[1].find(' ')), hex(base + 2) + ":b8");
  // No program: an empty listing.
  active_program = active_program_t{};
  debug_window_fill(w);
  EXPECT_EQ(w->length, 0);
}

TEST_F(Debug, EveryCompileRefillsTheDebugWindows) {
  code = {0x31, 0xC0, 0xC3};
  use_code();
  code_window *asm_w = open(KIND_X86_ASM);
  code_window *list_w = open(KIND_PSEUDO_ASM);
  code_window *exc_w = open(KIND_EXCEPTION);
  EXPECT_NE(std::string(asm_w->text).find("xor eax, eax"), std::string::npos);
  EXPECT_EQ(std::string(exc_w->text).substr(0, 20), "Exception 00000000\r\r");
  code = {0x40, 0xC3};
  use_code();
  debug_windows_refill();
  EXPECT_NE(std::string(asm_w->text).find("inc eax"), std::string::npos);
  EXPECT_EQ(list_w->kind, KIND_PSEUDO_ASM);
  EXPECT_EQ(exc_w->kind, KIND_EXCEPTION);
}

// The value of a selection, typed and chosen with the keys.
struct Selection : Debug {
  void SetUp() override {
    Debug::SetUp();
    host_table_count_static();
    host_table_compile_begin();
    quix_set_host_table(host_table, host_table_total);
  }
  code_window *select_all_of(const char *text) {
    code_window *w = active_code_window;
    text_set(w, text, (int32_t)strlen(text));
    w->anchor = 0;
    w->cursor = w->length;
    w->flags = 0;
    return w;
  }
};

TEST_F(Selection, CtrlEqualsInsertsTheValueAfterTheSelection) {
  code_window *w = select_all_of("1/3");
  chord(true, false, SDL_SCANCODE_EQUALS, SDLK_EQUALS);
  frame();
  EXPECT_STREQ(w->text, "1/30.33333333333333331483");
  EXPECT_EQ(w->anchor, 3);
  EXPECT_EQ(w->cursor, w->length);
  EXPECT_TRUE(w->flags & CODE_WINDOW_CHANGED);  // the script is compiled again
}

TEST_F(Selection, NothingIsInsertedForEndlessOrBadSelections) {
  for (const char *s : {"{ while (1) { } }", "{ i = 0; do { i = i + 1; } while (i > 0); }", "1/", "nosuchfunction(3)"}) {
    code_window *w = select_all_of(s);
    auto t0 = std::chrono::steady_clock::now();
    calc_selection(w, 0);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_STREQ(w->text, s);
    EXPECT_LT(ms, 30000.0) << s;  // about a second; the bound only catches a hang
  }
  // And the next selection works again.
  code_window *w = select_all_of("2*21");
  calc_selection(w, 0);
  EXPECT_STREQ(w->text, "2*2142");
}

// A runner stuck where no backward jump is reached is given up within the
// grace period; the main thread goes on.
static plat_event release_stuck;
static int stuck_function(void *) {
  plat_event_wait(&release_stuck, PLAT_WAIT_FOREVER);
  return 0;
}
static int quick_function(void *arg) {
  *(int *)arg = 42;
  return 0;
}

TEST_F(Debug, WatchdogGivesUpOnARunnerThatNeverReturns) {
  plat_event_create(&release_stuck);
  int saved = timed_run_grace_ms;
  timed_run_grace_ms = 200;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(run_compiled_watchdog(50, stuck_function, nullptr, nullptr), 0);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(timed_run_last_abandoned, 1);
  EXPECT_LT(ms, 30000.0);  // given up, not waited for without end
  EXPECT_EQ(frame_target.height, H);  // drawing is back on
  int out = 0;
  EXPECT_EQ(run_compiled_watchdog(60000, quick_function, &out, nullptr), 1);
  EXPECT_EQ(out, 42);
  EXPECT_EQ(timed_run_last_abandoned, 0);
  plat_event_set(&release_stuck);  // the stuck runner ends and frees its record
  timed_run_grace_ms = saved;
}

TEST_F(Debug, TimedRunsReturnTheValueAndRefuseWhatTheyCannotRun) {
  static const uint8_t fld1_ret[] = {0xD9, 0xE8, 0xC3};
  uint8_t *x = (uint8_t *)plat_exec_alloc(sizeof fld1_ret);
  ASSERT_NE(x, nullptr);
  memcpy(x, fld1_ret, sizeof fld1_ret);
  active_program.entry = x;
  int done = 0;
  EXPECT_EQ(run_compiled_timed(60000, &done, 0, x, nullptr, nullptr), 1.0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(run_compiled_timed(60000, &done, 100000, code.data(), nullptr, nullptr), 0.0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(run_compiled_timed(60000, &done, 0, nullptr, nullptr, nullptr), 0.0);
  EXPECT_EQ(done, 0);
  // Another thread is refused.
  static uint8_t *entry;
  static double other;
  entry = x;
  plat_thread *t = plat_thread_create([](void *) -> int {
    int d = 1;
    other = run_compiled_timed(60000, &d, 0, entry, nullptr, nullptr);
    return d;
  }, nullptr, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(plat_thread_join(t), 0);
  EXPECT_EQ(other, 0.0);
  active_program.entry = nullptr;
  plat_exec_free(x);
}

}  // namespace
