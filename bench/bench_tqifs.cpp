// Points per second of the TQIFS renderer (its render loop, without a window)
// against a plain C loop of the same chaos game, measured in the same run:
// same generator, same integer weights, same maps, same plotting into count
// arrays, the cheapest floor of the same instruction set. Goal: ratio >= 0.9.
// Under emulation (qemu-i386) the ratio is only a hint.
#include "bench/bench_check.h"
#include "platform/platform.h"
#include "tqifs/tqifs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

static double now_s(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

struct plain_map { int type; double p; double c[12]; };
static const plain_map fern[4] = {
    {0, 0.01, {0, 0, 0, 0.16, 0, 0}},
    {0, 0.85, {0.85, 0.04, -0.04, 0.85, 0, 1.6}},
    {0, 0.07, {0.2, -0.26, 0.23, 0.22, 0, 1.6}},
    {0, 0.07, {-0.15, 0.28, 0.26, 0.24, 0, 0.44}},
};
static int32_t plain_count[640 * 480];
static uint8_t plain_pic[640 * 480];
static int32_t plain_hd[2560 * 1920];

// The cheapest floor of the instruction set (SSE2 doubles): truncate, then
// take 1 away where the truncation went up. glibc's i386 floor() is a call
// through the x87 and would make the plain loop look slow.
static inline int plain_floor(double t) {
  int i = (int)t;
  return i - (t < (double)i);
}

// The chaos game written the obvious way.
static void plain_run(int groups, bool hires, int sx, int sy, int ox, int oy, int colour) {
  int32_t w[4], cum = 0;
  double sum = 0;
  for (int k = 0; k < 4; k++) { sum += fern[k].p; w[k] = (int32_t)std::nearbyint(fern[k].p * 727); }
  int32_t total = (int32_t)std::floor(sum * 727 + 0.5);
  (void)cum;
  double xmin = -(double)ox / sx, xmax = (640.0 - ox) / sx, ymin = -(double)oy / sy,
         ymax = (480.0 - oy) / sy;
  uint32_t seed = 1;
  double x = 0, y = 0;
  for (int g = 0; g < groups; g++) {
    for (int i = 0; i < 2048; i++) {
      seed = seed * 1664525u + 1013904223u;
      int32_t r = (int32_t)(seed & 0x7FFFFFFF) % total;
      int32_t run = 0;
      for (int k = 0; k < 4; k++) {
        run += w[k];
        if (r < run) {
          const double *c = fern[k].c;
          double nx = c[0] * x + c[1] * y + c[4];
          y = c[2] * x + c[3] * y + c[5];
          x = nx;
          break;
        }
      }
      bool screen = true;
      if (hires) {
        if (!(xmin < x && x < xmax && ymin < y && y < ymax)) continue;
        int hx = plain_floor(4.0 * sx * x) + 4 * ox, hy = plain_floor(4.0 * sy * y) + 4 * oy;
        if ((unsigned)hx < 2560u && (unsigned)hy < 1920u) plain_hd[hy * 2560 + hx] += colour;
        screen = (i & 15) == 0;
      }
      if (screen) {
        int px = plain_floor(sx * x) + ox, py = plain_floor(sy * y) + oy;
        if ((unsigned)px < 640u && (unsigned)py < 480u) {
          int v = plain_pic[py * 640 + px] + colour;
          plain_pic[py * 640 + px] = (uint8_t)(v > 255 ? 255 : v);
          plain_count[py * 640 + px] += colour;
        }
      }
    }
  }
}

static double renderer_run(int groups, bool hires) {
  char scene[512];
  snprintf(scene, sizeof scene,
           "_setseed 1\r\nh 46 46 309 10 1 1 %d 4\r\n%s"
           "a 0.01 0 0 0 0.16 0 0\r\na 0.85 0.85 0.04 -0.04 0.85 0 1.6\r\n"
           "a 0.07 0.2 -0.26 0.23 0.22 0 1.6\r\na 0.07 -0.15 0.28 0.26 0.24 0 0.44\r\n",
           hires ? groups / 16 : groups, hires ? "D\r\n" : "");
  tqifs_reset();
  tqifs_read_scene(scene);
  tqifs_prepare();
  tqifs_form.start_tick = plat_win8_ticks();
  double t0 = now_s();
  tqifs_render();
  return now_s() - t0;
}

static double median(double *v, int n) {
  std::sort(v, v + n);
  return v[n / 2];
}

// Rounds alternate between the two loops, so that both see the same load;
// each line gives the medians of the rounds.
enum { ROUNDS = 7 };

int main(int argc, char **argv) {
  int groups = argc > 1 ? atoi(argv[1]) : 2000;
  groups = groups < 16 ? 16 : groups / 16 * 16;  // the HiRes scene asks for groups / 16 x 16
  for (int hires = 0; hires < 2; hires++) {
    double tr[ROUNDS], tp[ROUNDS];
    bool same = true;
    for (int rep = 0; rep < ROUNDS; rep++) {
      tr[rep] = renderer_run(groups, hires);
      memset(plain_count, 0, sizeof plain_count);
      double t0 = now_s();
      plain_run(groups, hires, 46, 46, 309, 10, 1);
      tp[rep] = now_s() - t0;
      same = same && memcmp(plain_count, tqifs_Count, sizeof plain_count) == 0;
    }
    // The points the renderer timed landed on the screen's counts.
    long plotted = 0;
    for (int32_t c : plain_count) plotted += c;
    double r = median(tr, ROUNDS), p = median(tp, ROUNDS);
    double pts = (double)groups * 2048;
    printf("%-8s renderer %8.2f Mpoints/s   plain loop %8.2f Mpoints/s   ratio %.2f   counts %s\n",
           hires ? "HiRes" : "screen", pts / r / 1e6, pts / p / 1e6, p / r, same ? "equal" : "DIFFER");
    bench_require(same, "the renderer's counts differ from the plain loop's");
    bench_require(plotted >= (hires ? pts / 32 : pts / 2), "the renderer plotted almost nothing");
  }
  return 0;
}
