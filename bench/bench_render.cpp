// Textured triangles per second at 800x600 through the polygon rasteriser,
// by thread count (raster_cpu_count), point-sampled and bilinear, for small
// (about 200 pixels) and large (about 20000 pixels) triangles, and one
// relief quad per frame; then spheres, capsules and cones: pixels drawn per
// second and each one's cost per pixel against the sphere's. Each case runs
// for about a second of measured time, on a black frame whose depth buffer
// lies beyond everything drawn, and must leave the pixels it drew (status 1
// otherwise).
//
//   bench_render [SECONDS]          every case
//   bench_render shapes [SECONDS]   spheres and cones only
//   bench_render count CASE DRAWS   draws one shape DRAWS times with
//                                   callgrind collecting (under callgrind
//                                   --collect-atstart=no) and prints the
//                                   pixels of one draw (bench_render_native.sh)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_check.h"
#include "render/render.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

static double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// ---- spheres and cones ----------------------------------------------------------------

namespace {

// A sphere, and capsules and cones of about its size and larger, at 800x600
// with a focal length of 400: the sphere's radius is 80 pixels.
struct shape_case {
  const char *name;
  double x0, y0, z0, r0, x1, y1, z1, r1;  // r1 < 0 for a sphere
  int flags;
};
const shape_case shape_cases[] = {
    {"sphere", 0, 0, 5, 1, 0, 0, 0, -1, 0},
    {"capsule, horizontal", -2, 0, 5, 1, 2, 0, 5, 1, 0},
    {"capsule, diagonal", -1.5, -1, 4, 0.8, 1.5, 1.2, 7, 0.8, 0},
    {"cone", -2, 0.5, 5, 0.5, 2, -0.5, 6, 1.2, 0},
    {"cone, flat ends", -2, 0.5, 5, -0.5, 2, -0.5, 6, 1.2, 8},
    {"capsule, short", -0.3, 0, 5, 1, 0.3, 0.1, 5.2, 1, 0},
};

struct shape_bench {
  static const int W = 800, H = 600;
  std::vector<uint32_t> frame, depth;
  shape_bench() : frame((size_t)W * H), depth((size_t)W * H) {
    frame_desc f = {frame.data(), W * 4, W, H};
    double o[3] = {0, 0, 0}, r[3] = {1, 0, 0}, d[3] = {0, 1, 0}, fw[3] = {0, 0, 1};
    sphere_set_view(0, &f, (int)((char *)depth.data() - (char *)frame.data()), o, r, d, fw,
                    W / 2.0, H / 2.0, W / 2.0);
  }
  void clear() {
    std::fill(frame.begin(), frame.end(), 0);
    std::fill(depth.begin(), depth.end(), 0x7F7FFFFF);  // FLT_MAX
  }
  // Draw number i: the shape scaled about the eye by a little less each
  // time, so it shows the same pixels, each nearer than the last (every
  // draw passes the depth test and writes, as on a clear frame).
  static void draw(const shape_case &c, long i = 0) {
    const double f = 1 - 1e-7 * (double)(i % 50000);
    if (c.r1 < 0)
      sphere_draw(f * c.x0, f * c.y0, f * c.z0, f * c.r0, 0xC08040, 38.4);
    else
      cone_draw(f * c.x0, f * c.y0, f * c.z0, f * c.r0, f * c.x1, f * c.y1, f * c.z1, f * c.r1,
                0xC08040, 38.4, c.flags);
  }
  // Draws the case once on a clear frame: the pixels it drew. A draw that
  // leaves the frame empty (or draws nearly all of it) measures nothing.
  long pixels(const shape_case &c) {
    clear();
    draw(c);
    long n = 0;
    for (uint32_t p : frame) n += p != 0;
    if (n < 1000 || n > (long)W * H / 2) {
      fprintf(stderr, "bench_render: %s drew %ld pixels\n", c.name, n);
      exit(1);
    }
    return n;
  }
};

// Pixels per second of every shape.
void bench_shapes(double seconds) {
  shape_bench b;
  printf("spheres and cones at %dx%d, one thread\n", shape_bench::W, shape_bench::H);
  printf("%-30s %10s %14s %14s\n", "case", "pixels", "Mpixels/s", "cost/sphere");
  double sphere_rate = 0;
  for (const shape_case &c : shape_cases) {
    long px = b.pixels(c);
    long n = 0;
    double t0 = now(), t = t0;
    while (t - t0 < seconds) {
      for (int i = 0; i < 8; i++, n++) shape_bench::draw(c, n + 1);
      t = now();
    }
    double rate = (double)n * px / (t - t0);
    if (!sphere_rate) sphere_rate = rate;
    printf("%-30s %10ld %14.2f %14.2f\n", c.name, px, rate / 1e6, sphere_rate / rate);
  }
}

}  // namespace

// The frame shows what a case timed: at least `least` pixels drawn.
static void require_drawn(const std::vector<uint32_t> &frame, long least, const char *what) {
  long n = bench_lit(frame.data(), frame.size());
  if (n < least) printf("%s drew %ld pixels, at least %ld expected\n", what, n, least);
  bench_require(n >= least, what);
}
// A black frame, and a depth buffer farther than anything drawn.
static void clear_frame(std::vector<uint32_t> &frame, std::vector<uint32_t> &depth) {
  std::fill(frame.begin(), frame.end(), 0u);
  std::fill(depth.begin(), depth.end(), 0x7F7FFFFFu);
}

int main(int argc, char **argv) {
  if (argc > 1 && !strcmp(argv[1], "count")) {
    // One shape DRAWS times under callgrind's collection.
    const char *name = argc > 2 ? argv[2] : "sphere";
    int draws = argc > 3 ? atoi(argv[3]) : 100;
    shape_bench b;
    for (const shape_case &c : shape_cases)
      if (!strcmp(c.name, name)) {
        long px = b.pixels(c);
        CALLGRIND_TOGGLE_COLLECT;
        for (int i = 1; i <= draws; i++) shape_bench::draw(c, i);
        CALLGRIND_TOGGLE_COLLECT;
        printf("%ld\n", px);
        return 0;
      }
    fprintf(stderr, "bench_render: no case %s\n", name);
    return 2;
  }
  if (argc > 1 && !strcmp(argv[1], "shapes")) {
    bench_shapes(argc > 2 ? atof(argv[2]) : 1.0);
    return 0;
  }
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
      clear_frame(frame, depth);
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
      require_drawn(frame, std::min((long)(pixels_per_tri * 100), (long)W * H / 2), c.name);
      printf("%-30s %8d %14.0f %14.1f\n", c.name, threads, rate, rate * pixels_per_tri / 1e6);
    }
  }
  // A quad over the whole frame, the largest job per call.
  for (int threads = 1; threads <= 8 && threads <= 2 * cpus; threads *= 2) {
    raster_cpu_count = threads;
    poly_vertex q[4] = {{-4, -3, 4, 0, 0, 1}, {4, -3, 4, 4, 0, 2}, {4, 3, 4, 4, 3, 3},
                        {-4, 3, 4, 0, 3, 0}};
    clear_frame(frame, depth);
    long n = 0;
    double t0 = now(), t = t0;
    while (t - t0 < seconds) {
      polyraster_draw_polygon(&tex, q, 4, 0x808080, 0, nullptr, POLYRASTER_NO_DEPTH_TEST);
      n++;
      t = now();
    }
    require_drawn(frame, (long)W * H * 99 / 100, "frame quad");
    printf("%-30s %8d %14.1f %14.1f\n", "frame quad 800x600 (per s)", threads, n / (t - t0),
           n / (t - t0) * W * H / 1e6);
  }
  // A relief quad filling a quarter of the frame.
  tex.scale = 1.0f;
  for (int threads = 1; threads <= 8 && threads <= 2 * cpus; threads *= 2) {
    raster_cpu_count = threads;
    poly_vertex q[4] = {{-2, -1.5f, 4, 0, 0, 1}, {2, -1.5f, 4, 1, 0, 2}, {2, 1.5f, 4, 1, 1, 3},
                        {-2, 1.5f, 4, 0, 1, 0}};
    clear_frame(frame, depth);
    long n = 0;
    double t0 = now(), t = t0;
    while (t - t0 < seconds) {
      polyraster_draw_polygon(&tex, q, 4, 0x808080, 16, nullptr, POLYRASTER_RELIEF);
      n++;
      t = now();
    }
    require_drawn(frame, (long)W * H / 4 * 9 / 10, "relief quad");
    printf("%-30s %8d %14.1f\n", "relief quad 400x300 (per s)", threads, n / (t - t0));
  }
  raster_cpu_count = cpus;
  bench_shapes(seconds);
  return 0;
}
