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
  // The picture is the same whatever state the caller runs in (x87 rounding
  // down as Zemscript programs run, too).
  checker_far_wall();
  map_draw(&frame, W * H * 4, 0, pos, r, d, f, W / 2, H / 2, W / 2);
  std::vector<uint32_t> plain(buf.begin(), buf.end());
  for (uint32_t want : {0x9FC0u, 0xBFC5u, 0x1F80u, 0x7F81u}) {
    map_load_cw(want == 0x9FC0u ? 0x16FF : 0x037F);
    __asm__ volatile("ldmxcsr %0" : : "m"(want));
    map_draw(&frame, W * H * 4, 0, pos, r, d, f, W / 2, H / 2, W / 2);
    uint32_t got;
    __asm__ volatile("stmxcsr %0" : "=m"(got));
    uint32_t dflt = 0x1F80;
    __asm__ volatile("ldmxcsr %0" : : "m"(dflt));
    map_load_cw(0x037F);
    EXPECT_EQ(got, want);
    int differ = 0;
    for (size_t i = 0; i < buf.size(); i++) differ += buf[i] != plain[i];
    EXPECT_EQ(differ, 0) << std::hex << want;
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

// Draws one camera through the portal renderer (camera in its sector) and
// through the fallback renderer (the same camera handed over as in no
// sector) and counts pixels whose colours differ, whose depths differ (a
// neighbour in the row counts as well: surfaces at a grazing angle change
// much from one column to the next) and that the portal draw left unfilled.
struct Differential : MapDrawTest {
  std::string checker() {
    std::vector<uint32_t> tex(64);
    for (int i = 0; i < 64; i++) tex[i] = ((i & 7) < 4) != (i < 32) ? 0xE0C040u : 0x3060A0u;
    return put("check8.tga", tga_picture(8, 8, tex));
  }
  // Every surface of the first n sectors gets the checker.
  void texture_all(int n) {
    std::string t = checker(), body;
    for (int s = 0; s < n; s++) {
      std::string ss = std::to_string(s);
      body += "mapsetsectf(" + ss + ",MAP_FILE,\"" + t + "\");mapsetsectf(" + ss + ",MAP_FILE+1,\"" + t + "\");";
      body += "mapsetsect(" + ss + ",MAP_SCALEXY,0.25,0.25);mapsetsect(" + ss + ",MAP_SCALEXY+1,0.125,0.125);";
      for (int w = 0; w < 4; w++) {
        std::string sw = ss + "," + std::to_string(w);
        body += "mapsetwallf(" + sw + ",MAP_FILE,\"" + t + "\");mapsetwall(" + sw + ",MAP_SCALEXY,0.125,0.25);";
      }
    }
    run(body + "return(0);");
  }
  void compare(double x, double y, double z, double h, double v, double t) {
    double r[3], d[3], f[3];
    camera_axes(h, v, t, r, d, f);
    double p[3] = {x, y, z};
    int sector = -1;
    map_find_sector((float)x, (float)y, (float)z, &sector);
    ASSERT_GE(sector, 0);
    frame_desc frame = {buf.data(), W * 4, W, H};
    std::vector<uint32_t> portal;
    for (int road = 0; road < 2; road++) {
      prefill(0x123456);
      for (size_t i = (size_t)W * H; i < buf.size(); i++) buf[i] = 0x7f7f7f7f;
      map_draw(&frame, W * H * 4, road == 0 ? sector : -1, p, r, d, f, W / 2, H / 2, W / 2);
      if (road == 0) portal.assign(buf.begin(), buf.end());
    }
    int differ = 0, depth_off = 0, leftover = 0;
    for (int yy = 0; yy < H; yy++)
      for (int xx = 0; xx < W; xx++) {
        size_t i = (size_t)yy * W + xx;
        differ += (portal[i] & 0xFFFFFF) != (buf[i] & 0xFFFFFF);
        leftover += (portal[i] & 0xFFFFFF) == 0x123456;
        float a, b;
        memcpy(&a, &portal[(size_t)W * H + i], 4);
        bool near = false;
        for (int dx = -1; dx <= 1; dx++) {
          if (xx + dx < 0 || xx + dx >= W) continue;
          memcpy(&b, &buf[(size_t)W * H + i + dx], 4);
          near |= std::fabs(a - b) <= 0.02f * b;
        }
        depth_off += !near;
      }
    // Only pixels on the edges between surfaces, where the two fills round
    // differently, may differ.
    EXPECT_LT(differ, W * H / 50) << x << "," << y << "," << z;
    EXPECT_LT(depth_off, W * H / 50) << x << "," << y << "," << z;
    EXPECT_EQ(leftover, 0) << x << "," << y << "," << z;
  }
};

// Three rooms in a row, each opening smaller than the room before it.
TEST_F(Differential, RoomsInARow) {
  qvm_map m;
  m.sectors.push_back(q_rect(0, 0, 16, 16, 0, 8));
  m.sectors.push_back(q_rect(16, 0, 32, 16, 1.5f, 6.5f));
  m.sectors.push_back(q_rect(32, 0, 48, 16, 2.5f, 7.0f));
  ASSERT_EQ(load(put("rooms.qvm", m.qvm2())), 1);
  texture_all(3);
  EXPECT_EQ(run("return(mapgetwall(0,1,MAP_OPPS));"), 1);
  EXPECT_EQ(run("return(mapgetwall(1,1,MAP_OPPS));"), 2);
  // Level, pitched, rolled, and pitched so far that the view reaches past
  // the vertical (two hemispheres).
  compare(3, 6, 4, 0.3, 0, 0);
  compare(5, 12, 3, -0.4, 0.2, 0);
  compare(2, 3, 5, 0.1, -0.3, 0);
  compare(20, 8, 4, 0.05, 0, 0);
  compare(6, 8, 4, 0.5, 0, 0.4);
  compare(10, 6, 3, 0.2, 1.2, 0);
  compare(24, 9, 4, -0.3, -1.3, 0.2);
}

// Two rooms stacked behind one wall (three solid pieces and two openings),
// and the same wall made one-way (its openings drawn with the wall's own
// opaque texture, nothing of the rooms behind showing).
TEST_F(Differential, StackedRoomsAndAOneWayWall) {
  qvm_map m;
  m.sectors.push_back(q_rect(0, 0, 16, 16, 0, 8));
  m.sectors.push_back(q_rect(16, 0, 32, 16, 1, 3));
  m.sectors.push_back(q_rect(16, 0, 32, 16, 5, 7.5f));
  ASSERT_EQ(load(put("stack.qvm", m.qvm2())), 1);
  texture_all(3);
  // The loader pairs walls; the three-way link is made here: the first
  // room's wall, then each stacked room's wall on the same segment.
  map_wall &a = map_current->sectors[0].walls[1], &b = map_current->sectors[1].walls[3],
           &c = map_current->sectors[2].walls[3];
  a.next_sector = 1, a.next_wall = 3;
  b.next_sector = 2, b.next_wall = 3;
  c.next_sector = 0, c.next_wall = 1;
  map_changed = 1;
  map_wall_ref nb[8];
  ASSERT_EQ(walls_at_segment(0, 1, nb, 8), 2);
  compare(4, 7, 4, 0.2, 0, 0);
  compare(2, 12, 2, -0.3, 0.3, 0);
  // Straight ahead from (4, 8, 4): the wall 12 away, the upper room's far
  // wall through the upper opening (z 1..3), the lower room's through the
  // lower one (z 5..7.5), solid wall between them.
  run(draw6(4, 8, 4, 0));
  EXPECT_NEAR(depth(80, 52), 28.0, 0.1);
  EXPECT_NEAR(depth(80, 60), 12.0, 0.05);
  EXPECT_NEAR(depth(80, 68), 28.0, 0.1);
  run("mapsetwall(0,1,MAP_1WAY,1);" + draw6(4, 8, 4, 0));
  EXPECT_NEAR(depth(80, 52), 12.0, 0.05);
  EXPECT_NEAR(depth(80, 68), 12.0, 0.05);
  compare(4, 7, 4, 0.2, 0, 0);
  compare(3, 9, 6, 0.1, -0.2, 0.1);
}

// One sector with two pillars (hole loops) and an L-shaped outline: the
// walls of one sector hide each other, so the order of the wall runs counts.
TEST_F(Differential, PillarsInAnLShapedHall) {
  qvm_map m;
  q_sector s;
  s.z[0] = 0, s.z[1] = 10;
  const float ox[6] = {0, 48, 48, 24, 24, 0}, oy[6] = {0, 0, 32, 32, 20, 20};
  for (int i = 0; i < 6; i++) {
    q_wall w;
    w.x = ox[i], w.y = oy[i];
    w.next = i < 5 ? 1 : -5;
    s.walls.push_back(w);
  }
  q_add_pillar(s, 14, 6, 18, 10);
  q_add_pillar(s, 30, 18, 34, 22);
  m.sectors.push_back(s);
  ASSERT_EQ(load(put("hall.qvm", m.qvm2())), 1);
  std::string t = checker(), body;
  for (int w = 0; w < 14; w++)
    body += "mapsetwallf(0," + std::to_string(w) + ",MAP_FILE,\"" + t + "\");mapsetwall(0," +
            std::to_string(w) + ",MAP_SCALEXY,0.25,0.25);";
  run(body + "mapsetsectf(0,MAP_FILE,\"" + t + "\");mapsetsectf(0,MAP_FILE+1,\"" + t + "\");return(0);");
  compare(4, 8, 5, 0.1, 0, 0);
  compare(40, 28, 5, -2.5, 0.1, 0);
  compare(22, 4, 3, 1.2, -0.2, 0);
  compare(10, 16, 5, -0.2, 0.6, -0.3);
  compare(45, 3, 8, 2.6, 0, 0);
}

// A surface whose texture scales are zero has no texture plane: it is drawn
// with one texel at its true depth (no NaN gradients).
TEST_F(BoxRoom, ZeroTextureScalesDrawOneTexelAtTheRightDepth) {
  load_box();
  checker_far_wall();
  run("mapsetwall(0,1,MAP_SCALEXY,0,0);" + draw6(CX, CY, CZ, 0));
  int other = 0;
  for (int y = 22; y < 98; y++)
    for (int x = 0; x < W; x++) {
      other += pix(x, y) != T00;
      if (std::fabs(depth(x, y) - 8.0f) > 0.02f) other++;
    }
  EXPECT_EQ(other, 0);
}

// ---- lights ---------------------------------------------------------------------------

struct Lit : BoxRoom {
  std::string white() { return put("white.tga", tga_picture(2, 2, {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF})); }
  // An invisible light sprite at (x, y, z) with the multipliers r, g, b.
  std::string light(double x, double y, double z, double rgb) {
    char s[256];
    snprintf(s, sizeof s,
             "p=mapinsspri(0,%g,%g,%g);mapsetspri(p,MAP_RGB,%g,%g,%g);mapsetspri(p,MAP_INVISIBLE,1);"
             "mapsetlight(MAP_SPRI,p);",
             x, y, z, rgb, rgb, rgb);
    return s;
  }
};

TEST_F(Lit, BlackLightLeavesTheAmbientLevel) {
  load_box();
  run("mapsetwallf(0,1,MAP_FILE,\"" + white() + "\");" + light(4, 8, 4, 0) + draw6(CX, CY, CZ, 0));
  // Ambient 98304 on a surface multiplier of 1.0: level sqrt(98304 * 64) =
  // 2508, so a white texel shows 255 * 2508 / 16384 = 39.
  EXPECT_EQ(pix(40, 60), 0x272727u);
  EXPECT_EQ(pix(150, 25), 0x272727u);
  EXPECT_NEAR(depth(40, 60), 8.0, 0.02);
  // A huge ambient level saturates the level: the brightest pixel.
  run("mapsetlight(MAP_AMBIENT,1e9);" + draw6(CX, CY, CZ, 0));
  EXPECT_EQ(pix(40, 60), 0xFFFFFFu);
}

TEST_F(Lit, ShadowBehindAPillarGoesAndComesBack) {
  // A 32 x 16 hall with a square pillar (a hole loop) between the light and
  // the far wall; the camera stands past the pillar and looks at that wall.
  qvm_map m;
  q_sector s = q_rect(0, 0, 32, 16, 0, 8);
  q_add_pillar(s, 14, 6, 18, 10);
  m.sectors.push_back(s);
  ASSERT_EQ(load(put("hall.qvm", m.qvm2())), 1);
  run("mapsetwallf(0,1,MAP_FILE,\"" + white() + "\");" + light(4, 8, 4, 16) + "return(0);");
  std::string draw = draw6(24, 8, 4, 0);
  // The far wall (x = 32, 8 ahead) fills the width; the pillar's shadow
  // covers y 2.4 .. 13.6 of it, columns 24 .. 135.
  run(draw);
  EXPECT_EQ(pix(80, 60), 0x272727u);  // in the shadow: ambient only
  EXPECT_EQ(pix(60, 40), 0x272727u);
  uint32_t lit = pix(6, 60) & 255;
  EXPECT_GT(lit, 80u);
  EXPECT_GT(pix(153, 60) & 255, 80u);
  run("mapsetlight(MAP_SHADOW,0);" + draw);
  EXPECT_GT(pix(80, 60) & 255, 80u);  // no shadows: lit wherever the wall faces the light
  EXPECT_NEAR((int)(pix(6, 60) & 255), (int)lit, 2);
  // The light moves while shadows are off: the shadows are rebuilt, empty.
  run("mapsetspri(255,MAP_XYZ,4,8.25,4);" + draw);
  EXPECT_GT(pix(80, 60) & 255, 80u);
  run("mapsetlight(MAP_SHADOW,1);" + draw);
  EXPECT_EQ(pix(80, 60), 0x272727u);  // the shadow is back
  EXPECT_GT(pix(6, 60) & 255, 80u);
  // A camera move alone keeps the shadows.
  run(draw6(24, 7, 4, 0));
  EXPECT_EQ(pix(80, 60), 0x272727u);
}

TEST_F(Lit, AConeLightOfNoWidthIsNoLight) {
  load_box();
  run("mapsetwallf(0,1,MAP_FILE,\"" + white() + "\");" + light(6, 8, 4, 16) +
      "mapsetspri(p,MAP_LIGHT,3);mapsetspri(p,MAP_SPOTWID,0);" + draw6(CX, CY, CZ, 0));
  EXPECT_EQ(pix(40, 60), 0x272727u);
}

// ---- sprites ---------------------------------------------------------------------------

TEST_F(BoxRoom, PictureSpritesOnTheFarWall) {
  load_box();
  checker_far_wall();
  std::string red = put("red.tga", tga_picture(2, 2, {0xC00000, 0xC00000, 0xC00000, 0xC00000}));
  // A 4 x 4 picture lying exactly in the far wall's plane, facing the camera.
  std::string make = "p=mapinsspri(0,16,8,4);mapsetspri(p,MAP_RXYZ,0,2,0);mapsetspri(p,MAP_DXYZ,0,0,2);"
                     "mapsetsprif(p,MAP_FILE,\"" + red + "\");";
  run(make + draw6(CX, CY, CZ, 0));
  EXPECT_EQ(pix(80, 60), 0xC00000u);  // in front of the wall it lies on
  EXPECT_NEAR(depth(80, 60), 8.0 * 0.99, 0.02);
  // It covers columns 60..99 and rows 40..79; above it the wall shows.
  EXPECT_EQ(pix(61, 41), 0xC00000u);
  EXPECT_EQ(pix(98, 78), 0xC00000u);
  EXPECT_EQ(pix(70, 36), T00);
  // One-way: drawn from the front only; flipped: from the back only.
  run("mapsetspri(255,MAP_FLAGS,64);" + draw6(CX, CY, CZ, 0));
  EXPECT_EQ(pix(80, 60), 0xC00000u);
  run("mapsetspri(255,MAP_FLAGS,68);" + draw6(CX, CY, CZ, 0));
  EXPECT_NE(pix(80, 60), 0xC00000u);
  // Invisible sprites are skipped.
  run("mapsetspri(255,MAP_FLAGS,0);mapsetspri(255,MAP_INVISIBLE,1);" + draw6(CX, CY, CZ, 0));
  EXPECT_NE(pix(80, 60), 0xC00000u);
}

// A parallax ceiling keeps its texture fixed to the view direction: from
// another place with the same heading it shows the same texels, through
// both renderers.
TEST_F(BoxRoom, ParallaxSkyFollowsTheViewNotThePlace) {
  load_box();
  std::vector<uint32_t> tex(64);
  for (int i = 0; i < 64; i++) tex[i] = (uint32_t)(i * 0x030507 + 0x102030);
  std::string sky = put("sky.tga", tga_picture(8, 8, tex));
  run("mapsetsectf(0,MAP_FILE,\"" + sky + "\");mapsetsect(0,MAP_PARALLAX,1);return(0);");
  static const double r[3] = {0, 1, 0}, d[3] = {0, 0, 1}, f[3] = {1, 0, 0};
  frame_desc frame = {buf.data(), W * 4, W, H};
  std::vector<uint32_t> first;
  for (int road = 0; road < 2; road++)
    for (double x : {8.0, 6.0, 4.0}) {
      double p[3] = {x, x - 1, CZ};
      map_draw(&frame, W * H * 4, road == 0 ? 0 : -1, p, r, d, f, W / 2, H / 2, W / 2);
      std::vector<uint32_t> band;
      for (int y = 2; y < 12; y++)
        for (int xx = 60; xx < 100; xx++) band.push_back(pix(xx, y));
      if (first.empty()) first = band;
      int same = 0;
      for (size_t i = 0; i < band.size(); i++) same += band[i] == first[i];
      EXPECT_GT(same, (int)band.size() * 9 / 10) << road << " " << x;
    }
}

// A polygon reached by every light a map can have (256) is still drawn.
TEST_F(Lit, APolygonReachedBy256LightsIsDrawn) {
  load_box();
  prefill(0x123456);
  run("mapsetwallf(0,1,MAP_FILE,\"" + white() + "\");" +
      "for(i=0;i<256;i++){p=mapinsspri(0,4+i/64,4+(i%64)/8,2+(i%8)/4);mapsetspri(p,MAP_RGB,0,0,0);"
      "mapsetspri(p,MAP_INVISIBLE,1);mapsetlight(MAP_SPRI,p);}" +
      draw6(CX, CY, CZ, 0));
  EXPECT_EQ(map_current->light_count, 256);
  EXPECT_EQ(pix(40, 60), 0x272727u);
  EXPECT_NEAR(depth(40, 60), 8.0, 0.02);
  run("mapsetlight(MAP_SHADOW,0);" + draw6(CX, CY, CZ, 0));
  EXPECT_EQ(pix(40, 60), 0x272727u);
}

// In a room where nothing casts a shadow the light passes find every surface
// whole: the picture with shadows is the one without.
TEST_F(Lit, NothingInTheWayMeansNoShadow) {
  load_box();
  std::string w = white(), body;
  for (int k = 0; k < 4; k++) body += "mapsetwallf(0," + std::to_string(k) + ",MAP_FILE,\"" + w + "\");";
  body += "mapsetsectf(0,MAP_FILE,\"" + w + "\");mapsetsectf(0,MAP_FILE+1,\"" + w + "\");";
  run(body + light(5, 6, 3, 4) + light(11, 12, 6, 2) + "return(0);");
  for (double h : {0.0, 1.0, 2.5, -2.0}) {
    run(draw6(CX, CY, CZ, h, 0.2));
    std::vector<uint32_t> with(buf.begin(), buf.begin() + W * H);
    run("mapsetlight(MAP_SHADOW,0);" + draw6(CX, CY, CZ, h, 0.2));
    int differ = 0, bright = 0;
    for (int i = 0; i < W * H; i++) {
      int a = (int)(with[(size_t)i] & 255), b = (int)(buf[(size_t)i] & 255);
      differ += std::abs(a - b) > 2;
      bright += b > 60;
    }
    EXPECT_LT(differ, W * H / 50) << h;
    EXPECT_GT(bright, W * H / 10) << h;
    run("mapsetlight(MAP_SHADOW,1);return(0);");
  }
}

// A sky-box ceiling: the cube's faces around the viewer fill the ceiling's
// part of the frame, whatever the heading.
TEST_F(BoxRoom, SkyBoxCeilingFillsItsPart) {
  load_box();
  std::vector<uint32_t> tex(8 * 48);
  for (size_t i = 0; i < tex.size(); i++) tex[i] = 0x101010u * (uint32_t)(1 + i / 64);  // six faces
  std::string box = put("skybox.tga", tga_picture(8, 48, tex));
  run("mapsetsectf(0,MAP_FILE,\"" + box + "\");mapsetsect(0,MAP_PARALLAX,2);return(0);");
  for (double h : {0.0, 0.8, 2.0, -1.3})
    for (double v : {0.0, -0.7, -1.4}) {
      prefill(0x123456);
      run(draw6(CX, CY, CZ, h, v));
      int leftover = 0, grey = 0;
      for (int i = 0; i < W * H; i++) {
        uint32_t c = buf[(size_t)i] & 0xFFFFFF;
        leftover += c == 0x123456;
        grey += c != 0 && (c & 255) == ((c >> 8) & 255) && (c & 255) == ((c >> 16) & 255);
      }
      EXPECT_EQ(leftover, 0) << h << " " << v;
      EXPECT_GT(grey, 0) << h << " " << v;  // some face shows
    }
}

// The fallback renderer's sector list is as long as the map: a camera
// outside a map of 1024 linked rooms draws every one of them.
TEST_F(MapDrawTest, FallbackListsEverySectorOfALargeMap) {
  qvm_map m;
  for (int j = 0; j < 32; j++)
    for (int i = 0; i < 32; i++) m.sectors.push_back(q_rect(2.0f * i, 2.0f * j, 2.0f * i + 2, 2.0f * j + 2, 0, 1 + (i + j) % 3));
  ASSERT_EQ(load(put("grid.qvm", m.qvm2())), 1);
  EXPECT_EQ(run("return(MAPNUMSECTS);"), 1024);
  prefill(0x123456);
  // From above the map looking down: every floor in view.
  EXPECT_EQ(run(draw6(32, 32, -60, 0, M_PI / 2, 0)), 0);
  EXPECT_EQ(map_camera_sector, -1);
  int drawn = 0;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) drawn += depth(x, y) < 1e30f;
  EXPECT_GT(drawn, W * H / 4);
}

// The box room's sphere sprite (radius 1, 4 ahead): a disc of radius about
// 80 / sqrt(15) = 20.7 pixels round the centre, its front 3 away.
TEST_F(BoxRoom, SphereSpriteDiscAndDepth) {
  load_box(true);
  run(draw6(CX, CY, CZ, 0) + "GLOB[0]=getpix(80,60,a,b,c);GLOB[1]=a+b+c;");
  EXPECT_NEAR(g(0), 3.0, 0.05);
  EXPECT_GT(g(1), 0);  // shaded, not black
  EXPECT_NEAR(depth(80, 60), 3.0, 0.05);
  for (int d : {0, 90, 180, 270}) {
    double s = std::sin(d * M_PI / 180), c = std::cos(d * M_PI / 180);
    int xi = (int)std::lround(80 + 18 * c), yi = (int)std::lround(60 + 18 * s);
    int xo = (int)std::lround(80 + 23 * c), yo = (int)std::lround(60 + 23 * s);
    EXPECT_LT(depth(xi, yi), 4.0f) << d;                 // on the sphere
    EXPECT_NEAR(depth(xo, yo), 8.0f, 0.05f) << d;        // the far wall beside it
  }
  // Through the fallback renderer the same disc.
  run(draw6(CX, CY, CZ, 0) + "return(0);");
  static const double pos[3] = {CX, CY, CZ}, r[3] = {0, 1, 0}, d[3] = {0, 0, 1}, f[3] = {1, 0, 0};
  frame_desc frame = {buf.data(), W * 4, W, H};
  map_draw(&frame, W * H * 4, -1, pos, r, d, f, W / 2, H / 2, W / 2);
  EXPECT_NEAR(depth(80, 60), 3.0, 0.05);
  EXPECT_NEAR(depth(80 + 23, 60), 8.0, 0.05);
}

// A voxel-model sprite: a one-voxel model spans the sprite's box (here 1
// unit, the ball's axes being 0.5 long), drawn at the ball's place; a model
// file that is missing makes a sphere of the axes' mean length.
TEST_F(BoxRoom, VoxelModelSprite) {
  load_box(true);
  bytes q;
  q.text("Qrtm");
  q.i32(1), q.i32(1), q.i32(1);
  q.f32(0.5f), q.f32(0.5f), q.f32(0.5f);
  q.i32(1);
  q.u8(0x20), q.u8(0xC0), q.u8(0x40), q.u8(0);  // b, g, r
  q.i16(0), q.u8(63), q.u8(255);                  // z, all faces open, no normal
  q.i32(1);                                       // voxels of the x slice
  q.i16(1);                                       // voxels of the column
  std::string model = put("cube.qrt", q.b);
  run("mapsetsprif(0,MAP_FILE,\"" + model + "\");" + draw6(CX, CY, CZ, 0));
  EXPECT_GT(depth(80, 60), 3.3f);
  EXPECT_LT(depth(80, 60), 3.75f);
  EXPECT_NEAR(depth(80 + 30, 60), 8.0f, 0.05f);
  EXPECT_NE(pix(80, 60), 0u);
  // No such file: a sphere of radius 0.5 (the axes' mean length).
  run("mapsetsprif(0,MAP_FILE,\"" + dir + "/none.qrt\");" + draw6(CX, CY, CZ, 0));
  EXPECT_NEAR(depth(80, 60), 3.5f, 0.05f);
  EXPECT_NEAR(depth(80 + 15, 60), 8.0f, 0.05f);  // radius 0.5: about 10 pixels
}

// The map lights reach the voxel-model renderer only while map_draw draws
// its sprites.
TEST_F(Lit, VoxelModelsSeeTheMapLightsOnlyDuringTheDraw) {
  load_box(true);
  run(light(6, 8, 4, 1) + draw6(CX, CY, CZ, 0));
  EXPECT_EQ(voxel_light_list.count, -1);
  run(draw6(-8, CY, CZ, 0));  // the fallback road
  EXPECT_EQ(voxel_light_list.count, -1);
}
