// Graph views and the row functions of the 1D and 2D modes. The pool calls a
// row function with a column (1D) or a row (2D) index; it calls the compiled
// entry with the graph coordinates and stores samples or pixels.
//
// Two families: the x87 forms compute a whole row into a buffer and copy it
// into the frame inside a busy section; the SSE2 forms store each pixel as it
// is computed and have no busy section. A stop of the pool mutes the SSE2
// forms through row_store_muted, a flag they read before every store (in
// place of patching their own store instruction).
#include <cmath>
#include <cstring>
#include <emmintrin.h>

#include "app/app.h"
#include "builtins/builtins.h"

graph_view_2d_t graph_view_2d = {-4.0, 8.0 / 800, 3.0, -6.0 / 600};
double row_x_start[8];
double graph_time;
double graph_samples_1d[GRAPH_ROW_MAX];
row_fn mode_row_fn[12];
volatile int32_t row_store_muted;

typedef double (*fn_1)(double);
typedef double (*fn_2)(double, double);
typedef double (*fn_3)(double, double, double);
typedef double (*fn_a)(double*);
typedef double (*fn_xyrgb)(double, double, double*, double*, double*);
typedef double (*fn_xytrgb)(double, double, double, double*, double*, double*);

static inline void* entry(void) { return active_program.entry; }

// Low 32 bits of a 64-bit conversion under the thread's x87 rounding.
static inline int32_t x87_round64_low(double v) {
  int64_t r;
  __asm__("fistpll %0" : "=m"(r) : "t"(v) : "st");
  return (int32_t)r;
}

static inline uint32_t palette_pixel(int32_t k) {
  if ((uint32_t)k <= 255) return value_palette[k];
  return k < 0 ? value_palette[0] : value_palette[-1];
}

// x87 colour channel: the low 32 bits taken as unsigned; above 255 is 0 when
// the sign bit is set, 255 otherwise.
static inline uint32_t channel_x87(double v) {
  uint32_t u = (uint32_t)x87_round64_low(v);
  if (u > 255) return (u & 0x80000000u) ? 0 : 255;
  return u;
}
// SSE2 channel: a signed saturating conversion (out of range and NaN give
// the most negative integer), clamped to 0..255.
static inline uint32_t channel_sse2(double v) {
  int32_t k = _mm_cvtsd_si32(_mm_set_sd(v));
  return k < 0 ? 0 : (k > 255 ? 255 : (uint32_t)k);
}
static inline uint32_t rgb_pixel_x87(double r, double g, double b) {
  return channel_x87(r) << 16 | channel_x87(g) << 8 | channel_x87(b);
}
static inline uint32_t rgb_pixel_sse2(double r, double g, double b) {
  return channel_sse2(r) << 16 | channel_sse2(g) << 8 | channel_sse2(b);
}

static inline int row_width(void) {
  int w = frame_target.width;
  if (w > GRAPH_ROW_MAX) w = GRAPH_ROW_MAX;
  return w < 0 ? 0 : w;
}

// ---- 1D column functions ------------------------------------------------------

void row_1d_x(int32_t i) {
  if ((uint32_t)i >= GRAPH_ROW_MAX) return;
  double x = i * graph_view_2d.dx + graph_view_2d.x0;
  graph_samples_1d[i] = ((fn_1)entry())(x);
}

void row_1d_xt(int32_t i) {
  if ((uint32_t)i >= GRAPH_ROW_MAX) return;
  double x = i * graph_view_2d.dx + graph_view_2d.x0;
  graph_samples_1d[i] = ((fn_2)entry())(x, graph_time);
}

// The sound of a held middle C: t advances by the reciprocal of middle C's
// phase step per second.
static double xtte_k;
void row_1d_xtte(int32_t i) {
  if ((uint32_t)i >= GRAPH_ROW_MAX) return;
  if (xtte_k == 0.0) xtte_k = 1.0 / (440.0 * M_PI * std::pow(2.0, 0.25));
  double x = i * graph_view_2d.dx + graph_view_2d.x0;
  graph_samples_1d[i] = ((fn_3)entry())(x, x * xtte_k, 1e32);
}

void graph_job_a16(void) {
  double a[17];
  a[0] = graph_view_2d.x0;
  a[1] = graph_view_2d.dx;
  a[2] = graph_view_2d.x0;
  a[3] = graph_view_2d.dx;
  a[4] = 1e32;
  a[5] = 1.0;
  a[6] = 60.0;
  a[7] = 64.0;
  for (int k = 8; k < 17; k++) a[k] = 0.0;
  int32_t note = 60;
  memcpy(&a[16], &note, 4);
  int w = row_width();
  for (int i = 0; i < w && entry(); i++) graph_samples_1d[i] = ((fn_a)entry())(a);
}

// ---- 2D rows, x87 forms: a row buffer, then the busy copy ----------------------

static void busy_copy(int32_t y, const uint32_t* row, int w) {
  plat_busy_enter();
  if (frame_target.height != 0 && y < frame_target.height) {
    if (w > frame_target.width) w = frame_target.width;
    if (w > 0) memcpy((char*)frame_target.base + (intptr_t)y * frame_target.pitch, row, (size_t)w * 4);
  }
  plat_busy_leave();
}

void row_2d_xy(int32_t y) {
  if (y < 0) return;
  uint32_t row[GRAPH_ROW_MAX];
  int w = row_width();
  double yv = y * graph_view_2d.dy + graph_view_2d.y0;
  double x0 = row_x_start[y & 7], dx = graph_view_2d.dx;
  fn_2 f = (fn_2)entry();
  for (int i = w - 1; i >= 0; i--) row[i] = palette_pixel(x87_round64_low(f(x0 + i * dx, yv) * 256.0));
  busy_copy(y, row, w);
}

void row_2d_xyt(int32_t y) {
  if (y < 0) return;
  uint32_t row[GRAPH_ROW_MAX];
  int w = row_width();
  double yv = y * graph_view_2d.dy + graph_view_2d.y0;
  double x0 = row_x_start[y & 7], dx = graph_view_2d.dx;
  fn_3 f = (fn_3)entry();
  for (int i = 0; i < w; i++)
    row[i] = palette_pixel(x87_round64_low(f(x0 + i * dx, yv, *(volatile double*)&graph_time) * 256.0));
  busy_copy(y, row, w);
}

void row_2d_xyrgb(int32_t y) {
  if (y < 0) return;
  uint32_t row[GRAPH_ROW_MAX];
  int w = row_width();
  double yv = y * graph_view_2d.dy + graph_view_2d.y0;
  double x0 = row_x_start[y & 7], dx = graph_view_2d.dx;
  double r = 0, g = 0, b = 0;
  fn_xyrgb f = (fn_xyrgb)entry();
  for (int i = 0; i < w; i++) {
    f(x0 + i * dx, yv, &r, &g, &b);
    row[i] = rgb_pixel_x87(r, g, b);
  }
  busy_copy(y, row, w);
}

void row_2d_xytrgb(int32_t y) {
  if (y < 0) return;
  uint32_t row[GRAPH_ROW_MAX];
  int w = row_width();
  double yv = y * graph_view_2d.dy + graph_view_2d.y0;
  double x = row_x_start[y & 7], dx = graph_view_2d.dx;
  double r = 0, g = 0, b = 0;
  fn_xytrgb f = (fn_xytrgb)entry();
  for (int i = 0; i < w; i++, x += dx) {
    f(x, yv, *(volatile double*)&graph_time, &r, &g, &b);
    row[i] = rgb_pixel_x87(r, g, b);
  }
  busy_copy(y, row, w);
}

// ---- 2D rows, SSE2 forms: each pixel stored as it is computed --------------------

static inline int mute_call(int32_t y) {
  if (y == ROW_POOL_STOP) { row_store_muted = 1; return 1; }
  if (y == ROW_POOL_ENDED) { row_store_muted = 0; return 1; }
  return y < 0;
}

static inline uint32_t* dest_row(int32_t y) {
  if (y >= frame_target.height) return nullptr;
  return (uint32_t*)((char*)frame_target.base + (intptr_t)y * frame_target.pitch);
}

static inline void store(uint32_t* dst, int i, uint32_t px) {
  if (dst && !row_store_muted) dst[i] = px;
}

void row_2d_xy_sse2(int32_t y) {
  if (mute_call(y)) return;
  int w = row_width();
  uint32_t* dst = dest_row(y);
  double yv = y * graph_view_2d.dy + graph_view_2d.y0;
  double x = row_x_start[y & 7], dx = graph_view_2d.dx;
  fn_2 f = (fn_2)entry();
  for (int i = 0; i < w; i++, x += dx)
    store(dst, i, palette_pixel(_mm_cvtsd_si32(_mm_set_sd(f(x, yv) * 256.0))));
}

void row_2d_xyt_sse2(int32_t y) {
  if (mute_call(y)) return;
  int w = row_width();
  uint32_t* dst = dest_row(y);
  double yv = y * graph_view_2d.dy + graph_view_2d.y0;
  double x = row_x_start[y & 7], dx = graph_view_2d.dx, t = graph_time;
  fn_3 f = (fn_3)entry();
  for (int i = 0; i < w; i++, x += dx)
    store(dst, i, palette_pixel(_mm_cvtsd_si32(_mm_set_sd(f(x, yv, t) * 256.0))));
}

void row_2d_xyrgb_sse2(int32_t y) {
  if (mute_call(y)) return;
  int w = row_width();
  uint32_t* dst = dest_row(y);
  double yv = y * graph_view_2d.dy + graph_view_2d.y0;
  double x = row_x_start[y & 7], dx = graph_view_2d.dx;
  double r = 0, g = 0, b = 0;
  fn_xyrgb f = (fn_xyrgb)entry();
  for (int i = 0; i < w; i++, x += dx) {
    f(x, yv, &r, &g, &b);
    store(dst, i, rgb_pixel_sse2(r, g, b));
  }
}

void row_2d_xytrgb_sse2(int32_t y) {
  if (mute_call(y)) return;
  int w = row_width();
  uint32_t* dst = dest_row(y);
  double yv = y * graph_view_2d.dy + graph_view_2d.y0;
  double x = row_x_start[y & 7], dx = graph_view_2d.dx, t = graph_time;
  double r = 0, g = 0, b = 0;
  fn_xytrgb f = (fn_xytrgb)entry();
  for (int i = 0; i < w; i++, x += dx) {
    f(x, yv, t, &r, &g, &b);
    store(dst, i, rgb_pixel_sse2(r, g, b));
  }
}

// ---- 2D rows, SSE2 forms for Zemscript code: a row of results, then the stores ----
// The row is computed first (scalar results as integers, colour results as
// one r, g, b triple per column, each starting at 0), then converted and
// stored from the frame row as it is when the stores start. The row buffers
// are on the pool thread's stack (1 MB): thread-local ones would be reserved
// on every thread of the process, from whatever stack it was given.

static uint32_t* store_row(int32_t y) { return row_store_muted ? nullptr : dest_row(y); }

static void store_scalar_row(int32_t y, const int32_t* k, int w) {
  uint32_t* dst = store_row(y);
  for (int i = 0; i < w; i++) store(dst, i, palette_pixel(k[i]));
}

static void store_colour_row(int32_t y, const double* rgb, int w) {
  uint32_t* dst = store_row(y);
  for (int i = 0; i < w; i++) store(dst, i, rgb_pixel_sse2(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]));
}

void row_2d_xy_zems_sse2(int32_t y) {
  if (mute_call(y)) return;
  int32_t k[GRAPH_ROW_MAX];
  int w = row_width();
  double yv = y * graph_view_2d.dy + graph_view_2d.y0;
  double x = row_x_start[y & 7], dx = graph_view_2d.dx;
  fn_2 f = (fn_2)entry();
  for (int i = 0; i < w; i++, x += dx) k[i] = _mm_cvtsd_si32(_mm_set_sd(f(x, yv) * 256.0));
  store_scalar_row(y, k, w);
}

void row_2d_xyt_zems_sse2(int32_t y) {
  if (mute_call(y)) return;
  int32_t k[GRAPH_ROW_MAX];
  int w = row_width();
  double yv = y * graph_view_2d.dy + graph_view_2d.y0;
  double x = row_x_start[y & 7], dx = graph_view_2d.dx, t = graph_time;
  fn_3 f = (fn_3)entry();
  for (int i = 0; i < w; i++, x += dx) k[i] = _mm_cvtsd_si32(_mm_set_sd(f(x, yv, t) * 256.0));
  store_scalar_row(y, k, w);
}

void row_2d_xyrgb_zems_sse2(int32_t y) {
  if (mute_call(y)) return;
  double rgb[GRAPH_ROW_MAX * 3];
  int w = row_width();
  double yv = y * graph_view_2d.dy + graph_view_2d.y0;
  double x = row_x_start[y & 7], dx = graph_view_2d.dx;
  memset(rgb, 0, sizeof(double) * 3 * (size_t)w);
  fn_xyrgb f = (fn_xyrgb)entry();
  for (int i = 0; i < w; i++, x += dx) f(x, yv, &rgb[3 * i], &rgb[3 * i + 1], &rgb[3 * i + 2]);
  store_colour_row(y, rgb, w);
}

void row_2d_xytrgb_zems_sse2(int32_t y) {
  if (mute_call(y)) return;
  double rgb[GRAPH_ROW_MAX * 3];
  int w = row_width();
  double yv = y * graph_view_2d.dy + graph_view_2d.y0;
  double x = row_x_start[y & 7], dx = graph_view_2d.dx, t = graph_time;
  memset(rgb, 0, sizeof(double) * 3 * (size_t)w);
  fn_xytrgb f = (fn_xytrgb)entry();
  for (int i = 0; i < w; i++, x += dx) f(x, yv, t, &rgb[3 * i], &rgb[3 * i + 1], &rgb[3 * i + 2]);
  store_colour_row(y, rgb, w);
}

// ---- selection ---------------------------------------------------------------------

static int row_family_forced = -1;

static void install_rows(int sse2) {
  for (auto& f : mode_row_fn) f = nullptr;
  // The 1D functions call the active program's cdecl entry (Zemscript code
  // through its entry stub), so one set serves both compilers.
  mode_row_fn[MODE_X] = row_1d_x;
  mode_row_fn[MODE_XT] = row_1d_xt;
  mode_row_fn[MODE_XTTE] = row_1d_xtte;
  if (sse2 && active_program.compiler == 1) {
    mode_row_fn[MODE_XY] = row_2d_xy_zems_sse2;
    mode_row_fn[MODE_XYRGB] = row_2d_xyrgb_zems_sse2;
    mode_row_fn[MODE_XYT] = row_2d_xyt_zems_sse2;
    mode_row_fn[MODE_XYTRGB] = row_2d_xytrgb_zems_sse2;
  } else {
    mode_row_fn[MODE_XY] = sse2 ? row_2d_xy_sse2 : row_2d_xy;
    mode_row_fn[MODE_XYRGB] = sse2 ? row_2d_xyrgb_sse2 : row_2d_xyrgb;
    mode_row_fn[MODE_XYT] = sse2 ? row_2d_xyt_sse2 : row_2d_xyt;
    mode_row_fn[MODE_XYTRGB] = sse2 ? row_2d_xytrgb_sse2 : row_2d_xytrgb;
  }
  // The SSE2 slices take QUIX code only; Zemscript code takes the x87 ones
  // in its own floating-point state.
  int sse2_slices = sse2 && active_program.compiler == 0;
  mode_row_fn[MODE_XYZRGB] = sse2_slices ? row_3d_xyzrgb_sse2 : row_3d_xyzrgb;
  mode_row_fn[MODE_XYZTRGB] = sse2_slices ? row_3d_xyztrgb_sse2 : row_3d_xyztrgb;
  row_store_muted = 0;
  // The voxel slices find the script and the graph time here.
  voxel_host.entry = &active_program.entry;
  voxel_host.time = &graph_time;
}

void mode_row_select_forced(int sse2) {
  row_family_forced = sse2 < 0 ? -1 : sse2 != 0;
  mode_row_select();
}

// The forms for the processor (or the forced family) and the active compiler.
void mode_row_select(void) {
  install_rows(row_family_forced >= 0 ? row_family_forced : (cpu_feature_flags & PLAT_CPU_SSE2) != 0);
}

// Start-up owns the palette and fills it from the specrgb script; this weak
// stand-in (all black until something fills it) serves builds of the frame
// without start-up.
static uint32_t palette_stand_in[257];
extern uint32_t* const value_palette __attribute__((weak)) = palette_stand_in + 1;
