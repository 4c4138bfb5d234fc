// Stage 1: one x slice of the solid. The compiled code is called outside
// busy sections (a time slice may end in the middle of a column); what it
// gives is written to the grid inside one.
//
// Two families, as the 2D row functions: the x87 forms keep a column's
// results in a buffer and write them in one busy section (a NaN result counts
// as solid, channels are the low 32 bits of a 64-bit conversion); the SSE2
// forms clear the slice's bits in a busy section, then store each solid cell
// as it is found (NaN is not solid, channels saturate), muted by the pool's
// stop.
#include <emmintrin.h>

#include "platform/platform.h"
#include "voxel/voxel.h"
#include "voxel/voxel_local.h"

typedef double (*fn_xyzrgb)(double, double, double, double*, double*, double*);
typedef double (*fn_xyztrgb)(double, double, double, double, double*, double*, double*);

static volatile int32_t voxel_store_muted;
volatile int32_t voxel_slices_with_time;
static int32_t stopped_vx;

static inline uint32_t channel_x87(double v) {
  int64_t r;
  __asm__("fistpll %0" : "=m"(r) : "t"(v) : "st");
  uint32_t u = (uint32_t)r;
  if (u > 255) return (u & 0x80000000u) ? 0 : 255;
  return u;
}
static inline uint32_t channel_sse2(double v) {
  int32_t k = _mm_cvtsd_si32(_mm_set_sd(v));
  return k < 0 ? 0 : (k > 255 ? 255 : (uint32_t)k);
}

// The pool's stop and its end: the grid reads as stopping and the SSE2
// stores are muted in between. 1 when i was one of them.
static int stop_call(int32_t i) {
  if (i == ROW_POOL_STOP) {
    voxel_store_muted = 1;
    if (voxel_grid.vx) stopped_vx = voxel_grid.vx;
    voxel_grid.vx = 0;
    return 1;
  }
  if (i == ROW_POOL_ENDED) {
    if (!voxel_grid.vx) voxel_grid.vx = stopped_vx;
    voxel_store_muted = 0;
    return 1;
  }
  return 0;
}

static inline void clear_slice_bits(const voxel_grid_t& g, int x) {
  int ny = g.vy + 2;
  for (int y = 1; y <= g.vy; y++) {
    uint32_t* w = g.solid_bits + (size_t)(x * ny + y) * g.words;
    for (int k = 0; k < g.words; k++) w[k] = 0;
  }
}

struct kept_cell { int32_t z; uint32_t colour; };

template <bool with_t>
static void slice_x87(int32_t i) {
  if (stop_call(i)) return;
  voxel_slices_with_time = with_t;
  plat_busy_enter();
  voxel_grid_t& g = voxel_grid;
  if ((uint32_t)i >= (uint32_t)g.vx) {
    plat_busy_leave();
    return;
  }
  const int x = i + 1, ny = g.vy + 2, vz = g.vz;
  clear_slice_bits(g, x);
  double r = 0, gr = 0, b = 0;
  void* e = *voxel_host.entry;
  double px = (x - 1) * g.spacing - g.extent[0];
  kept_cell kept[VOXEL_SIZE_MAX];
  for (int y = g.vy; y >= 1; y--) {
    plat_busy_leave();
    double py = (y - 1) * g.spacing - g.extent[1];
    int n = 0;
    for (int z = vz; z >= 1; z--) {
      double pz = (z - 1) * g.spacing - g.extent[2];
      double v = with_t ? ((fn_xyztrgb)e)(px, py, pz, *voxel_host.time, &r, &gr, &b)
                        : ((fn_xyzrgb)e)(px, py, pz, &r, &gr, &b);
      if (!(v <= 0))  // above 0, or NaN
        kept[n++] = {z, channel_x87(r) << 16 | channel_x87(gr) << 8 | channel_x87(b)};
    }
    plat_busy_enter();
    if (g.vx == 0) break;  // the pool is stopping: drop the column
    size_t column = (size_t)(x * ny + y);
    uint32_t* bits = g.solid_bits + column * g.words;
    int32_t* cells = g.colour_cells + column * g.column;
    for (int k = 0; k < n; k++) {
      cells[kept[k].z] = (int32_t)kept[k].colour;
      bits[kept[k].z >> 5] |= 1u << (kept[k].z & 31);
    }
  }
  plat_busy_leave();
}

template <bool with_t>
static void slice_sse2(int32_t i) {
  if (stop_call(i)) return;
  voxel_slices_with_time = with_t;
  plat_busy_enter();
  voxel_grid_t& g = voxel_grid;
  if ((uint32_t)i >= (uint32_t)g.vx) {
    plat_busy_leave();
    return;
  }
  const int x = i + 1, ny = g.vy + 2, vz = g.vz;
  clear_slice_bits(g, x);
  plat_busy_leave();
  double r = 0, gr = 0, b = 0;
  void* e = *voxel_host.entry;
  double t = with_t ? *voxel_host.time : 0.0;
  double px = (x - 1) * g.spacing - g.extent[0];
  for (int y = g.vy; y >= 1; y--) {
    double py = (y - 1) * g.spacing - g.extent[1];
    size_t column = (size_t)(x * ny + y);
    uint32_t* bits = g.solid_bits + column * g.words;
    int32_t* cells = g.colour_cells + column * g.column;
    for (int z = vz; z >= 1; z--) {
      double pz = (z - 1) * g.spacing - g.extent[2];
      double v = with_t ? ((fn_xyztrgb)e)(px, py, pz, t, &r, &gr, &b)
                        : ((fn_xyzrgb)e)(px, py, pz, &r, &gr, &b);
      if (v > 0 && !voxel_store_muted) {
        cells[z] = (int32_t)(channel_sse2(r) << 16 | channel_sse2(gr) << 8 | channel_sse2(b));
        bits[z >> 5] |= 1u << (z & 31);
      }
    }
  }
}

void row_3d_xyzrgb(int32_t i) { slice_x87<false>(i); }
void row_3d_xyztrgb(int32_t i) { slice_x87<true>(i); }
void row_3d_xyzrgb_sse2(int32_t i) { slice_sse2<false>(i); }
void row_3d_xyztrgb_sse2(int32_t i) { slice_sse2<true>(i); }
