// Spheres, cones and voxel models: the 2D discs, circles, cones and capsules
// drawn straight into the view window, and the 3D forms handed to the
// sphere and cone renderer and the voxel-model renderer.
#include <cmath>
#include <initializer_list>

#include "builtins/bi_local.h"

using namespace bi;

namespace {

// Lets a caller drop a draw when an argument is NaN or infinite, before it can spread through the
// geometry. An empty list passes.
bool finite_all(std::initializer_list<double> v) {
  for (double d : v)
    if (!std::isfinite(d)) return false;
  return true;
}

// Channel c becomes c/2 for 0 <= c < 512 (0 below, 255 above).
int halve(int c) { return c < 0 ? 0 : c >= 512 ? 255 : c >> 1; }
// Packs the halved channels as 0xRRGGBB. Channels of 256 give 0x808080, while 255 gives 0x7F7F7F.
int model_colour() {
  return halve(draw_colour.r) << 16 | halve(draw_colour.g) << 8 | halve(draw_colour.b);
}

// Row spans of the view window, filled at the end: [left, right) per row.
struct spans {
  // Rows in use. It must not exceed FRAME_MAX_HEIGHT, because the constructor clears that many
  // entries without a check.
  int H;
  // The ends of a row are uninitialised until used[row] is set, so test used before reading them.
  int left[FRAME_MAX_HEIGHT], right[FRAME_MAX_HEIGHT];
  bool used[FRAME_MAX_HEIGHT];
  explicit spans(int h) : H(h) {
    for (int i = 0; i < h; i++) used[i] = false;
  }
  // Widens the row to cover both the old and the new span, filling any gap between them, which
  // suits convex shapes only. An empty span still counts: adding [10, 10) and then [40, 40) leaves
  // [10, 40).
  void add(int row, int l, int r) {
    if (row < 0 || row >= H) return;
    if (!used[row]) {
      left[row] = l, right[row] = r, used[row] = true;
    } else {
      if (l < left[row]) left[row] = l;
      if (r > right[row]) right[row] = r;
    }
  }
  void fill(uint32_t colour) {
    const script_view_t &v = script_view;
    for (int i = 0; i < H; i++) {
      if (!used[i]) continue;
      // Callers may store ends one pixel outside the window, so they are clipped here before any
      // write.
      int l = left[i] < 0 ? 0 : left[i], r = right[i] > v.width ? v.width : right[i];
      for (int x = l; x < r; x++) v.rows[i][x] = colour;
    }
  }
};

// ceil(v) as an int, kept within [lo, hi].
int ceil_in(double v, int lo, int hi) {
  double c = std::ceil(v);
  // The comparisons are done in double, so a huge value never reaches the int cast. The negated
  // test also sends NaN to lo.
  return !(c > lo) ? lo : c >= hi ? hi : (int)c;
}

// Adds a filled disc, given in window coordinates. Taking the ceiling of both ends makes each
// range half-open: with cx = cy = 10 and r = 2, rows 8 to 11 are visited and row 10 gets [8, 12).
void disc_rows(spans &s, double cx, double cy, double r) {
  const int W = script_view.width, H = script_view.height;
  int i0 = ceil_in(cy - r, 0, H), i1 = ceil_in(cy + r, 0, H);
  for (int i = i0; i < i1; i++) {
    double q = r * r - (i - cy) * (i - cy);
    // Rounding can leave q just below zero at the rim, where sqrt would give NaN.
    if (q < 0) continue;
    double w = std::sqrt(q);
    int l = ceil_in(cx - w, -1, W + 1), rr = ceil_in(cx + w, -1, W + 1);
    s.add(i, l, rr);
  }
}

}  // namespace

// ---- 2D ------------------------------------------------------------------------------

double bi_drawsph(double x, double y, double r) {
  if (!finite_all({x, y, r})) return 0.0;
  gate g;
  const script_view_t &v = script_view;
  const int W = v.width, H = v.height;
  // From frame coordinates to window coordinates, the ones v.rows is indexed by.
  const double cx = x - v.x0, cy = y - v.y0;
  const uint32_t c = (uint32_t)draw_colour.rgb;
  // The sign of r picks the form: zero or more fills the disc, negative draws only the rim. A
  // radius of 0 covers no pixels.
  if (r >= 0) {
    int i0 = ceil_in(cy - r, 0, H), i1 = ceil_in(cy + r, 0, H);
    for (int i = i0; i < i1; i++) {
      double q = r * r - (i - cy) * (i - cy);
      double w = q > 0 ? std::sqrt(q) : 0;
      int l = ceil_in(cx - w, 0, W), rr = ceil_in(cx + w, 0, W);
      for (int k = l; k < rr; k++) v.rows[i][k] = c;
    }
    return 0.0;
  }
  // Outline: by rows, then by columns, so it has no gaps.
  const double a = -r;
  auto plot = [&](int px, int py) {
    // The unsigned cast checks both bounds at once, since -1 becomes a huge value and fails the
    // test.
    if ((unsigned)px < (unsigned)W && (unsigned)py < (unsigned)H) v.rows[py][px] = c;
  };
  int i0 = ceil_in(cy - a, 0, H), i1 = ceil_in(cy + a, 0, H);
  for (int i = i0; i < i1; i++) {
    double q = a * a - (i - cy) * (i - cy);
    if (q < 0) continue;
    double s = std::sqrt(q);
    plot(round_i(cx - s), i);
    plot(round_i(cx + s), i);
  }
  // Near the top and bottom the rim moves several pixels sideways per row. With a radius of 10,
  // the first two rows have half-widths 0 and 4.36, and this pass fills the columns between them.
  int j0 = ceil_in(cx - a, 0, W), j1 = ceil_in(cx + a, 0, W);
  for (int j = j0; j < j1; j++) {
    double q = a * a - (j - cx) * (j - cx);
    if (q < 0) continue;
    double s = std::sqrt(q);
    plot(j, round_i(cy - s));
    plot(j, round_i(cy + s));
  }
  return 0.0;
}

// Draws the outline shape of two discs joined by their outer tangents. The tangent quad and the
// discs all go into one set of spans, so each pixel is written once. A negative radius leaves out
// that end's disc and so cuts the end flat.
double bi_drawcone6(double x0, double y0, double r0, double x1, double y1, double r1) {
  if (!finite_all({x0, y0, r0, x1, y1, r1})) return 0.0;
  gate g;
  const script_view_t &v = script_view;
  const int H = v.height;
  const double c0x = x0 - v.x0, c0y = y0 - v.y0, c1x = x1 - v.x0, c1y = y1 - v.y0;
  // Must be read before fabs removes the signs.
  const bool flat0 = r0 < 0, flat1 = r1 < 0;
  r0 = std::fabs(r0), r1 = std::fabs(r1);
  spans s(H);  // on the stack: graph threads may draw cones at once
  double dx = c1x - c0x, dy = c1y - c0y, d = std::sqrt(dx * dx + dy * dy);
  // D is the change of radius per unit of length. Coinciding centres get 2, which fails the next
  // test and avoids dividing by zero.
  double D = d > 0 ? (r1 - r0) / d : 2;
  // No outer tangents exist when one disc holds the other: radii 2 and 10 at distance 5 give D =
  // 1.6. The discs alone are then drawn.
  if (1 - D * D > 0) {
    double F = std::sqrt(1 - D * D), ux = dx / d, uy = dy / d, nx = -uy, ny = ux;
    // Outer tangent points: each r * D back along the axis and r * F across.
    double q[4][2] = {{c0x - r0 * D * ux + r0 * F * nx, c0y - r0 * D * uy + r0 * F * ny},
                      {c1x - r1 * D * ux + r1 * F * nx, c1y - r1 * D * uy + r1 * F * ny},
                      {c1x - r1 * D * ux - r1 * F * nx, c1y - r1 * D * uy - r1 * F * ny},
                      {c0x - r0 * D * ux - r0 * F * nx, c0y - r0 * D * uy - r0 * F * ny}};
    for (int e = 0; e < 4; e++) {
      const double *a = q[e], *b = q[(e + 1) % 4];
      const double *top = a[1] < b[1] ? a : b, *bot = a[1] < b[1] ? b : a;
      // A level edge would divide by zero below, and its neighbours already mark the row ends.
      if (!(top[1] < bot[1])) continue;
      double slope = (bot[0] - top[0]) / (bot[1] - top[1]);
      int i0 = ceil_in(top[1], 0, H), i1 = ceil_in(bot[1], 0, H);
      for (int i = i0; i < i1; i++) {
        int xx = ceil_in(top[0] + (i - top[1]) * slope, -1, v.width + 1);
        // One edge adds an empty span; the edge on the other side of the quad widens it to the
        // full row.
        s.add(i, xx, xx);
      }
    }
  }
  if (!flat0) disc_rows(s, c0x, c0y, r0);
  if (!flat1) disc_rows(s, c1x, c1y, r1);
  s.fill((uint32_t)draw_colour.rgb);
  return 0.0;
}

double bi_drawcone7(double x0, double y0, double r0, double x1, double y1, double r1,
                    double flags) {
  int f = round_i(flags);
  // Bits 4 and 8 flatten an end by making its radius negative, the form bi_drawcone6 expects. A
  // radius that is already negative stays so.
  if (f & 4 && r0 > 0) r0 = -r0;
  if (f & 8 && r1 > 0) r1 = -r1;
  if (f & 16) {
    double dx = x1 - x0, dy = y1 - y0, d2 = dx * dx + dy * dy;
    if (d2 > 0) {
      // For radii of the same sign, this makes them the half-widths of the sides at the given
      // centres. Centres 0 and 8 with radii 3 and 9 give k = 1.25, centres 2.25 and 14.75, and
      // radii 3.75 and 11.25; the tangent points then fall back at 0 and 8.
      double o = (r1 - r0) / d2, k = std::sqrt(1 + o * (r1 - r0));
      double nx0 = x0 + dx * r0 * o, ny0 = y0 + dy * r0 * o;
      double nx1 = x1 + dx * r1 * o, ny1 = y1 + dy * r1 * o;
      x0 = nx0, y0 = ny0, x1 = nx1, y1 = ny1, r0 *= k, r1 *= k;
    }
  }
  return bi_drawcone6(x0, y0, r0, x1, y1, r1);
}

// ---- 3D ------------------------------------------------------------------------------

static bool view_empty() { return script_view.width <= 0 || script_view.height <= 0; }

double bi_drawsph3(double x, double y, double z, double r) {
  if (!finite_all({x, y, z, r})) return 0.0;
  gate g;
  if (!view_empty()) sphere_draw(x, y, z, r, draw_colour.rgb, 38.4);
  return 0.0;
}

double bi_drawcone9(double x0, double y0, double z0, double r0, double x1, double y1, double z1,
                    double r1, double flags) {
  if (!finite_all({x0, y0, z0, r0, x1, y1, z1, r1})) return 0.0;
  // The flags are passed on whole to cone_draw; unlike in bi_drawcone7, no bit is acted on here.
  int f = round_i(flags);
  gate g;
  if (!view_empty()) cone_draw(x0, y0, z0, r0, x1, y1, z1, r1, draw_colour.rgb, 38.4, f);
  return 0.0;
}

double bi_drawcone8(double x0, double y0, double z0, double r0, double x1, double y1, double z1,
                    double r1) {
  return bi_drawcone9(x0, y0, z0, r0, x1, y1, z1, r1, 0);
}

// ---- voxel models ----------------------------------------------------------------------

static int model_size(const qrt_model *m) {
  // The longest side, used as the divisor when scaling, so callers must rule out zero first.
  int s = m->header.xsiz;
  if (m->header.ysiz > s) s = m->header.ysiz;
  if (m->header.zsiz > s) s = m->header.zsiz;
  return s;
}

double bi_drawqrt_axes(const char *file, double x, double y, double z, double rx, double ry,
                       double rz, double dx, double dy, double dz, double fx, double fy,
                       double fz) {
  gate g;
  const qrt_model *m = qrt_cache_load(file);
  if (!m) return -1.0;
  if (model_size(m) <= 0) return 0.0;  // an empty model draws nothing
  // For a longest side of 40, k is 0.05, so 40 steps along a scaled unit axis cover 2 units. The
  // third axis is also negated in the call.
  double k = 2.0 / model_size(m);
  if (!view_empty())
    qrt_draw(m, x, y, z, k * rx, k * ry, k * rz, k * dx, k * dy, k * dz, -k * fx, -k * fy, -k * fz,
             model_colour(), 48.0);
  return 0.0;
}

double bi_drawspr_model3(const char *file, double x, double y, double z, double size, double a1,
                         double a2, double a3) {
  gate g;
  const qrt_model *m = qrt_cache_load(file);
  if (!m) return -1.0;
  if (model_size(m) <= 0) return 0.0;
  // Size is half the length of the longest side: size 5 with a side of 40 gives 0.25 per voxel.
  double k = 2.0 * size / model_size(m);
  double c1 = std::cos(a1), s1 = std::sin(a1), c2 = std::cos(a2), s2 = std::sin(a2),
         c3 = std::cos(a3), s3 = std::sin(a3);
  double A[3], B[3], C[3];
  // A, B and C are perpendicular unit vectors, so only k sets the scale. At zero angles they are
  // +x, +y, -z here and +y, +z, -x in map style. C already has its minus sign, so it is not
  // negated in the call.
  if (!script_camera.map_style) {
    A[0] = c3 * c1 + s2 * s3 * s1, A[1] = s3 * c2, A[2] = s2 * s3 * c1 - c3 * s1;
    B[0] = s2 * c3 * s1 - s3 * c1, B[1] = c3 * c2, B[2] = s3 * s1 + s2 * c3 * c1;
    C[0] = -s1 * c2, C[1] = s2, C[2] = -c1 * c2;
  } else {
    A[0] = -s2 * s3 * c1 - c3 * s1, A[1] = c3 * c1 - s2 * s3 * s1, A[2] = s3 * c2;
    B[0] = s3 * s1 - s2 * c3 * c1, B[1] = -s2 * c3 * s1 - s3 * c1, B[2] = c3 * c2;
    C[0] = -c1 * c2, C[1] = -s1 * c2, C[2] = -s2;
  }
  if (!view_empty())
    qrt_draw(m, x, y, z, k * A[0], k * A[1], k * A[2], k * B[0], k * B[1], k * B[2], k * C[0],
             k * C[1], k * C[2], model_colour(), 48.0);
  return 0.0;
}

double bi_drawspr_model(const char *file, double x, double y, double z, double size, double a1,
                        double a2) {
  return bi_drawspr_model3(file, x, y, z, size, a1, a2, 0);
}

double bi_drawqrt_sized(const char *file, double s, double x, double y, double z, double a1,
                        double a2) {
  const qrt_model *m;
  {
    // The braces end this gate's lifetime before bi_drawspr_model3 creates its own.
    gate g;
    m = qrt_cache_load(file);
  }
  if (!m) return -1.0;
  // A non-negative s is the scale per voxel, as the model size cancels out later; a negative one
  // gives the half-length directly. For a side of 40, both 0.5 and -10 end as k = 0.5.
  double size = s >= 0 ? s * model_size(m) / 2 : -s;
  return bi_drawspr_model3(file, x, y, z, size, a1, a2, 0);
}
