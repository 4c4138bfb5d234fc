// The map drawing entry: depth buffer, the views of the renderers, and the
// choice between the portal renderer (unlit, or lit with shadow passes) and
// the fallback renderer for a camera in no sector.
#include <cmath>
#include <cstring>

#include "map/map_render.h"

int maprender_threads = 1;

// Own depth buffer for frames without one; it only grows.
static uint8_t *own_depth;
static size_t own_depth_bytes;

static void fill_depth_rows(const frame_desc &frame, int depth_offset) {
  for (int y = 0; y < frame.height; y++) {
    uint32_t *row = (uint32_t *)((char *)frame.base + (size_t)y * frame.pitch + depth_offset);
    for (int x = 0; x < frame.width; x++) row[x] = 0x7f7f7f7fu;
  }
}

static uint32_t mxcsr_read(void) {
  uint32_t m;
  __asm__ volatile("stmxcsr %0" : "=m"(m));
  return m;
}
static void mxcsr_write(uint32_t m) { __asm__ volatile("ldmxcsr %0" : : "m"(m)); }

void map_draw(const frame_desc *frame, int depth_offset, int camera_sector, const double *pos,
              const double *right, const double *down, const double *forward, double hx, double hy,
              double hz) {
  // The renderer works in round-to-nearest without flush-to-zero; the
  // caller's control and status word comes back exactly as it was.
  uint32_t caller_mxcsr = mxcsr_read();
  mxcsr_write(0x1F80);
  render_lock();
  map_state &st = *map_current;
  map_view &mv = *map_current_view();
  int previous_sector = mv.camera_sector;
  // Every draw takes the fallback road for now (the portal roads follow).
  bool fallback = true;
  (void)camera_sector;

  if (depth_offset != 0) {
    if (previous_sector < 0 || fallback) fill_depth_rows(*frame, depth_offset);
  } else {
    size_t need = (size_t)frame->pitch * (size_t)frame->height + 256;
    bool fresh = false;
    if (!own_depth || own_depth_bytes < need) {
      free(own_depth);
      own_depth = (uint8_t *)malloc(need);
      own_depth_bytes = own_depth ? need : 0;
      fresh = true;
    }
    if (!own_depth) {
      render_unlock();
      mxcsr_write(caller_mxcsr);
      return;
    }
    intptr_t d = (intptr_t)own_depth - (intptr_t)frame->base;
    depth_offset = (int)(((d + 127) & ~(intptr_t)255) + 128);
    // A new buffer holds no depths yet: it starts far away everywhere.
    if (fresh || ((st.light_count < 1 || fallback) && previous_sector < 0) || fallback)
      fill_depth_rows(*frame, depth_offset);
  }

  view_record view;
  memset(&view, 0, sizeof view);
  view.frame = *frame;
  view.depth = *frame;
  view.depth.base = (uint32_t *)((char *)frame->base + depth_offset);
  for (int k = 0; k < 3; k++) {
    view.pos[k] = (float)pos[k];
    view.right[k] = (float)right[k];
    view.down[k] = (float)down[k];
    view.forward[k] = (float)forward[k];
  }
  view.hx = (float)hx, view.hy = (float)hy, view.hz = (float)hz;

  static const double zero[3] = {0, 0, 0}, ex[3] = {1, 0, 0}, ey[3] = {0, 1, 0}, ez[3] = {0, 0, 1};
  polyraster_set_view(frame, depth_offset, zero, ex, ey, ez, (float)hx, (float)hy, (float)hz);

  for (int k = 0; k < 3; k++) {
    mv.pos[k] = view.pos[k];
    mv.right[k] = view.right[k];
    mv.down[k] = view.down[k];
    mv.forward[k] = view.forward[k];
  }
  mv.camera_sector = camera_sector;
  mv.hx = view.hx, mv.hy = view.hy, mv.hz = view.hz;
  mv.mode = 3;
  mv.refl_factor = 0;
  maprender_map_view = &mv;

  draw_map_polygons(&view, &mv, 0);

  render_unlock();
  mxcsr_write(caller_mxcsr);
}

void map_render_free(void) {
  free(own_depth);
  own_depth = nullptr;
  own_depth_bytes = 0;
}
