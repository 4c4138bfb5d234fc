// Camera, view window and graph range.
#include <cmath>

#include "builtins/bi_local.h"

using namespace bi;

// Script calls that place the camera or window write the shared script_camera or script_view, then
// run view_handover so that the renderers take the new values. The graph range goes no further
// than posted_grid, where it waits as an origin and a step per pixel.
posted_grid_t posted_grid;

void bi::view_handover(int with_listener, int in_gate) {
  // in_gate is 1 when the caller already holds the busy gate, as bi_setview7 does; the host hook
  // runs either way.
  if (!in_gate) gate_enter();
  renderer_views_handover();
  if (!in_gate) gate_leave();
  builtin_host.view_handover(with_listener);
  script_camera.map_style = 0;
}

double bi_setcam(double x, double y, double z, double hang, double vang) {
  script_camera_t &c = script_camera;
  double sh = std::sin(hang), ch = std::cos(hang), sv = std::sin(vang), cv = std::cos(vang);
  c.pos = {x, y, z};
  // Angles are in radians. With both 0, forward is +z, right +x and down +y; a positive vang tilts
  // forward towards +y.
  c.forward = {sh * cv, sv, ch * cv};
  c.right = {ch, 0.0, -sh};
  c.down = {-sh * sv, cv, -ch * sv};
  view_handover(1, 0);
  return 0.0;
}

double bi_setcam12(double x, double y, double z, double rx, double ry, double rz, double dx,
                   double dy, double dz, double fx, double fy, double fz) {
  script_camera_t &c = script_camera;
  c.pos = {x, y, z};
  c.right = {rx, ry, rz};
  c.down = {dx, dy, dz};
  c.forward = {fx, fy, fz};
  view_handover(1, 0);
  return 0.0;
}

double bi_setview7(double x0, double y0, double x1, double y1, double hx, double hy, double hz) {
  gate g;
  script_view_t &v = script_view;
  int ix0 = round_i(x0), iy0 = round_i(y0), ix1 = round_i(x1), iy1 = round_i(y1);
  if (ix0 < 0) ix0 = 0;
  if (ix1 > frame_target.width) ix1 = frame_target.width;
  if (iy0 < 0) iy0 = 0;
  if (iy1 > frame_target.height) iy1 = frame_target.height;
  // Reversed corners collapse to an empty window. In a 640-wide frame, x from 700 to 800 gives ix1
  // = 640, raised here to 700, and the next check brings both to 640.
  if (ix1 < ix0) ix1 = ix0;
  if (iy1 < iy0) iy1 = iy0;
  // A start beyond the frame's far edge leaves an empty window at that edge.
  if (ix0 > frame_target.width) ix0 = ix1 = frame_target.width;
  if (iy0 > frame_target.height) iy0 = iy1 = frame_target.height;
  v.x0 = ix0;
  v.y0 = iy0;
  v.x1 = ix1;
  v.y1 = iy1;
  v.hx = (float)hx;
  v.hy = (float)hy;
  v.hz = (float)hz;
  script_view_rebuild();
  view_handover(0, 1);
  return 0.0;
}

double bi_setview(double x0, double y0, double x1, double y1) {
  // The focal length is half the width, a 90-degree horizontal view: 640 by 480 gives 320, 240,
  // 320.
  return bi_setview7(x0, y0, x1, y1, (x1 - x0) / 2, (y1 - y0) / 2, (x1 - x0) / 2);
}

double bi_setgrid(double x0, double y0, double x1, double y1) {
  double sx = x1 - x0, sy = y1 - y0;
  // The negated tests also refuse not-a-number. A refused range leaves the earlier grid in place.
  if (!(std::fabs(sx) >= 1e-16) || !(std::fabs(sy) >= 1e-16)) return -1.0;
  if (std::fabs(sx) > 1e16 || std::fabs(sy) > 1e16) return -1.0;
  // No display size yet: a scale would be infinite.
  if (!(host_vars.xres >= 1.0) || !(host_vars.yres >= 1.0)) return -1.0;
  posted_grid.x0 = x0;
  posted_grid.y0 = y0;
  // Spans keep their sign, so a reversed range steps backwards; -2 to 2 over 800 pixels gives
  // 0.005.
  posted_grid.dx = sx / host_vars.xres;
  posted_grid.dy = sy / host_vars.yres;
  posted_grid.posted = 1;
  return 0.0;
}

// Accepts its arguments and changes nothing.
double bi_setxyz(double, double, double) { return 0.0; }
