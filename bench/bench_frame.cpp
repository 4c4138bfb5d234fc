// Frame rate of a 2D script that is costly per pixel, at 800x600, through the
// real frame and graph pool with 1, 2, 4 and all threads; and the cost of the
// row function per pixel against calling the compiled entry in a plain loop.
//   SDL_VIDEODRIVER=offscreen scripts/run-i386 build/bench/bench_frame [iterations] [frames]
// iterations: sine terms per pixel (default 16); frames: timed frames per
// thread count (default 4).
#include "bench/bench_frame_run.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  int iterations = argc > 1 ? atoi(argv[1]) : 16;
  int frames = argc > 2 ? atoi(argv[2]) : 4;
  if (iterations < 1) iterations = 1;
  if (frames < 1) frames = 1;
  char text[256];
  snprintf(text, sizeof text,
           "(x,y) { s=0; i=0; while(i<%d) { s=s+sin(x*i+y*(i+1)); i=i+1; } return s/%d+0.5; }",
           iterations, iterations);
  bench_script = text;

  int cpus = bench_frame_start();
  if (!cpus) return 1;
  app_settings.showgrid = 0;
  app_settings.pixxsiz = app_settings.pixysiz = 1;
  if (!bench_frame_open()) return 1;
  // The value palette from the default specrgb, as start-up makes it.
  bench_require(app_make_value_palette() == 0, "no value palette");
  app_run_frame();  // takes the frame size
  printf("script: %s\n", text);

  double one = 0;
  int counts[] = {1, 2, 4, cpus};
  for (int k = 0; k < 4; k++) {
    int n = counts[k];
    if (k == 3 && (n == 1 || n == 2 || n == 4)) break;
    double fps = bench_frames_per_second(n, frames);
    bench_require(fps > 0, "the script did not compile or no frame finished");
    // The function's picture: its values through the palette, many colours.
    bench_picture p = bench_presented();
    bench_require(p.colours > 32, "the frame shows no picture of the function");
    if (n == 1) one = fps;
    printf("800x600, %2d thread%s: %7.3f frames/s  (%.2fx one thread, %ld colours)\n", n, n == 1 ? " " : "s",
           fps, one > 0 ? fps / one : 0.0, p.colours);
    bench_print_idle();
  }

  // The row function against a plain loop over the compiled entry, on this
  // thread, with the pool stopped.
  app_settings.usenumcpu = 1;
  bench_script_request = 1;
  bench_frame_to_end();
  graph_pool_stop();
  plat_x87_load_cw(script_control_word);
  int w = frame_target.width, h = frame_target.height;
  typedef double (*fn_2)(double, double);
  fn_2 f = (fn_2)active_program.entry;
  double x0 = graph_view_2d.x0, dx = graph_view_2d.dx, y0 = graph_view_2d.y0, dy = graph_view_2d.dy;
  for (double& r : row_x_start) r = x0;
  static uint32_t sink[2048];
  // The last row's values times 256, through the palette, as the row
  // function must store them: rounded to nearest or down (the x87 rows of
  // Zemscript code round down), either entry counts. (This thread runs under
  // the script's word, which may round down: nearest is v + 0.5 floored.)
  std::vector<uint32_t> want_near(w), want_down(w);
  auto entry_of = [](double v) {
    int k = (int)v;
    return (k < 0 ? value_palette[0] : k > 255 ? value_palette[255] : value_palette[k]) & 0xFFFFFF;
  };
  for (int x = 0; x < w; x++) {
    double v = f(x0 + x * dx, (h - 1) * dy + y0) * 256.0;
    want_near[x] = entry_of(std::floor(v + 0.5));
    want_down[x] = entry_of(std::floor(v));
  }
  double best_plain = 1e30, best_row = 1e30;
  for (int rep = 0; rep < 3; rep++) {
    double t0 = plat_seconds();
    for (int y = 0; y < h; y++) {
      double yv = y * dy + y0;
      for (int x = 0; x < w; x++) sink[x] = (uint32_t)(int)(f(x0 + x * dx, yv) * 256.0);
    }
    double t1 = plat_seconds();
    for (int y = 0; y < h; y++) mode_row_fn[MODE_XY](y);
    double t2 = plat_seconds();
    if (t1 - t0 < best_plain) best_plain = t1 - t0;
    if (t2 - t1 < best_row) best_row = t2 - t1;
  }
  int wrong = 0;
  const uint32_t* last = (const uint32_t*)((const char*)frame_target.base + (intptr_t)(h - 1) * frame_target.pitch);
  for (int x = 0; x < w; x++) {
    uint32_t p = last[x] & 0xFFFFFF;
    wrong += p != want_near[x] && p != want_down[x];
  }
  bench_require(wrong == 0, "the row function did not write the function's pixels");
  double pixels = (double)w * h;
  printf("plain loop: %.1f ns/pixel; row function: %.1f ns/pixel (%+.1f%%) [%u]\n",
         best_plain * 1e9 / pixels, best_row * 1e9 / pixels, (best_row / best_plain - 1) * 100,
         sink[w / 2]);
  app_free_program();
  return 0;
}
