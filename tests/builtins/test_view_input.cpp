// Camera, view and grid; keyboard, mouse, tracker readings, clock, noise,
// refresh and sleep.
#include <chrono>
#include <cmath>
#include <ctime>

#include "tests/builtins/bi_fixture.h"
#include "platform/platform.h"

using View = Frame;

TEST_F(View, SetviewClipsToTheFrame) {
  bi_setview(-10, -10, 5000, 5000);
  EXPECT_EQ(script_view.x0, 0);
  EXPECT_EQ(script_view.y0, 0);
  EXPECT_EQ(script_view.x1, W);
  EXPECT_EQ(script_view.y1, H);
  EXPECT_EQ(script_view.width, W);
  bi_setview7(4, 6, 20, 30, 1.5, 2.5, 3.5);
  EXPECT_EQ(script_view.origin, &at(4, 6));
  // rows is indexed from the top of the view, so entry 24 is frame row 6 + 24 = 30, the row just
  // past the last one.
  EXPECT_EQ(script_view.rows[24], &at(4, 30));
  EXPECT_EQ(script_view.hx, 1.5f);
  EXPECT_EQ(script_view.hz, 3.5f);
  bi_setview(300, 0, 100, 50);  // x1 becomes x0: empty
  EXPECT_EQ(script_view.width, 0);
  // The clear removes earlier output, so a pixel in the drawing colour could only come from the
  // four calls below, each of which has to cope with a view of no width.
  clear(0);
  bi_setpix(0, 0);
  bi_moveto(0, 0);
  bi_lineto(10, 10);
  bi_printf("A");
  EXPECT_EQ(count_colour(draw_colour.rgb), 0);
  EXPECT_TRUE(guards_intact());
}

TEST_F(View, SetviewFourArgumentsCentresTheProjection) {
  // The view is 40 wide and 20 high: hx and hy are its half sizes, 20 and 10, and hz takes half
  // the width as well.
  bi_setview(10, 20, 50, 40);
  EXPECT_EQ(script_view.hx, 20.0f);
  EXPECT_EQ(script_view.hy, 10.0f);
  EXPECT_EQ(script_view.hz, 20.0f);
}

TEST_F(View, SetcamBuildsTheBasisAndHandsItOver) {
  static int calls[2];
  calls[0] = calls[1] = 0;
  // A lambda without captures can be stored as a plain function pointer, so the counters are
  // static and are zeroed by hand. Index 1 counts the two camera calls and index 0 the one
  // bi_setview.
  builtin_host.view_handover = [](int listener) { calls[listener]++; };
  script_camera.map_style = 1;
  // The last angle is pi/2, which tips the view from z to y: forward becomes (0,1,0), down becomes
  // (0,0,-1), and right stays on x.
  bi_setcam(1, 2, 3, 0, 1.5707963);
  EXPECT_NEAR(script_camera.forward.y, 1, 1e-7);
  EXPECT_NEAR(script_camera.forward.z, 0, 1e-7);
  EXPECT_NEAR(script_camera.right.x, 1, 1e-7);
  EXPECT_NEAR(script_camera.down.z, -1, 1e-7);
  EXPECT_NEAR(script_camera.down.y, 0, 1e-7);
  EXPECT_EQ(script_camera.pos.z, 3);
  EXPECT_EQ(script_camera.map_style, 0);
  bi_setcam12(0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4);  // taken as given
  EXPECT_EQ(script_camera.right.x, 2);
  EXPECT_EQ(script_camera.forward.z, 4);
  bi_setview(0, 0, 8, 8);
  EXPECT_EQ(calls[1], 2);
  EXPECT_EQ(calls[0], 1);
  EXPECT_EQ(bi_setxyz(1, 2, 3), 0.0);
}

TEST_F(View, SetgridPostsOrRefuses) {
  host_vars.xres = 800;
  host_vars.yres = 600;
  posted_grid = {};
  // A grid is refused when an extent is zero, as here, or far too small or too large, as in the
  // next two calls. A refusal returns -1 and posts nothing.
  EXPECT_EQ(bi_setgrid(0, 0, 0, 1), -1.0);
  EXPECT_EQ(bi_setgrid(0, 0, 1, 1e-17), -1.0);
  EXPECT_EQ(bi_setgrid(0, 0, 2e16, 1), -1.0);
  EXPECT_EQ(posted_grid.posted, 0);
  // The steps are signed extents over the resolution: dx is (4 - -4) / 800 = 0.01 and dy is (-3 -
  // 3) / 600 = -0.01. A grid that runs downwards is therefore accepted.
  EXPECT_EQ(bi_setgrid(-4, 3, 4, -3), 0.0);
  EXPECT_EQ(posted_grid.posted, 1);
  EXPECT_EQ(posted_grid.x0, -4);
  EXPECT_EQ(posted_grid.dx, 8.0 / 800);
  EXPECT_EQ(posted_grid.dy, -6.0 / 600);
  builtins_new_file_reset();
  EXPECT_EQ(posted_grid.posted, 0);
}

TEST_F(View, NewFileResetRestoresTheDrawingState) {
  // Colour, view, font, key flags and pen are all moved off their defaults first, so the checks
  // after the reset cannot pass on values that were never touched.
  bi_setcol3(1, 2, 3);
  bi_setview(5, 5, 10, 10);
  bi_setfont3(3, 3, 1);
  host_vars.keystatus[0x1E] = 1;
  draw_pen = {1, 2, 3, 4, 5};
  builtins_new_file_reset();
  EXPECT_EQ(draw_colour.rgb, 0xFFFFFF);
  EXPECT_EQ(draw_colour.r, 255);
  EXPECT_EQ(script_view.width, W);
  EXPECT_EQ(script_view.hz, W / 2);
  EXPECT_EQ(draw_pen.z, W / 2);
  EXPECT_EQ(draw_pen.x, 0);
  EXPECT_EQ(draw_pen.text_dy, 0);
  EXPECT_EQ(text_font.style, -1);
  EXPECT_EQ(text_font.font_index, 4);
  EXPECT_EQ(host_vars.keystatus[0x1E], 0);
  EXPECT_EQ(tracker_state.pos.z, -2);
}

using Input = Frame;

TEST_F(Input, KeystatReadsTheKeyFlags) {
  key_down[0x1E] = 1;
  EXPECT_EQ(bi_keystat(0x1E), 1.0);
  EXPECT_EQ(bi_keystat(0x1E + 0.4), 1.0);
  EXPECT_EQ(bi_keystat(0x1F), 0.0);
  // Both ends of the array are set, so an index that wrapped, -1 to 255 or 256 to 0, would return
  // 1 and show up.
  key_down[255] = 1;
  key_down[0] = 1;
  EXPECT_EQ(bi_keystat(-1), 0.0);
  EXPECT_EQ(bi_keystat(256), 0.0);
  EXPECT_EQ(bi_keystat(1e10), 0.0);
  // key_down is global and also steers the tracker, so a key left down here would move the
  // readings in later tests.
  for (int i = 0; i < 256; i++) key_down[i] = 0;
}

TEST_F(Input, ReadmouseTakesAndClearsTheSums) {
  mouse_sums = {3, -4, 120, 0};
  double a = 7, b = 8, c = 9;
  EXPECT_EQ(bi_readmouse(&a, &a), 0.0);  // same variable: stop reading the mouse
  EXPECT_EQ(a, 7);
  EXPECT_EQ(mouse_sums.script_reads, 0);
  EXPECT_EQ(mouse_sums.x, 3);
  // The two-argument form takes and clears x and y but leaves the wheel sum, which waits for the
  // three-argument form.
  bi_readmouse(&a, &b);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, -4);
  EXPECT_EQ(mouse_sums.script_reads, 1);
  EXPECT_EQ(mouse_sums.x, 0);
  EXPECT_EQ(mouse_sums.wheel, 120);
  bi_readmouse3(&a, &b, &c);
  EXPECT_EQ(c, 120);
  EXPECT_EQ(mouse_sums.wheel, 0);
}

TEST_F(Input, Readmag6dMovesClampsAndTurns) {
  tracker_reset();
  // v holds position in 0 to 2, right in 3 to 5, down in 6 to 8 and forward in 9 to 11.
  double v[13], btn;
  auto read = [&] {
    return bi_readmag6d(0, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9],
                        &v[10], &v[11], &btn);
  };
  host_vars.bstatus = 3;
  key_down[0x36] = 1;  // right Shift: 0.04 a call
  key_down[0xCD] = 1;  // right arrow
  EXPECT_EQ(read(), 1.0);
  EXPECT_NEAR(v[0], 0.04, 1e-12);
  EXPECT_EQ(btn, 3);
  // 101 calls of 0.04 would reach 4.04, so x must have stopped at its limit of 2.
  for (int i = 0; i < 100; i++) read();
  EXPECT_EQ(v[0], 2.0);
  key_down[0xCD] = 0;
  key_down[0xC8] = 1;  // up arrow: z to 1 and no further
  // 200 calls could travel 8 units, more than the whole range of z from -3 to 1, so each loop is
  // sure to end at a limit.
  for (int i = 0; i < 200; i++) read();
  EXPECT_EQ(v[2], 1.0);
  key_down[0xC8] = 0;
  key_down[0xD0] = 1;
  for (int i = 0; i < 200; i++) read();
  EXPECT_EQ(v[2], -3.0);
  key_down[0xD0] = key_down[0x36] = 0;
  // A yaw of pi/2 turns right into forward.
  mouse_sums = {100 * 1.5707963267948966 * 1.0, 0, 0, 0};
  // The mouse turns the view by 0.01 radian a unit, so about 157.08 units make the quarter turn.
  // The reading also uses up the sum and marks the mouse as read by the script.
  read();
  EXPECT_NEAR(v[3], 0, 1e-9);  // right.x
  EXPECT_NEAR(v[5], -1, 1e-9);  // right.z
  EXPECT_NEAR(v[11], 0, 1e-9);  // forward.z
  EXPECT_NEAR(v[9], 1, 1e-9);  // forward.x
  EXPECT_EQ(mouse_sums.x, 0);
  EXPECT_EQ(mouse_sums.script_reads, 1);
}

// The array forms write no further than the script's arrays reach.
TEST_F(Input, Readmag6dArrayFormsStayInsideTheirArrays) {
  tracker_reset();
  struct { double pos[3], right[3], down[3], fwd[3], block[3], guard[2]; } a;
  for (double &g : a.guard) g = 555;
  // The registered size stops short of the guard. The block array lies right before it, so a write
  // past its third double would change the 555.
  script_memory_set(SCRIPT_MEM_STATICS, &a, sizeof a - sizeof a.guard);
  double btn;
  bi_readmag6d_b(0, a.pos, a.right, a.down, a.fwd, a.block, &btn);
  EXPECT_EQ(a.pos[2], -2);
  EXPECT_EQ(a.fwd[2], 1);
  EXPECT_EQ(a.block[0], 0);
  EXPECT_EQ(a.guard[0], 555);
  // Scalars handed by address: one double each.
  script_memory_set(SCRIPT_MEM_STATICS, nullptr, 0);
  // No region is registered now, so the reach of a pointer is unknown and just one double is
  // written: s.p gets the x of the position and its neighbours stay.
  struct { double p, g1, g2; } s = {9, 555, 555};
  double r[3], d[3], f[3];
  bi_readmag6d_a(0, &s.p, r, d, f, &btn);
  EXPECT_EQ(s.p, 0);
  EXPECT_EQ(s.g1, 555);
  EXPECT_EQ(s.g2, 555);
  // The last array: its end is the end of the script block.
  struct { double arr[4], after[2]; } t = {{1, 1, 1, 1}, {555, 555}};
  // From arr[2] to the end of this region there is room for two doubles, so the third component of
  // down is dropped instead of landing in after[0].
  script_memory_set(SCRIPT_MEM_PROGRAM, t.arr, sizeof t.arr);
  tracker_reset();
  bi_readmag6d_a(0, r, d, &t.arr[2], f, &btn);  // down (0,1,0) into the last two
  EXPECT_EQ(t.arr[2], 0);
  EXPECT_EQ(t.arr[3], 1);
  EXPECT_EQ(t.after[0], 555);
}

TEST_F(Input, Readacc3dAndSpacenav) {
  tracker_reset();
  mouse_sums = {10, -5, 0, 0};
  double x, y, z, b;
  EXPECT_EQ(bi_readacc3d(&x, &y, &z, &b), 1.0);
  EXPECT_NEAR(x, -1.0, 1e-12);
  EXPECT_NEAR(y, 1.5, 1e-12);
  EXPECT_EQ(z, 0);
  EXPECT_EQ(mouse_sums.x, 0);
  // Starting from ones shows that the call writes all seven outputs and does not just leave zeros
  // in place.
  double v[7] = {1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(bi_readspacenav(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]), 1.0);
  for (double d : v) EXPECT_EQ(d, 0);
}

TEST_F(Input, KlockGivesTheDateAndTheRunTime) {
  time_t now = time(nullptr);
  struct tm lt, ut;
  localtime_r(&now, &lt);
  gmtime_r(&now, &ut);
  // A positive selector reads local time and the same selector negated reads UTC.
  EXPECT_EQ(bi_klock(5), lt.tm_mday);
  EXPECT_EQ(bi_klock(-5), ut.tm_mday);
  EXPECT_EQ(bi_klock(-2), ut.tm_year + 1900);
  EXPECT_EQ(bi_klock(3), lt.tm_mon + 1);
  EXPECT_EQ(bi_klock(4), lt.tm_wday);
  EXPECT_EQ(bi_klock(10), 0.0);
  EXPECT_EQ(bi_klock(-10), 0.0);
  double k = bi_klock(-1);
  // The value packs date and time as decimal digits, so 5 March 2024 at 06:07:08 is
  // 20240305060708. The tolerance lets the clock tick between the two readings: from 06:07:59 to
  // 06:08:00 the number grows by 41.
  double expect = (ut.tm_year + 1900) * 1e10 + (ut.tm_mon + 1) * 1e8 + ut.tm_mday * 1e6;
  EXPECT_NEAR(k, expect + ut.tm_hour * 1e4 + ut.tm_min * 100 + ut.tm_sec, 120);
  double ms = bi_klock(9);
  EXPECT_TRUE(ms >= 0 && ms < 1000);
  static double clock_now;
  auto saved = builtin_seconds;
  builtin_seconds = [] { return clock_now; };
  clock_now = 100;
  // The compile is put at second 90 and the replaced clock stands at 100, so selector 0 gives the
  // 10 seconds since. The selector is rounded, so 0.4 means 0 too.
  builtins_compile_succeeded(90);
  EXPECT_EQ(bi_klock(0), 10.0);
  EXPECT_EQ(bi_klock(0.4), 10.0);
  builtin_seconds = saved;
}

// The permutation follows the C runtime's generator from seed 1.
TEST_F(Input, NoisePermutationAndValues) {
  plat_srand(1);
  noise_init();
  uint32_t st = 1;
  int p[256];
  for (int i = 0; i < 256; i++) p[i] = i;
  // A shuffle from the top down: r has 15 bits, so j falls in 0 to i. The first step gives r = 41
  // and j = (41 * 256) >> 15 = 0, which swaps entries 255 and 0.
  for (int i = 255; i >= 1; i--) {
    st = st * 214013u + 2531011u;
    int r = (st >> 16) & 0x7FFF;
    int j = (r * (i + 1)) >> 15;
    std::swap(p[i], p[j]);
  }
  for (int i = 0; i < 256; i++) {
    EXPECT_EQ(noise_perm[i], p[i]);
    // The second half repeats the first, so an index up to 511 can be looked up without wrapping.
    EXPECT_EQ(noise_perm[256 + i], p[i]);
  }
  for (int i = -5; i <= 5; i++) {
    // At whole coordinates the offset into the cell is 0, and so is the gradient product.
    EXPECT_EQ(bi_noise(i), 0.0) << i;
    EXPECT_EQ(bi_noise2(i, 2 * i), 0.0);
    EXPECT_EQ(bi_noise3(i, 3, -i), 0.0);
  }
  // A reference at one point: 1D noise at 0.25, cell 0, offset 0.25.
  auto g1 = [](int h, double x) {
    static const int gx[16] = {1, -1, 1, -1, 1, -1, 1, -1, 0, 0, 0, 0, 1, -1, 0, 0};
    return gx[h & 15] * x;
  };
  // The fade weight at 0.25 is 0.0625 * 2.5 = 0.15625, so the result lies close to the value of
  // the left corner.
  double t = 0.25, f = t * t * (3 - 2 * t);
  double a = g1(p[p[p[0]]], t), b = g1(p[p[p[1]]], t - 1);
  EXPECT_NEAR(bi_noise(0.25), a + f * (b - a), 1e-6);
  // Continuous and bounded.
  double prev = bi_noise2(0.0, 0.37), maxd = 0;
  // The 400 steps run from 0 to 4 and cross cell borders, where a wrong blend would show as a jump
  // between neighbouring samples.
  for (int i = 1; i <= 400; i++) {
    double v = bi_noise2(i * 0.01, 0.37);
    EXPECT_LE(std::fabs(v), 2.0);
    maxd = std::max(maxd, std::fabs(v - prev));
    prev = v;
  }
  EXPECT_LT(maxd, 0.05);
  EXPECT_EQ(bi_noise3(1.5, 2.25, 3.75), bi_noise3(1.5, 2.25, 3.75));
}

TEST_F(Input, RefreshHandsTheFrameOverOnlyInTheProgramMode) {
  static int handovers;
  handovers = 0;
  builtin_host.frame_handover = [] { handovers++; };
  builtin_host.func_mode = 6;
  host_vars.numframes = 5;
  EXPECT_EQ(bi_refresh(0), 0.0);
  EXPECT_EQ(handovers, 0);
  EXPECT_EQ(gate_counter::enters, 0);
  builtin_host.func_mode = 11;
  EXPECT_EQ(bi_refresh(0), 0.0);
  EXPECT_EQ(handovers, 1);
  EXPECT_EQ(gate_counter::enters, 1);
  builtin_host.frame_handover = saved_host.frame_handover;  // default: counts frames
  bi_refresh(0);
  // The count goes from 5 to just 6: the call in mode 6 did nothing, and the replaced handover did
  // not count its frame.
  EXPECT_EQ(host_vars.numframes, 6);
}

TEST_F(Input, SleepIsCappedAndIgnoresNegatives) {
  using clk = std::chrono::steady_clock;
  // The asked and capped times are far apart, so a loaded machine's delays
  // never blur them.
  builtin_host.timeoutms = 60;
  auto t0 = clk::now();
  // Two minutes are asked for, but timeoutms caps the wait at 60 ms. The lower bound of 59 allows
  // for rounding in the timing.
  EXPECT_EQ(bi_sleep(120000), 0.0);
  double ms = std::chrono::duration<double, std::milli>(clk::now() - t0).count();
  EXPECT_GE(ms, 59);
  EXPECT_LT(ms, 60000);
  builtin_host.timeoutms = 120000;
  t0 = clk::now();
  bi_sleep(-3);
  bi_sleep(0.4);
  ms = std::chrono::duration<double, std::milli>(clk::now() - t0).count();
  EXPECT_LT(ms, 60000);  // neither sleeps (a sleep would take the whole 120 s)
}

extern "C" uint32_t quix_rt_rnd_step(void);
extern "C" uint32_t quix_rnd_seed;
extern "C" int32_t quix_nrnd_cached;

// srand sets the compiler's generator: rnd then follows its sequence.
TEST_F(Input, SrandSeedsTheScriptGenerator) {
  EXPECT_EQ(bi_srand(1), 0.0);
  // From seed 1 the step gives 1 * 214013 + 2531011 = 2745024, or 0x0029E2C0, the same recurrence
  // as in the noise test. The next full 32-bit value would be 0xC823F683, so the result comes back
  // with its top bit cleared.
  EXPECT_EQ(quix_rt_rnd_step(), 0x0029E2C0u);
  EXPECT_EQ(quix_rt_rnd_step(), 0x4823F683u);
  bi_srand(2.5);  // the caller's rounding: nearest-even
  EXPECT_EQ(quix_rnd_seed, 2u);
  load_cw(0x1A3F);
  bi_srand(2.1);  // rounding up
  // Rounding to nearest is restored before anything else runs, because the control word would stay
  // in force for later code.
  load_cw(0x123F);
  EXPECT_EQ(quix_rnd_seed, 3u);
  bi_srand(4294967296.0 + 7);  // the low 32 bits of the 64-bit value
  EXPECT_EQ(quix_rnd_seed, 7u);
  // Set by hand to show that seeding clears it, so nothing held from before the new seed is
  // carried over.
  quix_nrnd_cached = 1;
  bi_srand(5);
  EXPECT_EQ(quix_nrnd_cached, 0);
}
