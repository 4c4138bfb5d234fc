// Frame statistics: the median kept by the index sort against a plain sort of
// the last 256 values, and the lines of the statistics step, each compared
// with the same texts drawn where they belong (corner, row, colours).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/app.h"
#include "builtins/builtins.h"
#include "ide/ide.h"
#include "net/net.h"
#include "app/app_graph.h"
#include "zems/zems.h"

TEST(FrameStatsSort, MedianOfTheLast256MatchesAPlainSort) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int64_t> big(-5000000000LL, 5000000000LL);
  std::uniform_int_distribution<int> small(0, 9);
  for (int pass = 0; pass < 2; pass++) {
    frame_stats_reset();
    std::vector<int64_t> seen;
    for (int f = 0; f < 700; f++) {
      int64_t v = pass == 0 ? big(rng) : small(rng);  // pass 1: many equal values
      frame_stats_record(v);
      seen.push_back(v);
      size_t n = seen.size() < 256 ? seen.size() : 256;
      std::vector<int64_t> last(seen.end() - (long)n, seen.end());
      std::sort(last.begin(), last.end());
      int64_t want = (last[n / 2] + last[(n - 1) / 2]) >> 1;
      ASSERT_EQ(frame_stats_median(), want) << "pass " << pass << " frame " << f;
      // The sorted range holds exactly the filled slots, in ascending order.
      std::vector<int64_t> idx(frame_cycle_stats.order, frame_cycle_stats.order + n);
      for (size_t i = 0; i + 1 < n; i++)
        ASSERT_LE(frame_cycle_stats.cycles[idx[i]], frame_cycle_stats.cycles[idx[i + 1]]);
      std::sort(idx.begin(), idx.end());
      for (size_t i = 0; i < n; i++) ASSERT_EQ(idx[i], (int64_t)i);
    }
  }
  frame_stats_reset();
  for (int i = 0; i < 256; i++) {
    EXPECT_EQ(frame_cycle_stats.order[i], i);
    EXPECT_EQ((uint64_t)frame_cycle_stats.cycles[i], 0x7F7F7F7F7F7F7F7FULL);
  }
  EXPECT_EQ(frame_cycle_stats.count, 0u);
}

struct StatsDraw : ::testing::Test {
  enum { W = 320, H = 200 };
  static constexpr uint32_t BG = 0x336699;
  std::vector<uint32_t> got, want;
  int saved_cpus, saved_mode, saved_players, saved_compiler;
  uint32_t saved_sent, saved_received;
  int32_t saved_next;

  static void SetUpTestSuite() { ASSERT_EQ(app_fonts_decode(), FONT_COUNT); }
  static void TearDownTestSuite() { app_fonts_free(); }

  void SetUp() override {
    saved_cpus = processor_count;
    saved_mode = func_mode;
    saved_players = net_transport.player_count;
    saved_sent = net_transport.bytes_sent;
    saved_received = net_transport.bytes_received;
    saved_next = graph_pool.stage_next[0];
    saved_compiler = app_active_compiler;
    // QUIX, whatever an earlier test compiled with: the compile row shows
    // no heap figures unless a test asks for Zemscript.
    app_active_compiler = 0;
    app_settings_defaults(&app_settings, 4, cpu_feature_flags);
    app_settings.showcc = 1;
    app_settings.curfont = 4;
    app_settings.pixxsiz = app_settings.pixysiz = 1;
    app_settings.usenumcpu = 4;
    processor_count = 4;
    net_transport.player_count = 1;
    graph_pool.stage_next[0] = -1000;  // the progress mark falls outside the frame
    frame_clock_now = 10;
    compile_shown_until = 0;
  }
  void TearDown() override {
    processor_count = saved_cpus;
    func_mode = saved_mode;
    net_transport.player_count = saved_players;
    net_transport.bytes_sent = saved_sent;
    net_transport.bytes_received = saved_received;
    graph_pool.stage_next[0] = saved_next;
    app_active_compiler = saved_compiler;
    compile_shown_until = 0;
    frame_stats_reset();
  }

  // One statistics step after a reset, recording `cycles`, into `got`.
  void step(int mode, int64_t cycles) {
    func_mode = mode;
    got.assign((size_t)W * H, BG);
    frame_target_set(got.data(), W * 4, W, H, 0);
    frame_stats_reset();
    frame_stats_step(cycles, 0);
    want.assign((size_t)W * H, BG);
    frame_target_set(want.data(), W * 4, W, H, 0);
  }
  // What the reference picture gets: a right-aligned line of the current
  // font on row k from the bottom, white over a black copy up and left.
  void line(int row, const char* text) {
    int f = app_settings.curfont;
    int x = W - (int)strlen(text) * text_font.cell_w[f], y = H - row * text_font.cell_h[f];
    bitmap_text_printf(f, x - 1, y - 1, 0, -1, "%s", text);
    bitmap_text_printf(f, x, y, 0xFFFFFF, -1, "%s", text);
  }
  // The thread count: white on black, `cells` cells from the right edge.
  void threads(int row, const char* text, int cells) {
    int f = app_settings.curfont;
    bitmap_text_printf(f, W - cells * text_font.cell_w[f], H - row * text_font.cell_h[f], 0xFFFFFF, 0,
                       "%s", text);
  }
  bool same() const { return got == want; }
  bool blank() const {
    for (uint32_t p : got)
      if (p != BG) return false;
    return true;
  }
};

TEST_F(StatsDraw, ProgramModeShowsTheMedianAloneInCycles) {
  step(MODE_PROGRAM, 2500000);
  line(1, "2.500 Mcc");
  EXPECT_FALSE(blank());
  EXPECT_TRUE(same());  // no thread count in "()"
}

TEST_F(StatsDraw, TwoDModesShowCyclesPerPixelAndTheThreads) {
  step(MODE_XY, (int64_t)W * H * 3 / 2);  // 1.5 cycles a pixel
  line(1, "    1.500 cc/pix");
  threads(2, "MT:4", 4);
  EXPECT_TRUE(same());
  // With a pixel size above 1 the coarse grid is counted.
  app_settings.pixxsiz = app_settings.pixysiz = 2;
  step(MODE_XYT, (int64_t)(H / 2 + 1) * (W / 2 + 1) * 2);
  line(1, "    2.000 cc/pix");
  threads(2, "MT:4", 4);
  EXPECT_TRUE(same());
  // From 10 threads the count takes five cells.
  processor_count = 16;
  app_settings.usenumcpu = 12;
  app_settings.pixxsiz = app_settings.pixysiz = 1;
  step(MODE_XYRGB, 0);
  line(1, "    0.000 cc/pix");
  threads(2, "MT:12", 5);
  EXPECT_TRUE(same());
}

TEST_F(StatsDraw, NoThreadCountOnASingleProcessor) {
  processor_count = 1;
  app_settings.usenumcpu = 4;  // a settings file from another machine
  step(MODE_XY, (int64_t)W * H);
  line(1, "    1.000 cc/pix");
  EXPECT_TRUE(same());
  processor_count = 4;
  app_settings.usenumcpu = 1;
  step(MODE_XY, (int64_t)W * H);
  line(1, "    1.000 cc/pix");
  EXPECT_TRUE(same());
}

TEST_F(StatsDraw, OneDModesCountTheFrameWidth) {
  step(MODE_XT, (int64_t)W * 7);
  line(1, "    7.000 cc/pix");
  threads(2, "MT:4", 4);
  EXPECT_TRUE(same());
  step(MODE_A16, (int64_t)W * 7);  // one thread: no count
  line(1, "    7.000 cc/pix");
  EXPECT_TRUE(same());
}

TEST_F(StatsDraw, OneDModesWithThePianoOnShowNoCostLines) {
  int saved = menu_host.piano_enabled;
  menu_host.piano_enabled = 1;
  compile_shown_until = 100;
  compile_cycles = 5;
  step(MODE_X, (int64_t)W * 7);
  menu_host.piano_enabled = saved;
  line(4, "Compile: 5 cc");  // the compile time stays
  EXPECT_TRUE(same());
  step(MODE_X, (int64_t)W * 7);  // piano off again
  line(1, "    7.000 cc/pix");
  threads(2, "MT:4", 4);
  line(4, "Compile: 5 cc");
  EXPECT_TRUE(same());
}

TEST_F(StatsDraw, VoxelModesShowCyclesPerVoxelAndTheGrid) {
  app_settings.voxsiz = app_settings.voysiz = app_settings.vozsiz = 64;
  step(MODE_XYZRGB, 64LL * 64 * 64 * 3);
  line(1, "    3.000 cc/vox");
  line(2, "64x64x64");
  threads(3, "MT:4", 4);
  EXPECT_TRUE(same());
  app_settings.voxsiz = app_settings.voysiz = app_settings.vozsiz = 10;
  step(MODE_XYZTRGB, 1000 * 1234 / 1000);
  line(1, "    1.234 cc/vox");
  line(2, "10x10x10");
  threads(3, "MT:4", 4);
  EXPECT_TRUE(same());
}

TEST_F(StatsDraw, CompileTimeForTwoSeconds) {
  compile_cycles = 1234567;
  frame_clock_now = 10;
  compile_shown_until = 11;
  step(MODE_PROGRAM, 999);
  line(1, "999 cc");
  line(4, "Compile: 1.234 Mcc");
  EXPECT_TRUE(same());
  frame_clock_now = 11;  // over
  step(MODE_PROGRAM, 999);
  line(1, "999 cc");
  EXPECT_TRUE(same());
}

TEST_F(StatsDraw, UnderZemscriptTheCompileRowStartsWithItsHeapFigures) {
  app_active_compiler = 1;
  zems_program p{};
  ASSERT_EQ(zems_compile(&zems_main_context, &p, ZEMS_FLAG_LENIENT, "(x) { static a[100]; a[x] = x; return a[x]; }"), 0);
  zems_free_program(&p);
  zems_heap_figures h;
  zems_heap_stats(&zems_main_context, &h);
  ASSERT_GT(h.blocks, 0);
  compile_cycles = 2500;
  compile_shown_until = 100;
  step(MODE_PROGRAM, 5);
  char text[160];
  snprintf(text, sizeof text, "%.3f KB (%d blocks) (%.3f:%d) Compile: 2.500 Kcc", (double)h.bytes / 1024, (int)h.blocks,
           (double)h.peak_bytes / 1024, (int)h.peak_blocks);
  line(1, "5 cc");
  line(4, text);
  EXPECT_TRUE(same());
}

TEST_F(StatsDraw, NetworkByteCountersBottomLeft) {
  net_transport.player_count = 2;
  net_transport.bytes_sent = 1234;
  net_transport.bytes_received = 56;
  step(MODE_PROGRAM, 5);
  line(1, "5 cc");
  int ch = text_font.cell_h[1];
  bitmap_text_printf(1, 0, H - 3 * ch, 0xFFFFFF, -1, "  Write:   Read:");
  bitmap_text_printf(1, 0, H - 2 * ch, 0xFFFFFF, -1, "    1234      56");
  EXPECT_TRUE(same());
  net_transport.player_count = 1;  // alone: no counters
  step(MODE_PROGRAM, 5);
  line(1, "5 cc");
  EXPECT_TRUE(same());
}

TEST_F(StatsDraw, NothingWithoutShowcc) {
  app_settings.showcc = 0;
  net_transport.player_count = 2;
  compile_shown_until = 100;
  step(MODE_XY, 5000);
  EXPECT_TRUE(blank());
  EXPECT_EQ(frame_cycle_stats.count, 1u);  // still recorded
}

TEST_F(StatsDraw, ProgressMarkFollowsTheHandOut) {
  graph_pool.stage_next[0] = 7;
  step(MODE_XY, 0);  // 2D: a row mark over the 12 rightmost columns
  int marked = 0;
  for (int x = W - 12; x < W; x++) marked += got[7 * W + x] != BG;
  EXPECT_EQ(marked, 12);
  EXPECT_EQ(got[7 * W + W - 13], BG);
  EXPECT_EQ(got[6 * W + W - 1], BG);
  step(MODE_X, 0);  // 1D: a column mark over the 12 bottom rows
  marked = 0;
  for (int y = H - 12; y < H; y++) marked += got[y * W + 7] != BG;
  EXPECT_EQ(marked, 12);
  EXPECT_EQ(got[(H - 13) * W + 7], BG);
  app_settings.usenumcpu = 1;  // the mark goes with the thread count
  step(MODE_XY, 0);
  EXPECT_EQ(got[7 * W + W - 1], BG);
}
