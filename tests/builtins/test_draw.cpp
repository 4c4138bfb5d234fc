// Colours, clearing, pixels, spans and lines under the caller's rounding.
#include <cmath>

#include "tests/builtins/bi_fixture.h"

using Draw = Frame;

TEST_F(Draw, RgbRoundsWithTheCallersModeAndClamps) {
  EXPECT_EQ(bi_rgb(2.5, 3.5, -7), 2 * 65536 + 4 * 256 + 0);  // nearest-even
  EXPECT_EQ(bi_rgb(300, 255.4, 0.6), 0xFFFF01);
  load_cw(0x1E3F);  // the caller truncates
  EXPECT_EQ(bi_rgb(2.9, 3.9, 1.9), 0x020301);
  load_cw(0x1A3F);  // the caller rounds up
  EXPECT_EQ(bi_rgb(2.1, 3.1, 1.1), 0x030402);
  load_cw(0x123F);
}

TEST_F(Draw, SetcolKeepsChannelsUnclampedAndRgbUnmasked) {
  bi_setcol3(300, -5, 128);
  EXPECT_EQ(draw_colour.r, 300);
  EXPECT_EQ(draw_colour.g, -5);
  EXPECT_EQ(draw_colour.b, 128);
  EXPECT_EQ(draw_colour.rgb, 0xFF0080);
  bi_setcol(0x1AB1234);
  EXPECT_EQ(draw_colour.rgb, 0x1AB1234);
  EXPECT_EQ(draw_colour.r, 0xAB);
  EXPECT_EQ(draw_colour.g, 0x12);
  EXPECT_EQ(draw_colour.b, 0x34);
  setcol_sse(255.9);  // truncated through single precision
  EXPECT_EQ(draw_colour.rgb, 255);
  bi_setcol(255.5);  // nearest-even
  EXPECT_EQ(draw_colour.rgb, 256);
  EXPECT_EQ(gate_counter::enters, 0);  // colour selection runs outside the gate
}

// cls fills the frame and stops at its last pixel, also when the pixel count
// is not a multiple of 8 and when rows are narrower than the pitch.
TEST_F(Draw, ClsStopsAtTheFrameEnd) {
  struct { int w, h, pitch; } cases[] = {{13, 7, 13}, {13, 7, 16}, {5, 3, 5}, {64, 48, 72}};
  for (auto c : cases) {
    make_frame(c.w, c.h, c.pitch);
    bi_cls(0x123456);
    EXPECT_EQ(count_colour(0x123456), c.w * c.h) << c.w << "x" << c.h;
    EXPECT_TRUE(guards_intact()) << c.w << "x" << c.h << " pitch " << c.pitch;
  }
  EXPECT_EQ(gate_counter::enters, 4);
  EXPECT_EQ(gate_counter::leaves, 4);
}

TEST_F(Draw, ClsResetsTextOffsetsOnlyInItsOneArgumentForm) {
  draw_pen.text_dx = 5;
  draw_pen.text_dy = 7;
  bi_cls3(1, 2, 300);
  EXPECT_EQ(at(3, 3), 0x0102FFu);
  EXPECT_EQ(draw_pen.text_dx, 5);
  bi_cls(0);
  EXPECT_EQ(draw_pen.text_dx, 0);
  EXPECT_EQ(draw_pen.text_dy, 0);
  make_frame(0, 0, 8);
  bi_cls(0x55);
  EXPECT_TRUE(guards_intact());
}

TEST_F(Draw, ClsOfTheDisplaySurfaceGoesToTheDisplay) {
  static uint32_t got;
  builtin_host.clear_frame_buffer = [](uint32_t c) { got = c; };
  frame_target.direct = 1;
  bi_cls(0xABCDEF);
  frame_target.direct = 0;
  EXPECT_EQ(got, 0xABCDEFu);
  EXPECT_EQ(count_colour(0xABCDEF), 0);
}

TEST_F(Draw, ClzClearsTheViewWindowOnly) {
  bi_setview(4, 10, 20, 30);
  bi_clz(2.5);
  int n = 0;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      bool in = x >= 4 && x < 20 && y >= 10 && y < 30;
      EXPECT_EQ(z_at(x, y) == 2.5f, in) << x << "," << y;
      n += in;
    }
  EXPECT_EQ(n, 16 * 20);
  clz_sse(1.0);
  EXPECT_EQ(z_at(4, 10), 1.0f);
  EXPECT_EQ(z_at(3, 10), z_at(0, 0));
}

TEST_F(Draw, SetpixFloorsWindowCoordinates) {
  clear(0);
  bi_setcol(0xFF);
  bi_setpix(2.7, 1.2);
  EXPECT_EQ(at(2, 1), 0xFFu);
  bi_setpix(-0.5, 3);  // floor gives -1: outside
  EXPECT_EQ(count_colour(0xFF), 1);
  setpix_sse(-0.5, 3);  // truncation gives 0
  EXPECT_EQ(at(0, 3), 0xFFu);
  EXPECT_EQ(store_cw(), 0x123F);  // the script's control word is back
  bi_setview(10, 5, 30, 25);
  bi_setcol(0xAA);
  bi_setpix(0, 0);
  bi_setpix(19.99, 19.99);
  bi_setpix(20, 0);  // one past the window
  bi_setpix(-1, 0);
  EXPECT_EQ(at(10, 5), 0xAAu);
  EXPECT_EQ(at(29, 24), 0xAAu);
  EXPECT_EQ(count_colour(0xAA), 2);
  EXPECT_TRUE(guards_intact());
}

TEST_F(Draw, SetpixWithDepthAndGetpix) {
  bi_setcol(0x102030);
  bi_setpix3(5, 6, 7.25);
  double r = -1, g = -1, b = -1;
  EXPECT_EQ(bi_getpix(5.5, 6.9, &r, &g, &b), 7.25);
  EXPECT_EQ(r, 0x10);
  EXPECT_EQ(g, 0x20);
  EXPECT_EQ(b, 0x30);
  setpix_depth_sse(8.9, 6.1, 3.5);
  EXPECT_EQ(getpix_sse(8.9, 6.1, &r, &g, &b), 3.5);
  // getpix takes frame coordinates, not window ones.
  bi_setview(10, 10, 40, 40);
  bi_setpix(0, 0);
  EXPECT_EQ(bi_getpix(10, 10, &r, &g, &b), z_at(10, 10));
  EXPECT_EQ(r, 0x10);
  // Outside the frame: nothing read, nothing written.
  r = g = b = 99;
  bi_getpix(-1, 0, &r, &g, &b);
  bi_getpix(64, 0, &r, &g, &b);
  bi_getpix(0, 1e12, &r, &g, &b);
  EXPECT_EQ(r, 99);
}

TEST_F(Draw, SethlinSkipsColumnsLeftOfTheWindow) {
  clear(0);
  double col[10];
  for (int i = 0; i < 10; i++) col[i] = 100 + i;
  script_memory_set(SCRIPT_MEM_STATICS, col, sizeof col);
  bi_sethlin(-3, 2, col, 10);
  for (int x = 0; x < 7; x++) EXPECT_EQ(at(x, 2), 103u + x);
  EXPECT_EQ(at(7, 2), 0u);
  // All 32 bits stored, no clamping; colours rounded with the caller's mode.
  col[0] = -1;
  col[1] = 2.5;
  bi_sethlin(0, 3, col, 2);
  EXPECT_EQ(at(0, 3), 0xFFFFFFFFu);
  EXPECT_EQ(at(1, 3), 2u);
  // Cut to the window's width.
  bi_sethlin(60, 4, col, 10);
  EXPECT_TRUE(guards_intact());
  double back[10] = {};
  script_memory_set(SCRIPT_MEM_PROGRAM, back, sizeof back);
  bi_gethlin(-3, 2, back, 10);
  for (int i = 3; i < 10; i++) EXPECT_EQ(back[i], 100 + i);
  EXPECT_EQ(back[0], 0);  // columns left of the window are not read
  bi_gethlin(0, 3, back, 1);
  EXPECT_EQ(back[0], -1);  // read as a signed 32-bit value
}

// The count is also cut to the doubles the script's array holds.
TEST_F(Draw, SethlinAndGethlinStopAtTheEndOfTheScriptsArray) {
  clear(7);
  struct { double arr[4]; double after[6]; } blk;
  for (double &d : blk.arr) d = 1;
  for (double &d : blk.after) d = 555;
  script_memory_set(SCRIPT_MEM_STATICS, blk.arr, sizeof blk.arr);
  bi_gethlin(0, 0, blk.arr, 10);
  for (double d : blk.after) EXPECT_EQ(d, 555);
  for (double d : blk.arr) EXPECT_EQ(d, 7);
  gethlin_sse(0, 0, blk.arr, 10);
  gethlin_sse2(0, 0, blk.arr, 10);
  for (double d : blk.after) EXPECT_EQ(d, 555);
  // sethlin reads no further: only 4 pixels change.
  for (double &d : blk.arr) d = 9;
  bi_sethlin(0, 1, blk.arr, 10);
  sethlin_sse(0, 2, blk.arr, 10);
  sethlin_sse2(0, 3, blk.arr, 10);
  EXPECT_EQ(count_colour(9), 12);
  EXPECT_EQ(count_colour(555), 0);
  // A scalar passed by address (no known block) holds one double.
  struct { double x, guard[3]; } sc = {0, {555, 555, 555}};
  bi_gethlin(0, 0, &sc.x, 4);
  EXPECT_EQ(sc.x, 7);
  EXPECT_EQ(sc.guard[0], 555);
  // GLOB and KEYSTATUS are known host arrays.
  host_vars.numframes = 12345;  // (whatever another test left there)
  bi_gethlin(0, 0, &host_vars.glob[30], 10);
  EXPECT_EQ(host_vars.glob[31], 7);
  EXPECT_EQ(host_vars.numframes, 12345);  // the next variable is untouched
}

TEST_F(Draw, SseSpanVariantsTruncateThroughSinglePrecision) {
  clear(0);
  double col[3] = {7.9, -1.5, 16777217.0};  // the last is not a float
  script_memory_set(SCRIPT_MEM_STATICS, col, sizeof col);
  sethlin_sse(1.9, 0.9, col, 3);
  EXPECT_EQ(at(1, 0), 7u);
  EXPECT_EQ(at(2, 0), 0xFFFFFFFFu);
  EXPECT_EQ(at(3, 0), 16777216u);
  sethlin_sse2(1.9, 1.9, col, 3);
  EXPECT_EQ(at(1, 1), 7u);
  EXPECT_EQ(at(3, 1), 16777217u);
  bi_sethlin(1.9, 2, col, 2.5);  // floored coordinates; n nearest-even = 2
  EXPECT_EQ(at(1, 2), 8u);
  EXPECT_EQ(at(2, 2), 0xFFFFFFFEu);
  EXPECT_EQ(at(3, 2), 0u);
}

TEST_F(Draw, VerticalAndHorizontalLinesLeaveTheLargerEnd) {
  clear(0);
  bi_setcol(1);
  bi_moveto(10, 1);
  bi_lineto(10, 5);
  for (int y = 1; y <= 4; y++) EXPECT_EQ(at(10, y), 1u);
  EXPECT_EQ(at(10, 5), 0u);
  EXPECT_EQ(count_colour(1), 4);
  bi_setcol(2);
  bi_lineto(3, 5);  // towards smaller x: column 10 is the larger end
  for (int x = 3; x <= 9; x++) EXPECT_EQ(at(x, 5), 2u);
  EXPECT_EQ(at(10, 5), 0u);
  EXPECT_EQ(draw_pen.x, 3);
  EXPECT_EQ(draw_pen.z, script_view.hz);
}

TEST_F(Draw, DiagonalLinesIncludeBothEnds) {
  clear(0);
  bi_setcol(3);
  bi_moveto(2, 2);
  bi_lineto(12, 7);
  EXPECT_EQ(at(2, 2), 3u);
  EXPECT_EQ(at(12, 7), 3u);
  EXPECT_EQ(count_colour(3), 11);  // one pixel per column
  bi_setcol(4);
  bi_moveto(30, 40);
  bi_lineto(33, 30);
  // One pixel per row, both end rows included (the minor coordinate is
  // taken at the pixel centres).
  EXPECT_EQ(count_colour(4), 11);
  int first = 0, last = 0;
  for (int x = 0; x < W; x++) {
    first += at(x, 30) == 4u;
    last += at(x, 40) == 4u;
  }
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 1);
  EXPECT_EQ(store_cw(), 0x123F);
}

TEST_F(Draw, LinesClipAtTheViewEdges) {
  clear(0);
  bi_setview(8, 8, 40, 30);
  bi_setcol(5);
  struct { double x0, y0, x1, y1; } lines[] = {
      {-100, -50, 200, 120}, {-10, 5, 100, 5}, {5, -10, 5, 100}, {-5, -5, -1, 50},
      {31.9, 0, 100, 21.9}, {50, 50, -60, -40}, {-1e9, 3, 1e9, 4},
  };
  for (auto l : lines) {
    bi_moveto(l.x0, l.y0);
    bi_lineto(l.x1, l.y1);
  }
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      if (!(x >= 8 && x < 40 && y >= 8 && y < 30)) { EXPECT_NE(at(x, y), 5u) << x << "," << y; }
  EXPECT_GT(count_colour(5), 60);
  EXPECT_TRUE(guards_intact());
  // A segment wholly beyond one side draws nothing.
  clear(0);
  bi_moveto(-5, -5);
  bi_lineto(-1, 50);
  EXPECT_EQ(count_colour(5), 0);
}

TEST_F(Draw, ThreeDLinesAreDepthTestedAndClippedAtTheNearPlane) {
  clear(0);
  bi_clz(1000);
  bi_setcam(0, 0, 0, 0, 0);  // looking along +z, x right, y down
  bi_setcol(6);
  // A line at depth 10 across the centre row.
  bi_moveto3(-1, 0, 10);
  bi_lineto3(1, 0, 10);
  int row = (int)script_view.hy;
  int n = 0;
  for (int x = 0; x < W; x++) n += at(x, row) == 6u;
  EXPECT_GT(n, 5);
  EXPECT_NEAR(z_at(W / 2, row), 10.0f, 1e-3);
  // Farther line on the same pixels fails the depth test.
  bi_setcol(7);
  bi_moveto3(-2, 0, 20);
  bi_lineto3(2, 0, 20);
  EXPECT_EQ(at(W / 2, row), 6u);
  // Both ends behind the near plane: nothing drawn, the pen still moves.
  clear(0);
  gate_counter::reset();
  bi_moveto3(0, 0, -1);
  bi_lineto3(1, 1, 0.01);
  EXPECT_EQ(count_colour(7), 0);
  EXPECT_EQ(draw_pen.z, 0.01);
  EXPECT_EQ(gate_counter::enters, 0);
  // One end behind: drawn from the plane on.
  bi_clz(1000);
  gate_counter::reset();
  bi_moveto3(0.01, 0, -5);
  bi_lineto3(0.01, 0.5, 5);
  EXPECT_GT(count_colour(7), 0);
  EXPECT_EQ(gate_counter::enters, 1);
  EXPECT_TRUE(guards_intact());
}

TEST_F(Draw, BuiltinsThatTouchTheFrameTakeTheGateFlat) {
  double c[4] = {};
  double r, g, b;
  bi_setpix(1, 1);
  bi_setpix3(1, 1, 1);
  bi_getpix(1, 1, &r, &g, &b);
  bi_sethlin(0, 0, c, 1);
  bi_gethlin(0, 0, c, 1);
  bi_clz(1);
  bi_moveto(0, 0);
  bi_lineto(5, 5);
  bi_setview(0, 0, 10, 10);
  EXPECT_EQ(gate_counter::enters, 8);  // moveto runs outside the gate
  EXPECT_EQ(gate_counter::leaves, 8);
  EXPECT_EQ(gate_counter::max_depth, 1);
}

// A coordinate that is not a number draws nothing and returns at once.
TEST_F(Draw, LinesWithEndsThatAreNotNumbersDrawNothing) {
  clear(0);
  bi_setcol(8);
  const double nan = std::nan(""), inf = INFINITY;
  struct { double x0, y0, x1, y1; } lines[] = {
      {0, nan, 10, 20}, {nan, 0, 10, 20}, {0, 0, inf, 20}, {-inf, 3, 5, 9}, {1, 1, nan, nan},
  };
  for (auto l : lines) {
    bi_moveto(l.x0, l.y0);
    bi_lineto(l.x1, l.y1);
  }
  EXPECT_EQ(count_colour(8), 0);
  bi_moveto3(0, 0, 1);
  bi_lineto3(nan, 0, 1);
  EXPECT_TRUE(guards_intact());
}
