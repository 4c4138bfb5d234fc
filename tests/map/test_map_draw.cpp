// The map renderer through the mapdraw built-ins: the box room seen from its
// middle (depths, the far wall's rectangle, textures), the fallback renderer,
// the depth buffer rules and the floating-point state of the caller.
#include <cmath>

#include "settings/settings.h"
#include "tests/map/map_draw_test.h"

// Box room: 16 x 16, ceiling 0, floor 8; the camera at its middle (8, 8, 4)
// looks along +x with a focal length of half the frame width, so the far
// wall (x = 16, 8 away) fills the frame's width exactly and rows 20..99.
static const double CX = 8, CY = 8, CZ = 4;

// A 2 x 2 checker on the far wall, one texel per half wall.
static const uint32_t T00 = 0xFF0000, T10 = 0x0000FF, T01 = 0x00FF00, T11 = 0xFFFF00;

struct BoxRoom : MapDrawTest {
  void load_box(bool with_sprites = false) {
    qvm_map m = box_room();
    if (!with_sprites) m.sprites.clear();
    ASSERT_EQ(load(put("box.qvm", m.qvm2())), 1);
  }
  void checker_far_wall() {
    std::string tex = put("checker.tga", tga_picture(2, 2, {T00, T10, T01, T11}));
    ASSERT_EQ(run("mapsetwallf(0,1,MAP_FILE,\"" + tex +
                  "\");mapsetwall(0,1,MAP_SCALEX,1/16);return(mapsetwall(0,1,MAP_SCALEY,1/8));"),
              0);
  }
};

TEST_F(BoxRoom, DepthsAtReferencePixels) {
  load_box();
  // getpix hands back the depth of the pixel.
  struct ref { int x, y; double z; } refs[] = {
      {10, 60, 8.0},            // far wall, left
      {150, 30, 8.0},           // far wall, upper right
      {80, 5, 320.0 / 55.0},    // ceiling: 4 above the eye, 55 rows above the centre
      {80, 115, 320.0 / 55.0},  // floor: 4 below, 55 rows below
      {20, 110, 320.0 / 50.0},  // floor, 50 rows below
  };
  for (const ref &r : refs) {
    char s[160];
    snprintf(s, sizeof s, "return(getpix(%d,%d,a,b,c));", r.x, r.y);
    EXPECT_NEAR(run(draw6(CX, CY, CZ, 0) + s), r.z, r.z * 2e-3) << r.x << "," << r.y;
    EXPECT_NEAR(depth(r.x, r.y), r.z, r.z * 2e-3);
  }
}

TEST_F(BoxRoom, FarWallRectangleAndNothingLeftOver) {
  load_box();
  checker_far_wall();
  prefill(0x123456);
  run(draw6(CX, CY, CZ, 0));
  int left = W, right = -1, top = H, bottom = -1, leftover = 0;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      uint32_t c = pix(x, y);
      if (c == T00 || c == T10 || c == T01 || c == T11) {
        EXPECT_NEAR(depth(x, y), 8.0f, 0.02f) << x << "," << y;
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
      leftover += pix(x, y) == 0x123456;
    }
  EXPECT_EQ(left, 0);
  EXPECT_EQ(right, W - 1);
  EXPECT_EQ(top, 20);
  EXPECT_EQ(bottom, 99);
  EXPECT_EQ(leftover, 0);
}

TEST_F(BoxRoom, CheckerTexelsAndPanSwap) {
  load_box();
  checker_far_wall();
  run(draw6(CX, CY, CZ, 0));
  // The wall runs from y = 0 (screen left) to y = 16; v from the ceiling down.
  EXPECT_EQ(pix(40, 40), T00);
  EXPECT_EQ(pix(120, 40), T10);
  EXPECT_EQ(pix(40, 80), T01);
  EXPECT_EQ(pix(120, 80), T11);
  // Half a texture along u swaps the columns.
  run("mapsetwall(0,1,MAP_PANX,0.5);" + draw6(CX, CY, CZ, 0));
  EXPECT_EQ(pix(40, 40), T10);
  EXPECT_EQ(pix(120, 40), T00);
  EXPECT_EQ(pix(40, 80), T11);
  // getpix reads the same colour the frame holds.
  run(draw6(CX, CY, CZ, 0) + "getpix(40,80,a,b,c);GLOB[0]=a;GLOB[1]=b;GLOB[2]=c;");
  EXPECT_EQ(g(0), 255);
  EXPECT_EQ(g(1), 255);
  EXPECT_EQ(g(2), 0);
}

TEST_F(BoxRoom, WallColourMultipliers) {
  load_box();
  checker_far_wall();
  // Red 0.5, green 2 (saturating), blue 1.
  run("mapsetwall(0,1,MAP_RGB,0.5,2,1);" + draw6(CX, CY, CZ, 0));
  EXPECT_EQ(pix(40, 40), 0x7F0000u);  // 255 * 64 / 128, rounded down
  EXPECT_EQ(pix(40, 80), 0x00FF00u);
  EXPECT_EQ(pix(120, 80), 0x7FFF00u);
}

TEST_F(BoxRoom, CameraOutsideEverySectorDrawsAllOfThem) {
  load_box();
  checker_far_wall();
  prefill(0x123456);
  // From x = -8 the near wall faces away and the far wall is seen through it,
  // 24 away; around the box the frame is cleared to black.
  EXPECT_EQ(run(draw6(-8, CY, CZ, 0)), 0);
  EXPECT_EQ(map_camera_sector, -1);
  EXPECT_NEAR(depth(80, 60), 24.0, 0.05);
  EXPECT_EQ(pix(75, 55), T00);
  EXPECT_EQ(pix(2, 2), 0u);
  EXPECT_EQ(pix(2, H - 3), 0u);
}

TEST_F(BoxRoom, TheCallersFloatingPointStateComesBack) {
  load_box();
  static const double pos[3] = {CX, CY, CZ}, r[3] = {0, 1, 0}, d[3] = {0, 0, 1}, f[3] = {1, 0, 0};
  frame_desc frame = {buf.data(), W * 4, W, H};
  // Flush-to-zero, denormals-are-zero, round down and two sticky flags.
  for (uint32_t want : {0x9FC0u, 0xBFC5u, 0x1F80u, 0x7F81u}) {
    __asm__ volatile("ldmxcsr %0" : : "m"(want));
    map_draw(&frame, W * H * 4, 0, pos, r, d, f, W / 2, H / 2, W / 2);
    uint32_t got;
    __asm__ volatile("stmxcsr %0" : "=m"(got));
    uint32_t dflt = 0x1F80;
    __asm__ volatile("ldmxcsr %0" : : "m"(dflt));
    EXPECT_EQ(got, want);
  }
  EXPECT_NEAR(depth(10, 60), 8.0, 0.02);
}

TEST_F(BoxRoom, OwnDepthBufferStartsFarAndGrows) {
  load_box();
  static const double pos[3] = {CX, CY, CZ}, r[3] = {0, 1, 0}, d[3] = {0, 0, 1}, f[3] = {1, 0, 0};
  // A frame without depth plane: the renderer's own buffer, far everywhere at
  // first, so the far wall is drawn whatever the memory held before.
  for (int size : {40, 80, 20, 160}) {
    std::vector<uint32_t> pixels((size_t)size * size, 0x123456);
    frame_desc frame = {pixels.data(), size * 4, size, size};
    map_draw(&frame, 0, 0, pos, r, d, f, size / 2, size / 2, size / 2);
    int leftover = 0;
    for (uint32_t p : pixels) leftover += (p & 0xFFFFFF) == 0x123456;
    EXPECT_EQ(leftover, 0) << size;
  }
}
