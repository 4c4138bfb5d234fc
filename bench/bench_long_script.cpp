// A generated expression of 240 KB under QUIX through the real frame loop:
// the time from the request to compile it to the frame that shows its
// picture (the line y = x of 120,000 terms summed over their count), and
// the compile alone. The picture is checked against the one-term script's:
// the same pixels lit.
//   SDL_VIDEODRIVER=offscreen scripts/run-i386 build/bench/bench_long_script [terms]
// Under emulation the times say little; on a machine that runs i386 code the
// picture follows the compile by well under a second.
#include "bench/bench_frame_run.h"
#include "quix/quix.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// The presented 800x600 picture's pixels.
static std::vector<uint32_t> presented(void) {
  std::vector<uint32_t> px(800 * 600);
  bench_require(plat_display_read_presented(px.data(), 800, 600) == 0, "no presented picture");
  for (uint32_t& p : px) p &= 0xFFFFFF;
  return px;
}

int main(int argc, char** argv) {
  int terms = argc > 1 ? atoi(argv[1]) : 120000;
  if (terms < 2) terms = 2;
  std::string sum = "(x) (x";
  for (int k = 1; k < terms; k++) sum += "+x";
  sum += ")/" + std::to_string(terms);

  int cpus = bench_frame_start();
  if (!cpus) return 1;
  app_settings.compiler = 0;
  app_settings.showgrid = 0;
  if (!bench_frame_open()) return 1;
  bench_require(app_make_value_palette() == 0, "no value palette");
  app_run_frame();

  // The one-term script's picture first.
  bench_script = "(x) x";
  bench_script_request = 1;
  bench_require(bench_frame_to_end() && active_program.entry, "the one-term script did not draw");
  std::vector<uint32_t> line = presented();

  bench_script = sum;
  bench_script_request = 1;
  double t0 = plat_seconds();
  bench_require(bench_frame_to_end() && active_program.entry, "the long expression did not compile or draw");
  double drawn = plat_seconds() - t0;
  bench_require(active_program.compiler == 0, "not compiled by QUIX");
  std::vector<uint32_t> got = presented();
  long lit = 0, apart = 0;
  for (int y = 0; y < 600; y++)
    for (int x = 0; x < 800; x++) {
      if (!got[(size_t)y * 800 + x]) continue;
      lit++;
      bool near = false;
      for (int dy = -1; dy <= 1 && !near; dy++)
        for (int dx = -1; dx <= 1 && !near; dx++) {
          int u = x + dx, v = y + dy;
          near = u >= 0 && v >= 0 && u < 800 && v < 600 && line[(size_t)v * 800 + u];
        }
      apart += !near;
    }
  bench_require(lit >= 300 && apart == 0, "the long expression's picture is not the line y = x");

  // The compile alone, as the recompile step makes it.
  graph_pool_stop();
  double best = 1e30;
  for (int rep = 0; rep < 3; rep++) {
    double c0 = plat_seconds();
    void* e = quix_compile(sum.c_str());
    double t = plat_seconds() - c0;
    bench_require(e != nullptr, "the long expression did not compile");
    quix_free_program(e);
    if (t < best) best = t;
  }
  printf("expression of %zu bytes (%d terms): request to picture %.3f s, compile %.3f s\n", sum.size(), terms,
         drawn, best);
  return 0;
}
