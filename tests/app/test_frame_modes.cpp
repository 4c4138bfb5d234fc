// Real compiled scripts through the real graph pool on several threads: every
// 1D and 2D mode fills the frame (or the samples) with the values its
// definition gives, at pixel size 1 and above, through the value palette;
// "()" programs hand frames over with refresh().
#include "tests/app/frame_fixture.h"

struct Modes2D : FrameTest, ::testing::WithParamInterface<int> {
  void SetUp() override {
    FrameTest::SetUp();
    // Parameter: bit 0 the SSE2 forms, bit 1 the Zemscript compiler.
    app_settings.compiler = GetParam() >> 1;
    mode_row_select_forced(GetParam() & 1);
    view(0, 1, 0, 1);  // graph x = column, graph y = row
  }
};

struct Case2D {
  const char* script;
  int mode;
  uint32_t (*expect)(int x, int y);
};

static uint32_t e_scalar(int x, int y) { return palette_of((x + y * 4) / 256.0); }
static uint32_t e_clamped(int x, int y) { return palette_of((x - 8) / 16.0 + y * 0); }
static uint32_t chan(int v) { return (uint32_t)(v < 0 ? 0 : v > 255 ? 255 : v); }
static uint32_t e_colour(int x, int y) { return chan(x * 5) << 16 | chan(y * 5) << 8 | chan(x - 10); }
static uint32_t e_red_only(int x, int) { return chan(x * 4) << 16; }

static const Case2D cases2d[] = {
    {"(x,y) (x+y*4)/256", MODE_XY, e_scalar},
    {"(X,Y) (x-8)/16", MODE_XY, e_clamped},
    {"(x,y,t) (x+y*4)/256+t*0", MODE_XYT, e_scalar},
    {"(x,y,&r,&g,&b) { r=x*5; g=y*5; b=x-10; return 7; }", MODE_XYRGB, e_colour},
    {"(x,y,&r,&g,&b) { r=x*4; return 0; }", MODE_XYRGB, e_red_only},
    {"(x,y,t,&r,&g,&b) { r=x*5; g=y*5+t*0; b=x-10; return 0; }", MODE_XYTRGB, e_colour},
};

TEST_P(Modes2D, EveryModeFillsTheFrameWithItsValues) {
  for (const Case2D& c : cases2d) {
    set_script(c.script);
    frame_done();
    ASSERT_EQ(func_mode, c.mode) << c.script;
    ASSERT_NE(active_program.entry, nullptr) << c.script << ": " << compile_error_text;
    int bad = 0;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++)
        if (px(x, y) != c.expect(x, y) && bad++ < 3)
          ADD_FAILURE() << c.script << " at " << x << "," << y << ": " << std::hex << px(x, y)
                        << " not " << c.expect(x, y);
    EXPECT_EQ(bad, 0) << c.script;
  }
}

TEST_P(Modes2D, PaletteEdges) {
  // 0.5 is entry 128, 1.0 and more entry 255, anything negative entry 0.
  set_script("(x,y) (x==0)*0.5 + (x==1)*1 + (x==2)*7 - (x==3)*0.001 - (x==4)*1e300");
  frame_done();
  EXPECT_EQ(px(0, 5), test_palette(128));
  EXPECT_EQ(px(1, 5), test_palette(255));
  EXPECT_EQ(px(2, 5), test_palette(255));
  EXPECT_EQ(px(3, 5), test_palette(0));
  EXPECT_EQ(px(4, 5), test_palette(0));
}

// Coarse pixels: each cell is computed once at its centre and drawn px by py.
TEST_P(Modes2D, PixelSizesAboveOne) {
  struct { int px, py; } sizes[] = {{2, 2}, {4, 4}, {1, 2}, {8, 8}};
  for (auto s : sizes) {
    app_settings.pixxsiz = s.px;
    app_settings.pixysiz = s.py;
    set_script("(x,y) (floor(x)+floor(y)*4)/256");
    frame_done();
    int bad = 0;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        int cx = x / s.px, cy = y / s.py;
        double gx = (s.px - 1) * 0.5 + cx * s.px, gy = (s.py - 1) * 0.5 + cy * s.py;
        uint32_t want = palette_of((std::floor(gx) + std::floor(gy) * 4) / 256);
        if (px(x, y) != want && bad++ < 3)
          ADD_FAILURE() << s.px << "x" << s.py << " at " << x << "," << y << std::hex << ": "
                        << px(x, y) << " not " << want;
      }
    EXPECT_EQ(bad, 0) << s.px << "x" << s.py;
  }
}

// Wide cells (2x1): alternate rows sample half a cell to the left, and which
// rows alternates from frame to frame.
TEST_P(Modes2D, WideCellsShiftAlternateRows) {
  app_settings.pixxsiz = 2;
  app_settings.pixysiz = 1;
  set_script("(x,y) (floor(x)+2+floor(y)*4)/256");
  frame_done();
  for (int round = 0; round < 2; round++) {
    // The frame's parity is the statistics count as the frame starts.
    int parity = (int)(frame_cycle_stats.count & 1);
    frame_done();
    int bad = 0;
    for (int y = 0; y < H; y++) {
      int shifted = ((y ^ parity) & 1);
      for (int x = 0; x < W; x++) {
        int c = shifted ? (x + 1) / 2 : x / 2;
        double gx = shifted ? -0.5 + 2 * c : 0.5 + 2 * c;
        uint32_t want = palette_of((std::floor(gx) + 2 + y * 4) / 256);
        if (px(x, y) != want && bad++ < 3)
          ADD_FAILURE() << "row " << y << " col " << x << std::hex << ": " << px(x, y) << " not " << want;
      }
    }
    EXPECT_EQ(bad, 0);
  }
}

// Pixel sizes of 0 (a hand-edited settings file) would divide by zero: the
// frame takes them as 1.
TEST_P(Modes2D, PixelSizeZeroIsOne) {
  app_settings.pixxsiz = 0;
  app_settings.pixysiz = 0;
  set_script("(x,y) (x+y*4)/256");
  frame_done();
  EXPECT_EQ(px(10, 7), e_scalar(10, 7));
  EXPECT_EQ(px(63, 47), e_scalar(63, 47));
  app_settings.pixxsiz = 2;
  app_settings.pixysiz = 0;
  frame_done();
  EXPECT_EQ(px(11, 7), palette_of((std::floor(0.5 + 10) + 7 * 4) / 256));
}

INSTANTIATE_TEST_SUITE_P(Families, Modes2D, ::testing::Values(0, 1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::string(i.param & 1 ? "sse2" : "x87") + (i.param & 2 ? "_zems" : "");
                         });

// A 2048-pixel frame with pixel size 1x2 makes a coarse frame 2049 cells
// wide: the coarse buffer and the row buffers stop at 2048.
TEST_F(FrameTest, CoarseFrameWiderThanRowBuffers) {
  open_display(2048, 6);
  view(0, 1, 0, 1);
  app_settings.pixxsiz = 1;
  app_settings.pixysiz = 2;
  app_settings.usenumcpu = 3;
  for (int sse2 = 0; sse2 < 2; sse2++) {
    mode_row_select_forced(sse2);
    set_script("(x,y) (floor(x/16)+floor(y)*64)/256");
    frame_done();
    for (int x : {0, 1000, 2046, 2047})
      for (int y = 0; y < 6; y++) {
        double gy = 0.5 + (y / 2) * 2;
        // The frame as drawn (the offscreen display's read-back does not
        // serve frames this wide).
        ASSERT_EQ(frame_target.row_starts[y][x] & 0xFFFFFF,
                  palette_of((std::floor(x / 16.0) + std::floor(gy) * 64) / 256))
            << x << "," << y;
      }
  }
  open_display(64, 48);
}

TEST_F(FrameTest, Modes1DSamplesAndCurve) {
  view(0, 1, 47, -1);
  set_script("(x) floor(x/2)");
  frame_done();
  EXPECT_EQ(func_mode, MODE_X);
  for (int x = 0; x < W; x++) {
    ASSERT_EQ(graph_samples_1d[x], std::floor(x / 2.0));
    ASSERT_EQ(px(x, 47 - x / 2), 0xFFFFFFu) << x;  // the curve through each sample
  }
  EXPECT_EQ(px(5, 10), 0u);

  set_script("(x,t,te) t*(te>1e31)");
  frame_done();
  EXPECT_EQ(func_mode, MODE_XTTE);
  const double k = 1.0 / (440.0 * M_PI * std::pow(2.0, 0.25));
  for (int x = 0; x < W; x++) ASSERT_DOUBLE_EQ(graph_samples_1d[x], x * k) << x;

  set_script("(x,t) t");
  frame_done();
  EXPECT_EQ(func_mode, MODE_XT);
  EXPECT_GE(graph_samples_1d[0], 0.0);
  for (int x = 1; x < W; x++) ASSERT_EQ(graph_samples_1d[x], graph_samples_1d[0]);

  // (a[16]) runs serially: what the script writes into a[] carries on.
  set_script("(a[16]) { a[8] = a[8] + 1; return a[8]*1000 + a[0] + a[6]; }");
  frame_done();
  EXPECT_EQ(func_mode, MODE_A16);
  for (int x = 0; x < W; x++) ASSERT_EQ(graph_samples_1d[x], (x + 1) * 1000 + 0 + 60) << x;
}

TEST_F(FrameTest, ProgramHandsFramesOverWithRefresh) {
  set_script("() { while(1) { cls(numframes*16); setcol(0xff00ff); setpix(3,4); refresh(); } }");
  frame();
  EXPECT_EQ(func_mode, MODE_PROGRAM);
  ASSERT_NE(active_program.entry, nullptr) << compile_error_text;
  for (int f = 1; f <= 5; f++) {
    frame();
    EXPECT_EQ(graph_pool.frame_count, f + 1);
    // Each frame shows what the program drew before its refresh.
    EXPECT_EQ(px(0, 0), (uint32_t)(f * 16)) << f;
    EXPECT_EQ(px(3, 4), 0xFF00FFu);
  }
  // A program that returns is called again in the next frame.
  set_script("() { setcol(0x123456); for(i=0;i<=numframes;i++) setpix(i,0); }");
  for (int f = 0; f < 4; f++) frame();
  EXPECT_EQ(px(0, 0), 0x123456u);
  EXPECT_EQ(px(2, 0), 0x123456u);
}

TEST(FrameHeaders, ModeFromHeader) {
  struct { const char* text; int mode; } t[] = {
      {"(x) x", 1}, {"(x,t) x", 2}, {"(x,t,te) x", 3}, {"(a[16]) a[0]", 4}, {"(x,y) x", 5},
      {"(x,y,&r,&g,&b) r=x", 6}, {"(x,y,t) x", 7}, {"(x,y,t,&r,&g,&b) r=x", 8},
      {"(x,y,z,&r,&g,&b) r=x", 9}, {"(x,y,z,t,&r,&g,&b) r=x", 10}, {"() 1", 11},
      {"(X,Y) x", 5}, {"( x,y) x", 0}, {"f(x) = 1", 11}, {"(q) q", 0},
  };
  for (auto& c : t) EXPECT_EQ(mode_from_header(c.text), c.mode) << c.text;
}
