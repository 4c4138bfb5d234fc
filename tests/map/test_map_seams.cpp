// The portal renderer leaves no pixel out: views pitched or rolled past the
// vertical (two hemispheres, whose seam is filled exactly once), and lit
// surfaces, which must cover exactly what the unlit pass draws and show the
// light wherever it reaches, also along the seam between the light pass's
// two hemispheres (the plane through the light across y).
#include <cmath>

#include "settings/settings.h"
#include "tests/map/map_draw_test.h"

namespace {

constexpr uint32_t SENTINEL = 0x123456, AMBIENT = 0x272727;  // white texel at the default ambient

struct seeded {
  uint32_t s;
  double operator()() {
    s = s * 1664525u + 1013904223u;
    return (s >> 8) * (1.0 / 16777216.0);
  }
};

struct Seams : MapDrawTest {
  struct pose { double p[3], h, v, t; };

  // Every surface of every sector white (scale 1).
  void whiten() {
    std::string w = put("white.tga", tga_picture(2, 2, {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF}));
    int tile = tile_find_or_add(w.c_str());
    for (int k = 0; k < map_current->sector_count; k++) {
      map_sector &s = map_current->sectors[k];
      s.ceiling.tile = s.floor.tile = tile;
      for (int i = 0; i < s.wall_count; i++) s.walls[i].surface.tile = tile;
    }
  }
  // Draws the pose with the frame full of the sentinel; the count of pixels
  // left at it.
  int draw(const pose &c) {
    double r[3], d[3], f[3];
    camera_axes(c.h, c.v, c.t, r, d, f);
    int sector = -1;
    map_find_sector((float)c.p[0], (float)c.p[1], (float)c.p[2], &sector);
    EXPECT_GE(sector, 0);
    prefill(SENTINEL);
    for (size_t i = (size_t)W * H; i < buf.size(); i++) buf[i] = 0x7f7f7f7f;
    frame_desc frame = {buf.data(), W * 4, W, H};
    map_draw(&frame, W * H * 4, sector, c.p, r, d, f, W / 2, H / 2, W / 2);
    int left = 0;
    for (int i = 0; i < W * H; i++) left += pix(i % W, i / W) == SENTINEL;
    return left;
  }
  // The map point a pixel shows (from its depth).
  void world(const pose &c, int x, int y, double P[3]) {
    double r[3], d[3], f[3];
    camera_axes(c.h, c.v, c.t, r, d, f);
    double z = depth(x, y), hw = W / 2, hh = H / 2;
    for (int k = 0; k < 3; k++) P[k] = c.p[k] + z * (f[k] + (x - hw) / hw * r[k] + (y - hh) / hw * d[k]);
  }
};

// A sweep of views pitched past about 0.95 (so that the frame reaches past
// the vertical and a second hemisphere is drawn) and rolled, in a box room
// and in three rooms in a row: every pixel is drawn.
TEST_F(Seams, ViewsPitchedAndRolledPastTheVerticalDrawEveryPixel) {
  for (int map = 0; map < 2; map++) {
    qvm_map m;
    if (map == 0) {
      m.sectors.push_back(q_rect(0, 0, 8, 8, 0, 8));
    } else {
      m.sectors.push_back(q_rect(0, 0, 16, 16, 0, 8));
      m.sectors.push_back(q_rect(16, 0, 32, 16, 1.5f, 6.5f));
      m.sectors.push_back(q_rect(32, 0, 48, 16, 2.5f, 7.0f));
    }
    ASSERT_EQ(load(put("m.qvm", m.qvm2())), 1);
    double ex = map == 0 ? 8 : 48, ey = map == 0 ? 8 : 16;
    seeded rnd{(uint32_t)(11 + map)};
    int frames = 0, bad = 0;
    for (int k = 0; k < 40; k++) {
      pose c;
      int s = -1;
      do {
        c.p[0] = 0.5 + (ex - 1) * rnd(), c.p[1] = 0.5 + (ey - 1) * rnd(), c.p[2] = 0.5 + 7 * rnd();
        s = -1;
        map_find_sector((float)c.p[0], (float)c.p[1], (float)c.p[2], &s);
      } while (s < 0);
      c.h = 6.283 * rnd();
      c.v = (0.95 + 0.62 * rnd()) * (k & 1 ? -1 : 1);
      c.t = (rnd() * 2 - 1) * 1.5;
      int left = draw(c);
      frames++;
      if (left) {
        bad++;
        ADD_FAILURE() << "map " << map << ": " << left << " undrawn at " << c.p[0] << "," << c.p[1] << "," << c.p[2]
                      << " h " << c.h << " v " << c.v << " t " << c.t;
      }
    }
    EXPECT_EQ(bad, 0) << frames << " frames";
  }
}

// Lit and shadowed surfaces against the unlit pass's coverage and against
// the light's reach (a line of sight from the light to each pixel's point,
// map_trace_ray): every pixel the unlit pass draws is drawn lit; no pixel
// is left at the ambient level where the light reaches it and its
// neighbours and lights them (shadows off) well above ambient; a pixel
// deep in a shadow (its point and its eight neighbours' cut off) shows
// only the ambient level. The view first (a camera on the plane of
// the light pass's seam, which then runs down the middle column), then
// seeded views and lights, steep ones among them, in a box room and in a
// hall with two pillars.
TEST_F(Seams, LitSurfacesShowTheLightWhereverItReaches) {
  for (int map = 0; map < 2; map++) {
    qvm_map m;
    q_sector s = map == 0 ? q_rect(0, 0, 8, 8, 0, 8) : q_rect(0, 0, 32, 16, 0, 8);
    if (map == 1) {
      q_add_pillar(s, 10, 5, 13, 9);
      q_add_pillar(s, 20, 8, 22, 12);
    }
    m.sectors.push_back(s);
    ASSERT_EQ(load(put("m.qvm", m.qvm2())), 1);
    whiten();
    int light = map_insert_sprite(0, 6, 4, 4);
    ASSERT_GE(light, 0);
    map_sprite &L = map_current->sprites[light];
    L.flags = MAP_SPRITE_LIGHT | MAP_SPRITE_INVISIBLE;
    L.colour[1] = L.colour[2] = L.colour[3] = 65535;
    double ex = map == 0 ? 8 : 32, ey = map == 0 ? 8 : 16;
    seeded rnd{(uint32_t)(21 + map)};
    int dark = 0, uncovered = 0, shadow_lit = 0, lit_pixels = 0, shadow_pixels = 0;
    for (int k = 0; k < 12; k++) {
      pose c = {{1, 4, 4}, 0, 0, 0};
      float lp[3] = {6, 4, 4};
      if (k > 0 || map > 0) {
        int sc = -1, sl = -1;
        do {
          c.p[0] = 0.5 + (ex - 1) * rnd(), c.p[1] = 0.5 + (ey - 1) * rnd(), c.p[2] = 0.5 + 7 * rnd();
          lp[0] = (float)(1 + (ex - 2) * rnd()), lp[1] = (float)(1 + (ey - 2) * rnd()), lp[2] = (float)(1 + 6 * rnd());
          sc = sl = -1;
          map_find_sector((float)c.p[0], (float)c.p[1], (float)c.p[2], &sc);
          map_find_sector(lp[0], lp[1], lp[2], &sl);
        } while (sc < 0 || sl < 0);
        c.h = 6.283 * rnd(), c.v = (rnd() * 2 - 1) * 1.55, c.t = (rnd() * 2 - 1) * (k & 1 ? 1.4 : 0.3);
      }
      memcpy(L.pos, lp, sizeof lp);
      map_current->light_count = 0;
      ASSERT_EQ(draw(c), 0);  // the unlit pass covers the frame: closed rooms
      std::vector<uint32_t> unlit(buf.begin(), buf.begin() + W * H);
      map_current->light_list[0] = light, map_current->light_count = 1;
      map_changed = 1;
      int lit_left = draw(c);
      std::vector<uint32_t> on(buf.begin(), buf.end());
      map_shadows = 0, map_changed = 1;
      draw(c);
      std::vector<uint32_t> off(buf.begin(), buf.begin() + W * H);
      map_shadows = 1, map_changed = 1;
      buf = on;
      EXPECT_EQ(lit_left, 0) << k;
      auto reaches = [&](int x, int y) {
        double P[3];
        world(c, x, y, P);
        float a[3] = {lp[0], lp[1], lp[2]}, dd[3], e[3];
        for (int q = 0; q < 3; q++) dd[q] = (float)((P[q] - a[q]) * 0.999);
        int sector = -1, hs, ho;
        map_find_sector(a[0], a[1], a[2], &sector);
        return !map_trace_ray(a, dd, 1.0f, sector, &hs, &ho, e);
      };
      for (int y = 1; y < H - 1; y++)
        for (int x = 1; x < W - 1; x++) {
          uint32_t v = pix(x, y);
          uncovered += (v == SENTINEL) != ((unlit[(size_t)y * W + x] & 0xFFFFFF) == SENTINEL);
          int least = 255;
          for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++) least = std::min(least, (int)(off[(size_t)(y + dy) * W + x + dx] & 255));
          if (least < 45) continue;  // the light adds (next to) nothing here
          if (v == AMBIENT) {
            // At the ambient level: the light must not reach it.
            bool all = reaches(x, y) && reaches(x - 1, y) && reaches(x + 1, y) && reaches(x, y - 1) && reaches(x, y + 1);
            dark += all;
            shadow_pixels++;
          } else if ((x + y * 3) % 5 == 0) {
            // Lit: not deep in a shadow.
            bool none = true;
            for (int dy = -1; dy <= 1 && none; dy++)
              for (int dx = -1; dx <= 1 && none; dx++) none = !reaches(x + dx, y + dy);
            shadow_lit += none;
            lit_pixels++;
          }
        }
      EXPECT_EQ(dark, 0) << "map " << map << " view " << k;
      dark = 0;
    }
    EXPECT_EQ(uncovered, 0) << map;
    EXPECT_EQ(shadow_lit, 0) << map;
    EXPECT_GT(lit_pixels, 1000) << map;
    if (map == 1) {
      EXPECT_GT(shadow_pixels, 500);  // the pillars do cast shadows
    }
  }
}

}  // namespace
