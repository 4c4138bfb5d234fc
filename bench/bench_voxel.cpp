// Voxel frames per second of a sphere at the default grid (128^3) through the
// real frame and graph pool, by thread count. Mode (x,y,z,t,&r,&g,&b)
// recomputes the solid every frame: a frame is the three pipeline stages
// over the whole grid plus its display. Goal: 8 threads at least 6x one
// thread on an idle machine.
//   SDL_VIDEODRIVER=offscreen scripts/run-i386 build/bench/bench_voxel [grid] [frames]
#include "bench/bench_frame_run.h"
#include "voxel/voxel.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  int grid = argc > 1 ? atoi(argv[1]) : 128;
  int frames = argc > 2 ? atoi(argv[2]) : 4;
  if (frames < 1) frames = 1;
  bench_script = "(x,y,z,t,&r,&g,&b) { r=200; g=120; b=60; return 0.5-(x*x+y*y+z*z); }";

  int cpus = bench_frame_start();
  if (!cpus) return 1;
  app_settings.voxsiz = app_settings.voysiz = app_settings.vozsiz = grid;
  if (!bench_frame_open()) return 1;
  app_run_frame();
  printf("script: %s, grid %d^3, 800x600\n", bench_script.c_str(), voxel_grid.vx ? voxel_grid.vx : grid);

  double one = 0;
  int counts[] = {1, 2, 4, 8, cpus};
  for (int k = 0; k < 5; k++) {
    int n = counts[k];
    if (k == 4 && n <= 8) break;
    double fps = bench_frames_per_second(n, frames);
    if (n == 1) one = fps;
    printf("%2d thread%s: %7.3f voxel frames/s  (%.2fx one thread)\n", n, n == 1 ? " " : "s", fps,
           one > 0 ? fps / one : 0.0);
  }
  // The display alone: mode (x,y,z,&r,&g,&b) computes the solid once, then
  // every frame only draws it (on the main thread).
  bench_script = "(x,y,z,&r,&g,&b) { r=200; g=120; b=60; return 0.5-(x*x+y*y+z*z); }";
  bench_script_request = 1;
  app_settings.usenumcpu = cpus;
  if (bench_frame_to_end() && active_program.entry) {
    int n = frames * 4;
    double t0 = plat_seconds();
    for (int i = 0; i < n; i++) app_run_frame();
    printf("display only (the solid drawn, 800x600): %7.3f frames/s\n", n / (plat_seconds() - t0));
  }
  // Where one thread's time goes: each stage over the whole grid, called
  // directly on this thread (the pool stopped), in the script's state.
  graph_pool_stop();
  if (active_program.entry) {
    int end = voxel_pipeline_end();
    plat_x87_load_cw(script_control_word);
    row_fn stage[3] = {mode_row_fn[MODE_XYZRGB], voxel_surface_stage, voxel_normal_stage};
    const char* name[3] = {"slices", "surface", "normals"};
    for (int k = 0; k < 3; k++) {
      double t0 = plat_seconds();
      for (int i = 0; i < end; i++) stage[k](i);
      printf("one thread, stage %d (%s): %8.1f ms\n", k + 1, name[k], (plat_seconds() - t0) * 1000);
    }
  }
  app_free_program();
  return 0;
}
