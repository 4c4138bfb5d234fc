// The graph pool and the row functions under real scripts on several
// threads: how each family turns values into pixels, a stop that lands in
// the middle of rows, jobs longer than a time slice, the thread count and the
// (a[16]) block.
#include <chrono>
#include <cstdio>
#include <pthread.h>

#include "tests/app/frame_fixture.h"

static double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

struct Pool2D : FrameTest, ::testing::WithParamInterface<int> {
  void SetUp() override {
    FrameTest::SetUp();
    // Parameter: bit 0 the SSE2 forms, bit 1 the Zemscript compiler (its
    // x87 forms round down: tests of their own).
    app_settings.compiler = GetParam() >> 1;
    mode_row_select_forced(GetParam() & 1);
    view(0, 1, 0, 1);  // graph x = column, graph y = row
  }
  int sse2() const { return GetParam() & 1; }
};

// A script that returns (or assigns) the value of row `col` of a table in
// column col, and 0 from there on.
template <class Row>
static std::string table_script(const char* head, const char* assign, const Row* rows, int n) {
  std::string s = std::string(head) + " { ";
  for (int i = 0; i < n; i++) {
    char buf[256];
    snprintf(buf, sizeof buf, assign, i, rows[i].expr);
    s += buf;
  }
  s += "v = 0; r = 0; g = 0; b = 0; return 0; }";
  return s;
}

// Scalar modes: k = round(v*256). The x87 forms take the low 32 bits of a
// 64-bit conversion, the SSE2 forms a 32-bit conversion whose out-of-range
// result is the most negative integer; then 0..255 is the entry, below 0
// entry 0, above 255 entry 255.
struct ScalarRow { const char* expr; int x87, sse2; };
static const ScalarRow scalar_rows[] = {
    {"0.5", 128, 128},
    {"1", 255, 255},
    {"7", 255, 255},
    {"(0-0.001)", 0, 0},
    {"(0-1/256)", 0, 0},
    {"(100.5/256)", 100, 100},  // halves to even
    {"(101.5/256)", 102, 102},
    {"(254.5/256)", 254, 254},
    {"(255.5/256)", 255, 255},
    {"(4294967303/256)", 7, 0},      // 2^32 + 7: low bits 7; out of 32-bit range
    {"(4294967596/256)", 255, 0},    // 2^32 + 300
    {"(0-4294967291/256)", 5, 0},    // -(2^32 - 5): low bits 5
    {"1e300", 0, 0},                 // beyond 64 bits: the indefinite integer
    {"(0-1e300)", 0, 0},
    {"(1e300*1e300)", 0, 0},
    {"(1e300*1e300-1e300*1e300)", 0, 0},  // NaN
};

TEST_P(Pool2D, ScalarValuesToPaletteEntries) {
  const int n = (int)(sizeof scalar_rows / sizeof *scalar_rows);
  for (const char* head : {"(x,y)", "(x,y,t)"}) {
    std::string s = table_script(head, "if (x==%d) return %s; ", scalar_rows, n);
    set_script(s);
    frame_done();
    ASSERT_NE(active_program.entry, nullptr) << s << ": " << compile_error_text;
    for (int i = 0; i < n; i++) {
      int want = sse2() ? scalar_rows[i].sse2 : scalar_rows[i].x87;
      for (int y : {0, 17, H - 1})
        EXPECT_EQ(px(i, y), test_palette(want)) << head << " " << scalar_rows[i].expr << " row " << y;
    }
    EXPECT_EQ(px(n, 3), test_palette(0));
  }
}

// Colour modes: each channel rounded, then clamped to 0..255. The x87 forms
// take the low 32 bits of a 64-bit conversion as unsigned (above 255: 0 when
// the sign bit is set, else 255); the SSE2 forms saturate (out of range and
// NaN become the most negative integer, hence 0).
struct ChannelRow { const char* expr; int x87, sse2; };
static const ChannelRow channel_rows[] = {
    {"2.5", 2, 2},
    {"3.5", 4, 4},
    {"255.4", 255, 255},
    {"300", 255, 255},
    {"(0-3)", 0, 0},
    {"(0-0.4)", 0, 0},
    {"4294967301", 5, 0},      // 2^32 + 5
    {"2147483653", 0, 0},      // 2^31 + 5: sign bit of the low half set
    {"4294967596", 255, 0},    // 2^32 + 300
    {"(0-4294967287)", 9, 0},  // -(2^32) + 9
    {"1e300", 0, 0},
    {"(1e300*1e300)", 0, 0},
    {"(1e300*1e300-1e300*1e300)", 0, 0},
};

TEST_P(Pool2D, ColourChannelsRoundAndClamp) {
  const int n = (int)(sizeof channel_rows / sizeof *channel_rows);
  for (const char* head : {"(x,y,&r,&g,&b)", "(x,y,t,&r,&g,&b)"}) {
    // Red and green the value, blue a fixed 77: each channel in its own byte.
    std::string s = table_script(head, "if (x==%d) { v = %s; r = v; g = v; b = 77; return 1; } ",
                                 channel_rows, n);
    set_script(s);
    frame_done();
    ASSERT_NE(active_program.entry, nullptr) << s << ": " << compile_error_text;
    for (int i = 0; i < n; i++) {
      uint32_t c = (uint32_t)(sse2() ? channel_rows[i].sse2 : channel_rows[i].x87);
      uint32_t want = c << 16 | c << 8 | 77;
      for (int y : {0, 30, H - 1})
        EXPECT_EQ(px(i, y), want) << head << " " << channel_rows[i].expr << " row " << y;
      EXPECT_EQ(frame_target.row_starts[5][i] >> 24, 0u) << "top byte of a colour pixel";
    }
    EXPECT_EQ(px(n, 3), 0u);
  }
}

// Scripts far too slow for any machine to finish a pixel within a short
// slice (a billion steps each): they end only when the stop breaks their loops.
static const char* slow_scalar = "(x,y) { i=0; while(i<1000000000) { i=i+1; } return 0.5; }";
static const char* slow_colour =
    "(x,y,&r,&g,&b) { i=0; while(i<1000000000) { i=i+1; } r=9; g=8; b=7; return 0; }";

TEST_P(Pool2D, StopInTheMiddleOfRowsWritesNothing) {
  app_settings.usenumcpu = 4;
  for (const char* s : {slow_scalar, slow_colour}) {
    app_settings.timeoutms = 3;
    set_script(s);
    frame();
    ASSERT_NE(active_program.entry, nullptr) << compile_error_text;
    frame();
    ASSERT_EQ(graph_pool.last_wait_result, 1) << "the job should outlast the slice";
    ASSERT_EQ(graph_pool.frame_count, 0);
    // The threads are stopped inside their rows: whatever they still store
    // from here on would show over this.
    const uint32_t mark = 0xDEADBEEF;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) frame_target.row_starts[y][x] = mark;
    auto t0 = std::chrono::steady_clock::now();
    graph_pool_stop();
    // Finishing the loops would take minutes; the bound only catches that.
    EXPECT_LT(ms_since(t0), 60000.0) << "the stop waited for the rows to finish their loops";
    EXPECT_EQ(graph_pool.threads[0], nullptr);
    EXPECT_EQ(frame_target.height, H);
    int written = 0;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) written += frame_target.row_starts[y][x] != mark;
    EXPECT_EQ(written, 0) << s;
    EXPECT_EQ(row_store_muted, 0);
    // The same row functions store again after the stop.
    app_settings.timeoutms = 3000;
    set_script(s == slow_scalar ? "(x,y) 0.5" : "(x,y,&r,&g,&b) { r=9; g=8; b=7; return 0; }");
    frame_done();
    uint32_t want = s == slow_scalar ? test_palette(128) : 0x090807u;
    int right = 0;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) right += px(x, y) == want;
    EXPECT_EQ(right, W * H) << s;
  }
}

static std::string counting_job(long loops) {
  return "(x,y) { i=0; while(i<" + std::to_string(loops) + ") { i=i+1; } return (x+y*4)/256; }";
}

// The loop count per pixel for which a whole job of counting_job takes at
// least `ms` on this machine, now: measured with whole frames (a long
// time-out), the count grown until the job is that slow. Each size is timed
// three times and the fastest counts: a job that a busy machine held up once
// would otherwise pass for longer than it is, and the test would slice a
// short one.
static long counting_job_loops(FrameTest& t, double ms, double* measured) {
  long loops = 1000;
  app_settings.timeoutms = 60000;
  for (;;) {
    t.set_script(counting_job(loops));
    t.frame_done();  // compiled, and one job done
    double took = 0;
    for (int k = 0; k < 3; k++) {
      auto t0 = std::chrono::steady_clock::now();
      t.frame();  // one whole job
      double one = ms_since(t0);
      if (k == 0 || one < took) took = one;
    }
    *measured = took;
    if (graph_pool.last_wait_result != 0 || took >= ms || loops > 100000000) return loops;
    double grow = took > 0 ? 1.5 * ms / took : 1000.0;
    loops = (long)(loops * (grow < 2 ? 2 : grow > 1000 ? 1000 : grow));
  }
}

// A job longer than the slice is not started again: it goes on where it
// stopped, the frame count stays 0 until it is done, then becomes 1. The job
// is sized from a measurement: some 30 slices of work on this machine.
TEST_P(Pool2D, JobLongerThanTheSliceContinues) {
  app_settings.usenumcpu = 3;
  double job_ms = 0;
  long loops = counting_job_loops(*this, 300.0, &job_ms);
  app_settings.timeoutms = 10;
  set_script(counting_job(loops));
  frame();
  ASSERT_NE(active_program.entry, nullptr) << compile_error_text;
  int unfinished = 0, f = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (; graph_pool.frame_count == 0 && ms_since(t0) < 120000.0; f++) {
    frame();
    if (graph_pool.frame_count == 0) {
      EXPECT_EQ(graph_pool.last_wait_result, 1);
      unfinished++;
    }
  }
  // (The wait may have timed out just before the job ended: then the done
  // event is still set and the next slice takes it without a new start.)
  ASSERT_EQ(graph_pool.frame_count, 1) << "never finished in " << f << " frames";
  EXPECT_GE(unfinished, 2) << "a job measured at " << job_ms << " ms (" << loops
                           << " steps a pixel) ended within a 10 ms slice";
  EXPECT_EQ(host_vars.numframes, 1.0);
  int bad = 0;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) bad += px(x, y) != palette_of((x + y * 4) / 256.0);
  EXPECT_EQ(bad, 0);
}

INSTANTIATE_TEST_SUITE_P(Families, Pool2D, ::testing::Values(0, 1, 3),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::string(i.param & 1 ? "sse2" : "x87") + (i.param & 2 ? "_zems" : "");
                         });

// usenumcpu 100 is 64 threads: a master and 63 workers, all of them working.
TEST_F(FrameTest, SixtyFourThreadsShareTheRows) {
  app_settings.usenumcpu = 100;
  view(0, 1, 0, 1);
  set_script("(x,y) (x+y*4)/256");
  frame();
  ASSERT_NE(active_program.entry, nullptr) << compile_error_text;
  EXPECT_EQ(graph_pool.size, 64);
  for (int i = 0; i < 64; i++) EXPECT_NE(graph_pool.threads[i], nullptr) << i;
  frame_done();
  int bad = 0;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) bad += px(x, y) != palette_of((x + y * 4) / 256.0);
  EXPECT_EQ(bad, 0);
  // Again in the next frame (every thread was suspended and resumed).
  frame_done();
  EXPECT_EQ(px(63, 47), palette_of((63 + 47 * 4) / 256.0));
  graph_pool_stop();
  EXPECT_EQ(graph_pool.size, 1);
}

// The (a[16]) block as the first column sees it: x0, dx, x0, dx, 1e32, 1, 60,
// 64, then zeros. The block is not reset between columns, and it is built
// afresh every frame.
TEST_F(FrameTest, A16BlockLayoutAndCarry) {
  view(-2.5, 0.25, 1, -1);
  set_script("(a[16]) { c = a[15]; a[15] = c + 1; if (c < 16) return a[c]; "
             "a[0] = a[0] + 1; return a[0]; }");
  frame_done();
  ASSERT_NE(active_program.entry, nullptr) << compile_error_text;
  ASSERT_EQ(func_mode, MODE_A16);
  double want[16] = {-2.5, 0.25, -2.5, 0.25, 1e32, 1.0, 60.0, 64.0};
  for (int i = 0; i < 15; i++) EXPECT_EQ(graph_samples_1d[i], want[i]) << "a[" << i << "]";
  EXPECT_EQ(graph_samples_1d[15], 16.0) << "a[15] as the script just set it";
  // From column 16 on the script counts a[0] up from x0.
  for (int i = 16; i < W; i++) ASSERT_EQ(graph_samples_1d[i], -2.5 + (i - 15)) << i;
  frame_done();
  EXPECT_EQ(graph_samples_1d[0], -2.5);
  EXPECT_EQ(graph_samples_1d[16], -1.5);
  EXPECT_EQ(graph_samples_1d[W - 1], -2.5 + (W - 16));
}

// Every pool thread runs QUIX code at 53-bit precision with rounding to
// nearest (the x87 unit starts otherwise on Linux). A sum that tells the four
// combinations of precision and rounding apart, per pixel: (1 + x*2^-54) - 1
// and (1 + y*2^-60) - 1, scaled.
static const char* precision_script =
    "(x,y) (((1 + x*5.551115123125783e-17) - 1) * 4503599627370496 + "
    "((1 + y*8.673617379884035e-19) - 1) * 1152921504606846976) / 256";

static double precision_value(double x, double y) {  // 53 bits, to nearest
  volatile double a = 1 + x * 5.551115123125783e-17, b = 1 + y * 8.673617379884035e-19;
  return ((a - 1) * 4503599627370496.0 + (b - 1) * 1152921504606846976.0) / 256;
}

TEST_P(Pool2D, EveryThreadRunsScriptsAt53BitsToNearest) {
  app_settings.usenumcpu = 4;
  set_script(precision_script);
  frame();
  ASSERT_NE(active_program.entry, nullptr) << compile_error_text;
  // The script does tell the control words apart (called here directly).
  auto f = (double (*)(double, double))active_program.entry;
  plat_x87_load_cw(0x037F);  // 64 bits, to nearest
  double wide = f(3, 4);
  plat_x87_load_cw(0x067F);  // 53 bits, down
  double narrow_down = f(3, 4);
  plat_x87_load_cw(0x027F);  // 53 bits, to nearest
  double narrow = f(3, 4);
  if (wide == narrow || narrow_down == narrow)
    GTEST_SKIP() << "the compiled code rounds to memory between the steps";
  EXPECT_EQ(narrow, precision_value(3, 4));
  frame_done();
  int bad = 0;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      if (px(x, y) != palette_of(precision_value(x, y)) && bad++ < 3)
        ADD_FAILURE() << x << "," << y << std::hex << ": " << px(x, y) << " not "
                      << palette_of(precision_value(x, y));
  EXPECT_EQ(bad, 0);
}

// Thread slots as the built-ins see them: 2 the master, 3.. the workers; the
// "()" program runs on the master alone. Which threads get rows is the
// scheduler's business (on two busy cores the workers may take them all), so
// in the row case every thread that calls a built-in waits there until the
// master and a worker have both been seen: the rows it holds keep the job
// going, and the others take the rest. The frame's time-out is long, so no
// slice ends (and stops the threads) meanwhile.
static volatile int slot_seen[80];
static volatile int slot_wait_for_both;
static pthread_t slot_test_thread;  // its own calls (the frame's) are slot 0
static int slot_both_seen(void) {
  if (!slot_seen[2]) return 0;
  for (int s = 3; s < 80; s++)
    if (slot_seen[s]) return 1;
  return 0;
}
static void slot_enter(void) {
  plat_busy_enter();
  if (pthread_equal(pthread_self(), slot_test_thread)) return;
  int s = thread_slot;
  slot_seen[s >= 0 && s < 80 ? s : 79] = 1;
  double give_up = plat_seconds() + 60.0;
  while (slot_wait_for_both && !slot_both_seen() && plat_seconds() < give_up) plat_sleep_ms(1);
}
static void slot_leave(void) { plat_busy_leave(); }

TEST_F(FrameTest, ThreadSlotsOfThePool) {
  slot_test_thread = pthread_self();
  builtin_host.gate_enter = slot_enter;
  builtin_host.gate_leave = slot_leave;
  app_settings.usenumcpu = 4;
  app_settings.timeoutms = 120000;
  struct { const char* script; int lo, hi; } cases[] = {
      {"(x,y) { i=0; while(i<1000) { i=i+1; } setpix(-5,-5); return 0.5; }", 2, 5},
      {"() { setpix(-5,-5); }", 2, 2},
  };
  for (auto& c : cases) {
    for (auto& s : slot_seen) s = 0;
    slot_wait_for_both = c.lo != c.hi;
    set_script(c.script);
    frame_done();
    frame_done();
    ASSERT_NE(active_program.entry, nullptr) << compile_error_text;
    int seen = 0;
    for (int s = 0; s < 80; s++) {
      if (!slot_seen[s]) continue;
      EXPECT_TRUE(s >= c.lo && s <= c.hi) << c.script << ": slot " << s;
      seen++;
    }
    EXPECT_GE(seen, c.lo == c.hi ? 1 : 2) << c.script;
    EXPECT_TRUE(slot_seen[2]) << c.script << ": the master takes rows too";
  }
  slot_wait_for_both = 0;
  busy_gate_install();
  EXPECT_EQ(thread_slot, 0);
}

// The three ordered stages of the pipeline on the pool's real threads: every
// index once per stage, stage 2 of k only after stage 1 of every index up to
// k, stage 3 of k only after stage 2 of every index up to k. The test thread
// stands in for the master (pool index 0), whose own thread stays suspended.
enum { PIPE_N = 300 };
static volatile int pipe_calls[3][PIPE_N], pipe_done[2][PIPE_N];
static volatile int pipe_violations, pipe_log_len, pipe_first;
static volatile int pipe_log[3 * PIPE_N];
static void pipe_work(int i) {
  volatile int s = 0;
  for (int k = 0; k < (i * 7919) % 97 * 40; k++) s = s + k;
}
static void pipe_note(int stage, int i) {
  int at = __atomic_fetch_add(&pipe_log_len, 1, __ATOMIC_SEQ_CST);
  if (at < 3 * PIPE_N) pipe_log[at] = stage * PIPE_N + i;
}
static void pipe_stage1(int32_t i) {
  pipe_work(i);
  __atomic_fetch_add(&pipe_calls[0][i], 1, __ATOMIC_SEQ_CST);
  pipe_note(0, i);
  __atomic_store_n(&pipe_done[0][i], 1, __ATOMIC_SEQ_CST);
}
static void pipe_stage2(int32_t i) {
  for (int j = pipe_first; j <= i; j++)
    if (!__atomic_load_n(&pipe_done[0][j], __ATOMIC_SEQ_CST)) __atomic_fetch_add(&pipe_violations, 1, __ATOMIC_SEQ_CST);
  pipe_work(i + 1);
  __atomic_fetch_add(&pipe_calls[1][i], 1, __ATOMIC_SEQ_CST);
  pipe_note(1, i);
  __atomic_store_n(&pipe_done[1][i], 1, __ATOMIC_SEQ_CST);
}
static void pipe_stage3(int32_t i) {
  for (int j = pipe_first; j <= i; j++)
    if (!__atomic_load_n(&pipe_done[1][j], __ATOMIC_SEQ_CST)) __atomic_fetch_add(&pipe_violations, 1, __ATOMIC_SEQ_CST);
  __atomic_fetch_add(&pipe_calls[2][i], 1, __ATOMIC_SEQ_CST);
  pipe_note(2, i);
}
static void pipe_reset(void) {
  for (int s = 0; s < 3; s++)
    for (int i = 0; i < PIPE_N; i++) pipe_calls[s][i] = 0;
  for (int s = 0; s < 2; s++)
    for (int i = 0; i < PIPE_N; i++) pipe_done[s][i] = 0;
  pipe_violations = 0;
  pipe_log_len = 0;
}

TEST_F(FrameTest, PipelineStagesKeepTheirOrder) {
  for (int threads : {4, 1}) {
    app_settings.usenumcpu = threads;
    set_script("(x,y) 0");
    frame();
    ASSERT_NE(active_program.entry, nullptr) << compile_error_text;
    ASSERT_EQ(graph_pool.size, threads);
    for (int round = 0; round < 3; round++) {
      pipe_reset();
      int first = round * 7;
      pipe_first = first;
      for (int i = graph_pool.size - 1; i >= 1; i--) graph_thread_resume(graph_pool.threads[i], i + 2);
      graph_parallel_pipeline(pipe_stage1, pipe_stage2, pipe_stage3, first, PIPE_N);
      graph_threads_suspend(graph_pool.threads + 1, graph_pool.size - 1);
      EXPECT_EQ(pipe_violations, 0) << threads << " threads";
      for (int s = 0; s < 3; s++)
        for (int i = 0; i < PIPE_N; i++)
          ASSERT_EQ(pipe_calls[s][i], i >= first ? 1 : 0) << "stage " << s + 1 << " index " << i;
      if (threads == 1) {  // one thread: the three stages per index in turn
        ASSERT_EQ(pipe_log_len, 3 * (PIPE_N - first));
        for (int k = 0; k < pipe_log_len; k++)
          ASSERT_EQ(pipe_log[k], (k % 3) * PIPE_N + first + k / 3) << k;
      }
    }
    graph_pool_stop();
  }
}

// Every pool thread has a 1 MB stack (64 threads of the process default would
// take half a gigabyte of a 32-bit address space).
static volatile int stack_checks, stack_wrong;
static volatile size_t stack_seen;
static void stack_enter(void) {
  plat_busy_enter();
  if (thread_slot < 2) return;
  pthread_attr_t a;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &a) == 0) {
    pthread_attr_getstacksize(&a, &size);
    pthread_attr_destroy(&a);
  }
  stack_checks = stack_checks + 1;
  if (size != (1u << 20)) {
    stack_wrong = stack_wrong + 1;
    stack_seen = size;
  }
}

TEST_F(FrameTest, PoolThreadsHaveOneMegabyteStacks) {
  builtin_host.gate_enter = stack_enter;
  builtin_host.gate_leave = slot_leave;
  app_settings.usenumcpu = 4;
  stack_checks = 0;
  stack_wrong = 0;
  for (const char* s : {"(x,y) { i=0; while(i<300) { i=i+1; } setpix(-5,-5); return 0.5; }", "() { setpix(-5,-5); }"}) {
    set_script(s);
    frame_done();
    ASSERT_NE(active_program.entry, nullptr) << compile_error_text;
  }
  busy_gate_install();
  EXPECT_GT(stack_checks, 0);
  EXPECT_EQ(stack_wrong, 0) << "a pool thread's stack is " << stack_seen << " bytes";
}
