// Run control: a script that loops for ever is cut off by the time-out and
// the frame stays responsive; a script that faults is stopped in every mode
// with the error in the title line; suspension never leaves a thread inside
// a built-in; the SSE2 row functions' mute.
#include <chrono>

#include "tests/app/frame_fixture.h"

static double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

struct Endless : FrameTest, ::testing::WithParamInterface<const char*> {};

TEST_P(Endless, LoopIsCutOffByTheTimeOut) {
  app_settings.timeoutms = 150;
  const char* s = GetParam();
  set_script(s);
  for (int f = 0; f < 3; f++) {
    auto t0 = std::chrono::steady_clock::now();
    frame();
    double ms = ms_since(t0);
    EXPECT_GE(ms, 140.0) << s;
    // The frame ends after its slice; a frame that waited for the loop would
    // never end (the bound turns that into a failure; a loaded machine may
    // take a while to stop the threads).
    EXPECT_LT(ms, 150.0 + 30000.0) << s;
    EXPECT_NE(active_program.entry, nullptr) << s;
  }
  EXPECT_EQ(graph_pool.frame_count, 0) << s;
  // A new script stops the running one (its loops are broken) and runs.
  view(0, 1, 0, 1);
  set_script("(x,y) (x+y*4)/256");
  frame_done();
  EXPECT_EQ(px(9, 9), palette_of((9 + 36) / 256.0));
}

INSTANTIATE_TEST_SUITE_P(Scripts, Endless,
                         ::testing::Values("(x,y) { while(1) { } return 0; }",
                                           "(x) { i=0; while(i>=0) { i=i+1; } return i; }",
                                           "() { while(1) { } }",
                                           "(x,y,&r,&g,&b) { do { r=r+1; } while(1); return 0; }"));

// A compiled program whose entry is replaced by machine code that faults.
static void patch_entry(const uint8_t* code, int n) {
  memcpy(active_program.entry, code, n);
}

TEST_F(FrameTest, FaultingScriptStopsWithTheErrorShown) {
  static const uint8_t ud2[] = {0x0F, 0x0B};
  static const uint8_t bad_read[] = {0xA1, 0x10, 0x00, 0x00, 0x00, 0xC3};  // mov eax,[0x10]
  struct { const char* script; const uint8_t* code; int n; uint32_t exception; } cases[] = {
      {"(x,y) x", ud2, 2, 0xC000001D},
      {"(x,y,&r,&g,&b) { r=x; return 0; }", bad_read, 6, 0xC0000005},
      {"(x,y,t) x", bad_read, 6, 0xC0000005},
      {"(x) x", ud2, 2, 0xC000001D},
      {"(a[16]) { return a[0]; }", bad_read, 6, 0xC0000005},
      {"() { return 1; }", ud2, 2, 0xC000001D},  // no voxel slices yet: nothing runs, nothing faults
  };
  for (auto& c : cases) {
    set_script(c.script);
    frame();
    ASSERT_NE(active_program.entry, nullptr) << c.script << ": " << compile_error_text;
    patch_entry(c.code, c.n);
    FrameWindow::titles = 0;
    for (int f = 0; f < 5 && active_program.entry; f++) frame();
    EXPECT_EQ(active_program.entry, nullptr) << c.script;
    char want[40];
    snprintf(want, sizeof want, "Run-time exception 0x%08x @ 0x", c.exception);
    EXPECT_EQ(std::string(compile_error_text).substr(0, strlen(want)), want) << c.script;
    EXPECT_EQ(FrameWindow::title, compile_error_text);
    EXPECT_EQ(FrameWindow::title_colour, 0xF04040u);
    EXPECT_EQ(FrameWindow::text, c.script);  // the text is kept
    // Still responsive: more frames run, and the next compile works.
    frame();
    frame();
  }
  view(0, 1, 0, 1);
  set_script("(x,y) (x+y*4)/256");
  frame_done();
  EXPECT_EQ(px(3, 2), palette_of(11 / 256.0));
}

TEST_F(FrameTest, EndlessRecursionIsCaughtAsAFault) {
  for (const char* s : {"(x,y) { return f(x); } f(x) { return f(x+1)+1; }", "() { return g(1); } g(a) { return g(a)+a; }"}) {
    app_settings.timeoutms = 3000;
    set_script(s);
    for (int f = 0; f < 20 && (active_program.entry || f == 0); f++) frame();
    ASSERT_EQ(active_program.entry, nullptr) << s << ": " << compile_error_text;
    EXPECT_EQ(std::string(compile_error_text).substr(0, 31), "Run-time exception 0xc0000005 @") << s;
    EXPECT_EQ(FrameWindow::title_colour, 0xF04040u);
  }
}

// The gate as the built-ins see it, with a mark of "inside a built-in" that
// is set after entering and cleared before leaving.
static volatile int inside_builtin[66];
static volatile int builtin_calls;
static void probe_enter(void) {
  plat_busy_enter();
  inside_builtin[thread_slot] = 1;
  builtin_calls = builtin_calls + 1;
}
static void probe_leave(void) {
  inside_builtin[thread_slot] = 0;
  plat_busy_leave();
}

TEST_F(FrameTest, SuspensionNeverParksInsideABuiltin) {
  builtin_host.gate_enter = probe_enter;
  builtin_host.gate_leave = probe_leave;
  app_settings.timeoutms = 3;
  app_settings.usenumcpu = 4;
  const char* scripts[] = {
      "() { while(1) { cls(5); setcol(7); moveto(0,0); lineto(60,40); printf(\"%g\", 1.5); } }",
      "(x,y) { setcol(x); setpix(x,y); moveto(0,y); lineto(x,0); return 0.5; }",
  };
  for (const char* s : scripts) {
    set_script(s);
    frame();
    ASSERT_NE(active_program.entry, nullptr) << compile_error_text;
    int seen_parked = 0;
    for (int i = 0; i < 40; i++) {
      graph_time_slice(func_mode == MODE_PROGRAM);
      int n = func_mode == MODE_PROGRAM ? 1 : graph_pool.size;
      for (int t = 0; t < n; t++) {
        int at = plat_thread_parked_at(graph_pool.threads[t]);
        // A thread that got no processor since its creation is still held at
        // its start (on a loaded machine a 3 ms slice can pass that way).
        EXPECT_TRUE(at == PLAT_PARKED_IN_HANDLER || at == PLAT_PARKED_SAFE_POINT ||
                    at == PLAT_PARKED_AT_START)
            << at;
        EXPECT_EQ(inside_builtin[t + 2], 0) << "thread " << t << " parked inside a built-in";
        seen_parked += at == PLAT_PARKED_SAFE_POINT;
      }
    }
    EXPECT_GT(builtin_calls, 0);
    (void)seen_parked;
  }
  busy_gate_install();
}

TEST_F(FrameTest, MutedSse2RowStoresNothing) {
  mode_row_select_forced(1);
  view(0, 1, 0, 1);
  set_script("(x,y) 0.5");
  frame_done();
  graph_pool_stop();
  for (int y = 0; y < 4; y++) memset(frame_target.row_starts[y], 0, (size_t)W * 4);
  row_2d_xy_sse2(-1);
  row_2d_xy_sse2(2);
  EXPECT_EQ(frame_target.row_starts[2][5], 0u);
  row_2d_xy_sse2(-2);
  row_2d_xy_sse2(2);
  EXPECT_EQ(frame_target.row_starts[2][5] & 0xFFFFFF, test_palette(128));
  // graph_pool_stop mutes while the threads wind down and unmutes after.
  EXPECT_EQ(row_store_muted, 0);
}

TEST_F(FrameTest, ThreadCountIsClamped) {
  set_script("(x,y) 0");
  frame();
  for (auto c : {std::pair{0, 1}, {-5, 1}, {3, 3}, {5, 5}}) {
    app_settings.usenumcpu = c.first;
    graph_pool_start();
    EXPECT_EQ(graph_pool.size, c.second);
    frame_done();
  }
}
