// The built-ins' shared state: the frame, the script view and camera, the
// colour and pen, the services record, and the blocks array built-ins may
// touch.
#include "builtins/bi_local.h"
#include "platform/platform.h"

#include <malloc.h>

#include <cstring>
#include <ctime>

// Change this through frame_target_set, which also brings the row table, the script view and the
// renderers into line.
frame_target_t frame_target;
script_view_t script_view;
script_camera_t script_camera;
// The packed colour and the separate channels are independent: 2D shapes read rgb, voxel models
// read r, g and b. Set both to keep them matched.
draw_colour_t draw_colour = {0xFFFFFF, 256, 256, 256};
draw_pen_t draw_pen;
uint16_t script_control_word = bi::CW_NEAREST;

static void gate_nothing(void) {}
// Even with no host installed, a handover still advances the script's frame count.
static void handover_default(void) { host_vars.numframes += 1.0; }
static void view_handover_nothing(int) {}
static void zems_nothing(const char *, void *) {}

// The values are positional and must follow the member order of builtin_host_t. The fourth hook
// starts null, so test it before calling.
builtin_host_t builtin_host = {
    gate_nothing, gate_nothing, handover_default, nullptr, view_handover_nothing,
    zems_nothing, tracker_reset, 11, 100,
};

double (*builtin_seconds)(void) = plat_seconds;

void script_view_rebuild(void) {
  script_view_t &v = script_view;
  // Keep the window inside the frame whatever size the frame now has.
  if (v.x1 > frame_target.width) v.x1 = frame_target.width;
  if (v.y1 > frame_target.height) v.y1 = frame_target.height;
  // After the far edges are cut, a window lying wholly outside collapses to nothing: x from 400 to
  // 600 on a 320-wide frame becomes 320 to 320, width 0.
  if (v.x0 > v.x1) v.x0 = v.x1;
  if (v.y0 > v.y1) v.y0 = v.y1;
  if (v.x0 < 0) v.x0 = 0;
  if (v.y0 < 0) v.y0 = 0;
  v.width = v.x1 - v.x0;
  v.height = v.y1 - v.y0;
  // Pitch is in bytes, so rows are stepped through char pointers, while x0 counts pixels and is
  // added after the cast.
  v.origin = (uint32_t *)((char *)frame_target.base + (intptr_t)v.y0 * frame_target.pitch) + v.x0;
  // Also fills the entry one past the last row, so the table needs height + 1 places.
  for (int i = 0; i <= v.height; i++)
    v.rows[i] = (uint32_t *)((char *)v.origin + (intptr_t)i * frame_target.pitch);
}

void frame_target_set(uint32_t *base, int pitch, int width, int height, int depth_offset) {
  // Sizes are clamped before being stored because row tables and span arrays have fixed capacity.
  if (width > FRAME_MAX_WIDTH) width = FRAME_MAX_WIDTH;
  if (height > FRAME_MAX_HEIGHT) height = FRAME_MAX_HEIGHT;
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  frame_target.base = base;
  frame_target.pitch = pitch;
  frame_target.width = width;
  frame_target.height = height;
  frame_target.depth_offset = depth_offset;
  for (int y = 0; y <= height; y++)
    frame_target.row_starts[y] = (uint32_t *)((char *)base + (intptr_t)y * pitch);
  // The order matters: the view is cut to the new frame first, then the renderers receive the
  // resulting window.
  script_view_rebuild();
  renderer_views_handover();
}

void renderer_views_handover(void) {
  const script_view_t &v = script_view;
  const script_camera_t &c = script_camera;
  // Covers the script view only, but with the pitch of the whole frame. It is a local, so its
  // address is good only during these calls.
  frame_desc window = {v.origin, frame_target.pitch, v.width, v.height};
  static const double zero[3] = {0, 0, 0}, ex[3] = {1, 0, 0}, ey[3] = {0, 1, 0}, ez[3] = {0, 0, 1};
  // The polygon rasteriser gets a camera at the origin with unit axes; the sphere and model
  // renderers get the script camera.
  polyraster_set_view(&window, frame_target.depth_offset, zero, ex, ey, ez, v.hx, v.hy, v.hz);
  const double pos[3] = {c.pos.x, c.pos.y, c.pos.z}, right[3] = {c.right.x, c.right.y, c.right.z},
               down[3] = {c.down.x, c.down.y, c.down.z},
               forward[3] = {c.forward.x, c.forward.y, c.forward.z};
  sphere_set_view((int)media_cpu_flags, &window, frame_target.depth_offset, pos, right, down,
                  forward, v.hx, v.hy, v.hz);
  qrt_set_view(&window, frame_target.depth_offset, pos, right, down, forward, v.hx, v.hy, v.hz);
}

void builtins_new_file_reset(void) {
  int w = frame_target.width, h = frame_target.height;
  bi_setcam(0, 0, 0, 0, 0);
  bi_setview7(0, 0, w, h, w / 2, h / 2, w / 2);
  int f = font_find(8, 12);
  // If no 8 by 12 font is found, the current one stays selected.
  if (f >= 0) text_font.font_index = f;
  draw_colour.r = draw_colour.g = draw_colour.b = 255;
  // Must follow bi_setview7, so that the pen depth comes from the new view.
  draw_pen.z = script_view.hz;
  text_font.style = -1;
  draw_colour.rgb = 0xFFFFFF;
  draw_pen.x = draw_pen.y = 0;
  draw_pen.text_dx = draw_pen.text_dy = 0;
  builtin_host.view_reset();
  gl_state_reset();
  posted_grid.posted = 0;
  // Taken by reference so the clearing reaches the array itself.
  for (double &k : host_vars.keystatus) k = 0.0;
}

// ---- blocks the array built-ins may touch ----------------------------------

struct mem_block { const char *base; size_t bytes; };
// A null base marks an empty slot. The table only points at memory and never frees it, so a slot
// must be cleared or replaced when its block goes away.
static mem_block script_blocks[SCRIPT_MEM_SLOTS];

void script_memory_set(int slot, const void *base, size_t bytes) {
  // A slot number out of range is ignored.
  if (slot < 0 || slot >= SCRIPT_MEM_SLOTS) return;
  script_blocks[slot].base = base ? (const char *)base : nullptr;
  script_blocks[slot].bytes = base ? bytes : 0;
}

void script_memory_set_quix(const void *entry) {
  if (!entry) {
    script_memory_set(SCRIPT_MEM_PROGRAM, nullptr, 0);
    script_memory_set(SCRIPT_MEM_STATICS, nullptr, 0);
    return;
  }
  // Program header: entry-12 the length from the entry to the jump table,
  // entry-8 the global static block (a malloc block, or null).
  const char *e = (const char *)entry;
  int32_t length;
  uint32_t statics;
  // Copied with memcpy so the header needs no particular alignment.
  memcpy(&length, e - 12, 4);
  memcpy(&statics, e - 8, 4);
  script_memory_set(SCRIPT_MEM_PROGRAM, e, length > 0 ? (size_t)length : 0);
  // The header holds this address in 32 bits, so the block must lie in the low 4 GiB.
  void *sb = (void *)(uintptr_t)statics;
  // The usable size may be larger than what was asked of malloc.
  script_memory_set(SCRIPT_MEM_STATICS, sb, sb ? malloc_usable_size(sb) : 0);
}

// Returns how many doubles fit from p to the end of the block, or 0 if p is outside. In a 100-byte
// block, offset 80 gives 2, and offset 96 gives 1 through the last line.
static size_t extent_in(const char *p, const char *base, size_t bytes) {
  if (!base || p < base || p >= base + bytes) return 0;
  size_t n = (size_t)(base + bytes - p) / sizeof(double);
  return n ? n : 1;  // a block that ends mid-double still holds the one at p
}

// Looks only in the registered blocks and returns 0 for an unknown pointer, where
// script_array_extent returns 1.
size_t bi::script_own_extent(const double *p) {
  if (!p) return 0;
  size_t n;
  for (const mem_block &b : script_blocks)
    if ((n = extent_in((const char *)p, b.base, b.bytes))) return n;
  return 0;
}

size_t script_array_extent(const double *p) {
  if (!p) return 0;
  const char *c = (const char *)p;
  size_t n;
  if ((n = extent_in(c, (const char *)host_vars.keystatus, sizeof host_vars.keystatus))) return n;
  if ((n = extent_in(c, (const char *)host_vars.glob, sizeof host_vars.glob))) return n;
  for (const mem_block &b : script_blocks)
    if ((n = extent_in(c, b.base, b.bytes))) return n;
  // A pointer that matches nothing is taken to address a single double.
  return 1;
}
