// Colour selection, clearing, pixels, pixel rows and 2D / depth-buffered 3D
// lines, drawn into the script view window of the current frame.
#include <cmath>

#include "builtins/bi_local.h"

using namespace bi;

// Each channel is rounded and cut to 0..255 before packing, so it cannot spill into its neighbour:
// (300, 128, -5) gives 255 * 65536 + 128 * 256 + 0 = 16744448.
double bi_rgb(double r, double g, double b) {
  int ir = clamp255(round_i(r)), ig = clamp255(round_i(g)), ib = clamp255(round_i(b));
  return (double)(ir * 65536 + ig * 256 + ib);
}

// The packed value is kept whole while the channels take only its low 24 bits: -1 stays -1 in rgb
// and gives 255 in all three channels.
double bi_setcol(double rgb) {
  int c = round_i(rgb);
  draw_colour.rgb = c;
  draw_colour.r = (c >> 16) & 255;
  draw_colour.g = (c >> 8) & 255;
  draw_colour.b = c & 255;
  return 0.0;
}

// Only the packed colour is clamped. The channels keep their raw values, which gl_polygon_draw_sse
// halves for its shade, so a red of 400 is plain 255 in lines and pixels but still counts as 200
// there.
double bi_setcol3(double r, double g, double b) {
  draw_colour.r = round_i(r);
  draw_colour.g = round_i(g);
  draw_colour.b = round_i(b);
  draw_colour.rgb = clamp255(draw_colour.r) * 65536 + clamp255(draw_colour.g) * 256 +
                    clamp255(draw_colour.b);
  return 0.0;
}

// Fills the whole frame, row by row, stopping at its last pixel: a frame
// whose pitch is wider than its rows keeps what lies beside them.
static void frame_fill_all(uint32_t colour) {
  if (frame_target.direct && builtin_host.clear_frame_buffer) {
    builtin_host.clear_frame_buffer(colour);
    return;
  }
  int w = frame_target.width, h = frame_target.height;
  // The pitch is in bytes: when it equals four per pixel the rows touch, and one run over w * h
  // pixels covers the frame.
  if (frame_target.pitch == w * 4) {
    uint32_t *p = frame_target.base;
    size_t n = (size_t)w * (size_t)h;
    for (size_t i = 0; i < n; i++) p[i] = colour;
    return;
  }
  for (int y = 0; y < h; y++) {
    uint32_t *p = frame_target.row_starts[y];
    for (int x = 0; x < w; x++) p[x] = colour;
  }
}

double bi_cls(double rgb) {
  uint32_t c = (uint32_t)round_i(rgb);
  gate_enter();
  // A height of 0 means there is no frame to draw on. It is tested inside the gate, so this early
  // exit has to leave the gate too.
  if (frame_target.height == 0) {
    gate_leave();
    return 0.0;
  }
  frame_fill_all(c);
  gate_leave();
  draw_pen.text_dx = draw_pen.text_dy = 0;
  return 0.0;
}

double bi_cls3(double r, double g, double b) {
  uint32_t c = (uint32_t)(clamp255(round_i(r)) * 65536 + clamp255(round_i(g)) * 256 +
                          clamp255(round_i(b)));
  gate_enter();
  if (frame_target.height != 0) frame_fill_all(c);
  gate_leave();
  return 0.0;
}

// Depth of the view window (cut to the frame) set to one value.
static void depth_fill_view(float d) {
  // The window may hang over the frame, so its ranges are cut first, with the far ends exclusive:
  // x0 = -10 and x1 = 700 on a 640 pixel frame clear columns 0 to 639. A window wholly outside
  // gives empty loops.
  int xa = script_view.x0 > 0 ? script_view.x0 : 0;
  int xb = script_view.x1 < frame_target.width ? script_view.x1 : frame_target.width;
  int ya = script_view.y0 > 0 ? script_view.y0 : 0;
  int yb = script_view.y1 < frame_target.height ? script_view.y1 : frame_target.height;
  for (int y = ya; y < yb; y++) {
    float *z = depth_at(frame_target.row_starts[y]);
    for (int x = xa; x < xb; x++) z[x] = d;
  }
}

double bi_clz(double depth) {
  gate g;
  depth_fill_view((float)depth);
  return 0.0;
}

double bi_moveto(double x, double y) {
  draw_pen.x = x;
  draw_pen.y = y;
  // A 2D move puts the pen at depth hz, as bi_lineto does, so a later bi_lineto3 starts from that
  // z.
  draw_pen.z = script_view.hz;
  draw_pen.text_dx = draw_pen.text_dy = 0;
  return 0.0;
}

double bi_moveto3(double x, double y, double z) {
  draw_pen.x = x;
  draw_pen.y = y;
  draw_pen.z = z;
  draw_pen.text_dx = draw_pen.text_dy = 0;
  return 0.0;
}

static inline void plot(int x, int y, uint32_t c) {
  // The unsigned casts turn a negative coordinate into a huge one, so a single comparison per axis
  // rejects both sides.
  if ((unsigned)x < (unsigned)script_view.width && (unsigned)y < (unsigned)script_view.height)
    script_view.rows[y][x] = c;
}

// Moves the ends of a segment along it into [0,xm] x [0,ym]; 0 when the
// segment lies wholly beyond one side.
static int clip_segment(double &ax, double &ay, double &bx, double &by, double xm, double ym) {
  // x >= 0
  if (ax < 0 && bx < 0) return 0;
  // Both ends beyond the side has already returned, so the divisor cannot be zero here. From (-10,
  // 0) to (10, 20) the first end moves to (0, 10). Later sides work on the ends as already moved.
  if (ax < 0) { ay += (0 - ax) * (by - ay) / (bx - ax); ax = 0; }
  else if (bx < 0) { by += (0 - bx) * (ay - by) / (ax - bx); bx = 0; }
  // x <= xm
  if (ax > xm && bx > xm) return 0;
  if (ax > xm) { ay += (xm - ax) * (by - ay) / (bx - ax); ax = xm; }
  else if (bx > xm) { by += (xm - bx) * (ay - by) / (ax - bx); bx = xm; }
  // y >= 0
  if (ay < 0 && by < 0) return 0;
  if (ay < 0) { ax += (0 - ay) * (bx - ax) / (by - ay); ay = 0; }
  else if (by < 0) { bx += (0 - by) * (ax - bx) / (ay - by); by = 0; }
  // y <= ym
  if (ay > ym && by > ym) return 0;
  if (ay > ym) { ax += (ym - ay) * (bx - ax) / (by - ay); ay = ym; }
  else if (by > ym) { bx += (ym - by) * (ax - bx) / (ay - by); by = ym; }
  return 1;
}

static void line_2d(double fx, double fy, double lx, double ly, uint32_t c) {
  const int w = script_view.width, h = script_view.height;
  double dx = lx - fx, dy = ly - fy;
  if (dx == 0 && dy == 0) return;
  if (dx == 0) {
    int col = round_i(fx);
    if ((unsigned)col >= (unsigned)w) return;
    int a = round_i(fy), b = round_i(ly);
    // The far end is left out, whichever way the line is drawn: from 6 to 2 or from 2 to 6 it
    // fills rows 2 to 5. Joined segments therefore do not rely on this one for their shared
    // corner.
    int r0 = a < b ? a : b, r1 = (a < b ? b : a) - 1;
    if (r0 < 0) r0 = 0;
    if (r1 > h - 1) r1 = h - 1;
    for (int r = r0; r <= r1; r++) script_view.rows[r][col] = c;
    return;
  }
  if (dy == 0) {
    int row = round_i(fy);
    if ((unsigned)row >= (unsigned)h) return;
    int a = round_i(fx), b = round_i(lx);
    int c0 = a < b ? a : b, c1 = (a < b ? b : a) - 1;
    if (c0 < 0) c0 = 0;
    if (c1 > w - 1) c1 = w - 1;
    uint32_t *p = script_view.rows[row];
    for (int x = c0; x <= c1; x++) p[x] = c;
    return;
  }
  // The limit of w - 0.5 can still round up to w, which is why the sloped loops draw through plot
  // with its own bounds test.
  if (!clip_segment(fx, fy, lx, ly, w - 0.5, h - 0.5)) return;
  // An end that is not a number (or an infinite one, which clipping turns
  // into one) gives no line: the pixel loop would run over 2^31 steps.
  if (!std::isfinite(fx) || !std::isfinite(fy) || !std::isfinite(lx) || !std::isfinite(ly))
    return;
  dx = lx - fx;
  dy = ly - fy;
  if (std::fabs(dx) >= std::fabs(dy)) {
    // The ends are swapped so that the loop counts upwards; the slope is worked out afterwards and
    // keeps its sign.
    if (lx < fx) { double t = fx; fx = lx; lx = t; t = fy; fy = ly; ly = t; }
    // Clipping can shrink the line to a single point, and the slope below would then divide by
    // zero.
    if (dx == 0) return;
    int c0 = round_i(fx), c1 = round_i(lx);
    // Rows are stepped in fixed point with 20 fraction bits, so v fits an int only for coordinates
    // below 2048. From (0, 0) to (10, 5), k is 524288 and v starts at 262144, the height at the
    // centre of column 0; v >> 20 then gives rows 0, 0, 1, 1, 2 and so on.
    int k = round_i((ly - fy) * 1048576.0 / (lx - fx));
    int v = round_i((c0 + 0.5 - fx) * k + fy * 1048576.0);
    for (int x = c0; x <= c1; x++, v += k) plot(x, v >> 20, c);
  } else {
    // The steep case is the same walk with the axes exchanged: one pixel per row, the column in
    // fixed point.
    if (ly < fy) { double t = fx; fx = lx; lx = t; t = fy; fy = ly; ly = t; }
    if (dy == 0) return;
    int r0 = round_i(fy), r1 = round_i(ly);
    int k = round_i((lx - fx) * 1048576.0 / (ly - fy));
    int v = round_i((r0 + 0.5 - fy) * k + fx * 1048576.0);
    for (int y = r0; y <= r1; y++, v += k) plot(v >> 20, y, c);
  }
}

double bi_lineto(double x, double y) {
  // line_2d relies on round to nearest in its round_i calls; the script's own control word must be
  // back in place before returning.
  load_cw(CW_NEAREST);
  gate_enter();
  line_2d(draw_pen.x, draw_pen.y, x, y, (uint32_t)draw_colour.rgb);
  gate_leave();
  // The pen moves only after drawing, since its old position is the start of the line.
  draw_pen.x = x;
  draw_pen.y = y;
  draw_pen.z = script_view.hz;
  draw_pen.text_dx = draw_pen.text_dy = 0;
  load_cw(script_control_word);
  return 0.0;
}

// Projects the offset from the camera onto its right, down and forward axes, so z of the result is
// the depth ahead and y grows downwards like the rows.
static inline vec3d to_camera(double x, double y, double z) {
  const script_camera_t &c = script_camera;
  double px = x - c.pos.x, py = y - c.pos.y, pz = z - c.pos.z;
  return {c.right.x * px + c.right.y * py + c.right.z * pz,
          c.down.x * px + c.down.y * py + c.down.z * pz,
          c.forward.x * px + c.forward.y * py + c.forward.z * pz};
}

// Takes the ends in window pixels, plus the camera-space start cam0 and the difference dcam of the
// same segment. Depth is computed from these two for each pixel, so clipping or swapping the pixel
// ends does not disturb it. bi_lineto3 calls it with the gate already entered.
void draw_zbuffered_line(double ax, double ay, double bx, double by, const vec3d &cam0,
                         const vec3d &dcam, uint32_t rgb) {
  const int w = script_view.width, h = script_view.height;
  if (!clip_segment(ax, ay, bx, by, w - 0.5, h - 0.5)) return;
  if (ax == bx && ay == by) return;
  const double hx = script_view.hx, hy = script_view.hy, hz = script_view.hz;
  const int32_t off = frame_target.depth_offset;
  bool along_x = std::fabs(by - ay) <= std::fabs(bx - ax);
  // Major coordinate m, minor n; the depth formula uses the matching
  // camera-space pair (right or down with forward).
  double am = along_x ? ax : ay, an = along_x ? ay : ax;
  double bm = along_x ? bx : by, bn = along_x ? by : bx;
  if (bm < am) { double t = am; am = bm; bm = t; t = an; an = bn; bn = t; }
  const double lim = along_x ? w : h;
  // Written as a negated test so that an end that is not a number also returns, before round_i has
  // to turn it into an int.
  if (!(am > -2147483648.0 && bm < 2147483647.0)) return;
  int m0 = round_i(am), m1 = round_i(bm);
  if (m0 < 0) m0 = 0;
  if (m1 > (int)lim - 1) m1 = (int)lim - 1;
  if (bm == am) return;
  int k = round_i((bn - an) * 1048576.0 / (bm - am));
  int v = round_i((m0 + 0.5 - am) * k + an * 1048576.0);
  double r0 = along_x ? cam0.x : cam0.y, dr = along_x ? dcam.x : dcam.y;
  double f0 = cam0.z, df = dcam.z, hc = along_x ? hx : hy;
  // Solving m - hc = hz * (r0 + t * dr) / (f0 + t * df) for t and putting it into f0 + t * df
  // gives a depth of num / (df * (m - hc) - hz * dr). With hz = 100, r0 = 0 and f0 = dr = df = 1,
  // num is -100: the depth is 1 at m = hc and 2 at m = hc + 50.
  double num = hz * (df * r0 - f0 * dr);
  for (int m = m0; m <= m1; m++, v += k) {
    int n = v >> 20;
    int px = along_x ? m : n, py = along_x ? n : m;
    if ((unsigned)px >= (unsigned)w || (unsigned)py >= (unsigned)h) continue;
    float z = (float)(num / (df * (m - hc) - hz * dr));
    uint32_t *p = script_view.rows[py] + px;
    // The depth value of a pixel lies a fixed number of bytes from the pixel itself.
    float *zp = (float *)((char *)p + off);
    // Bit patterns of non-negative floats sort like their values, so this is an integer depth
    // test. It is strict: at equal depth the pixel already there stays.
    if (float_bits(z) < float_bits(*zp)) {
      *zp = z;
      *p = rgb;
    }
  }
}

double bi_lineto3(double x, double y, double z) {
  vec3d a = to_camera(draw_pen.x, draw_pen.y, draw_pen.z);
  vec3d b = to_camera(x, y, z);
  // The pen moves before the early return below, so a chain of lines goes on correctly past a
  // segment behind the camera. Its old position has been taken into a by then.
  draw_pen.x = x;
  draw_pen.y = y;
  draw_pen.z = z;
  draw_pen.text_dx = draw_pen.text_dy = 0;
  const double nearz = 0.05;
  if (a.z < nearz && b.z < nearz) return 0.0;
  // The end behind the near plane slides along the segment to z = 0.05, which keeps the divisions
  // by z below positive. With a.z = -1 and b.z = 1, t is 1.05 / 2 = 0.525.
  if (a.z < nearz) {
    double t = (nearz - a.z) / (b.z - a.z);
    a = {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), nearz};
  } else if (b.z < nearz) {
    double t = (nearz - b.z) / (a.z - b.z);
    b = {b.x + t * (a.x - b.x), b.y + t * (a.y - b.y), nearz};
  }
  const double hx = script_view.hx, hy = script_view.hy, hz = script_view.hz;
  double ax = hx + hz * a.x / a.z, ay = hy + hz * a.y / a.z;
  double bx = hx + hz * b.x / b.z, by = hy + hz * b.y / b.z;
  // The difference is taken after the near cut, so that it belongs to the same start point a that
  // is passed with it.
  vec3d d = {b.x - a.x, b.y - a.y, b.z - a.z};
  gate_enter();
  draw_zbuffered_line(ax, ay, bx, by, a, d, (uint32_t)draw_colour.rgb);
  gate_leave();
  return 0.0;
}

double bi_setpix(double x, double y) {
  gate g;
  int ix, iy;
  floor_2(x, y, ix, iy);
  if ((unsigned)ix < (unsigned)script_view.width && (unsigned)iy < (unsigned)script_view.height)
    script_view.rows[iy][ix] = (uint32_t)draw_colour.rgb;
  return 0.0;
}

// Colour and depth are both written without a depth test, so the point replaces whatever was
// nearer.
double bi_setpix3(double x, double y, double z) {
  gate g;
  int ix, iy;
  floor_2(x, y, ix, iy);
  if ((unsigned)ix < (unsigned)script_view.width && (unsigned)iy < (unsigned)script_view.height) {
    uint32_t *p = script_view.rows[iy] + ix;
    *p = (uint32_t)draw_colour.rgb;
    *depth_at(p) = (float)z;
  }
  return 0.0;
}

// Reads in coordinates of the whole frame, not of the view window the setters use. Outside the
// frame it returns 0 and leaves r, g and b as they were. The callers hold the gate.
static double getpix_at(int ix, int iy, double *r, double *g, double *b) {
  if ((unsigned)ix >= (unsigned)frame_target.width || (unsigned)iy >= (unsigned)frame_target.height)
    return 0.0;
  uint32_t *p = frame_target.row_starts[iy] + ix;
  uint32_t c = *p;
  *r = (double)((c >> 16) & 255);
  *g = (double)((c >> 8) & 255);
  *b = (double)(c & 255);
  return (double)*depth_at(p);
}

double bi_getpix(double x, double y, double *r, double *g, double *b) {
  gate gg;
  int ix, iy;
  floor_2(x, y, ix, iy);
  return getpix_at(ix, iy, r, g, b);
}

// Row span shared by sethlin/gethlin and their variants: the first and last
// index of colours[] to use, or false when the row is outside the window.
// The count is cut to the window and to the doubles the array holds.
static bool hlin_span(int x, int y, int n, const double *colours, int &i0, int &i1) {
  if ((unsigned)y >= (unsigned)script_view.height) return false;
  // 64 bits keep width - x and -x from overflowing for extreme x. With a width of 640 and n = 10,
  // x = 636 uses entries 0 to 3, and x = -3 uses entries 3 to 9, which land on columns 0 to 6.
  int64_t cnt = n;
  if (cnt > (int64_t)script_view.width - x) cnt = (int64_t)script_view.width - x;
  size_t ext = script_array_extent(colours);
  if (cnt > 0 && (uint64_t)cnt > ext) cnt = (int64_t)ext;
  int64_t first = x < 0 ? -(int64_t)x : 0;
  // This also catches a zero or negative count and a start right of the window, since first is at
  // least 0.
  if (first > cnt - 1) return false;
  i0 = (int)first;
  i1 = (int)(cnt - 1);
  return true;
}

double bi_sethlin(double x, double y, double *colours, double n) {
  gate g;
  int ix, iy;
  floor_2(x, y, ix, iy);
  int i0, i1;
  if (!hlin_span(ix, iy, round_i(n), colours, i0, i1)) return 0.0;
  // For a negative ix this points before the row; only the indices from i0 on fall inside it.
  uint32_t *p = script_view.rows[iy] + ix;
  for (int i = i0; i <= i1; i++) p[i] = (uint32_t)round_i(colours[i]);
  return 0.0;
}

double bi_gethlin(double x, double y, double *colours, double n) {
  gate g;
  int ix, iy;
  floor_2(x, y, ix, iy);
  int i0, i1;
  if (!hlin_span(ix, iy, round_i(n), colours, i0, i1)) return 0.0;
  const uint32_t *p = script_view.rows[iy] + ix;
  // Pixels are read as signed, so 0xFFFFFFFF comes back as -1, a value bi_sethlin can write again
  // unchanged.
  for (int i = i0; i <= i1; i++) colours[i] = (double)(int32_t)p[i];
  return 0.0;
}

// ---- processor variants: coordinates truncated through single precision ----

static inline int trunc_f(double v) { return (int)(float)v; }

// Single precision holds 24-bit colours exactly, but larger values may lose low bits: 16777217
// becomes 16777216.
double setcol_sse(double rgb) {
  int c = trunc_f(rgb);
  draw_colour.rgb = c;
  draw_colour.r = (c >> 16) & 255;
  draw_colour.g = (c >> 8) & 255;
  draw_colour.b = c & 255;
  return 0.0;
}

double clz_sse(double depth) {
  gate g;
  depth_fill_view((float)depth);
  return 0.0;
}

// Truncation goes towards zero, so x = -0.5 becomes column 0 and is drawn, not dropped as outside.
double setpix_sse(double x, double y) {
  gate g;
  int ix = trunc_f(x), iy = trunc_f(y);
  if ((unsigned)ix < (unsigned)script_view.width && (unsigned)iy < (unsigned)script_view.height)
    script_view.rows[iy][ix] = (uint32_t)draw_colour.rgb;
  return 0.0;
}

double setpix_depth_sse(double x, double y, double z) {
  gate g;
  int ix = trunc_f(x), iy = trunc_f(y);
  if ((unsigned)ix < (unsigned)script_view.width && (unsigned)iy < (unsigned)script_view.height) {
    uint32_t *p = script_view.rows[iy] + ix;
    *p = (uint32_t)draw_colour.rgb;
    *depth_at(p) = (float)z;
  }
  return 0.0;
}

double getpix_sse(double x, double y, double *r, double *g, double *b) {
  gate gg;
  return getpix_at(trunc_f(x), trunc_f(y), r, g, b);
}

double sethlin_sse(double x, double y, double *colours, double n) {
  gate g;
  // Only the coordinates and colours are truncated; the count is still rounded, as in bi_sethlin.
  int ix = trunc_f(x), iy = trunc_f(y), i0, i1;
  if (!hlin_span(ix, iy, round_i(n), colours, i0, i1)) return 0.0;
  uint32_t *p = script_view.rows[iy] + ix;
  for (int i = i0; i <= i1; i++) p[i] = (uint32_t)trunc_f(colours[i]);
  return 0.0;
}

double sethlin_sse2(double x, double y, double *colours, double n) {
  gate g;
  int ix = trunc_f(x), iy = trunc_f(y), i0, i1;
  if (!hlin_span(ix, iy, round_i(n), colours, i0, i1)) return 0.0;
  uint32_t *p = script_view.rows[iy] + ix;
  // Converts straight from double, so colours above 24 bits keep the low bits that sethlin_sse
  // loses in single precision.
  for (int i = i0; i <= i1; i++) p[i] = (uint32_t)(int)colours[i];
  return 0.0;
}

double gethlin_sse(double x, double y, double *colours, double n) {
  gate g;
  int ix = trunc_f(x), iy = trunc_f(y), i0, i1;
  if (!hlin_span(ix, iy, round_i(n), colours, i0, i1)) return 0.0;
  const uint32_t *p = script_view.rows[iy] + ix;
  for (int i = i0; i <= i1; i++) colours[i] = (double)(int32_t)p[i];
  return 0.0;
}

// Reading turns 32-bit integers into doubles, which is exact, so no separate version is needed for
// precision.
double gethlin_sse2(double x, double y, double *colours, double n) {
  return gethlin_sse(x, y, colours, n);
}
