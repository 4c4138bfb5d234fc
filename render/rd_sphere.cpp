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
    // The row's span: where the discriminant, a quadratic in u = x - hx, is
    // not negative (widened by a pixel; each pixel is still tested exactly).
    int sx0 = x0, sx1 = x1;
    {
      const double v = py - sv.hy, K = v * c[1] + hz * c[2], M = v * v + hz * hz;
      const double A = c[0] * c[0] - q, B = 2 * c[0] * K, C = K * K - M * q;
      if (A < 0) {
        const double D = B * B - 4 * A * C;
        if (D < 0) continue;
        const double sq = std::sqrt(D);
        const double ua = (-B + sq) / (2 * A), ub = (-B - sq) / (2 * A);  // ua <= ub
        const double lo = std::floor(sv.hx + ua) - 1, hi = std::ceil(sv.hx + ub) + 2;
        if (lo > sx0) sx0 = lo >= sx1 ? sx1 : (int)lo;
        if (hi < sx1) sx1 = hi <= sx0 ? sx0 : (int)hi;
      }
    }
    for (int px = sx0; px < sx1; px++) {
      double d[3] = {px - sv.hx, py - sv.hy, hz};
      double dd = dot(d, d), s;
      if (!hit_sphere(d, dd, c, q, s)) continue;
      float zf = (float)(s * hz);
      float *dp = depth_of(row + px);
      if (!(zf < *dp)) continue;
      double n[3] = {(s * d[0] - c[0]) / r, (s * d[1] - c[1]) / r, (s * d[2] - c[2]) / r};
      *dp = zf;
      row[px] = shade((uint32_t)colour, intensity(k, n));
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
};

// Nearest hit of the line of sight with the cone's body (both roots, within
// the axis range): parameter and outward normal.
bool hit_body(const cone_shape &cs, const double d[3], double &s_best, double n[3]) {
  // w = s d - a0; t = w.u; radial^2 = |w|^2 - t^2 = (R0 + k t)^2.
  const double k = cs.slope;
  double du = dot(d, cs.u), au = dot(cs.a0, cs.u);
  double dd = dot(d, d), da = dot(d, cs.a0), aa = dot(cs.a0, cs.a0);
  // t = s du - au; R = R0 + k t = (R0 - k au) + k du s.
  double e0 = cs.R0 - k * au, e1 = k * du;
  double A = dd - du * du - e1 * e1;
  double B = -2 * da + 2 * du * au - 2 * e0 * e1;
  double C = aa - au * au - e0 * e0;
  double roots[2];
  int nr = 0;
  if (std::fabs(A) < 1e-12 * dd) {
    if (B != 0) roots[nr++] = -C / B;
  } else {
    double disc = B * B - 4 * A * C;
    if (disc < 0) return false;
    double sq = std::sqrt(disc);
    roots[0] = (-B - sq) / (2 * A);
    roots[1] = (-B + sq) / (2 * A);
    if (roots[0] > roots[1]) std::swap(roots[0], roots[1]);
    nr = 2;
  }
  for (int i = 0; i < nr; i++) {
    double s = roots[i];
    if (!(s > 0)) continue;
    double t = s * du - au;
    if (t < 0 || t > cs.len) continue;
    if (cs.R0 + k * t < 0) continue;  // the mirrored nappe of the cone
    double w[3] = {s * d[0] - cs.a0[0] - t * cs.u[0], s * d[1] - cs.a0[1] - t * cs.u[1],
                   s * d[2] - cs.a0[2] - t * cs.u[2]};
    double wl = std::sqrt(dot(w, w));
    if (!(wl > 0)) continue;
    double norm = std::sqrt(1 + k * k);
    for (int j = 0; j < 3; j++) n[j] = (w[j] / wl - k * cs.u[j]) / norm;
    s_best = s;
    return true;
  }
  return false;
}

// A flat end: the disc of its tangent circle.
bool hit_disc(const cone_shape &cs, int end, const double d[3], double &s) {
  double centre[3], R = cs.R[end];
  for (int j = 0; j < 3; j++) centre[j] = cs.a0[j] + (end ? cs.len : 0) * cs.u[j];
  double du = dot(d, cs.u);
  if (du == 0) return false;
  s = dot(centre, cs.u) / du;
  if (!(s > 0)) return false;
  double p[3] = {s * d[0] - centre[0], s * d[1] - centre[1], s * d[2] - centre[2]};
  return dot(p, p) <= R * R;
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
  double a[2][3];
  for (int e = 0; e < 2; e++) {
    for (int j = 0; j < 3; j++) a[e][j] = cs.c[e][j] - cs.r[e] * sina * cs.u[j];
    cs.R[e] = cs.r[e] * cosa;
    cs.q[e] = dot(cs.c[e], cs.c[e]) - cs.r[e] * cs.r[e];
  }
  for (int j = 0; j < 3; j++) cs.a0[j] = a[0][j];
  double A[3] = {a[1][0] - a[0][0], a[1][1] - a[0][1], a[1][2] - a[0][2]};
  cs.len = dot(A, cs.u);
  cs.R0 = cs.R[0];
  cs.slope = cs.len > 0 ? (cs.R[1] - cs.R[0]) / cs.len : 0;
  if (!(cs.len > 0)) return;

  // The screen box: both end spheres' outlines (the solid lies in their hull).
  int bx0 = W, bx1 = 0, by0 = H, by1 = 0;
  for (int e = 0; e < 2; e++) {
    int lo, hi, lo2, hi2;
    outline_range(cs.c[e][1], cs.c[e][2], cs.r[e], sv.hy, H, lo, hi);
    outline_range(cs.c[e][0], cs.c[e][2], cs.r[e], sv.hx, W, lo2, hi2);
    if (lo < by0) by0 = lo;
    if (hi > by1) by1 = hi;
    if (lo2 < bx0) bx0 = lo2;
    if (hi2 > bx1) bx1 = hi2;
  }
  const double hz = sv.hz;
  const uint32_t col = (uint32_t)colour;
  for (int py = by0; py < by1; py++) {
    uint32_t *row = (uint32_t *)((char *)sv.frame.base + (intptr_t)py * sv.frame.pitch);
    for (int px = bx0; px < bx1; px++) {
      double d[3] = {px - sv.hx, py - sv.hy, hz};
      double dd = dot(d, d);
      double best = INFINITY, n[3] = {0, 0, 0}, s;
      int shade_fixed = -1;
      for (int e = 0; e < 2; e++) {
        if (cs.cap[e] == CAP_ROUND && cs.q[e] > 0 && hit_sphere(d, dd, cs.c[e], cs.q[e], s) &&
            s < best) {
          best = s;
          for (int j = 0; j < 3; j++) n[j] = (s * d[j] - cs.c[e][j]) / cs.r[e];
          shade_fixed = -1;
        }
        if (cs.cap[e] == CAP_FLAT && hit_disc(cs, e, d, s) && s < best) {
          best = s;
          double nout[3];
          for (int j = 0; j < 3; j++) nout[j] = e ? cs.u[j] : -cs.u[j];
          shade_fixed = intensity(k, nout);
        }
      }
      double nb[3];
      if (hit_body(cs, d, s, nb) && s < best) {
        best = s;
        for (int j = 0; j < 3; j++) n[j] = nb[j];
        shade_fixed = -1;
      }
      if (!(best < INFINITY)) continue;
      float zf = (float)(best * hz);
      float *dp = depth_of(row + px);
      if (!(zf < *dp)) continue;
      *dp = zf;
      row[px] = shade(col, shade_fixed >= 0 ? shade_fixed : intensity(k, n));
    }
  }
}
