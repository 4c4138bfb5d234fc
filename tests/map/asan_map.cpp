// The map engine built natively (x86-64) with AddressSanitizer and
// UndefinedBehaviorSanitizer: generated maps of every format and ART tile
// files, damaged by truncation, flipped bytes and planted counts, are loaded,
// and whatever loads is queried, edited, copied, collided with and traced.
// Any access outside the arrays stops the program with a report; a move
// that ends at no number is counted as a failure.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "map/map_local.h"
#include "render/render.h"
#include "platform/platform.h"
#include "tests/map/map_fixture.h"

// The platform pieces the engine reaches, for a build without SDL.
display_state_t display_state = {800, 600, 32, 8, 0, 0, 0, 0, 0, 1, 0, 0};
int plat_cpuid_available(void) { return 0; }
void plat_cpuid(uint32_t, uint32_t regs[4]) { regs[0] = regs[1] = regs[2] = regs[3] = 0; }
static int boxes;
int plat_message_box(const char *, const char *, int) { return (++boxes & 1) ? PLAT_ID_YES : PLAT_ID_NO; }
extern "C" void quix_rnd_seed_set(int32_t) {}

static int failures;
static uint32_t seed = 2024;
static uint32_t rnd() { return seed = seed * 1103515245u + 12345u, seed >> 8; }
static double num(double span) {
  switch (rnd() % 12) {
    case 0: return -1;
    case 1: return 0;
    case 2: return (double)(int32_t)(rnd() << 8);
    default: return ((int)(rnd() % 2001) - 1000) * span / 1000.0;
  }
}

static std::vector<uint8_t> damage(const std::vector<uint8_t> &src) {
  std::vector<uint8_t> d = src;
  switch (rnd() % 4) {
    case 0:  // truncated
      d.resize(rnd() % (d.size() + 1));
      break;
    case 1:  // flipped bytes
      for (int k = 0, n = 1 + (int)(rnd() % 8); k < n && !d.empty(); k++) d[rnd() % d.size()] ^= (uint8_t)(1 + rnd() % 255);
      break;
    default: {  // a planted count or index
      static const int32_t plant[] = {-1, -2, 0, 1, 2, 3, 255, 256, 0x7FFF, -32768, 0x7FFFFFFF,
                                      (int32_t)0x80000000, 1 << 20, 239, 240, 1000};
      if (d.size() >= 8) {
        size_t at = 4 + (rnd() % ((d.size() - 4) / 2)) * 2;
        int32_t v = plant[rnd() % (sizeof plant / sizeof plant[0])];
        for (int k = 0; k < 4 && at + k < d.size(); k++) d[at + k] = (uint8_t)(v >> (8 * k));
      }
      break;
    }
  }
  return d;
}

// Draws the loaded map from random cameras, through both renderers, into a
// small frame with a depth plane. (A frame without one would get the
// renderer's own buffer, whose distance from the frame need not fit the
// rasteriser's 32-bit depth offset in this 64-bit build.)
static void draw_some(void) {
  static std::vector<uint32_t> frame(64 * 48 * 2);
  for (int k = 0; k < 6; k++) {
    double p[3] = {num(24), num(24), num(10)}, h = num(4), v = num(1.5), t = (k & 1) ? num(1) : 0;
    double ch = std::cos(h), sh = std::sin(h), cv = std::cos(v), sv = std::sin(v), ct = std::cos(t), st = std::sin(t);
    double r[3] = {-ch * st * sv - sh * ct, ch * ct - sh * st * sv, cv * st};
    double d[3] = {sh * st - ch * ct * sv, -sh * ct * sv - ch * st, cv * ct};
    double f[3] = {ch * cv, sh * cv, sv};
    int sector = (int)(rnd() % 3) - 1;
    map_find_sector((float)p[0], (float)p[1], (float)p[2], &sector);
    if (k == 5) sector = (int)(rnd() % 5) - 1;  // a hint that may be wrong
    if (k == 4 && (rnd() & 1)) p[rnd() % 3] = NAN;  // a camera at no number
    frame_desc fd = {frame.data(), 64 * 4, 64, 48};
    maprender_threads = 1 + (int)(rnd() % 3);
    map_draw(&fd, 64 * 48 * 4, sector, p, r, d, f, 32, 24, 32);
  }
}

static void exercise(void) {
  map_state *st = map_current;
  int n = st->sector_count;
  for (int s = 0; s < n; s++) {
    const map_sector &sec = st->sectors[s];
    for (int w = 0; w < sec.wall_count; w++) {
      map_wall_ref list[256];
      walls_at_segment(s, w, list, 256);
      walls_at_vertex(s, w, list, 256);
      wall_prev_in_loop(&sec, w);
      map_bi_getwall3(s, w, 2 * (rnd() % 60));
    }
    map_bi_getsect2(s, 2 * (rnd() % 60) + (rnd() & 1));
  }
  for (int i = 0; i < tile_table.count; i++) tile_load(&tile_table.records[i]);
  for (int k = 0; k < 40; k++) {
    int s = (int)(rnd() % (n + 2)) - 1;
    double pos[3] = {num(20), num(20), num(10)}, mv[3] = {num(30), num(30), num(10)};
    double radius = (rnd() % 4) ? fabs(num(3)) : num(1);
    if (fabs(pos[0]) > 1e6 || fabs(mv[0]) > 1e6) continue;
    int hs, ho;
    map_clip_move(&s, pos, mv, radius, (int)(rnd() & 1), &hs, &ho);
    if (!std::isfinite(pos[0]) || !std::isfinite(pos[1]) || !std::isfinite(pos[2])) {
      fprintf(stderr, "move ended at no number (radius %g)\n", radius);
      failures++;
    }
    float a[3] = {(float)num(20), (float)num(20), (float)num(8)}, d[3] = {(float)num(20), (float)num(20), (float)num(8)}, e[3];
    map_trace_ray(a, d, 1.0f, (int)(rnd() % (n + 2)) - 1, &hs, &ho, e);
    int f = (int)(rnd() % (n + 2)) - 1;
    map_find_sector(a[0], a[1], (rnd() & 1) ? 1e31f : a[2], &f);
  }
  for (int k = 0; k < 30; k++) {
    double sp = (double)((int)(rnd() % 300) - 20);
    switch (rnd() % 8) {
      case 0: map_bi_insspri(num(4), num(16), num(16), num(8)); break;
      case 1: map_bi_delspri(sp); break;
      case 2: map_bi_setspri3(sp, 2 * (rnd() % 60) + 480 * (rnd() & 1), num(5)); break;
      case 3: map_bi_setlight(8, sp); break;
      case 4: map_bi_setwall4(num(4), num(6), 2 * (rnd() % 60), num(16)); break;
      case 5: map_bi_setsect3(num(4), 2 * (rnd() % 60) + (rnd() & 1), num(8)); break;
      case 6: map_bi_canc(num(4), num(16), num(16), num(8), sp); break;
      default: {
        double v = num(5);
        map_bi_getspri2(sp, 2 * (rnd() % 60));
        map_bi_setsprif(sp, 100, (rnd() & 1) ? "m.qrt" : "p.png");
        (void)v;
      }
    }
  }
  draw_some();
  map_copy_state(&map_states[1], &map_states[0]);
  map_current = &map_states[1];
  map_link_walls();
  map_relink_sprites();
  map_current = &map_states[0];
  map_copy_state(&map_states[0], &map_states[1]);
}

int main() {
  const char *base = getenv("QP_TEST_TMP");
  std::string dir = std::string(base && *base ? base : "/tmp") + "/map_asan";
  std::string mk = "mkdir -p '" + dir + "'";
  if (system(mk.c_str()) != 0) return 1;
  polyraster_init_tables();
  if (map_engine_init() != 0) return 1;

  // The fixtures.
  std::vector<std::vector<uint8_t>> maps;
  {
    qvm_map m = box_room();
    m.sectors.push_back(q_rect(16, 0, 24, 16, 1, 7));
    m.sectors[0].walls[1].surface_count = 3;
    m.sectors[0].walls[1].further.resize(2);
    m.tiles = {"a.png", "tiles000.art|1", "b.qrt"};
    m.sprites[0].flags |= 0x10000;
    m.sprites[1].tile = 2;
    maps.push_back(m.qvm2());
    maps.push_back(m.qvm1());
  }
  {
    classic_map c;
    c.sectors.push_back(classic_square(0, 0, 4096, 0, 0, 8 * 8192));
    c.sectors.push_back(classic_square(4096, 0, 4096, 4, 8192, 6 * 8192));
    c.sectors[0].floor.stat = 2;
    c.sectors[0].floor.slope = 300;
    c.sectors[0].walls[1].tile = 5;
    for (int i = 0; i < 6; i++) {
      classic_sprite p;
      p.x = 500 + 1000 * i, p.y = 2000, p.z = 4 * 8192, p.stat = (i * 0x10) | (i & 1 ? 0xC5 : 0), p.tile = i;
      p.sector = i < 3 ? 0 : 1;
      c.sprites.push_back(p);
    }
    maps.push_back(c.bytes_of());
  }
  {
    grid_map gm;
    for (int v = 0; v <= 15; v++) gm.cell[0][0][v][0] = -1;
    for (int v = 3; v <= 9; v++) gm.cell[0][1][v][0] = -1, gm.cell[0][1][v][1] = -1;
    maps.push_back(gm.bytes_of());
  }
  std::vector<std::vector<uint8_t>> arts = {art_file(0, {{4, 4, 1}, {20, 10, 2}, {1, 1, 3}, {0, 0, 4}, {3, 7, 5}}),
                                            art_file(5, {{8, 8, 6}, {16, 2, 7}})};
  std::vector<uint8_t> pal(768);
  for (size_t i = 0; i < pal.size(); i++) pal[i] = (uint8_t)(i * 7);
  write_file(dir + "/palette.dat", pal);

  int loads = 0, loaded = 0;
  for (int round = 0; round < 400; round++) {
    // Damaged ART files beside the map, now and then.
    for (size_t k = 0; k < arts.size(); k++) {
      char name[64];
      snprintf(name, sizeof name, "/TILES%03d.ART", (int)k);
      write_file(dir + name, (rnd() % 3) ? arts[k] : damage(arts[k]));
    }
    const std::vector<uint8_t> &src = maps[rnd() % maps.size()];
    std::string path = dir + "/m.map";
    write_file(path, round < (int)maps.size() ? src : damage(src));
    int r = map_load_file(path.c_str());
    loads++;
    if (r == 1) loaded++;
    if (r == 1) exercise();
    if (round % 50 == 49) {
      // Start over now and then: every path through init and free.
      map_engine_free();
      if (map_engine_init() != 0) return 1;
    }
  }
  // Tile names at and past the record size, and ART names too short to edit.
  std::string big(300, 'x');
  if (tile_find_or_add(big.c_str()) != -1) failures++;
  for (const char *nm : {"A.ART|9", ".ART|1", "AB.ART|7", "x|", "|", ""}) {
    int t = tile_find_or_add(nm);
    if (t >= 0) tile_load(&tile_table.records[t]);
  }
  tile_compact(1);
  map_engine_free();
  printf("%d loads, %d loaded, %d failures\n", loads, loaded, failures);
  return failures ? 1 : 0;
}
