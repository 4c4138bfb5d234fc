// View navigation: the pointer and the capture of the system cursor, pan and
// zoom of the 1D and 2D view with the mouse, and the camera of the 3D modes
// with the mouse and keys (turning, orbiting, moving, levelling).
#include <cmath>

#include "app/app.h"
#include "builtins/builtins.h"
#include "ide/ide.h"

pointer_pos_t pointer_pos;
int pointer_hidden, window_drag_active;
graph_camera_3d_t graph_camera_3d;
float stereo_deferred_motion[3];

// Where the cursor was when it was captured: it goes back there on release.
static int saved_cursor_x, saved_cursor_y;
// A left press whose window decision the IDE takes later in the same frame.
static int press_pending;

// The 2D view spans x -4..4 across the display's width, centred on y 0 with
// square pixels, whatever the display's size.
void graph_view_reset(void) {
  double w = display_state.xres > 0 ? display_state.xres : 800;
  double h = display_state.yres > 0 ? display_state.yres : 600;
  graph_view_2d = {-4.0, 8.0 / w, 4.0 * h / w, -8.0 / w};
  graph_camera_3d = {{0, 96, 0}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}};
}

static int is_3d(int m) { return m == MODE_XYZRGB || m == MODE_XYZTRGB; }

static void add_scaled(float* p, const float* v, float s) {
  for (int k = 0; k < 3; k++) p[k] += v[k] * s;
}
static double dot3(const float* a, const float* b) {
  return (double)a[0] * b[0] + (double)a[1] * b[1] + (double)a[2] * b[2];
}

// Turns the camera's vectors by a roll about forward, then a pitch and a yaw
// (radians), in double precision; the result is made orthonormal again so
// that many small turns never skew or shrink the camera.
static void rotate_orientation(double roll, double pitch, double yaw, float* r, float* d, float* f) {
  double sr = std::sin(roll), cr = std::cos(roll), sp = std::sin(pitch), cp = std::cos(pitch);
  double sy = std::sin(yaw), cy = std::cos(yaw);
  double nr[3], nd[3], nf[3];
  for (int k = 0; k < 3; k++) {
    nr[k] = (sr * sp * sy + cr * cy) * r[k] - sr * cp * d[k] + (sp * sr * cy - sy * cr) * f[k];
    nd[k] = cp * cr * d[k] + (sr * cy - sp * sy * cr) * r[k] + (-sp * cr * cy - sr * sy) * f[k];
    nf[k] = cp * sy * r[k] + cp * cy * f[k] + sp * d[k];
  }
  double lf = std::sqrt(nf[0] * nf[0] + nf[1] * nf[1] + nf[2] * nf[2]);
  if (!(lf > 0)) return;
  for (double& v : nf) v /= lf;
  double df = nd[0] * nf[0] + nd[1] * nf[1] + nd[2] * nf[2];
  for (int k = 0; k < 3; k++) nd[k] -= df * nf[k];
  double ld = std::sqrt(nd[0] * nd[0] + nd[1] * nd[1] + nd[2] * nd[2]);
  if (!(ld > 0)) return;
  for (double& v : nd) v /= ld;
  // right = down x forward keeps the camera's handedness.
  double rr[3] = {nd[1] * nf[2] - nd[2] * nf[1], nd[2] * nf[0] - nd[0] * nf[2],
                  nd[0] * nf[1] - nd[1] * nf[0]};
  if (rr[0] * nr[0] + rr[1] * nr[1] + rr[2] * nr[2] < 0)
    for (double& v : rr) v = -v;
  for (int k = 0; k < 3; k++) r[k] = (float)rr[k], d[k] = (float)nd[k], f[k] = (float)nf[k];
}

// Turns the camera by the mouse motion: in place, or about the origin (the
// position keeps its coordinates in the camera's frame).
static void camera_turn(float dx, float dy, int orbit) {
  graph_camera_3d_t& c = graph_camera_3d;
  double pitch = dy * app_settings.drag3dy * 0.008, yaw = dx * app_settings.drag3dx * 0.008;
  if (!orbit) {
    rotate_orientation(0, pitch, yaw, c.right, c.down, c.forward);
    return;
  }
  double cr = -dot3(c.right, c.pos), cd = -dot3(c.down, c.pos), cf = -dot3(c.forward, c.pos);
  rotate_orientation(0, pitch, yaw, c.right, c.down, c.forward);
  for (int k = 0; k < 3; k++) c.pos[k] = (float)-(c.right[k] * cr + c.down[k] * cd + c.forward[k] * cf);
}

// The eye of this frame in stereo: 0 even, 1 odd, -1 when frames are not
// paired (mono, and mode 3, which runs as mono here).
static int stereo_eye(void) { return stereo_eye_of_frame(); }

static void cursor_capture(void) {
  if (!cursor_free) return;
  cursor_free = 0;
  plat_mouse_position(&saved_cursor_x, &saved_cursor_y);
  plat_mouse_capture(1);
}

// Releases a captured cursor and puts it back where it was captured; 1 when
// it was captured.
int pointer_release(void) {
  if (cursor_free) return 0;
  cursor_free = 1;
  plat_mouse_capture(0);
  plat_mouse_warp(saved_cursor_x, saved_cursor_y);
  return 1;
}

void view_navigation_step(float dx, float dy, float dz) {
  int mode = func_mode;
  int right = mouse_buttons & 2, left = mouse_buttons & 1;
  int left_new = left && !(mouse_buttons_prev & 1);
  // The IDE decided last frame whether that press went down on a code window
  // (a window drag: the pointer then follows the mouse, the graph stays).
  if (press_pending) {
    press_pending = 0;
    if (left && !right) window_drag_active = ide_frame.window_click;
  }
  // Free or captured: a held button over the graph captures the pointer,
  // so the device's motion moves the view rather than the cursor.
  int want_free = 1;
  if (right && mode != MODE_PROGRAM) want_free = 0;
  else if (left && mode != MODE_PROGRAM && !window_drag_active)
    want_free = app_settings.showcode && frame_ide.pointer_over_window &&
                frame_ide.pointer_over_window((int)std::lrint(pointer_pos.x), (int)std::lrint(pointer_pos.y));
  if (mouse_sums.script_reads && !app_settings.showcode && menu_open < 0) want_free = 0;
  int capture = !want_free ||
                (is_3d(mode) && !app_settings.showcode && app_settings.g3dmousemode == 1 && (left || right));
  // Capture, or release the pointer and follow the cursor.
  if (capture) {
    cursor_capture();
  } else {
    if (pointer_release()) {
      pointer_pos.x = (float)saved_cursor_x;
      pointer_pos.y = (float)saved_cursor_y;
    } else {
      int x, y;
      plat_mouse_position(&x, &y);
      pointer_pos.x = (float)x;
      pointer_pos.y = (float)y;
    }
    dx = dy = 0;
  }
  graph_camera_3d_t& c = graph_camera_3d;
  // Stereo: both eyes of a pair are drawn from one camera, so the motion
  // of the odd eye's frame waits for the even one.
  int eye = is_3d(mode) && app_settings.stereomode != 0 ? stereo_eye() : -1;
  if (eye == 1) {
    stereo_deferred_motion[0] = dx, stereo_deferred_motion[1] = dy, stereo_deferred_motion[2] = dz;
    dx = dy = dz = 0;
  } else if (eye == 0) {
    dx += stereo_deferred_motion[0], dy += stereo_deferred_motion[1], dz += stereo_deferred_motion[2];
    stereo_deferred_motion[0] = stereo_deferred_motion[1] = stereo_deferred_motion[2] = 0;
  }
  // The 3D camera: turned by the mouse, moved by the keys.
  if (is_3d(mode)) {
    if (app_settings.g3dmousemode == 1) {
      if (left) camera_turn(dx, dy, 0);
      else if (right) camera_turn(dx, dy, 1);
    }
    if (!app_settings.showcode || ((left || right) && !window_drag_active)) {
      const uint8_t* d = key_states.down;
      float mr = (float)(d[app_settings.g3dright] - d[app_settings.g3dleft]);
      float md = (float)(d[app_settings.g3ddown] - d[app_settings.g3dup]);
      float mf = (float)(d[app_settings.g3dforward] - d[app_settings.g3dbackward]);
      float speed = (float)((frame_clock_now - frame_clock_prev) * 32.0);
      if (d[app_settings.g3dfast]) speed *= 16;
      if (d[app_settings.g3dslow]) speed *= 1.0f / 16;
      add_scaled(c.pos, c.forward, speed * mf);
      add_scaled(c.pos, c.down, speed * md);
      add_scaled(c.pos, c.right, speed * mr);
    }
  }
  if (right && mode != MODE_PROGRAM) {
    // Right button: zoom about the frame centre, or move the 3D camera.
    window_drag_active = 0;
    press_pending = 0;
    if (!is_3d(mode)) {
      double f = std::exp2(0.005 * dy * 1.4426950408889634);
      double s = std::fabs(graph_view_2d.dx) * f;
      if (s < 1e-16 || s > 1e16) f = 1;
      int cx = frame_target.width / 2, cy = frame_target.height / 2;
      graph_view_2d.x0 += cx * (1 - f) * graph_view_2d.dx;
      graph_view_2d.dx *= f;
      graph_view_2d.y0 += cy * (1 - f) * graph_view_2d.dy;
      graph_view_2d.dy *= f;
    } else if (app_settings.g3dmousemode == 0) {
      if (left) {
        add_scaled(c.pos, c.down, dy * 0.5f);
        add_scaled(c.pos, c.right, dx * 0.5f);
      } else {
        camera_turn(dx, dy, 1);
      }
    }
  } else if (left && mode != MODE_PROGRAM) {
    // Left button: a window drag moves the pointer; else the view pans.
    if (left_new) {
      // The IDE activates the window under the pointer later in this frame
      // and tells whether the press began a window drag; until then the
      // press is no drag (an old answer must not stand for it).
      window_drag_active = 0;
      ide_frame.window_click = 0;
      press_pending = app_settings.showcode != 0;
    }
    if (window_drag_active) {
      pointer_pos.x += dx;
      pointer_pos.y += dy;
    } else if (mode >= MODE_X && mode <= MODE_XYTRGB) {
      graph_view_2d.x0 += dx * app_settings.drag2dx * graph_view_2d.dx;
      graph_view_2d.y0 += dy * app_settings.drag2dy * graph_view_2d.dy;
    } else if (is_3d(mode) && app_settings.g3dmousemode == 0) {
      add_scaled(c.pos, c.right, dx * 0.5f);
      add_scaled(c.pos, c.forward, -dy * 0.5f);
    }
  } else {
    window_drag_active = 0;
    pointer_pos.x += dx;
    pointer_pos.y += dy;
    if (display_state.fullscreen) {
      if (pointer_pos.x < 0) pointer_pos.x = 0;
      if (pointer_pos.y < 0) pointer_pos.y = 0;
      if (pointer_pos.x > frame_target.width) pointer_pos.x = (float)frame_target.width;
      if (pointer_pos.y > frame_target.height) pointer_pos.y = (float)frame_target.height;
    }
  }
  // Roll fix: the right vector is brought back to the horizontal at a rate
  // proportional to its tilt, never past level.
  if (is_3d(mode) && app_settings.g3drollfix) {
    double e = frame_clock_now - frame_clock_prev;
    if (eye == 1) e = 0;
    else if (eye == 0) e *= 2;
    double rz = c.right[2], dzv = c.down[2];
    double roll = 16 * e * rz;
    if (rz != 0 && roll != 0) {
      double a = dzv != 0 ? std::fabs(std::atan(rz / dzv)) : M_PI / 2;
      if (roll > a) roll = a;
      if (roll < -a) roll = -a;
      rotate_orientation(roll, 0, 0, c.right, c.down, c.forward);
    }
  }
  // In a window the pointer counts as hidden outside the client area (no
  // value readout, the cursor is left as it is).
  if (!display_state.fullscreen)
    pointer_hidden = is_client_point_hidden((int)std::lrint(pointer_pos.x), (int)std::lrint(pointer_pos.y));
}
