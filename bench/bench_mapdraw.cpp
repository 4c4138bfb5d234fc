// Frames per second of the map renderer at 800x600 by thread count: a
// textured hall with two pillars and sixteen picture sprites, unlit, lit by
// four lights with shadows (the camera moving, shadows kept), and lit with
// the shadows rebuilt every frame. Each case runs for about a second of
// measured time (the first argument changes it).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_check.h"
#include "map/map_local.h"
#include "render/render.h"
#include "tests/map/map_fixture.h"

// Seconds from a clock that never steps back; its zero point is arbitrary, so only the difference
// of two calls means anything.
static double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The frame shows the map: nearly every pixel drawn (walls, floors and
// ceilings surround the camera).
static void require_drawn(const std::vector<uint32_t> &frame, int w, int h, const char *what) {
  long n = bench_lit(frame.data(), (size_t)w * h);
  // The count is printed first because bench_require ends the process. At 800x600 the limit is
  // 432,000 of 480,000 pixels.
  if (n < (long)w * h * 9 / 10) printf("%s drew %ld of %d pixels\n", what, n, w * h);
  bench_require(n >= (long)w * h * 9 / 10, what);
}

// Builds an uncompressed 32-bit TGA in memory: an 18-byte header, then the pixels row by row. The
// picture is a chequerboard of 8x8 blocks, with b in the top left block and a in the one beside
// it.
static std::vector<uint8_t> tga(int w, int h, uint32_t a, uint32_t b) {
  bytes o;
  o.u8(0), o.u8(0), o.u8(2);
  o.zeros(5);
  o.i16(0), o.i16(0), o.i16(w), o.i16(h);
  // 0x28 means 8 alpha bits and the top row first, the order in which the loop writes the rows.
  o.u8(32), o.u8(0x28);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint32_t t = ((x / 8) ^ (y / 8)) & 1 ? a : b;
      // TGA stores blue, green, red, alpha, so the 0xRRGGBB colour goes out from its low byte up.
      o.u8(t & 255), o.u8((t >> 8) & 255), o.u8((t >> 16) & 255), o.u8(255);
    }
  return o.b;
}

int main(int argc, char **argv) {
  // An argument that is no number gives 0, which leaves each case its minimum of three frames.
  double seconds = argc > 1 ? atof(argv[1]) : 1.0;
  const int W = 800, H = 600;
  polyraster_init_tables();
  if (map_engine_init() != 0) return 1;
  std::string dir = map_test_dir("bench");
  qvm_map m;
  q_sector hall = q_rect(0, 0, 48, 32, 0, 10);
  q_add_pillar(hall, 14, 10, 18, 14);
  q_add_pillar(hall, 30, 18, 34, 22);
  m.sectors.push_back(hall);
  write_file(dir + "/hall.qvm", m.qvm2());
  write_file(dir + "/wall.tga", tga(64, 64, 0xC0A070, 0x706050));
  write_file(dir + "/floor.tga", tga(64, 64, 0x8080A0, 0x404060));
  write_file(dir + "/spr.tga", tga(32, 32, 0xFFE0A0, 0xA04020));
  if (map_load_file((dir + "/hall.qvm").c_str()) != 1) return 1;
  map_sector &s = map_current->sectors[0];
  s.floor.tile = tile_find_or_add((dir + "/floor.tga").c_str());
  s.ceiling.tile = s.floor.tile;
  s.floor.u_scale = s.floor.v_scale = s.ceiling.u_scale = s.ceiling.v_scale = 0.125f;
  for (int w = 0; w < s.wall_count; w++) {
    s.walls[w].surface.tile = tile_find_or_add((dir + "/wall.tga").c_str());
    s.walls[w].surface.u_scale = 0.125f, s.walls[w].surface.v_scale = 0.125f;
  }
  int spr_tile = tile_find_or_add((dir + "/spr.tga").c_str());
  for (int i = 0; i < 16; i++) {
    // Two rows of eight: x runs from 14 to 31.5 in steps of 2.5, y is 14 or 20.
    int p = map_insert_sprite(0, 6.0f + 2.5f * (i % 8) + 8, 4.0f + 6.0f * (i / 8) + 10, 7.5f);
    map_current->sprites[p].tile = spr_tile;
    map_current->sprites[p].flags = 0x20;
  }
  const float lights[4][3] = {{4, 4, 3}, {44, 4, 3}, {4, 28, 3}, {44, 28, 3}};
  std::vector<int> light_sprites;
  for (const float *l : lights) {
    int p = map_insert_sprite(0, l[0], l[1], l[2]);
    map_current->sprites[p].flags = MAP_SPRITE_LIGHT | MAP_SPRITE_INVISIBLE;
    map_current->sprites[p].colour[1] = map_current->sprites[p].colour[2] = map_current->sprites[p].colour[3] = 16000;
    light_sprites.push_back(p);
  }

  // Twice the visible pixels: the second half starts W * H * 4 = 1,920,000 bytes in, the offset
  // given to map_draw. Only the first half is cleared and checked. fd keeps a raw pointer, so the
  // vector must not grow after this.
  std::vector<uint32_t> frame((size_t)W * H * 2);
  frame_desc fd = {frame.data(), W * 4, W, H};
  int cpus = raster_cpu_count;
  printf("map frames per second at %dx%d (%d processors; %d walls, 16 sprites)\n", W, H, cpus,
         s.wall_count);
  printf("%-34s %8s %10s\n", "case", "threads", "frames/s");
  // Not capped at the processor count, so a small machine also runs with more threads than
  // processors.
  std::vector<int> counts = {1, 2, 4, 8};
  // lights is a switch, not a count: 1 puts all four light sprites in the list.
  struct kase { const char *name; int lights; int rebuild; } cases[] = {
      {"unlit", 0, 0}, {"4 lights, shadows kept", 1, 0}, {"4 lights, shadows rebuilt", 1, 1}};
  for (const kase &c : cases) {
    map_current->light_count = 0;
    if (c.lights)
      for (int p : light_sprites) map_current->light_list[map_current->light_count++] = p;
    // Set once per case, after the light list changes. Only the rebuilt case sets it again before
    // each frame.
    map_changed = 1;
    for (int t : counts) {
      maprender_threads = t;
      // Cleared per thread count, so a run that draws nothing cannot pass on the picture of the
      // run before.
      std::fill(frame.begin(), frame.begin() + W * H, 0u);
      int frames = 0;
      double start = now(), end = start;
      // At least three frames, however slow; end is read after a whole frame, so the rate counts
      // no partial ones.
      while (end - start < seconds || frames < 3) {
        // The path follows the frame number, not the clock, so every thread count starts on the
        // same views.
        double a = frames * 0.01;
        // A circle of radius 2 about (8, 16) stays clear of the pillars, which begin at x = 14, so
        // the sector is 0 throughout.
        double pos[3] = {8 + 2 * std::cos(a), 16 + 2 * std::sin(a), 5};
        double h = 0.2 * std::sin(a * 0.7);
        double r[3] = {-std::sin(h), std::cos(h), 0}, d[3] = {0, 0, 1}, f[3] = {std::cos(h), std::sin(h), 0};
        int sector = 0;
        if (c.rebuild) map_changed = 1;
        map_draw(&fd, W * H * 4, sector, pos, r, d, f, W / 2.0, H / 2.0, W / 2.0);
        frames++;
        end = now();
      }
      require_drawn(frame, W, H, c.name);
      printf("%-34s %8d %10.1f\n", c.name, t, frames / (end - start));
    }
  }

  // 64 rooms in an 8 x 8 grid, each opening into its neighbours, heights
  // varying so that walls have pieces above and below their openings.
  qvm_map g;
  for (int j = 0; j < 8; j++)
    for (int i = 0; i < 8; i++) {
      // Room i = 1, j = 0 gets c = 1.5 and f = 9, its neighbour at i = 0 gets 0 and 10, so their
      // shared wall is only partly open.
      float c = (float)((i * 3 + j * 5) % 4) * 0.5f, f = 10.0f - (float)((i * 7 + j * 3) % 5) * 0.5f;
      g.sectors.push_back(q_rect(16.0f * i, 16.0f * j, 16.0f * (i + 1), 16.0f * (j + 1), c, f));
    }
  write_file(dir + "/grid.qvm", g.qvm2());
  if (map_load_file((dir + "/grid.qvm").c_str()) != 1) return 1;
  for (int k = 0; k < map_current->sector_count; k++) {
    map_sector &q = map_current->sectors[k];
    q.floor.tile = q.ceiling.tile = tile_find_or_add((dir + "/floor.tga").c_str());
    q.floor.u_scale = q.floor.v_scale = q.ceiling.u_scale = q.ceiling.v_scale = 0.125f;
    for (int w = 0; w < q.wall_count; w++) {
      q.walls[w].surface.tile = tile_find_or_add((dir + "/wall.tga").c_str());
      q.walls[w].surface.u_scale = q.walls[w].surface.v_scale = 0.125f;
    }
  }
  for (int t : counts) {
    maprender_threads = t;
    std::fill(frame.begin(), frame.begin() + W * H, 0u);
    int frames = 0;
    double start = now(), end = start;
    while (end - start < seconds || frames < 3) {
      double a = frames * 0.01;
      double pos[3] = {8 + 3 * std::cos(a), 8 + 3 * std::sin(a), 5};
      // 0.785 is about 45 degrees: the view looks along the grid's diagonal, through many
      // openings.
      double h = 0.785 + 0.3 * std::sin(a * 0.7);
      double r[3] = {-std::sin(h), std::cos(h), 0}, d[3] = {0, 0, 1}, f[3] = {std::cos(h), std::sin(h), 0};
      int sector = -1;
      // Looked up afresh from -1 each frame, and its time counts in the rate.
      map_find_sector((float)pos[0], (float)pos[1], (float)pos[2], &sector);
      map_draw(&fd, W * H * 4, sector, pos, r, d, f, W / 2.0, H / 2.0, W / 2.0);
      frames++;
      end = now();
    }
    require_drawn(frame, W, H, "64 rooms");
    printf("%-34s %8d %10.1f\n", "64 rooms, unlit", t, frames / (end - start));
  }
  map_engine_free();
  return 0;
}
