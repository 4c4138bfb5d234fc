// Spheres and cones drawn without polygons: every pixel's line of sight is
// intersected with the surface exactly (the end spheres, the cone's body
// between the circles where it touches them, flat end discs), the nearest
// hit is depth-tested against the float depth buffer and shaded by a fixed
// light direction.
#include <cmath>
#include <utility>

#include "render/rd_local.h"

namespace {

struct sphere_view_t {
  int cpu_flags;
  frame_desc frame;
  int depth_offset;
  double pos[3], right[3], down[3], forward[3];
  float hx, hy, hz;
  float sum_squares;
  float half_width, side_x, half_height, side_y;
  double light[3];  // (1,1,1) in camera space
};
sphere_view_t sv;

void to_cam(double x, double y, double z, double c[3]) {
  double d[3] = {x - sv.pos[0], y - sv.pos[1], z - sv.pos[2]};
  c[0] = d[0] * sv.right[0] + d[1] * sv.right[1] + d[2] * sv.right[2];
  c[1] = d[0] * sv.down[0] + d[1] * sv.down[1] + d[2] * sv.down[2];
  c[2] = d[0] * sv.forward[0] + d[1] * sv.forward[1] + d[2] * sv.forward[2];
}
inline double dot(const double a[3], const double b[3]) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Each colour byte times I >> 7, saturated; the alpha byte 0.
inline uint32_t shade(uint32_t colour, int I) {
  uint32_t out = 0;
  for (int k = 0; k < 24; k += 8) {
    int c = (int)((colour >> k) & 255) * I >> 7;
    out |= (uint32_t)(c > 255 ? 255 : c < 0 ? 0 : c) << k;
  }
  return out;
}
inline int intensity(double k, const double n[3]) {
  return (int)std::lround(128.0 - k * dot(sv.light, n));
}

inline float *depth_of(uint32_t *p) { return (float *)((char *)p + sv.depth_offset); }

// Rows and columns of the frame, clamped.
inline int clamp_i(double v, int hi) {
  if (!(v > 0)) return 0;
  return v >= hi ? hi : (int)v;
}

// The screen range [lo, hi) along one axis of a sphere's outline (centre
// coordinate cc along that axis, cz forward), or the whole frame when the
// sphere reaches behind the eye plane.
void outline_range(double cc, double cz, double r, double h, int size, int &lo, int &hi) {
  double hz = sv.hz;
  double a = cz * cz - r * r;
  lo = 0, hi = size;
  if (!(cz > r) || !(a > 0)) return;
  // Lines of sight in the plane of this axis that touch the sphere.
  double b = -2 * hz * cc * cz, c = hz * hz * (cc * cc - r * r);
  double disc = b * b - 4 * a * c;
  if (disc < 0) {
    lo = hi = 0;
    return;
  }
  double s = std::sqrt(disc);
  double t0 = (-b - s) / (2 * a), t1 = (-b + s) / (2 * a);
  lo = clamp_i(std::floor(h + t0), size);
  hi = clamp_i(std::ceil(h + t1) + 1, size);
}

// Nearest positive hit of the line of sight d (camera space, d.z = hz) with
// the sphere (c, r): the parameter s (hit = s * d); false if none.
inline bool hit_sphere(const double d[3], double dd, const double c[3], double q, double &s) {
  double dc = dot(d, c);
  double disc = dc * dc - dd * q;
  if (disc < 0) return false;
  double root = std::sqrt(disc);
  s = (dc - root) / dd;
  if (s > 0) return true;
  s = (dc + root) / dd;  // the eye inside: the far side
  return false;
}

}  // namespace

void sphere_set_view(int cpu_flags, const frame_desc *frame, int depth_offset, const double pos[3],
                     const double right[3], const double down[3], const double forward[3],
                     double hx, double hy, double hz) {
  rd::lock_guard lock;
  sv.cpu_flags = cpu_flags;
  sv.frame = *frame;
  sv.depth_offset = depth_offset;
  for (int k = 0; k < 3; k++) {
    sv.pos[k] = pos[k];
    sv.right[k] = right[k];
    sv.down[k] = down[k];
    sv.forward[k] = forward[k];
  }
  sv.hx = (float)hx;
  sv.hy = (float)hy;
  sv.hz = (float)hz;
  sv.sum_squares = sv.hx * sv.hx + sv.hy * sv.hy + sv.hz * sv.hz;
  float w = (float)frame->width, h = (float)frame->height;
  sv.half_width = sv.hx > w - sv.hx ? sv.hx : w - sv.hx;
  sv.side_x = std::sqrt(sv.half_width * sv.half_width + sv.hz * sv.hz);
  sv.half_height = sv.hy > h - sv.hy ? sv.hy : h - sv.hy;
  sv.side_y = std::sqrt(sv.half_height * sv.half_height + sv.hz * sv.hz);
  sv.light[0] = right[0] + right[1] + right[2];
  sv.light[1] = down[0] + down[1] + down[2];
  sv.light[2] = forward[0] + forward[1] + forward[2];
}

namespace {

// The span [lo, hi) of row py of a sphere's outline (camera-space centre c,
// q = |c|^2 - r^2), widened by a pixel, within the outline's columns
// [x0, x1); false when the row misses it. The discriminant of the pixel's
// line of sight is a quadratic in u = x - hx, not negative inside.
bool sphere_row_span(const double c[3], double q, int py, int x0, int x1, int &lo, int &hi) {
  lo = x0, hi = x1;
  const double hz = sv.hz;
  const double v = py - sv.hy, K = v * c[1] + hz * c[2], M = v * v + hz * hz;
  const double A = c[0] * c[0] - q, B = 2 * c[0] * K, C = K * K - M * q;
  if (A < 0) {
    const double D = B * B - 4 * A * C;
    if (D < 0) return false;
    const double sq = std::sqrt(D);
    const double ua = (-B + sq) / (2 * A), ub = (-B - sq) / (2 * A);  // ua <= ub
    const double l = std::floor(sv.hx + ua) - 1, h = std::ceil(sv.hx + ub) + 2;
    if (l > lo) lo = l >= hi ? hi : (int)l;
    if (h < hi) hi = h <= lo ? lo : (int)h;
  }
  return lo < hi;
}

// The shaded pixel of a sphere hit at parameter s along d.
inline uint32_t sphere_shade(const double d[3], double s, const double c[3], double r,
                             uint32_t colour, double k) {
  double n[3] = {(s * d[0] - c[0]) / r, (s * d[1] - c[1]) / r, (s * d[2] - c[2]) / r};
  return shade(colour, intensity(k, n));
}

}  // namespace

void sphere_draw(double x, double y, double z, double r, int colour, double k) {
  rd::lock_guard lock;
  double c[3];
  to_cam(x, y, z, c);
  if (c[2] + r < 0) return;
  r = std::fabs(r);
  const int W = sv.frame.width, H = sv.frame.height;
  if (W <= 0 || H <= 0 || !sv.frame.base || !(sv.hz > 0)) return;
  const double hz = sv.hz;
  if (std::fabs(c[0]) * hz > sv.side_x * r + sv.half_width * c[2]) return;
  if (std::fabs(c[1]) * hz > sv.side_y * r + sv.half_height * c[2]) return;
  double q = dot(c, c) - r * r;
  if (!(q > 0)) return;  // the eye inside or on the sphere sees nothing of it
  int y0, y1, x0, x1;
  outline_range(c[1], c[2], r, sv.hy, H, y0, y1);
  outline_range(c[0], c[2], r, sv.hx, W, x0, x1);
  for (int py = y0; py < y1; py++) {
    uint32_t *row = (uint32_t *)((char *)sv.frame.base + (intptr_t)py * sv.frame.pitch);
    int sx0, sx1;
    if (!sphere_row_span(c, q, py, x0, x1, sx0, sx1)) continue;
    for (int px = sx0; px < sx1; px++) {
      double d[3] = {px - sv.hx, py - sv.hy, hz};
      double dd = dot(d, d), s;
      if (!hit_sphere(d, dd, c, q, s)) continue;
      float zf = (float)(s * hz);
      float *dp = depth_of(row + px);
      if (!(zf < *dp)) continue;
      *dp = zf;
      row[px] = sphere_shade(d, s, c, r, (uint32_t)colour, k);
    }
  }
}

// ---- cones -----------------------------------------------------------------------

namespace {

enum { CAP_ROUND, CAP_FLAT, CAP_NONE };

struct cone_shape {
  double c[2][3], r[2], q[2];  // end spheres (camera space), |c|^2 - r^2
  int cap[2];
  double a0[3], u[3], len;  // first tangent circle's centre, unit axis, axis length
  double R0, slope;         // radius at a0 and its change per unit of axis
  double R[2];
  double centre[2][3];      // the tangent circles' centres
  // The body's ray quadratic A s^2 + B s + C (s along d), by parts: A =
  // |d|^2 - kk (d.u)^2, B = -2 (d.a0) + 2 bb (d.u), C constant.
  double kk, bb, C, au, norm;
  double light_u, light_a0;  // L.u and L.a0
};

// The body's quadratic along one row: d = (x', v, hz) with x' = x - hx; the
// parts linear in x' are p1 x' + p0.
struct body_row {
  double du1, du0;  // d.u
  double dd0;       // |d|^2 - x'^2
  double da1, da0;  // d.a0
  double ld1, ld0;  // L.d
};

body_row body_row_setup(const cone_shape &cs, double v) {
  const double hz = sv.hz;
  body_row b;
  b.du1 = cs.u[0], b.du0 = cs.u[1] * v + cs.u[2] * hz;
  b.dd0 = v * v + hz * hz;
  b.da1 = cs.a0[0], b.da0 = cs.a0[1] * v + cs.a0[2] * hz;
  b.ld1 = sv.light[0], b.ld0 = sv.light[1] * v + sv.light[2] * hz;
  return b;
}

// Nearest hit of the line of sight d = (x, v, hz) with the cone's body (both
// roots, within the axis range): its parameter s and place t along the axis.
inline bool hit_body(const cone_shape &cs, const body_row &b, double x, double &s_best,
                     double &t_best) {
  const double du = b.du1 * x + b.du0, dd = x * x + b.dd0, da = b.da1 * x + b.da0;
  const double A = dd - cs.kk * du * du, B = -2 * da + 2 * cs.bb * du, C = cs.C;
  double roots[2];
  int nr = 0;
  if (std::fabs(A) < 1e-12 * dd) {
    if (B != 0) roots[nr++] = -C / B;
  } else {
    const double disc = B * B - 4 * A * C;
    if (disc < 0) return false;
    const double sq = std::sqrt(disc), inv = 0.5 / A;
    roots[0] = (-B - sq) * inv;
    roots[1] = (-B + sq) * inv;
    if (roots[0] > roots[1]) std::swap(roots[0], roots[1]);
    nr = 2;
  }
  for (int i = 0; i < nr; i++) {
    const double s = roots[i];
    if (!(s > 0)) continue;
    const double t = s * du - cs.au;
    if (t < 0 || t > cs.len) continue;
    if (!(cs.R0 + cs.slope * t > 0)) continue;  // the mirrored nappe, or the apex
    s_best = s;
    t_best = t;
    return true;
  }
  return false;
}

// The intensity of the body at the hit (s, t): the radial part w of the hit
// (hit - a0 - t u) has the length R0 + slope t on the body, so the outward
// normal (w / |w| - slope u) / norm needs no root.
inline int body_intensity(const cone_shape &cs, const body_row &b, double x, double s, double t,
                          double k) {
  const double lw = s * (b.ld1 * x + b.ld0) - cs.light_a0 - t * cs.light_u;
  const double ln = (lw / (cs.R0 + cs.slope * t) - cs.slope * cs.light_u) / cs.norm;
  return (int)std::lround(128.0 - k * ln);
}

// A flat end: the disc of its tangent circle.
bool hit_disc(const cone_shape &cs, int end, const double d[3], double &s) {
  const double *centre = cs.centre[end], R = cs.R[end];
  double du = dot(d, cs.u);
  if (du == 0) return false;
  s = dot(centre, cs.u) / du;
  if (!(s > 0)) return false;
  double p[3] = {s * d[0] - centre[0], s * d[1] - centre[1], s * d[2] - centre[2]};
  return dot(p, p) <= R * R;
}

// The span [lo, hi) of row py (v = py - hy) of the projection of a circle
// (centre C, unit normal u, radius R) lying wholly in front of the eye,
// widened by a pixel; false when the row misses it. The line of sight d
// meets the disc where |(C.u) d - (d.u) C|^2 <= R^2 (d.u)^2, a quadratic in
// x' = x - hx along the row.
bool ellipse_row_span(const double C[3], const double u[3], double R, double v, int W, int &lo,
                      int &hi) {
  const double hz = sv.hz;
  const double g = dot(C, u), e = dot(C, C) - R * R;
  const double tv = u[1] * v + u[2] * hz, cv = C[1] * v + C[2] * hz, M = v * v + hz * hz;
  const double A = g * g - 2 * g * u[0] * C[0] + e * u[0] * u[0];
  const double B = -2 * g * (u[0] * cv + tv * C[0]) + 2 * e * u[0] * tv;
  const double Cc = g * g * M - 2 * g * tv * cv + e * tv * tv;
  lo = 0, hi = W;
  if (!(A > 0)) return true;  // not bounded along the row here: the whole row
  const double D = B * B - 4 * A * Cc;
  if (D < 0) return false;
  const double sq = std::sqrt(D);
  const double l = std::floor(sv.hx + (-B - sq) / (2 * A)) - 1;
  const double h = std::ceil(sv.hx + (-B + sq) / (2 * A)) + 2;
  if (l > lo) lo = l >= hi ? hi : (int)l;
  if (h < hi) hi = h <= lo ? lo : (int)h;
  return lo < hi;
}

// The span [lo, hi) of row y of the convex hull of four screen points,
// widened by a pixel: the extremes of the row's crossings with the six
// segments between them (the hull's edges are among them).
bool hull_row_span(const double P[4][2], double y, int W, int &lo, int &hi) {
  double mn = INFINITY, mx = -INFINITY;
  for (int i = 0; i < 4; i++)
    for (int j = i + 1; j < 4; j++) {
      const double *a = P[i], *b = P[j];
      if ((y < a[1] && y < b[1]) || (y > a[1] && y > b[1])) continue;
      double x0, x1;
      if (a[1] == b[1]) {
        x0 = a[0], x1 = b[0];
      } else {
        x0 = x1 = a[0] + (y - a[1]) * (b[0] - a[0]) / (b[1] - a[1]);
      }
      mn = std::fmin(mn, std::fmin(x0, x1));
      mx = std::fmax(mx, std::fmax(x0, x1));
    }
  if (!(mn <= mx)) return false;
  const double l = std::floor(mn) - 1, h = std::ceil(mx) + 2;
  lo = l <= 0 ? 0 : l >= W ? W : (int)l;
  hi = h <= 0 ? 0 : h >= W ? W : (int)h;
  return lo < hi;
}

// The screen points where the two planes through the eye that touch the
// cone's side touch its tangent circles (the outline quadrilateral); false
// when the eye lies inside the infinite cone (no such planes). The side's
// outward normal along the generator at angle phi is n = cos a (cos phi e1 +
// sin phi e2) - sin a u, touching sphere i at c_i + r_i n; the plane through
// the eye touches there when n . c_0 + r_0 = 0.
bool outline_quad(const cone_shape &cs, double sina, double cosa, double P[4][2]) {
  const double *u = cs.u;
  double e1[3];
  {
    // A unit vector across the axis, from the world axis least along it.
    int m = std::fabs(u[0]) < std::fabs(u[1]) ? (std::fabs(u[0]) < std::fabs(u[2]) ? 0 : 2)
                                              : (std::fabs(u[1]) < std::fabs(u[2]) ? 1 : 2);
    double ref[3] = {0, 0, 0};
    ref[m] = 1;
    double t = dot(ref, u);
    for (int j = 0; j < 3; j++) e1[j] = ref[j] - t * u[j];
    double l = std::sqrt(dot(e1, e1));
    for (double &x : e1) x /= l;
  }
  const double e2[3] = {u[1] * e1[2] - u[2] * e1[1], u[2] * e1[0] - u[0] * e1[2],
                        u[0] * e1[1] - u[1] * e1[0]};
  const double al = dot(e1, cs.c[0]), be = dot(e2, cs.c[0]), ga = dot(u, cs.c[0]);
  const double m = (sina * ga - cs.r[0]) / cosa, rho = std::sqrt(al * al + be * be);
  if (!(rho > std::fabs(m) * (1 + 1e-12))) return false;
  const double th = std::atan2(be, al), de = std::acos(m / rho);
  const double hz = sv.hz;
  for (int side = 0; side < 2; side++) {
    const double ph = side ? th - de : th + de, cp = std::cos(ph), sp = std::sin(ph);
    double n[3];
    for (int j = 0; j < 3; j++) n[j] = cosa * (cp * e1[j] + sp * e2[j]) - sina * u[j];
    for (int e = 0; e < 2; e++) {
      double p[3];
      for (int j = 0; j < 3; j++) p[j] = cs.c[e][j] + cs.r[e] * n[j];
      // Around the quadrilateral: end 0 and end 1 of one side, then back.
      double *out = P[side ? 3 - e : e];
      out[0] = sv.hx + hz * p[0] / p[2];
      out[1] = sv.hy + hz * p[1] / p[2];
    }
  }
  return true;
}

}  // namespace

void cone_draw(double x0, double y0, double z0, double r0, double x1, double y1, double z1,
               double r1, int colour, double k, int flags) {
  rd::lock_guard lock;
  const int W = sv.frame.width, H = sv.frame.height;
  if (W <= 0 || H <= 0 || !sv.frame.base || !(sv.hz > 0)) return;
  cone_shape cs;
  to_cam(x0, y0, z0, cs.c[0]);
  to_cam(x1, y1, z1, cs.c[1]);
  const double rin[2] = {r0, r1};
  for (int e = 0; e < 2; e++) {
    cs.cap[e] = CAP_ROUND;
    if (rin[e] < 0 || (flags & (e ? 8 : 4))) cs.cap[e] = CAP_FLAT;
    if (flags & (e ? 2 : 1)) cs.cap[e] = CAP_NONE;
    double r = std::fabs(rin[e]);
    cs.r[e] = r < 0.000001 ? 0.000001 : r;
  }
  double D[3] = {cs.c[1][0] - cs.c[0][0], cs.c[1][1] - cs.c[0][1], cs.c[1][2] - cs.c[0][2]};
  if (flags & 16) {
    // The given ends are the cone's end circles: move and enlarge the spheres.
    double dd = dot(D, D);
    if (!(dd > 0)) return;
    double t = (cs.r[1] - cs.r[0]) / dd, s = std::sqrt(1 + (cs.r[1] - cs.r[0]) * t);
    for (int j = 0; j < 3; j++) cs.c[0][j] += t * cs.r[0] * D[j], cs.c[1][j] += t * cs.r[1] * D[j];
    cs.r[0] *= s, cs.r[1] *= s;
    for (int j = 0; j < 3; j++) D[j] = cs.c[1][j] - cs.c[0][j];
  }
  double len = std::sqrt(dot(D, D));
  if (!(len > 0) || !std::isfinite(len)) return;
  double sina = (cs.r[1] - cs.r[0]) / len;
  if (!(1 - sina * sina > 0)) return;  // one sphere encloses the other
  double cosa = std::sqrt(1 - sina * sina);
  for (int j = 0; j < 3; j++) cs.u[j] = D[j] / len;
  for (int e = 0; e < 2; e++) {
    for (int j = 0; j < 3; j++) cs.centre[e][j] = cs.c[e][j] - cs.r[e] * sina * cs.u[j];
    cs.R[e] = cs.r[e] * cosa;
    cs.q[e] = dot(cs.c[e], cs.c[e]) - cs.r[e] * cs.r[e];
  }
  for (int j = 0; j < 3; j++) cs.a0[j] = cs.centre[0][j];
  double A[3] = {cs.centre[1][0] - cs.a0[0], cs.centre[1][1] - cs.a0[1],
                 cs.centre[1][2] - cs.a0[2]};
  cs.len = dot(A, cs.u);
  cs.R0 = cs.R[0];
  cs.slope = cs.len > 0 ? (cs.R[1] - cs.R[0]) / cs.len : 0;
  if (!(cs.len > 0)) return;
  // The body's quadratic: with t = s (d.u) - a0.u the hit's place along the
  // axis, |s d - a0|^2 - t^2 = (R0 + slope t)^2.
  {
    const double kq = cs.slope, au = dot(cs.a0, cs.u), e0 = cs.R0 - kq * au;
    cs.au = au;
    cs.kk = 1 + kq * kq;
    cs.bb = au - e0 * kq;
    cs.C = dot(cs.a0, cs.a0) - au * au - e0 * e0;
    cs.norm = std::sqrt(cs.kk);
    cs.light_u = dot(sv.light, cs.u);
    cs.light_a0 = dot(sv.light, cs.a0);
  }

  // Rows: the end spheres' outlines (the solid lies in their hull).
  int by0 = H, by1 = 0, bx0 = W, bx1 = 0;
  for (int e = 0; e < 2; e++) {
    int lo, hi, lo2, hi2;
    outline_range(cs.c[e][1], cs.c[e][2], cs.r[e], sv.hy, H, lo, hi);
    outline_range(cs.c[e][0], cs.c[e][2], cs.r[e], sv.hx, W, lo2, hi2);
    by0 = lo < by0 ? lo : by0, by1 = hi > by1 ? hi : by1;
    bx0 = lo2 < bx0 ? lo2 : bx0, bx1 = hi2 > bx1 ? hi2 : bx1;
  }
  // With both end spheres wholly in front of the eye every part projects
  // to a bounded outline: per row, each part is tried only inside its own
  // span (widened by a pixel, so no pixel it would hit is left out). The
  // body lies in the hull of its tangent circles' ellipses: the outline
  // quadrilateral and the ellipses. The ellipse of an end that faces the
  // eye behind a round or flat cap adds nothing there (the ray meets the
  // cap first), so it counts only for an open end. Otherwise (the solid
  // reaches behind the eye plane) every part is tried over the outline box.
  const bool bounded = cs.c[0][2] > cs.r[0] && cs.c[1][2] > cs.r[1];
  double quad[4][2];
  const bool has_quad = bounded && outline_quad(cs, sina, cosa, quad);
  bool body_ellipse[2], disc_ellipse[2];
  for (int e = 0; e < 2; e++) {
    const double facing = (e ? 1 : -1) * dot(cs.u, cs.centre[e]);  // n_out . a_e
    body_ellipse[e] = !has_quad || facing >= 0 || cs.cap[e] == CAP_NONE;
    disc_ellipse[e] = cs.cap[e] == CAP_FLAT;
  }
  const double hz = sv.hz;
  const uint32_t col = (uint32_t)colour;
  uint32_t disc_shade[2];  // a flat end's constant shade, by its outward normal
  for (int e = 0; e < 2; e++) {
    double nout[3];
    for (int j = 0; j < 3; j++) nout[j] = e ? cs.u[j] : -cs.u[j];
    disc_shade[e] = shade(col, intensity(k, nout));
  }
  for (int py = by0; py < by1; py++) {
    uint32_t *row = (uint32_t *)((char *)sv.frame.base + (intptr_t)py * sv.frame.pitch);
    const double v = py - sv.hy;
    // Spans [lo, hi) per part: sphere 0, sphere 1, disc 0, disc 1, body.
    int lo[5] = {bx0, bx0, bx0, bx0, bx0}, hi[5] = {bx1, bx1, bx1, bx1, bx1};
    if (bounded) {
      for (int e = 0; e < 2; e++) {
        if (cs.cap[e] != CAP_ROUND || !sphere_row_span(cs.c[e], cs.q[e], py, bx0, bx1, lo[e], hi[e]))
          lo[e] = hi[e] = 0;
      }
      int el[2] = {0, 0}, eh[2] = {0, 0};
      for (int e = 0; e < 2; e++)
        if ((body_ellipse[e] || disc_ellipse[e]) &&
            !ellipse_row_span(cs.centre[e], cs.u, cs.R[e], v, W, el[e], eh[e]))
          el[e] = eh[e] = 0;
      for (int e = 0; e < 2; e++) {
        lo[2 + e] = disc_ellipse[e] ? el[e] : 0;
        hi[2 + e] = disc_ellipse[e] ? eh[e] : 0;
      }
      int bl = W, bh = 0, ql, qh;
      if (has_quad && hull_row_span(quad, v + sv.hy, W, ql, qh)) bl = ql, bh = qh;
      for (int e = 0; e < 2; e++)
        if (body_ellipse[e] && el[e] < eh[e]) bl = el[e] < bl ? el[e] : bl, bh = eh[e] > bh ? eh[e] : bh;
      lo[4] = bl, hi[4] = bh;
    }
    int rx0 = W, rx1 = 0;
    for (int i = 0; i < 5; i++)
      if (lo[i] < hi[i]) rx0 = lo[i] < rx0 ? lo[i] : rx0, rx1 = hi[i] > rx1 ? hi[i] : rx1;
    if (rx0 < bx0) rx0 = bx0;
    if (rx1 > bx1) rx1 = bx1;
    const body_row br = body_row_setup(cs, v);
    for (int px = rx0; px < rx1; px++) {
      double d[3] = {px - sv.hx, v, hz};
      double dd = dot(d, d);
      // The nearest part: 0, 1 the end spheres, 2, 3 the discs, 4 the body.
      double best = INFINITY, s, t_body = 0;
      int part = -1;
      for (int e = 0; e < 2; e++) {
        if (px >= lo[e] && px < hi[e] && cs.cap[e] == CAP_ROUND && cs.q[e] > 0 &&
            hit_sphere(d, dd, cs.c[e], cs.q[e], s) && s < best)
          best = s, part = e;
        if (px >= lo[2 + e] && px < hi[2 + e] && cs.cap[e] == CAP_FLAT && hit_disc(cs, e, d, s) &&
            s < best)
          best = s, part = 2 + e;
      }
      double t;
      if (px >= lo[4] && px < hi[4] && hit_body(cs, br, d[0], s, t) && s < best)
        best = s, part = 4, t_body = t;
      if (part < 0) continue;
      float zf = (float)(best * hz);
      float *dp = depth_of(row + px);
      if (!(zf < *dp)) continue;
      *dp = zf;
      row[px] = part < 2   ? sphere_shade(d, best, cs.c[part], cs.r[part], col, k)
                : part < 4 ? disc_shade[part - 2]
                           : shade(col, body_intensity(cs, br, d[0], best, t_body, k));
    }
  }
}
