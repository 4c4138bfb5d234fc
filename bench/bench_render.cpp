// Textured triangles per second at 800x600 through the polygon rasteriser,
// by thread count (raster_cpu_count), point-sampled and bilinear, for small
// (about 200 pixels) and large (about 20000 pixels) triangles, and one
// relief quad per frame. Each case runs for about a second of measured time.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "render/render.h"

static double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int main(int argc, char **argv) {
  const int W = 800, H = 600;
  std::vector<uint32_t> frame((size_t)W * H), depth((size_t)W * H);
  polyraster_init_tables();
  const int cpus = raster_cpu_count;
  frame_desc f = {frame.data(), W * 4, W, H};
  double o[3] = {0, 0, 0}, r[3] = {1, 0, 0}, d[3] = {0, 1, 0}, fw[3] = {0, 0, 1};
  polyraster_set_view(&f, (int)((char *)depth.data() - (char *)frame.data()), o, r, d, fw,
                      W / 2.0f, H / 2.0f, W / 2.0f);
  const int TS = 256;
  std::vector<uint32_t> texels((size_t)TS * (TS + 1) + 1);
  for (int y = 0; y <= TS; y++)
    for (int x = 0; x < TS; x++)
      texels[(size_t)y * TS + x] = 0xFF000000u | (uint32_t)((x ^ y) * 0x010203);
  texture_desc tex = {texels.data(), TS * 4, TS, TS, 0, 1.0f, 0};
  double seconds = argc > 1 ? atof(argv[1]) : 1.0;

  // Random triangles in camera space at depth 2..10, clockwise on screen.
  auto triangles = [&](double size, std::vector<poly_vertex> &out) {
    uint32_t s = 12345;
    auto rnd = [&] { return (s = s * 1664525u + 1013904223u) / 4294967296.0; };
    out.clear();
    for (int i = 0; i < 4096; i++) {
      double z = 2 + 8 * rnd(), cx = (rnd() - 0.5) * W, cy = (rnd() - 0.5) * H;
      double k = z / (W / 2.0);
      double a = rnd() * 6.283;
      for (int j = 0; j < 3; j++) {
        double t = a + j * 2.094;
        out.push_back({(float)((cx + size * std::cos(t)) * k), (float)((cy + size * std::sin(t)) * k),
                       (float)z, (float)(0.5 + 0.5 * std::cos(t)), (float)(0.5 + 0.5 * std::sin(t)),
                       0});
      }
    }
  };
  printf("textured triangles per second at %dx%d (%d processors)\n", W, H, cpus);
  printf("%-30s %8s %14s %14s\n", "case", "threads", "triangles/s", "Mpixels/s");
  std::vector<poly_vertex> tris;
  struct { const char *name; double size; int flags; } cases[] = {
      {"small, nearest", 12, POLYRASTER_NO_CULL},
      {"small, bilinear", 12, POLYRASTER_NO_CULL | POLYRASTER_BILINEAR},
      {"large, nearest", 120, POLYRASTER_NO_CULL},
      {"large, bilinear", 120, POLYRASTER_NO_CULL | POLYRASTER_BILINEAR},
  };
  for (auto &c : cases) {
    triangles(c.size, tris);
    double pixels_per_tri = 0.5 * 3 * std::sqrt(3.0) / 2 * c.size * c.size * 5.0 / 6.0;
    for (int threads = 1; threads <= 8 && threads <= 2 * cpus; threads *= 2) {
      raster_cpu_count = threads;
      long n = 0;
      double t0 = now(), t = t0;
      while (t - t0 < seconds) {
        for (int i = 0; i < 256; i++, n++) {
          poly_vertex v[3];
          for (int j = 0; j < 3; j++) v[j] = tris[(size_t)(n % 4096) * 3 + j], v[j].next = (j + 1) % 3;
          polyraster_draw_polygon(&tex, v, 3, 0x808080, 0, nullptr, c.flags);
        }
        t = now();
      }
      double rate = n / (t - t0);
      printf("%-30s %8d %14.0f %14.1f\n", c.name, threads, rate, rate * pixels_per_tri / 1e6);
    }
  }
  // A quad over the whole frame, the largest job per call.
  for (int threads = 1; threads <= 8 && threads <= 2 * cpus; threads *= 2) {
    raster_cpu_count = threads;
    poly_vertex q[4] = {{-4, -3, 4, 0, 0, 1}, {4, -3, 4, 4, 0, 2}, {4, 3, 4, 4, 3, 3},
                        {-4, 3, 4, 0, 3, 0}};
    long n = 0;
    double t0 = now(), t = t0;
    while (t - t0 < seconds) {
      polyraster_draw_polygon(&tex, q, 4, 0x808080, 0, nullptr, POLYRASTER_NO_DEPTH_TEST);
      n++;
      t = now();
    }
    printf("%-30s %8d %14.1f %14.1f\n", "frame quad 800x600 (per s)", threads, n / (t - t0),
           n / (t - t0) * W * H / 1e6);
  }
  // A relief quad filling a quarter of the frame.
  tex.scale = 1.0f;
  for (int threads = 1; threads <= 8 && threads <= 2 * cpus; threads *= 2) {
    raster_cpu_count = threads;
    poly_vertex q[4] = {{-2, -1.5f, 4, 0, 0, 1}, {2, -1.5f, 4, 1, 0, 2}, {2, 1.5f, 4, 1, 1, 3},
                        {-2, 1.5f, 4, 0, 1, 0}};
    long n = 0;
    double t0 = now(), t = t0;
    while (t - t0 < seconds) {
      polyraster_draw_polygon(&tex, q, 4, 0x808080, 16, nullptr, POLYRASTER_RELIEF);
      n++;
      t = now();
    }
    printf("%-30s %8d %14.1f\n", "relief quad 400x300 (per s)", threads, n / (t - t0));
  }
  raster_cpu_count = cpus;
  return 0;
}
