// One frame: clock and mouse, view navigation, keys, the recompile step, the
// frame buffer set-up, the time slice of the graph pool inside the mode's
// drawing steps, overlays and statistics, a screenshot when asked, present.
// Outside the time slice every pool thread is suspended at a safe point, so
// everything here sees the built-ins' state at rest.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/app.h"
#include "audio/audio.h"
#include "builtins/builtins.h"
#include "ide/ide.h"
#include "net/net.h"

// The code windows' part of the frame: pointer and buttons in, the click
// that activates a window, then the editor or the window keys.
static float frame_wheel;  // the wheel's motion of this frame (120 per notch)
// The buttons as the code windows and the menu see them: a press released
// before the frame read it (a tap) counts as held for this frame.
static int ide_buttons;

static void ide_keys(void) {
  ide_frame.wheel = frame_wheel;
  ide_frame.pointer_x = pointer_pos.x;
  ide_frame.pointer_y = pointer_pos.y;
  ide_frame.prev_buttons = ide_buttons;
  ide_frame.buttons = ide_buttons = mouse_buttons | read_mouse_pressed();
  ide_frame.clock_ms = frame_now_ms;
  ide_host.program_present = active_program.entry != nullptr;
  ide_host.func_mode = func_mode;
  ide_host.frame_stats_reset = frame_stats_reset;
  // The menu first (never in run-only mode): the Alt toggle, and while a
  // menu is open its pointer; then, only while no menu is or was open this
  // frame, the click that activates a window and the editor's keys.
  int menu_was_open = menu_open >= 0;
  if (!run_only) menu_frame_route();
  if (!menu_was_open && menu_open < 0) {
    code_window_activate_by_click();
    ide_route_keys();
  }
  pointer_pos.x = ide_frame.pointer_x;
  pointer_pos.y = ide_frame.pointer_y;
}

static void ide_menu_draw(void) { menu_frame_draw(); }

frame_ide_t frame_ide = {code_window_compile_request, code_window_show_title, ide_keys,
                         ide_draw_windows, ide_menu_draw, code_window_at};
double frame_clock_now, frame_clock_prev;
int frame_now_ms;
int mouse_buttons, mouse_buttons_prev;
coarse_frame_t coarse_frame;


static uint32_t* depth_alloc;
static size_t depth_capacity;
static int last_width = -1, last_height = -1, last_pitch = -1;
static uint8_t keys_seen[256];     // key-down flags as of the last frame
static int64_t last_slice_cycles;

int frame_pixel_size_x(void) {
  int p = app_settings.pixxsiz;
  return p < 1 ? 1 : (p > 64 ? 64 : p);
}
int frame_pixel_size_y(void) {
  int p = app_settings.pixysiz;
  return p < 1 ? 1 : (p > 64 ? 64 : p);
}

static int is_2d(int m) { return m >= MODE_XY && m <= MODE_XYTRGB; }
static int is_1d(int m) { return m >= MODE_X && m <= MODE_A16; }

// ---- recompile step ----------------------------------------------------------

static void show_title(const char* text, uint32_t colour) {
  if (frame_ide.show_title) frame_ide.show_title(text, colour);
}

static void runtime_error_title(const char* text) { show_title(text, 0xF04040); }

static void recompile_step(void) {
  if (!frame_ide.compile_request) return;
  int new_file = 0;
  const char* text = frame_ide.compile_request(&new_file);
  if (!text) return;
  if (app_compile_text(text, new_file)) {
    show_title(nullptr, 0xA09080);  // the window shows its file name again
  } else {
    show_title(compile_error_text, 0xF04040);
  }
  run_start_time = frame_clock_now;
}

// ---- frame set-up --------------------------------------------------------------

static void ensure_depth(void) {
  size_t need = (size_t)frame_target.pitch * frame_target.height + 256;
  if (!depth_alloc || depth_capacity < need) {
    free(depth_alloc);
    depth_alloc = (uint32_t*)malloc(need);
    depth_capacity = depth_alloc ? need : 0;
  }
}

static void size_change(int old_w, int old_h) {
  int w = frame_target.width, h = frame_target.height;
  if (old_w > 0 && w > 0) {
    double s = (double)old_w / w;
    graph_view_2d.dx *= s;
    graph_view_2d.dy *= s;
    graph_view_2d.y0 += (old_h / s - h) * graph_view_2d.dy * 0.5;
  }
  ensure_depth();
  bi_setview7(0, 0, w, h, w / 2, h / 2, w / 2);
  if (active_program.entry && !graph_pool.compute_once_pending && func_mode != MODE_PROGRAM)
    graph_pool_start();
  frame_stats_reset();
}

// A start-up: no frame has been set up yet, so the first frame takes the
// display's size as it comes. Without this, a second start-up in the same
// process (the tests') would take its first frame for a resize from the
// last frame of the one before and scale the view it has just fitted to
// the display.
void app_frame_restart(void) { last_width = last_height = last_pitch = -1; }

static void set_frame(uint32_t* base, int pitch, int w, int h) {
  if (w > FRAME_MAX_WIDTH) w = FRAME_MAX_WIDTH;
  if (h > FRAME_MAX_HEIGHT) h = FRAME_MAX_HEIGHT;
  if (h < 0) h = 0;
  if (w < 0) w = 0;
  int old_w = last_width, old_h = last_height;
  int changed = w != last_width || h != last_height || pitch != last_pitch;
  frame_target.base = base;
  frame_target.pitch = pitch;
  frame_target.width = w;
  frame_target.height = h;
  if (changed) ensure_depth();
  int off = depth_alloc ? frame_depth_offset(depth_alloc, base) : 0;
  frame_target_set(base, pitch, w, h, off);
  last_width = w, last_height = h, last_pitch = pitch;
  if (changed) size_change(old_w, old_h);
}

// ---- the buttons a script sees ------------------------------------------------
// A script reads bstatus whenever its code runs, and its frame can be longer
// than the workbench's (a "()" call that takes 150 ms spans several slices).
// So each change of the left and right buttons, a tap's press and release
// read together included, is shown until a whole frame of the script has
// run with it: one that began after it was shown and has ended. The changes
// that come meanwhile wait behind it, a few at most (a pair of the oldest
// goes first). While no script runs a frame, the buttons are shown as they
// are; a frame that never ends (a script that waits in a loop) holds a
// change for at most SCRIPT_BUTTON_HOLD_S.
namespace {
enum { SCRIPT_BUTTONS = 2, SCRIPT_PENDING = 8 };
constexpr double SCRIPT_BUTTON_HOLD_S = 1.0;
struct script_button {
  int shown;               // 0 up, 1 down, as bstatus shows it
  bool fresh;              // shown for a change that no whole frame of the script has seen yet
  uint32_t begun_at;       // graph_pool.frames_begun when it was shown
  double shown_at;         // the frame clock then
  int pending[SCRIPT_PENDING], count;  // the states to show next, each unlike the one before
};
script_button script_buttons[SCRIPT_BUTTONS];
uint32_t script_slices_seen;
int script_dialogs_seen;
}  // namespace

// The changes of the frame's mouse read, in the order they happened (taken
// at once: a dialog opened later in the frame reads the mouse itself).
static void script_buttons_take(void) {
  int n;
  const plat_button_event* e = plat_mouse_read_buttons(&n);
  for (int i = 0; i < n; i++) {
    if (e[i].button < 0 || e[i].button >= SCRIPT_BUTTONS) continue;
    script_button& b = script_buttons[e[i].button];
    int last = b.count ? b.pending[b.count - 1] : b.shown;
    if (e[i].down == last) continue;
    if (b.count == SCRIPT_PENDING) {
      memmove(b.pending, b.pending + 2, sizeof(int) * (SCRIPT_PENDING - 2));
      b.count -= 2;
    }
    b.pending[b.count++] = e[i].down;
  }
}

// The bits the script sees this frame.
static int script_buttons_step(void) {
  // A dialog or box had the mouse: what was kept from before it is gone
  // (a button held through it is nobody's until released).
  if (ide_dialog_runs() != script_dialogs_seen) {
    script_dialogs_seen = ide_dialog_runs();
    for (script_button& b : script_buttons) b.shown = b.count = 0, b.fresh = false;
  }
  bool running = graph_pool.slices != script_slices_seen;
  script_slices_seen = graph_pool.slices;
  int bits = 0;
  for (int i = 0; i < SCRIPT_BUTTONS; i++) {
    script_button& b = script_buttons[i];
    if (b.fresh && (!running || (int32_t)(graph_pool.frames_ended - (b.begun_at + 1)) >= 0 ||
                    frame_clock_now - b.shown_at >= SCRIPT_BUTTON_HOLD_S))
      b.fresh = false;
    bool seen = !b.fresh;
    if (b.count && seen) {
      b.shown = b.pending[0];
      memmove(b.pending, b.pending + 1, sizeof(int) * (size_t)(b.count - 1));
      b.count--;
      b.fresh = true;
      b.begun_at = graph_pool.frames_begun;
      b.shown_at = frame_clock_now;
    }
    bits |= b.shown << i;
  }
  return bits;
}

// ---- script variables ---------------------------------------------------------

static void script_variables(void) {
  host_vars.xres = display_state.xres;
  host_vars.yres = display_state.yres;
  host_vars.voxres = voxel_size_clamp(app_settings.voxsiz);  // the grid's x size
  host_vars.mousx = pointer_pos.x;
  host_vars.mousy = pointer_pos.y;
  static int script_bits;
  int now = script_buttons_step();
  int changed = (now ^ script_bits) & 3;
  script_bits = now;
  if (changed) {
    int b = (int)(int64_t)host_vars.bstatus;
    b = (b & ~changed) | (now & changed);
    host_vars.bstatus = b;
  }
  host_vars.using6dof = 0;
  host_vars.usingstereo = app_settings.stereomode;
  if (posted_grid.posted) {
    graph_view_2d.x0 = posted_grid.x0;
    graph_view_2d.dx = posted_grid.dx;
    graph_view_2d.y0 = posted_grid.y0;
    graph_view_2d.dy = posted_grid.dy;
    posted_grid.posted = 0;
  }
}

// ---- mode steps -----------------------------------------------------------------

static int coarse_prepare(void) {
  if (!is_2d(func_mode)) return 0;
  int px = frame_pixel_size_x(), py = frame_pixel_size_y();
  if (px <= 1 && py <= 1) return 0;
  int cw = frame_target.width / px + 1;
  if (cw > GRAPH_ROW_MAX) cw = GRAPH_ROW_MAX;  // the row functions' buffers hold no more
  int pitch = cw * 4;
  size_t size = (size_t)(frame_target.height / py + 1) * pitch;
  if (!coarse_frame.base || coarse_frame.capacity < size) {
    free(coarse_frame.base);
    coarse_frame.base = (uint32_t*)malloc(size);
    coarse_frame.capacity = coarse_frame.base ? size : 0;
    if (active_program.entry && !graph_pool.compute_once_pending) graph_pool_start();
    frame_stats_reset();
  }
  coarse_frame.pitch = pitch;
  return coarse_frame.base != nullptr;
}

static int wide_cells(int px, int py) { return px == 2 * py && (px == 2 || px == 4 || px == 8); }

static void mode_2d_step(void) {
  int px = frame_pixel_size_x(), py = frame_pixel_size_y();
  int coarse = (px > 1 || py > 1) && coarse_frame.base;
  static frame_target_t saved;
  graph_view_2d_t saved_view = graph_view_2d;
  int parity = (int)(frame_cycle_stats.count & 1);
  if (coarse) {
    saved = frame_target;
    int cw = frame_target.width / px + 1, ch = frame_target.height / py + 1;
    if (cw > GRAPH_ROW_MAX) cw = GRAPH_ROW_MAX;
    // The row functions fill the cells. The built-ins that a 2D script
    // calls still reach the frame itself through its row tables and the
    // script view, so the depth offset stays the frame's, and the cell grid
    // is cut to the frame's size (the extra row of pixel height 1 and the
    // extra column of pixel width 1 are never shown): whatever they touch
    // lies inside the frame and its depth buffer.
    frame_target.base = coarse_frame.base;
    frame_target.pitch = coarse_frame.pitch;
    frame_target.width = cw < saved.width ? cw : saved.width;
    frame_target.height = ch < saved.height ? ch : saved.height;
    graph_view_2d.x0 += (px - 1) * graph_view_2d.dx * 0.5;
    graph_view_2d.y0 += (py - 1) * graph_view_2d.dy * 0.5;
    graph_view_2d.dx *= px;
    graph_view_2d.dy *= py;
    for (int i = 0; i < 8; i++) {
      row_x_start[i] = graph_view_2d.x0;
      if (wide_cells(px, py) && (i & 1) != parity) row_x_start[i] -= graph_view_2d.dx * 0.5;
    }
  } else {
    for (double& r : row_x_start) r = graph_view_2d.x0;
  }
  graph_time = frame_clock_now - run_start_time;
  last_slice_cycles = (int64_t)graph_time_slice(0);
  if (!coarse) return;
  // Enlarge the coarse cells into the frame.
  int cw = frame_target.width;
  frame_target.base = saved.base;
  frame_target.pitch = saved.pitch;
  frame_target.width = saved.width;
  frame_target.height = saved.height;
  frame_target.depth_offset = saved.depth_offset;
  graph_view_2d = saved_view;
  for (int y = 0; y < frame_target.height; y++) {
    int cy = y / py;
    const uint32_t* src = (const uint32_t*)((const char*)coarse_frame.base + (intptr_t)cy * coarse_frame.pitch);
    uint32_t* dst = frame_target.row_starts[y];
    int x = 0, c = 0;
    int first = px;
    if (wide_cells(px, py) && ((cy ^ (int)frame_cycle_stats.count) & 1)) first = px / 2;
    for (int k = 0; k < first && x < frame_target.width; k++) dst[x++] = src[0];
    c = 1;
    while (x < frame_target.width) {
      uint32_t v = src[c < cw ? c : cw - 1];
      for (int k = 0; k < px && x < frame_target.width; k++) dst[x++] = v;
      c++;
    }
  }
}

// The grid's storage and tables for the sizes of the settings. A new layout
// is never handed to threads stopped in the middle of the old one: the pool
// stops first and starts again (the solid is computed anew). 0 when there is
// no storage: the mode draws nothing this frame.
static int voxel_storage_step(void) {
  const voxel_grid_t& g = voxel_grid;
  int vx = voxel_size_clamp(app_settings.voxsiz), vy = voxel_size_clamp(app_settings.voysiz),
      vz = voxel_size_clamp(app_settings.vozsiz);
  if (g.colour_cells && g.layout[0] == vx && g.layout[1] == vy && g.layout[2] == vz) return 1;
  int running = graph_pool.threads[0] != nullptr;
  if (running) graph_pool_stop();
  int r = voxel_grid_prepare(vx, vy, vz);
  if (running && active_program.entry) graph_pool_start();
  frame_stats_reset();
  return r >= 0;
}

// The solid through the 3D camera; in stereo modes 1 and 2 each frame is
// one eye, its camera and projection shifted to its side. With the pool's
// last job finished, the pool's threads draw it with this one; a job still
// under way keeps its threads, stopped where they are, and this one draws
// alone. The same picture either way.
static uint64_t last_display_cycles;
static void voxel_draw_step(void) {
  uint64_t t0 = plat_rdtsc();
  voxel_view_t v;
  const graph_camera_3d_t& c = graph_camera_3d;
  for (int a = 0; a < 3; a++)
    v.pos[a] = c.pos[a], v.right[a] = c.right[a], v.down[a] = c.down[a], v.forward[a] = c.forward[a];
  v.eye = stereo_eye_of_frame();
  v.sepoff = app_settings.stereosepoff;
  v.pixoff = app_settings.stereopixoff;
  v.lighting = app_settings.usevoxlight != 0;
  voxel_draw_plan plan;
  int n = graph_display_threads();
  if (n > 1 && voxel_draw_begin(&v, n, &plan))
    voxel_draw_end(graph_parallel_display(voxel_draw_part, plan.parts, voxel_draw_band, plan.bands));
  else
    voxel_grid_draw(&v);
  last_display_cycles = plat_rdtsc() - t0;
  graph_pool.display_cycles += last_display_cycles;
}

// A slice that finishes the job draws the solid before its threads stop.
static int drawn_in_slice;
static void draw_after_slice(void) {
  voxel_draw_step();
  drawn_in_slice = 1;
}

// The model captures read the computed solid through these (voxel indices
// 0 .. v-1, the grid's cells 1 .. v).
static size_t capture_column(int x, int y) { return (size_t)(x + 1) * (voxel_grid.vy + 2) + (y + 1); }
static int capture_bit(const uint32_t* bits, int x, int y, int z) {
  const voxel_grid_t& g = voxel_grid;
  if (!bits || x < 0 || y < 0 || z < 0 || x >= g.vx || y >= g.vy || z >= g.vz) return 0;
  return (bits[capture_column(x, y) * g.words + ((z + 1) >> 5)] >> ((z + 1) & 31)) & 1;
}
static int capture_solid(int x, int y, int z) { return capture_bit(voxel_grid.solid_bits, x, y, z); }
static int capture_surface(int x, int y, int z) { return capture_bit(voxel_grid.surface_bits, x, y, z); }
static uint32_t capture_colour(int x, int y, int z) {
  if (!capture_solid(x, y, z)) return 0;
  return (uint32_t)voxel_grid.colour_cells[capture_column(x, y) * voxel_grid.column + z + 1];
}
static uint32_t capture_normal(int x, int y, int z) {
  if (!capture_surface(x, y, z)) return 0;
  return (uint32_t)voxel_grid.surface_cells[capture_column(x, y) * voxel_grid.column + z + 1] & 0xFFFFFF;
}
// Ready once the pool has finished a whole solid since it started.
static void capture_grid_step(void) {
  const voxel_grid_t& g = voxel_grid;
  capture_grid.vx = g.vx, capture_grid.vy = g.vy, capture_grid.vz = g.vz;
  capture_grid.ready = g.colour_cells && g.vx > 0 && graph_pool.frame_count > 0;
  capture_grid.solid = capture_solid;
  capture_grid.surface = capture_surface;
  capture_grid.colour = capture_colour;
  capture_grid.normal = capture_normal;
}

static void mode_3d_step(void) {
  if (!voxel_storage_step()) {
    capture_grid_step();  // no grid: nothing to capture
    return;
  }
  drawn_in_slice = 0;
  if (func_mode == MODE_XYZRGB) {
    // Computed once per pool start: one start, then slices until it is done.
    if (graph_pool.frame_count == 0) {
      graph_pool.last_wait_result = graph_pool.compute_once_pending ? 0 : 1;
      graph_pool.compute_once_pending = 0;
      last_slice_cycles = (int64_t)graph_time_slice_then(0, draw_after_slice);
    }
    frame_cycle_stats.count = 0;
  } else {
    graph_time = frame_clock_now - run_start_time;
    last_slice_cycles = (int64_t)graph_time_slice_then(0, draw_after_slice);
  }
  // Once the compile time is no longer shown, the statistics of mode
  // (x,y,z,&r,&g,&b) measure the drawing of the finished solid.
  int measure = func_mode == MODE_XYZRGB && frame_clock_now >= compile_shown_until;
  if (measure && frame_clock_prev < compile_shown_until) frame_stats_reset();
  if (!drawn_in_slice) voxel_draw_step();
  if (measure) last_slice_cycles = (int64_t)last_display_cycles;
  capture_grid_step();
}

static void grid_step(void) {
  const graph_view_2d_t& v = graph_view_2d;
  int w = frame_target.width, h = frame_target.height;
  if (v.dx == 0 || v.dy == 0) return;
  double kx = 1.0 / v.dx, ky = 1.0 / v.dy;
  if (std::fabs(kx) >= 2) {
    double i = std::nearbyint(kx > 0 ? v.x0 : w * v.dx + v.x0);
    for (int n = 0; n < 100000; n++, i += 1) {
      int p = (int)std::lrint((i - v.x0) * kx);
      if ((kx > 0 && p >= w) || (kx < 0 && p < 0)) break;
      if (i != 0) draw_vline(p, 0, h, 0x404040);
      if (n % 17 == 16) dsound_stream_fill();
    }
  }
  if (std::fabs(ky) >= 2) {
    double i = std::nearbyint(ky > 0 ? v.y0 : h * v.dy + v.y0);
    for (int n = 0; n < 100000; n++, i += 1) {
      int p = (int)std::lrint((i - v.y0) * ky);
      if ((ky > 0 && p >= h) || (ky < 0 && p < 0)) break;
      if (i != 0) draw_hline(0, w, p, 0x404040);
    }
  }
  double axd = -v.x0 * kx, ayd = -v.y0 * ky;
  if (std::fabs(axd) < 1e9 && std::fabs(ayd) < 1e9) {
    int ax = (int)std::lrint(axd), ay = (int)std::lrint(ayd);
    draw_vline(ax - 1, 0, h, 0x404040);
    draw_vline(ax + 1, 0, h, 0x404040);
    draw_hline(0, w, ay - 1, 0x404040);
    draw_hline(0, w, ay + 1, 0x404040);
    draw_vline(ax, 0, h, 0xFFFF80);
    draw_hline(0, w, ay, 0xFFFF80);
  }
}

static void mode_1d_step(void) {
  if (func_mode == MODE_XT) graph_time = frame_clock_now - run_start_time;
  last_slice_cycles = (int64_t)graph_time_slice(func_mode == MODE_A16);
  const graph_view_2d_t& v = graph_view_2d;
  if (v.dy == 0) return;
  double k = 1.0 / v.dy;
  int w = frame_target.width > GRAPH_ROW_MAX ? GRAPH_ROW_MAX : frame_target.width;
  int p = 0;
  for (int x = 0; x < w; x++) {
    double yd = (graph_samples_1d[x] - v.y0) * k;
    int y = std::isfinite(yd) && std::fabs(yd) < 1e9 ? (int)std::lrint(yd) : (yd > 0 ? 1000000000 : -1000000000);
    if (x == 0) p = y;
    int top = p + 1 >= y ? y : p + 1;
    int bottom = y + 1 > p ? y + 1 : p;
    draw_vline(x, top, bottom, 0xFFFFFF);
    p = y;
  }
}

// ---- the wait of the time slice -----------------------------------------------------

// While the code is shown, a key or mouse-button message ends the slice's
// wait at once, so typing stays responsive however slow the script (the
// pool asks this only with showcode and timeoutonkey set). A window folded
// to its title takes no typing: the wait stays plain.
static int slice_key_pending(void) {
  const code_window* w = active_code_window;
  if (!w || w->frame_state == 0) return 0;
  return plat_key_or_button_pending();
}

// ---- the frame -------------------------------------------------------------------

void app_run_frame(void) {
  graph_error_title = runtime_error_title;
  graph_slice_key_wait = slice_key_pending;
  // The frame clock.
  frame_clock_prev = frame_clock_now;
  frame_clock_now = plat_seconds();
  frame_now_ms = (int)std::lrint(frame_clock_now * 1000.0);
  // The mouse: motion of this frame and the buttons.
  mouse_buttons_prev = mouse_buttons;
  float dx, dy, dz;
  read_mouse_smoothed(&dx, &dy, &dz, &mouse_buttons);
  script_buttons_take();
  // A script that reads the mouse takes the motion as sums (an open menu
  // keeps the motion for its pointer).
  if (mouse_sums.script_reads && !app_settings.showcode && menu_open < 0) {
    mouse_sums.x += dx;
    mouse_sums.y += dy;
    mouse_sums.wheel += dz;
    dx = dy = dz = 0;
  }
  // The pointer, capture, and the 2D view or 3D camera; the wheel also
  // scrolls the active code window.
  frame_wheel = dz;
  view_navigation_step(dx, dy, dz);
  // Keyboard events into the key states and the script's KEYSTATUS.
  read_keyboard_events();
  for (int s = 0; s < 256; s++)
    if (key_states.down[s] != keys_seen[s]) {
      keys_seen[s] = key_states.down[s];
      host_vars.keystatus[s] = key_states.down[s] ? 1.0 : 0.0;
    }
  // On other keyboard layouts the right Alt key (AltGr) types
  // characters: it opens no menu.
  if (!english_layout) key_states.latch[SC_RALT] = 0;
  // Keypad Enter toggles the piano; while it plays, its keys go to the
  // synth and the editor gets none.
  frame_piano_keys();
  ide_host.piano_active = frame_piano_playing();
  // Menu and editor keys, Esc when it quits, then the function keys.
  if (frame_ide.key_step) frame_ide.key_step();
  if (quit_on_escape && key_states.latch[SC_ESCAPE]) {
    key_states.latch[SC_ESCAPE] = 0;
    app_exit_command(nullptr);
  }
  function_keys_step();
  // A text capture that the running program could not write is said here.
  capture_txt_failure_step();
  // A host takes a new player (everybody recompiles), then the pump.
  net_frame_step();
  // A new window title (a network session's).
  if (title_changed) {
    plat_window_set_title(title_text);
    title_changed = 0;
  }
  // Compile the active window's text when it changed or was asked for.
  recompile_step();
  // Stereo modes 1 and 2: their eye buffers, made, reshaped or freed with
  // the presenter parked.
  stereo_buffers_step();
  // The buffer for this frame: an eye buffer in stereo, else the display's;
  // without it the frame ends here.
  uint32_t* base;
  int pitch, w, h;
  const stereo_buffer_t* eye = stereo_frame_buffer();
  if (eye) {
    base = eye->base, pitch = eye->pitch, w = eye->width, h = eye->height;
  } else if (lock_frame_buffer(&base, &pitch, &w, &h) < 1) {
    dsound_stream_fill();
    if (!active_program.entry) wait_for_input(15);
    return;
  }
  // The audio stream is topped up after the lock, after the clear, inside
  // the long drawing loops and at the end of the frame.
  dsound_stream_fill();
  int covers = active_program.entry && !script_blank && (is_2d(func_mode) || func_mode == MODE_PROGRAM);
  // Clear unless the mode covers every pixel itself.
  if (!covers) {
    if (eye) memset(base, 0, (size_t)pitch * (size_t)h);
    else clear_frame_buffer(0);
  }
  dsound_stream_fill();
  // The frame target: rows, depth, a size change, the renderers' views.
  set_frame(base, pitch, w, h);
  frame_target.direct = eye == nullptr;
  // The coarse buffer of 2D pixel sizes above 1.
  coarse_prepare();
  // Host variables the script reads (sizes, mouse and buttons, stereo) and
  // a grid the script posted with setgrid.
  script_variables();
  // The mode's work: one time slice of the graph pool, the grid, the 1D curve.
  int have = active_program.entry != nullptr;
  int sized = frame_target.width > 0 && frame_target.height > 0;
  int ran = 0;
  if (have && sized && is_2d(func_mode)) mode_2d_step(), ran = 1;
  if (have && sized && (func_mode == MODE_XYZRGB || func_mode == MODE_XYZTRGB)) mode_3d_step(), ran = 1;
  if (app_settings.showgrid && func_mode != MODE_XYZRGB && func_mode != MODE_XYZTRGB &&
      func_mode != MODE_PROGRAM && !(is_1d(func_mode) && frame_piano_on()))
    grid_step();
  if (have && is_1d(func_mode) && !frame_piano_on()) mode_1d_step(), ran = 1;
  if (have && func_mode == MODE_PROGRAM) last_slice_cycles = (int64_t)graph_time_slice(1), ran = 1;
  (void)ran;
  // A script that faulted on a pool thread: stop it, keep its text, show why.
  graph_fault_handle();
  // Overlays: value readout, code windows, menu, cursor, piano, statistics.
  if (app_settings.showgrid && !pointer_hidden) graph_value_readout();
  int window_kind = 0;
  if (app_settings.showcode && frame_ide.draw_windows) {
    ide_cursor_kind = 0;
    frame_ide.draw_windows();
    window_kind = ide_cursor_kind;
  }
  if (frame_ide.draw_menu) frame_ide.draw_menu();
  frame_cursor_step(window_kind);
  if (frame_piano_playing()) frame_piano_draw();
  frame_stats_step(last_slice_cycles, frame_piano_on());
  graph_pool.compute_once_pending = 0;
  // Without eye buffers: F12 or File>Screen capture, then unlock and
  // present. In stereo the eyes are presented as their mode asks.
  if (eye) {
    stereo_present_step();
  } else {
    if (key_states.latch[SC_F12] || screenshot_requested) {
      key_states.latch[SC_F12] = 0;
      screenshot_requested = 0;
      png_frame_desc d = {frame_target.base, frame_target.pitch, frame_target.width, frame_target.height};
      png_write_screenshot(&d);
    }
    unlock_frame_buffer();
    present_frame();
  }
  dsound_stream_fill();
  // Without compiled code, wait for input instead of spinning.
  if (!active_program.entry) wait_for_input(15);
}
