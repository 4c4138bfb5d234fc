// The cone renderer against an exact ray cast of the same solid, written
// here in the cone's own frame: per pixel the nearest of the round end
// spheres, the flat end discs and the side (both of its roots, so an open
// end shows the inside), shaded by the fixed light.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "render/render.h"
#include "tests/render/ray_vec.h"

namespace {

using namespace ray;

struct cone_case {
  const char *name;
  vec p0;
  double r0;
  vec p1;
  double r1;
  int flags;
};

// A hit of the reference: the parameter along the line of sight and the
// shade intensity; `grazing` when the line of sight only just touches the
// part it hits or misses (a pixel either renderer may call either way).
struct ref_hit {
  bool hit;
  double s;
  double I;
};

// The reference picture of one cone seen by the identity camera (hx, hy,
// hz): per pixel, hit or not, depth and intensity, and whether the pixel
// lies within `eps` of a part's outline (there either answer is right).
struct reference {
  std::vector<ref_hit> px;
  std::vector<bool> near_edge;
};

reference cast(const cone_case &c, int W, int H, double hx, double hy, double hz, double k) {
  const vec L = {1, 1, 1};
  vec c0 = c.p0, c1 = c.p1;
  double r0 = std::fabs(c.r0), r1 = std::fabs(c.r1);
  r0 = r0 < 1e-6 ? 1e-6 : r0, r1 = r1 < 1e-6 ? 1e-6 : r1;
  int cap[2];
  for (int e = 0; e < 2; e++) {
    double r = e ? c.r1 : c.r0;
    cap[e] = (c.flags & (e ? 2 : 1)) ? 2 : (r < 0 || (c.flags & (e ? 8 : 4))) ? 1 : 0;
  }
  if (c.flags & 16) {
    // The given ends are the end circles: the spheres through them that the
    // side touches there.
    vec D = c1 - c0;
    double t = (r1 - r0) / dot(D, D), s = std::sqrt(1 + (r1 - r0) * t);
    c0 = c0 + (t * r0) * D, c1 = c1 + (t * r1) * D;
    r0 *= s, r1 *= s;
  }
  // The cone's frame: the axis w from end 0 to end 1, across it e1, e2.
  vec w = unit(c1 - c0);
  double len = std::sqrt(dot(c1 - c0, c1 - c0)), sina = (r1 - r0) / len, cosa = std::sqrt(1 - sina * sina);
  vec e1 = unit(cross(w, std::fabs(w.x) < 0.6 ? vec{1, 0, 0} : vec{0, 1, 0})), e2 = cross(w, e1);
  // Tangent circles: at z0 = -r0 sin a and z1 = len - r1 sin a along the
  // axis from c0, radii r cos a; the side's radius is R0 + m (z - z0).
  const double z0 = -r0 * sina, z1 = len - r1 * sina, R0 = r0 * cosa, R1 = r1 * cosa;
  const double m = (R1 - R0) / (z1 - z0);
  auto local = [&](vec p) { vec q = p - c0; return vec{dot(q, e1), dot(q, e2), dot(q, w)}; };
  const vec o = local({0, 0, 0});
  reference out;
  out.px.assign((size_t)W * H, {false, 0, 0});
  out.near_edge.assign((size_t)W * H, false);
  const double eps = 1e-7;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      vec d = {x - hx, y - hy, hz};
      vec dl = local(d + c0);  // the direction in the cone's frame
      double best = INFINITY, I = 0;
      bool edge = false;
      auto take = [&](double s, vec n) {
        if (s > 0 && s < best) best = s, I = 128 - k * dot(L, n) / std::sqrt(dot(n, n));
      };
      for (int e = 0; e < 2; e++) {
        vec ce = e ? c1 : c0;
        double r = e ? r1 : r0;
        if (cap[e] == 0) {
          // Sphere: |s d - c|^2 = r^2.
          double a = dot(d, d), b = dot(d, ce), q = dot(ce, ce) - r * r, disc = b * b - a * q;
          if (q <= 0) continue;
          if (std::fabs(disc) <= eps * b * b) edge = true;
          if (disc >= 0) {
            double s = (b - std::sqrt(disc)) / a;
            take(s, s * d - ce);
          }
        } else if (cap[e] == 1) {
          // Disc: the plane z = z_e, within radius R_e.
          double ze = e ? z1 : z0, R = e ? R1 : R0;
          if (dl.z == 0) continue;
          double s = (ze - o.z) / dl.z;
          double px = o.x + s * dl.x, py = o.y + s * dl.y, rr = px * px + py * py;
          if (std::fabs(rr - R * R) <= 1e-6 * R * R) edge = true;
          if (rr <= R * R) take(s, e ? w : -1 * w);
        }
      }
      // Side: x^2 + y^2 = (R0 + m (z - z0))^2 for z0 <= z <= z1.
      {
        double g0 = R0 - m * z0;  // radius at z = 0
        double A = dl.x * dl.x + dl.y * dl.y - m * m * dl.z * dl.z;
        double B = 2 * (o.x * dl.x + o.y * dl.y) - 2 * m * dl.z * (g0 + m * o.z);
        double C = o.x * o.x + o.y * o.y - (g0 + m * o.z) * (g0 + m * o.z);
        double disc = B * B - 4 * A * C;
        if (std::fabs(disc) <= 1e-6 * B * B) edge = true;
        if (disc >= 0 && A != 0) {
          double sq = std::sqrt(disc), s1 = (-B - sq) / (2 * A), s2 = (-B + sq) / (2 * A);
          if (s1 > s2) std::swap(s1, s2);
          for (double s : {s1, s2}) {
            double zz = o.z + s * dl.z;
            if (std::fabs(zz - z0) < 1e-6 * len || std::fabs(zz - z1) < 1e-6 * len) edge = true;
            if (!(s > 0) || zz < z0 || zz > z1 || g0 + m * zz <= 0) continue;
            vec hl = {o.x + s * dl.x, o.y + s * dl.y, 0};
            double rho = std::sqrt(hl.x * hl.x + hl.y * hl.y);
            vec n = (hl.x / rho) * e1 + (hl.y / rho) * e2 + (-m) * w;
            take(s, n);
            break;
          }
        }
      }
      if (best < INFINITY) out.px[(size_t)y * W + x] = {true, best, I};
      out.near_edge[(size_t)y * W + x] = edge;
    }
  return out;
}

}  // namespace

// Capsules and cones of every cap mode, seen from the side, obliquely, down
// the axis, partly outside the frame and reaching behind the eye: the
// renderer draws the pixels the exact cast hits, at its depths, in its
// shades (the intensity rounded, so within one step).
TEST(ConeDraw, TheSamePixelsAsAnExactRayCast) {
  const int W = 160, H = 120;
  const double hx = 80.5, hy = 60, hz = 100, k = 38.4;
  std::vector<uint32_t> pix((size_t)W * H), dep((size_t)W * H);
  frame_desc f = {pix.data(), W * 4, W, H};
  double o[3] = {0, 0, 0}, r[3] = {1, 0, 0}, d[3] = {0, 1, 0}, fw[3] = {0, 0, 1};
  sphere_set_view(0, &f, (int)((char *)dep.data() - (char *)pix.data()), o, r, d, fw, hx, hy, hz);
  const cone_case cases[] = {
      {"horizontal capsule", {-3, 0, 10}, 1, {3, 0, 10}, 1, 0},
      {"diagonal capsule", {-3, -2, 8}, 0.8, {2, 2.5, 14}, 0.8, 0},
      {"cone", {-2, 1, 9}, 0.5, {2, -1, 11}, 2, 0},
      {"cone, flat ends", {-2, 1, 9}, -0.5, {2, -1, 11}, 2, 8},
      {"open tube seen inside", {0.5, 0.3, 6}, 1.2, {1, 0.6, 12}, 1.2, 3},
      {"open and flat", {-1, 0.5, 7}, 1, {1.5, -0.5, 13}, 1.6, 1 | 8},
      {"end circles given", {-2, 0, 9}, 0.7, {2, 1, 10}, 1.5, 16},
      {"down the axis", {0.2, 0.1, 6}, 1, {0.4, 0.2, 12}, 1.8, 0},
      {"down the axis, small end far", {0.2, 0.1, 6}, 1.8, {0.4, 0.2, 12}, 1, 0},
      {"beyond the frame", {-12, 3, 10}, 1, {-4, 3, 10}, 2, 0},
      {"behind the eye", {-1, 0.5, -4}, 1, {1, 0.5, 8}, 1, 0},
      {"pointed", {-2, 0, 9}, 0, {2, 0, 9}, 1.5, 0},
  };
  for (const cone_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::fill(pix.begin(), pix.end(), 0);
    std::fill(dep.begin(), dep.end(), 0x7F7FFFFF);
    cone_draw(c.p0.x, c.p0.y, c.p0.z, c.r0, c.p1.x, c.p1.y, c.p1.z, c.r1, 0xFFFFFF, k, c.flags);
    reference ref = cast(c, W, H, hx, hy, hz, k);
    int drawn = 0, missing = 0, extra = 0, depth_off = 0, shade_off = 0;
    for (int i = 0; i < W * H; i++) {
      bool got = pix[i] != 0;
      const ref_hit &h = ref.px[i];
      drawn += got;
      if (got != h.hit) {
        if (!ref.near_edge[i]) (got ? extra : missing)++;
        continue;
      }
      if (!got) continue;
      float z;
      memcpy(&z, &dep[i], 4);
      if (std::fabs(z - h.s * hz) > 1e-4 * h.s * hz && !ref.near_edge[i]) depth_off++;
      // White shaded by I: each channel 255 * I >> 7, saturated.
      int want = (int)std::lround(h.I), c8 = (int)(pix[i] & 255);
      int lo = std::min(255, 255 * (want - 1) >> 7), hi = std::min(255, 255 * (want + 1) >> 7);
      if (c8 < lo || c8 > hi) shade_off++;
    }
    EXPECT_GT(drawn, 50);
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(extra, 0);
    EXPECT_EQ(depth_off, 0);
    EXPECT_EQ(shade_off, 0);
  }
}
