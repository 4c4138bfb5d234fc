// Throughput of the drawing built-ins on an 800x600 frame: setpix, lineto,
// sethlin, cls and bitmap text, called as compiled code calls them (under
// the x87 control word 0x123F). After each, the frame must hold what the
// calls drew; a failed check ends the run with status 1.
#include <chrono>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/bench_check.h"
#include "builtins/builtins.h"

static void load_cw(uint16_t cw) { __asm__ volatile("fldcw %0" : : "m"(cw)); }

static std::vector<uint32_t> frame;

// Pixels of the frame whose colour (alpha aside) is c.
static long pixels_of(uint32_t c) {
  long n = 0;
  for (uint32_t p : frame) n += (p & 0xFFFFFF) == c;
  return n;
}

// Times f on a black frame; then `drawn` (the frame's pixels) must hold.
template <class F, class D>
static void bench(const char *name, int n, const char *unit, F f, D drawn) {
  std::fill(frame.begin(), frame.end(), 0u);
  auto t0 = std::chrono::steady_clock::now();
  f();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  bench_require(drawn(), name);
  printf("%-28s %10.1f ns/%s\n", name, s * 1e9 / n, unit);
}

int main() {
  const int W = 800, H = 600;
  frame.assign((size_t)W * H, 0);
  std::vector<uint32_t> depth((size_t)W * H);
  frame_target_set(frame.data(), W * 4, W, H,
                   (int)((char *)depth.data() - (char *)frame.data()));
  script_control_word = 0x123F;
  load_cw(0x123F);
  builtins_new_file_reset();
  std::vector<uint32_t> font(8 * 256 * 12, 0xFF);
  font_set_sheet(4, font.data(), 32, 8, 256 * 12);
  std::vector<double> row(W, 123.0);
  script_memory_set(SCRIPT_MEM_STATICS, row.data(), row.size() * sizeof(double));

  const int N = 2000000;
  bench("setpix", N, "pixel", [&] {
    for (int i = 0; i < N; i++) bi_setpix(i % W, (i / W) % H);
  }, [&] { return pixels_of(0xFFFFFF) == W * H; });
  bench("setpix_sse", N, "pixel", [&] {
    for (int i = 0; i < N; i++) setpix_sse(i % W, (i / W) % H);
  }, [&] { return pixels_of(0xFFFFFF) == W * H; });
  bench("lineto (diagonal, 600 px)", 2000 * 600, "pixel", [&] {
    for (int i = 0; i < 2000; i++) {
      bi_moveto(0, 0);
      bi_lineto(599 + (i & 1), 599);
    }
  }, [&] { return pixels_of(0xFFFFFF) >= 600 && pixels_of(0xFFFFFF) <= 1300; });
  bench("sethlin (800 px)", 20000 * W, "pixel", [&] {
    for (int i = 0; i < 20000; i++) bi_sethlin(0, i % H, row.data(), W);
  }, [&] { return pixels_of(123) == W * H; });
  bench("sethlin_sse2 (800 px)", 20000 * W, "pixel", [&] {
    for (int i = 0; i < 20000; i++) sethlin_sse2(0, i % H, row.data(), W);
  }, [&] { return pixels_of(123) == W * H; });
  bench("cls (800x600)", 500 * W * H, "pixel", [&] {
    for (int i = 0; i < 500; i++) bi_cls(i);
  }, [&] { return pixels_of(499) == W * H; });
  bench("printf (32 chars, bitmap)", 20000 * 32, "char", [&] {
    for (int i = 0; i < 20000; i++) {
      bi_moveto(0, (i * 12) % (H - 12));
      bi_printf("%f %f %f", 1.5, 2.25, 3.125);
    }
  }, [&] { return pixels_of(0) < W * H; });
  load_cw(0x037F);
  return 0;
}
