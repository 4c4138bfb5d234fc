// View navigation: the pointer, pan and zoom of the 1D and 2D view with the
// mouse, and the camera of the 3D modes with the mouse and keys.
#include <cmath>

#include "app/app.h"
#include "builtins/builtins.h"

pointer_pos_t pointer_pos;
int pointer_hidden, window_drag_active;
graph_camera_3d_t graph_camera_3d;

void graph_view_reset(void) {
  graph_view_2d = {-4.0, 8.0 / 800, 3.0, -6.0 / 600};
  graph_camera_3d = {{0, 96, 0}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}};
}

static void add_scaled(float* p, const float* v, float s) {
  for (int k = 0; k < 3; k++) p[k] += v[k] * s;
}

void view_navigation_step(float dx, float dy, float dz) {
  (void)dz;
  int mode = func_mode;
  int right = mouse_buttons & 2, left = mouse_buttons & 1;
  // Free or captured: a held button over the graph captures the pointer, so
  // the device's motion moves the view rather than the cursor.
  int want_free = 1;
  if (right && mode != MODE_PROGRAM) want_free = 0;
  else if (left && mode != MODE_PROGRAM && !window_drag_active)
    want_free = app_settings.showcode && frame_ide.pointer_over_window &&
                frame_ide.pointer_over_window((int)pointer_pos.x, (int)pointer_pos.y);
  if (mouse_sums.script_reads && !app_settings.showcode) want_free = 0;
  if (want_free != cursor_free) {
    plat_mouse_capture(!want_free);
    cursor_free = want_free;
  }
  if (cursor_free) {
    int x, y;
    plat_mouse_position(&x, &y);
    pointer_pos.x = (float)x;
    pointer_pos.y = (float)y;
    dx = dy = 0;
  }
  float mx = dx, my = dy;
  graph_camera_3d_t& c = graph_camera_3d;
  if (right && mode != MODE_PROGRAM) {
    window_drag_active = 0;
    if (mode != MODE_XYZRGB && mode != MODE_XYZTRGB) {
      double f = std::exp2(0.005 * my * 1.4426950408889634);
      if (std::fabs(graph_view_2d.dx) * f < 1e-16 || std::fabs(graph_view_2d.dx) * f > 1e16) f = 1;
      int cx = frame_target.width / 2, cy = frame_target.height / 2;
      graph_view_2d.x0 += cx * (1 - f) * graph_view_2d.dx;
      graph_view_2d.dx *= f;
      graph_view_2d.y0 += cy * (1 - f) * graph_view_2d.dy;
      graph_view_2d.dy *= f;
    } else if (left) {
      add_scaled(c.pos, c.down, my * 0.5f);
      add_scaled(c.pos, c.right, mx * 0.5f);
    }
  } else if (left && mode != MODE_PROGRAM && !window_drag_active) {
    if (mode >= MODE_X && mode <= MODE_XYTRGB) {
      graph_view_2d.x0 += mx * app_settings.drag2dx * graph_view_2d.dx;
      graph_view_2d.y0 += my * app_settings.drag2dy * graph_view_2d.dy;
    } else if (mode == MODE_XYZRGB || mode == MODE_XYZTRGB) {
      add_scaled(c.pos, c.right, mx * 0.5f);
      add_scaled(c.pos, c.forward, -my * 0.5f);
    }
  } else if (left && mode != MODE_PROGRAM && window_drag_active) {
    pointer_pos.x += mx;
    pointer_pos.y += my;
  } else {
    window_drag_active = 0;
    pointer_pos.x += mx;
    pointer_pos.y += my;
    if (display_state.fullscreen) {
      if (pointer_pos.x < 0) pointer_pos.x = 0;
      if (pointer_pos.y < 0) pointer_pos.y = 0;
      if (pointer_pos.x > frame_target.width) pointer_pos.x = (float)frame_target.width;
      if (pointer_pos.y > frame_target.height) pointer_pos.y = (float)frame_target.height;
    }
  }
  // Keys move the 3D camera while the code is hidden.
  if ((mode == MODE_XYZRGB || mode == MODE_XYZTRGB) && !app_settings.showcode) {
    const uint8_t* d = key_states.down;
    float mr = d[app_settings.g3dright] - d[app_settings.g3dleft];
    float md = d[app_settings.g3ddown] - d[app_settings.g3dup];
    float mf = d[app_settings.g3dforward] - d[app_settings.g3dbackward];
    float speed = (float)((frame_clock_now - frame_clock_prev) * 32.0);
    if (d[app_settings.g3dfast]) speed *= 16;
    if (d[app_settings.g3dslow]) speed *= 1.0f / 16;
    add_scaled(c.pos, c.forward, speed * mf);
    add_scaled(c.pos, c.down, speed * md);
    add_scaled(c.pos, c.right, speed * mr);
  }
  if (!display_state.fullscreen)
    pointer_hidden = is_client_point_hidden((int)std::lrint(pointer_pos.x), (int)std::lrint(pointer_pos.y));
}
