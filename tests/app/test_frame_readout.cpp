// The value readout over the graph modes: the marching cross-hair, the
// pointer's graph coordinates, and the script's value there from a timed
// run (placed above the curve in 1D, above the pointer in 2D), compared
// pixel for pixel with the texts drawn by the text printer itself.
#include <chrono>
#include <climits>
#include <set>

#include "ide/ide.h"
#include "tests/app/frame_fixture.h"

static const uint32_t BG = 0x123456;

struct Readout : FrameTest {
  std::vector<uint32_t> buf;
  int RW = 200, RH = 100;
  static void SetUpTestSuite() {
    FrameTest::SetUpTestSuite();
    ASSERT_GT(app_fonts_decode(), 0);
  }
  void SetUp() override {
    FrameTest::SetUp();
    app_settings.curfont = 0;
    menu_host.piano_enabled = 0;
    frame_now_ms = 0;
    // The 1 ms of the readout is about slow scripts, not about how soon a
    // thread gets a processor here: tests of the value itself wait for the
    // script (those of the limit set it back).
    graph_readout_limit_ms = 60000;
  }
  void TearDown() override {
    graph_readout_limit_ms = 1;
    menu_host.piano_enabled = 0;
    FrameTest::TearDown();
  }
  // Compiles through the frame; the readout then runs on a frame of our own.
  void compile(const char* s) {
    set_script(s);
    frame();
    ASSERT_NE(active_program.entry, nullptr) << s << ": " << compile_error_text;
  }
  void target() {
    buf.assign((size_t)RW * RH, BG);
    frame_target_set(buf.data(), RW * 4, RW, RH, 0);
  }
  void readout(float x, float y) {
    target();
    pointer_pos = {x, y};
    graph_value_readout();
    EXPECT_EQ(frame_target.height, RH);  // restored after the timed run
  }
  std::set<int> pixels_of(uint32_t colour) const {
    std::set<int> s;
    for (int i = 0; i < RW * RH; i++)
      if ((buf[i] & 0xFFFFFF) == colour) s.insert(i);
    return s;
  }
  // The ink of a text drawn by the printer at (x, y).
  std::set<int> reference(const std::string& text, int x, int y) {
    target();
    bitmap_text_printf(0, x, y, 0xFFFFFF, -1, "%s", text.c_str());
    return pixels_of(0xFFFFFF);
  }
  int cw() const { return text_font.cell_w[0]; }
  int ch() const { return text_font.cell_h[0]; }
};

// View: x = column / 16 - 4, y = 3 - row / 16; the pointer at (96, 32) is
// the graph point (2, 1).
struct ValueCase {
  const char* script;
  const char* text;
  int row;  // label row: 1D above the curve, 2D 16 rows above the pointer
};

TEST_F(Readout, ValueTextAndPlacementInEveryMode) {
  const ValueCase cases[] = {
      {"(x) x-3", "-1.000000", 61},          // (v - y0) / dy - 3 = 64 - 3
      {"(x,t) t-x", "-1.500000", 69},        // t = 0.5 from the frame clock
      {"(x,t,te) t-3", "-1.000000", 61},     // t is x here
      {"(x,t,te) te/1e32", "1.000000", 29},
      {"(x) x*x", "4.000000", 0},            // above the frame: the top row
      {"(a[16]) a[0]", "-4.000000", 92},     // the view's left edge; kept above the bottom
      {"(a[16]) a[6]+a[7]", "124.000000", 0},
      {"(x,y) x+y", "3.000000", 16},
      {"(x,y,&r,&g,&b) { r=x; g=y; b=x+y; return 9; }", "2.000000,1.000000,3.000000", 16},
      {"(x,y,t) t", "0.500000", 16},
      {"(x,y,t,&r,&g,&b) { r=t; g=x; b=y; return 0; }", "0.500000,2.000000,1.000000", 16},
      {"(x,y) 1e300", nullptr, 16},
  };
  for (const ValueCase& c : cases) {
    compile(c.script);
    view(-4, 1.0 / 16, 3, -1.0 / 16);
    frame_clock_now = run_start_time + 0.5;
    std::string text = c.text ? c.text : "";
    if (!c.text) {
      char t[400];
      snprintf(t, sizeof t, "%f", 1e300);
      text = t;
    }
    int n = (int)text.size();
    std::set<int> want = reference(text, 96 - n * cw() / 2, c.row);
    ASSERT_FALSE(want.empty());
    readout(96, 32);
    EXPECT_EQ(pixels_of(0xFFFFFF), want) << c.script;
  }
}

TEST_F(Readout, CoordinatesAlongTheEdges) {
  // No program: no value, the coordinates only.
  func_mode = MODE_XY;
  view(-4, 1.0 / 16, 3, -1.0 / 16);
  std::set<int> want = reference("2.000000", 96 - 8 * cw() / 2, RH - 16);
  std::set<int> want_y = reference("1.000000", RW - 8 * cw(), 32 - ch() / 2);
  want.insert(want_y.begin(), want_y.end());
  readout(96, 32);
  // The value's white ink is absent; the coordinates are in 0xFFFF80.
  EXPECT_TRUE(pixels_of(0xFFFFFF).empty());
  EXPECT_EQ(pixels_of(0xFFFF80).size(), want.size());
  std::set<int> got = pixels_of(0xFFFF80);
  EXPECT_EQ(got, want);
}

TEST_F(Readout, CrossHairMarchesEvery32Ms) {
  func_mode = MODE_XYT;
  view(0, 1, 0, 1);
  for (int step = 0; step < 6; step++) {
    frame_now_ms = 32 * (5 + step) + 7;
    int k = 5 + step;
    readout(96, 32);
    for (int r = 0; r < RH - 20; r++) {
      uint32_t want = (r - k) % 4 != 0 ? BG : (((r - k) & 4) ? 0xFCFC7C : 0);
      if (r == 32) continue;
      ASSERT_EQ(buf[r * RW + 96] & 0xFFFFFF, want) << "row " << r << " step " << step;
    }
    for (int c = 0; c < 150; c++) {
      uint32_t want = (c - k) % 4 != 0 ? BG : (((c - k) & 4) ? 0xFCFC7C : 0);
      ASSERT_EQ(buf[32 * RW + c] & 0xFFFFFF, want) << "column " << c << " step " << step;
    }
  }
}

TEST_F(Readout, PointerOutsideTheFrameStillPrintsTheCoordinates) {
  func_mode = MODE_XY;
  view(0, 1, 0, 1);
  readout(-4, (float)RH + 2);
  EXPECT_TRUE(pixels_of(0xFCFC7C).empty());
  EXPECT_FALSE(pixels_of(0xFFFF80).empty());
}

TEST_F(Readout, SlowScriptShowsOnlyTheCoordinates) {
  graph_readout_limit_ms = 1;
  app_settings.timeoutms = 100;
  compile("(x,y) { i=0; while(i>=0) { i=i+1; } return i; }");
  view(-4, 1.0 / 16, 3, -1.0 / 16);
  for (int i = 0; i < 3; i++) {
    auto t0 = std::chrono::steady_clock::now();
    readout(96, 32);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 60000.0);  // the loops are broken after the limit (the bound catches a hang)
    EXPECT_TRUE(pixels_of(0xFFFFFF).empty());
    EXPECT_FALSE(pixels_of(0xFFFF80).empty());
  }
  // The program's loops are whole again: the pool still runs it until its
  // own time-out.
  auto t0 = std::chrono::steady_clock::now();
  frame();
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 90.0);
}

TEST_F(Readout, TimedRunCopiesArgumentsAndSurvivesFaults) {
  compile("(x,y,&r,&g,&b) { r=x*y; g=7; return x+y; }");
  double r = 0, g = 0, b = 0;
  struct {
    double x, y;
    double *r, *g, *b;
  } __attribute__((packed)) args = {3, 4, &r, &g, &b};
  int finished = 0;
  double v = run_compiled_timed(60000, &finished, (int)sizeof args, active_program.entry, nullptr, &args);
  ASSERT_EQ(finished, 1);
  EXPECT_EQ(v, 7.0);
  EXPECT_EQ(r, 12.0);
  EXPECT_EQ(g, 7.0);
  EXPECT_EQ(b, 0.0);
  // Code that faults: no value, and the frame goes on.
  static const uint8_t bad_read[] = {0xA1, 0x10, 0x00, 0x00, 0x00, 0xC3};  // mov eax,[0x10]
  graph_pool_stop();
  memcpy(active_program.entry, bad_read, sizeof bad_read);
  finished = 1;
  v = run_compiled_timed(60000, &finished, (int)sizeof args, active_program.entry, nullptr, &args);
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(v, 0.0);
  EXPECT_EQ(run_compiled_timed(1, &finished, 100000, active_program.entry, nullptr, &args), 0.0);
  EXPECT_EQ(finished, 0);
}

TEST_F(Readout, NothingWithThePianoOrOverACodeWindow) {
  compile("(x) x");
  menu_host.piano_enabled = 1;
  readout(96, 32);
  EXPECT_EQ(pixels_of(BG).size(), (size_t)RW * RH);
  compile("(x,y) x");  // the piano leaves the 2D modes alone
  readout(96, 32);
  EXPECT_FALSE(pixels_of(0xFFFF80).empty());
  menu_host.piano_enabled = 0;
  app_settings.showcode = 1;
  frame_ide.pointer_over_window = [](int x, int y) { return x > 90 && y > 20 && x < 100 && y < 40 ? 1 : 0; };
  readout(96, 32);
  EXPECT_EQ(pixels_of(BG).size(), (size_t)RW * RH);
  readout(120, 32);
  EXPECT_FALSE(pixels_of(0xFFFF80).empty());
  // Not in the 3D modes and "()".
  app_settings.showcode = 0;
  compile("() { }");
  readout(96, 32);
  EXPECT_EQ(pixels_of(BG).size(), (size_t)RW * RH);
}

TEST_F(Readout, DrawnByTheFrameOverTheGraph) {
  app_settings.showgrid = 1;
  compile("(x,y) 0");
  plat_mouse_warp(20, 10);
  for (int i = 0; i < 3; i++) frame();
  EXPECT_EQ(frame_target.height, H);
  int dots = 0;
  for (int y = 0; y < H; y++)
    if (px(20, y) == 0xFCFC7C) dots++;
  EXPECT_GE(dots, H / 8 - 1);
}

TEST(FramePrimitivesClip, RectanglesFarOutsideTheFrame) {
  std::vector<uint32_t> pix(20 * 10, 0);
  frame_target_set(pix.data(), 80, 20, 10, 0);
  // A corner at the largest int: columns 10 to the right edge, none left of 10.
  draw_fill_rect(10, 3, INT_MAX, 4, 5);
  for (int x = 0; x < 20; x++) EXPECT_EQ(pix[3 * 20 + x], x >= 10 ? 5u : 0u) << x;
  // Rows from the smallest to the largest int: clipped, done at once.
  draw_fill_rect(2, INT_MIN, 3, INT_MAX, 6);
  for (int y = 0; y < 10; y++) EXPECT_EQ(pix[y * 20 + 2], 6u) << y;
  draw_fill_rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX, 7);
  for (uint32_t p : pix) ASSERT_EQ(p, 7u);
  draw_fill_rect(20, 0, 31, 10, 8);  // wholly right of the frame
  draw_fill_rect(-30, 0, 0, 10, 8);
  draw_fill_rect(0, 10, 20, 13, 8);
  for (uint32_t p : pix) ASSERT_EQ(p, 7u);
  draw_hline(0, INT_MAX, 9, 1);
  draw_vline(19, INT_MIN, INT_MAX, 2);
  EXPECT_EQ(pix[9 * 20 + 0], 1u);
  EXPECT_EQ(pix[0 * 20 + 19], 2u);
}
