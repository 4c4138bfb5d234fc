// Frames of a script through the real frame and graph pool, for the frame
// benchmarks (bench_frame, bench_voxel): a code window stand-in that hands
// the frame bench_script to compile, the start-up of the offscreen display
// and the host, frames per second at a thread count, and the presented
// picture's contents, which every timing is checked against.
#pragma once
#include "app/app.h"
#include "bench/bench_check.h"
#include "builtins/builtins.h"
#include "platform/platform.h"
#include "platform/plat_test.h"

#include <cstdio>
#include <string>
#include <unistd.h>
#include <unordered_set>
#include <vector>

// The script the frame compiles next, once bench_script_request is set.
inline std::string bench_script;
inline int bench_script_request;

inline const char* bench_compile_request(int* new_file) {
  if (!bench_script_request) return nullptr;
  bench_script_request = 0;
  *new_file = 1;
  return bench_script.c_str();
}
inline void bench_show_title(const char* t, uint32_t) {
  if (t) printf("title: %s\n", t);
}

// The display, processor and host set up, the settings at their defaults
// for this machine's processors (returned) with a long time-out and the
// code window and readouts off.
inline int bench_frame_start(void) {
  if (plat_video_init() != 0) return 0;
  plat_cpu_init();
  host_table_init(cpu_feature_flags);
  busy_gate_install();
  // The application's hooks, as start-up installs them: the new-file reset
  // of each compile resets the view and the graph camera.
  app_install_hooks();
  initdirectinput_keyboard();
  int cpus = (int)sysconf(_SC_NPROCESSORS_ONLN);
  if (cpus < 1) cpus = 1;
  app_settings_defaults(&app_settings, cpus, cpu_feature_flags);
  app_settings.timeoutms = 600000;
  app_settings.showcode = 0;
  app_settings.showcc = 0;
  return cpus;
}

// The 800x600 window, the frame's mode rows and the stand-in code window;
// 0 without a window.
inline int bench_frame_open(void) {
  display_state.xres = 800;
  display_state.yres = 600;
  display_state.fullscreen = 0;
  if (plat_window_create("bench") != 0 || !initdirectdraw(800, 600, 32)) {
    printf("no window\n");
    return 0;
  }
  mode_row_select();
  frame_ide = {};
  frame_ide.compile_request = bench_compile_request;
  frame_ide.show_title = bench_show_title;
  return 1;
}

// Frames until a whole job has finished since the (re)start of the pool.
inline int bench_frame_to_end(void) {
  for (int i = 0; i < 1000; i++) {
    app_run_frame();
    if (graph_pool.frame_count > 0 && graph_pool.last_wait_result == 0) return 1;
  }
  return 0;
}

// Where the time of the last timed frames went, in ms per frame: the whole
// frame, its time slice, the display of the 3D grid after it (0 in the
// other modes) with the number of frames whose display the pool's threads
// shared, and per pool thread the part of the slice it had nothing to work
// on (outside its jobs, or waiting inside them), as the least, the mean and
// the most over the threads.
struct bench_pool_idle { double frame, slice, display, idle_min, idle_mean, idle_max; uint32_t shared; };
inline bench_pool_idle bench_last_idle;

// Whole frames per second of bench_script with the pool on `threads`
// threads, over `frames` timed frames; 0 when it does not compile.
inline double bench_frames_per_second(int threads, int frames) {
  app_settings.usenumcpu = threads;
  bench_script_request = 1;  // recompile: the pool starts with the new count
  if (!bench_frame_to_end() || !active_program.entry) return 0;
  int32_t before = graph_pool.frame_count;
  graph_pool_counters_clear();  // the pool's counters, from the timed frames on
  double t0 = plat_seconds();
  uint64_t c0 = plat_rdtsc();
  // Every frame's slice waits for the whole job (the time-out is long).
  for (int i = 0; i < frames; i++) app_run_frame();
  double t = plat_seconds() - t0;
  double ms = t > 0 ? t * 1000 / (double)(plat_rdtsc() - c0) / frames : 0;  // per cycle and frame
  const graph_pool_t& p = graph_pool;
  bench_pool_idle& r = bench_last_idle;
  r = {t * 1000 / frames, p.slice_cycles * ms, p.display_cycles * ms, 1e300, 0, 0, p.display_jobs};
  int n = p.size < 1 ? 1 : p.size;
  for (int j = 0; j < n; j++) {
    double idle = ((double)p.slice_cycles - (double)p.job_cycles[j] + (double)p.wait_cycles[j]) * ms;
    if (idle < r.idle_min) r.idle_min = idle;
    if (idle > r.idle_max) r.idle_max = idle;
    r.idle_mean += idle / n;
  }
  int done = graph_pool.frame_count - before;
  return done > 0 ? done / t : 0;
}

// The figures above as one line.
inline void bench_print_idle(void) {
  const bench_pool_idle& r = bench_last_idle;
  printf("    per frame %.1f ms: slice %.1f, outside it %.1f; idle per thread %.1f-%.1f (mean %.1f, %.0f%% of the slice)\n",
         r.frame, r.slice, r.frame - r.slice, r.idle_min, r.idle_max, r.idle_mean,
         r.slice > 0 ? 100 * r.idle_mean / r.slice : 0.0);
  if (r.display > 0)
    printf("    outside the slice: the display %.1f (shared by the pool in %u frames), the rest %.1f\n", r.display,
           (unsigned)r.shared, r.frame - r.slice - r.display);
}

// What the last frame presented (the 800x600 window): pixels that are not
// black, and distinct colours.
struct bench_picture { long lit, colours; };
inline bench_picture bench_presented(void) {
  static std::vector<uint32_t> px(800 * 600);
  bench_picture r = {0, 0};
  if (plat_display_read_presented(px.data(), 800, 600) != 0) return r;
  std::unordered_set<uint32_t> seen;
  for (uint32_t p : px) seen.insert(p & 0xFFFFFF);
  r.lit = bench_lit(px.data(), px.size());
  r.colours = (long)seen.size();
  return r;
}

