// Internal state shared by the rasteriser, its span fillers and the relief
// path. All of it is guarded by the render lock.
#pragma once
#include <xmmintrin.h>

#include "render/render.h"

namespace rd {

struct span_entry {
  int16_t x0, x1, y;
};

// The working state of one polygon, rewritten for every polygon.
struct poly_state {
  texture_gradients g;
  float dwdx8, dudx8, dvdx8;  // the x-gradients times 8 (one run)
  uint32_t modulate;          // (colour & 0xFFFFFF) | 0x80000000
  const uint32_t *tex_base;
  int tex_pitch;
  int col_mask;   // width - 1
  int row_mask;   // height - 1 (rows, not bytes)
  int pitch_log2; // log2 of the pitch
  int flags;
  // Frame and depth of the view the polygon is drawn into.
  uint32_t *frame_base;
  int frame_pitch;
  int depth_offset;
};

extern view_record view;
extern poly_state poly;
extern span_entry span_table[SPAN_TABLE_SIZE];

// Index of the highest set bit (0 for 0).
static inline int log2_floor(uint32_t v) { return v ? 31 - __builtin_clz(v) : 0; }

// Float to int32 truncation and rounding with the processor's own rule for
// values out of range (0x80000000), never undefined behaviour.
static inline int32_t trunc_i(float f) { return _mm_cvtt_ss2si(_mm_set_ss(f)); }
static inline int32_t round_f(float f) { return _mm_cvt_ss2si(_mm_set_ss(f)); }

// The span filler chosen for the current polygon: fills span i of the table.
typedef void (*span_filler)(int i);
span_filler span_filler_select(int flags);

// Screen-space scan conversion of rings into spans, filled in batches
// through parallel_for.
void scan_edges(const poly_vertex *verts, int count, span_filler filler);

// The relief path of polyraster_draw_polygon.
void relief_draw(const texture_desc *tex, const poly_vertex *verts, int count, uint32_t colour,
                 float relief, int flags);

// Camera-space transform with the current view.
static inline void to_camera(const float p[3], float out[3]) {
  float d0 = p[0] - view.pos[0], d1 = p[1] - view.pos[1], d2 = p[2] - view.pos[2];
  out[0] = d0 * view.right[0] + d1 * view.right[1] + d2 * view.right[2];
  out[1] = d0 * view.down[0] + d1 * view.down[1] + d2 * view.down[2];
  out[2] = d0 * view.forward[0] + d1 * view.forward[1] + d2 * view.forward[2];
}

struct lock_guard {
  lock_guard() { render_lock(); }
  ~lock_guard() { render_unlock(); }
};

}  // namespace rd
