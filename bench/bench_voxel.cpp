// Voxel frames per second of a sphere at the default grid (128^3) through the
// real frame and graph pool, by thread count. Mode (x,y,z,t,&r,&g,&b)
// recomputes the solid every frame: a frame is the three pipeline stages
// over the whole grid plus its display. Goal: 8 threads at least 6x one
// thread on an idle machine. Every timing is checked against what it made:
// the presented picture must show the sphere's disc as seen from the reset
// camera, and the stages the sphere's solid and surface cells.
//   SDL_VIDEODRIVER=offscreen scripts/run-i386 build/bench/bench_voxel [grid] [frames]
#include "bench/bench_frame_run.h"
#include "voxel/voxel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

// The sphere of radius sqrt(0.5) from the reset camera (96 units out at the
// grid's scale of m / 64 cells per unit, focal length 400): its disc's area
// in pixels. A picture within 30% of it shows the sphere.
static double sphere_disc_area(int m) {
  double rho = std::sqrt(0.5) * (m - 1) / 2, dist = 96.0 * m / 64;
  double R = 400.0 * rho / std::sqrt(dist * dist - rho * rho);
  return M_PI * R * R;
}
static void require_sphere(int m, const char* what) {
  bench_picture p = bench_presented();
  double want = sphere_disc_area(m);
  if (p.lit < 0.7 * want || p.lit > 1.3 * want) {
    printf("%s: %ld pixels lit, the sphere covers about %.0f\n", what, p.lit, want);
    bench_require(false, "the sphere was not drawn");
  }
}

// Surface cells that stage 3 gave a normal (non-zero normal bytes).
static long cells_with_normals(void) {
  const voxel_grid_t& g = voxel_grid;
  long n = 0;
  for (int x = 0; x < g.vx + 2; x++)
    for (int y = 0; y < g.vy + 2; y++) {
      long column = (long)x * (g.vy + 2) + y;
      for (int z = 0; z < g.vz + 2; z++)
        if ((g.surface_bits[column * g.words + (z >> 5)] >> (z & 31)) & 1)
          n += (g.surface_cells[column * g.column + z] & 0xFFFFFF) != 0;
    }
  return n;
}

// Cells of the grid whose bit is set in one of its bit arrays.
static long grid_bits(const uint32_t* bits) {
  const voxel_grid_t& g = voxel_grid;
  long n = 0;
  for (long w = 0, end = (long)(g.vx + 2) * (g.vy + 2) * g.words; w < end; w++) n += __builtin_popcount(bits[w]);
  return n;
}

// The display's two phases on this thread alone, as the pool shares them
// among `threads` threads, against the display drawn whole: into a frame of
// our own, from the frame's camera; the two pictures must be the same and
// show the sphere.
static void display_phases(int threads) {
  static std::vector<uint32_t> frame(800 * 600);
  frame_target_set(frame.data(), 800 * 4, 800, 600, 0);
  voxel_view_t v = {};
  const graph_camera_3d_t& c = graph_camera_3d;
  for (int a = 0; a < 3; a++)
    v.pos[a] = c.pos[a], v.right[a] = c.right[a], v.down[a] = c.down[a], v.forward[a] = c.forward[a];
  v.eye = -1;
  v.lighting = app_settings.usevoxlight != 0;
  const int rounds = 8;
  double whole = 0, setup = 0, parts = 0, bands = 0;
  std::vector<uint32_t> alone;
  voxel_draw_plan plan = {};
  for (int r = 0; r < rounds; r++) {
    std::fill(frame.begin(), frame.end(), 0u);
    double t0 = plat_seconds();
    voxel_grid_draw(&v);
    whole += plat_seconds() - t0;
    alone = frame;
    std::fill(frame.begin(), frame.end(), 0u);
    t0 = plat_seconds();
    bench_require(voxel_draw_begin(&v, threads, &plan) == 1, "the display was not cut into parts");
    setup += plat_seconds() - t0;
    t0 = plat_seconds();
    for (int i = 0; i < plan.parts; i++) voxel_draw_part(i);
    double t1 = plat_seconds();
    for (int i = 0; i < plan.bands; i++) voxel_draw_band(i);
    double t2 = plat_seconds();
    voxel_draw_end(1);
    parts += t1 - t0, bands += t2 - t1;
    bench_require(frame == alone, "the parts and bands drew another picture");
  }
  long lit = bench_lit(alone.data(), alone.size());
  bench_require(lit > 0, "the display drew nothing");
  printf("one thread, the display (%ld pixels): whole %.1f ms; in %d parts and %d bands: set-up %.3f ms, the parts "
         "(walk, projection, sorting) %.1f ms, the bands (fills) %.1f ms\n",
         lit, whole * 1000 / rounds, plan.parts, plan.bands, setup * 1000 / rounds, parts * 1000 / rounds,
         bands * 1000 / rounds);
}

// What sharing costs the main thread besides the work: display jobs of
// parts and bands that do nothing, on the pool's threads between slices
// (the workers resumed and suspended for each, as in the frames that only
// redraw a finished solid).
static int empty_parts, empty_bands;
static void empty_part(int32_t) { __atomic_fetch_add(&empty_parts, 1, __ATOMIC_SEQ_CST); }
static void empty_band(int32_t) { __atomic_fetch_add(&empty_bands, 1, __ATOMIC_SEQ_CST); }
static void display_job_cost(void) {
  const int jobs = 50, parts = 64, bands = 120;
  empty_parts = empty_bands = 0;
  double t0 = plat_seconds();
  int shared = 0;
  for (int i = 0; i < jobs; i++) shared += graph_parallel_display(empty_part, parts, empty_band, bands);
  double t = plat_seconds() - t0;
  bench_require(shared == jobs && empty_parts == jobs * parts && empty_bands == jobs * bands,
                "the empty display jobs did not run on the pool");
  printf("an empty display job on %d threads (%d parts, %d bands): %.3f ms\n", graph_display_threads(), parts, bands,
         t * 1000 / jobs);
}

int main(int argc, char** argv) {
  int grid = argc > 1 ? atoi(argv[1]) : 128;
  int frames = argc > 2 ? atoi(argv[2]) : 4;
  if (frames < 1) frames = 1;
  bench_script = "(x,y,z,t,&r,&g,&b) { r=200; g=120; b=60; return 0.5-(x*x+y*y+z*z); }";

  int cpus = bench_frame_start();
  if (!cpus) return 1;
  app_settings.voxsiz = app_settings.voysiz = app_settings.vozsiz = grid;
  app_settings.showgrid = 0;
  if (!bench_frame_open()) return 1;
  app_run_frame();
  int m = voxel_grid.vx ? voxel_grid.vx : grid;
  printf("script: %s, grid %d^3, 800x600\n", bench_script.c_str(), m);

  double one = 0;
  int counts[] = {1, 2, 4, 8, cpus};
  for (int k = 0; k < 5; k++) {
    int n = counts[k];
    if (k == 4 && n <= 8) break;
    double fps = bench_frames_per_second(n, frames);
    bench_require(fps > 0, "the script did not compile or no frame finished");
    require_sphere(m, "voxel frames");
    if (n == 1) one = fps;
    printf("%2d thread%s: %7.3f voxel frames/s  (%.2fx one thread)\n", n, n == 1 ? " " : "s", fps,
           one > 0 ? fps / one : 0.0);
    bench_print_idle();
  }
  // The display alone: mode (x,y,z,&r,&g,&b) computes the solid once, then
  // every frame only draws it (on the main thread).
  bench_script = "(x,y,z,&r,&g,&b) { r=200; g=120; b=60; return 0.5-(x*x+y*y+z*z); }";
  bench_script_request = 1;
  app_settings.usenumcpu = cpus;
  bench_require(bench_frame_to_end() && active_program.entry, "the solid was not computed");
  {
    int n = frames * 4;
    double t0 = plat_seconds();
    for (int i = 0; i < n; i++) app_run_frame();
    double t = plat_seconds() - t0;
    bench_picture p = bench_presented();
    require_sphere(m, "display only");
    printf("display only (the solid drawn, 800x600, %ld pixels): %7.3f frames/s\n", p.lit, n / t);
  }
  display_phases(cpus);
  display_job_cost();
  // Where one thread's time goes: each stage over the whole grid, called
  // directly on this thread (the pool stopped), in the script's state; the
  // grid's bits are cleared first, so what the stages leave is their own.
  graph_pool_stop();
  if (active_program.entry) {
    int end = voxel_pipeline_end();
    const voxel_grid_t& g = voxel_grid;
    size_t words = (size_t)(g.vx + 2) * (g.vy + 2) * g.words;
    std::fill(g.solid_bits, g.solid_bits + words, 0u);
    std::fill(g.surface_bits, g.surface_bits + words, 0u);
    plat_x87_load_cw(script_control_word);
    row_fn stage[3] = {mode_row_fn[MODE_XYZRGB], voxel_surface_stage, voxel_normal_stage};
    const char* name[3] = {"slices", "surface", "normals"};
    for (int k = 0; k < 3; k++) {
      double t0 = plat_seconds();
      for (int i = 0; i < end; i++) stage[k](i);
      printf("one thread, stage %d (%s): %8.1f ms\n", k + 1, name[k], (plat_seconds() - t0) * 1000);
    }
    plat_x87_load_cw(0x027F);
    // The sphere's cells: its volume and (roughly) its surface in cells.
    double rho = std::sqrt(0.5) * (m - 1) / 2;
    long solid = grid_bits(g.solid_bits), surface = grid_bits(g.surface_bits);
    long normals = cells_with_normals();
    printf("stages made %ld solid cells (sphere about %.0f), %ld surface cells, %ld with normals\n", solid,
           4.0 / 3.0 * M_PI * rho * rho * rho, surface, normals);
    bench_require(solid > 3.0 * rho * rho * rho && solid < 5.0 * rho * rho * rho, "the solid was not sampled");
    bench_require(surface > 8.0 * rho * rho && surface < 4.0 * M_PI * rho * rho * 3, "the surface was not found");
    bench_require(normals > surface * 9 / 10, "the normals were not fitted");
  }
  app_free_program();
  return 0;
}
