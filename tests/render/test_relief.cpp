// The height relief against an exact ray cast of the same solid, written
// here in world space: every texel of the polygon's texture stands as a box
// on the polygon's plane, as high as its height, and each pixel's line of
// sight meets the nearest box face (a top brightened by 4, a wall crossed
// along x as it is, along y darkened by 4). Seen from above, obliquely from
// every side and along the edges, with and without the rim.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "render/render.h"
#include "tests/render/ray_vec.h"

namespace {

using namespace ray;

// The quad: x and y from -2 to 2 on the plane z = 10, u along x and v along
// y; its relief stands toward -z, h = relief x 0.125 high.
constexpr double QZ = 10, HALF = 2;
constexpr int TW = 8, TH = 8;
constexpr float RELIEF = 16;  // h = 2

// Texel (i, j): colour channels spaced 24 apart (so +-4 never reaches
// another texel's), a height that differs from column to column and row to
// row, the edge columns and rows among the highest and lowest.
uint32_t texel(int i, int j) {
  static const int heights[8] = {255, 40, 120, 0, 200, 90, 160, 230};
  int a = heights[(i * 3 + j * 5) % 8];
  return (uint32_t)a << 24 | (uint32_t)(20 + 24 * i) << 16 | (uint32_t)(20 + 24 * j) << 8 | 0x60;
}
// The texel's height in world units: the top byte and the next two as
// fraction, 256 units to h.
double texel_height(uint32_t t) { return ((t >> 8) / 65536.0) / 256.0 * (RELIEF * 0.125); }

uint32_t shaded(uint32_t t, int delta) {
  uint32_t out = t & 0xFF000000u;
  for (int k = 0; k < 24; k += 8) {
    int c = (int)((t >> k) & 255) + delta;
    out |= (uint32_t)(c < 0 ? 0 : c > 255 ? 255 : c) << k;
  }
  return out;
}

struct camera {
  vec pos, right, down, forward;
};
// A camera at `pos` looking at the quad's centre.
camera looking_at_centre(vec pos, vec up_hint) {
  camera c;
  c.pos = pos;
  c.forward = unit(vec{0, 0, QZ} - pos);
  c.right = unit(cross(up_hint, c.forward));
  c.down = cross(c.forward, c.right);
  return c;
}

// What a line of sight meets: the texel, the face (0 top, 1 a wall across
// x, 2 a wall across y; 3 a wall on the outline, the rim's or the cut's)
// and the camera-space depth.
struct seen {
  bool hit;
  int i, j, face;
  double depth;
  bool operator==(const seen &o) const {
    return hit == o.hit && (!hit || (i == o.i && j == o.j && face == o.face));
  }
};

seen cast(const camera &c, vec d, bool rim) {
  seen best = {false, 0, 0, 0, INFINITY};
  double tbest = INFINITY;
  const double h = RELIEF * 0.125, step = 2 * HALF / TW;
  auto slab = [&](double o, double dir, double lo, double hi, double &t0, double &t1) {
    if (dir == 0) return o >= lo && o <= hi;
    double a = (lo - o) / dir, b = (hi - o) / dir;
    if (a > b) std::swap(a, b);
    t0 = a, t1 = b;
    return true;
  };
  // Box [x0, x1] x [y0, y1] x [QZ - top, QZ]: the entry parameter and face.
  auto box = [&](double x0, double x1, double y0, double y1, double top, int &face) -> double {
    double tx0 = -INFINITY, tx1 = INFINITY, ty0 = -INFINITY, ty1 = INFINITY, tz0 = -INFINITY,
           tz1 = INFINITY;
    if (!slab(c.pos.x, d.x, x0, x1, tx0, tx1) || !slab(c.pos.y, d.y, y0, y1, ty0, ty1) ||
        !slab(c.pos.z, d.z, QZ - top, QZ, tz0, tz1))
      return INFINITY;
    double t0 = std::fmax(tx0, std::fmax(ty0, tz0)), t1 = std::fmin(tx1, std::fmin(ty1, tz1));
    if (!(t0 <= t1) || !(t0 > 0)) return INFINITY;
    face = t0 == tz0 ? 0 : t0 == tx0 ? 1 : 2;
    return t0;
  };
  for (int i = 0; i < TW; i++)
    for (int j = 0; j < TH; j++) {
      double x0 = -HALF + i * step, y0 = -HALF + j * step;
      int face = 0;
      double t = box(x0, x0 + step, y0, y0 + step, texel_height(texel(i, j)), face);
      // The rim: the edge texels' outer faces stand the full height.
      if (rim && (i == 0 || j == 0 || i == TW - 1 || j == TH - 1)) {
        int rface = 0;
        double rt = box(x0, x0 + step, y0, y0 + step, h, rface);
        vec p = c.pos + rt * d;
        bool outer = rface != 0 && (std::fabs(std::fabs(p.x) - HALF) < 1e-9 ||
                                    std::fabs(std::fabs(p.y) - HALF) < 1e-9);
        if (rt < t && outer) t = rt, face = 3;
      }
      // A wall on the outline (the relief cut open there) is no grid wall:
      // either shade.
      if (face != 0 && face != 3) {
        vec p = c.pos + t * d;
        if (std::fabs(std::fabs(p.x) - HALF) < 1e-9 || std::fabs(std::fabs(p.y) - HALF) < 1e-9) face = 3;
      }
      if (t < tbest) tbest = t, best = {true, i, j, face, 0};
    }
  if (best.hit) best.depth = tbest * dot(d, c.forward);
  return best;
}

struct Relief : ::testing::Test {
  static constexpr int W = 120, H = 90;
  std::vector<uint32_t> pix, dep, texels;
  texture_desc tex{};
  void SetUp() override {
    polyraster_init_tables();
    texels.assign((size_t)TW * (TH + 1) + 1, 0);
    for (int j = 0; j <= TH; j++)
      for (int i = 0; i < TW; i++) texels[(size_t)j * TW + i] = texel(i, j % TH);
    texels[(size_t)TW * (TH + 1)] = texel(0, 1);
    tex = {texels.data(), 4 * TW, TW, TH, 0, 1.0f, 0};
  }
  void draw(const camera &c, int flags) {
    pix.assign((size_t)W * H, 0);
    dep.assign((size_t)W * H, 0x7F7FFFFF);
    frame_desc f = {pix.data(), W * 4, W, H};
    double o[3] = {c.pos.x, c.pos.y, c.pos.z}, r[3] = {c.right.x, c.right.y, c.right.z},
           d[3] = {c.down.x, c.down.y, c.down.z}, fw[3] = {c.forward.x, c.forward.y, c.forward.z};
    polyraster_set_view(&f, (int)((char *)dep.data() - (char *)pix.data()), o, r, d, fw, W / 2.0f,
                        H / 2.0f, (float)W);
    poly_vertex q[4] = {{-2, -2, (float)QZ, 0, 0, 1}, {2, -2, (float)QZ, 1, 0, 2},
                        {2, 2, (float)QZ, 1, 1, 3}, {-2, 2, (float)QZ, 0, 1, 0}};
    polyraster_draw_polygon(&tex, q, 4, 0x808080, RELIEF, nullptr, POLYRASTER_RELIEF | flags);
  }
  // The line of sight of pixel (x, y) in world space.
  static vec sight(const camera &c, double x, double y) {
    return (x - W / 2.0) * c.right + (y - H / 2.0) * c.down + (double)W * c.forward;
  }
};

}  // namespace

TEST_F(Relief, EveryPixelShowsTheTexelItsLineOfSightMeets) {
  struct view { const char *name; vec pos, up; bool rim; } views[] = {
      {"straight above", {0, 0, 0}, {0, -1, 0}, false},
      {"straight above, off centre", {0.7, -0.4, 1}, {0, -1, 0}, false},
      {"from +x", {7, 0.3, 3}, {0, -1, 0}, false},
      {"from +y", {-0.2, 7, 3}, {0, 0, -1}, false},
      {"from -x -y", {-6, -5, 4}, {0, 0, -1}, false},
      {"from +x +y, low", {6, 6, 7}, {0, 0, -1}, false},
      {"from +x with the rim", {7, 0.3, 3}, {0, -1, 0}, true},
      {"from -y, low, with the rim", {0.4, -8, 7.5}, {0, 0, -1}, true},
  };
  for (const view &v : views) {
    SCOPED_TRACE(v.name);
    camera c = looking_at_centre(v.pos, v.up);
    draw(c, v.rim ? POLYRASTER_RELIEF_RIM : 0);
    int hits = 0, missing = 0, extra = 0, wrong = 0, depth_off = 0;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        seen s = cast(c, sight(c, x, y), v.rim);
        uint32_t got = pix[(size_t)y * W + x];
        hits += s.hit;
        // What is wrong with the pixel, if anything.
        const char *fault = nullptr;
        if (!s.hit) {
          if (got != 0) fault = "extra";
        } else if (got == 0) {
          fault = "missing";
        } else {
          uint32_t t = texel(s.i, s.j);
          bool ok = s.face == 0   ? got == shaded(t, 4)
                    : s.face == 1 ? got == shaded(t, 0)
                    : s.face == 2 ? got == shaded(t, -4)
                                  : got == shaded(t, 0) || got == shaded(t, -4);
          float z;
          memcpy(&z, &dep[(size_t)y * W + x], 4);
          if (!ok) fault = "wrong";
          else if (std::fabs(z - s.depth) > 1e-3 * s.depth) fault = "depth";
        }
        if (!fault) continue;
        // A line of sight within a 50th of a pixel of another face or
        // texel may show either.
        bool sure = true;
        for (double e : {-0.02, 0.02})
          sure = sure && cast(c, sight(c, x + e, y), v.rim) == s && cast(c, sight(c, x, y + e), v.rim) == s;
        if (!sure) continue;
        std::string f = fault;
        (f == "extra" ? extra : f == "missing" ? missing : f == "wrong" ? wrong : depth_off)++;
        if (missing + extra + wrong + depth_off <= 5)
          ADD_FAILURE() << f << " at pixel " << x << "," << y << ": texel " << s.i << "," << s.j
                        << " face " << s.face << ", got " << std::hex << got;
      }
    EXPECT_GT(hits, 1000);
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(extra, 0);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(depth_off, 0);
  }
}

// ---- bilinear ---------------------------------------------------------------------------

namespace {

// With bilinear filtering the texel centres (at u = (i + 0.5) / 8) carry
// the heights and colours, and between four of them both are interpolated
// (the texture wraps): the relief is a smooth surface, its top brightened
// by 4, and where a line of sight enters the polygon's prism through a side
// below the surface it sees the cut there (with the rim, the rim wall) in
// the colour interpolated at that point.
struct smooth_seen {
  bool hit;
  double depth;
  double rgb[3];
};

smooth_seen cast_smooth(const camera &c, vec d, bool rim) {
  const double h = RELIEF * 0.125;
  // Texture space: X, Y in texels less half a texel, Z in height units.
  auto tx = [](double x) { return (x + HALF) / (2 * HALF) * TW - 0.5; };
  auto ty = [](double y) { return (y + HALF) / (2 * HALF) * TH - 0.5; };
  auto corners = [](double X, double Y, int &i, int &j, double &fx, double &fy) {
    i = (int)std::floor(X), j = (int)std::floor(Y);
    fx = X - i, fy = Y - j;
  };
  auto wrap = [](int i, int n) { return ((i % n) + n) % n; };
  auto height = [&](double X, double Y) {
    int i, j;
    double fx, fy;
    corners(X, Y, i, j, fx, fy);
    auto H = [&](int a, int b) { return texel_height(texel(wrap(a, TW), wrap(b, TH))) / h * 256; };
    double top = H(i, j) + fx * (H(i + 1, j) - H(i, j));
    double bottom = H(i, j + 1) + fx * (H(i + 1, j + 1) - H(i, j + 1));
    return top + fy * (bottom - top);
  };
  auto colour = [&](double X, double Y, int delta, double out[3]) {
    int i, j;
    double fx, fy;
    corners(X, Y, i, j, fx, fy);
    for (int k = 0; k < 3; k++) {
      auto C = [&](int a, int b) { return (double)((texel(wrap(a, TW), wrap(b, TH)) >> (8 * k)) & 255); };
      double top = C(i, j) + fx * (C(i + 1, j) - C(i, j));
      double bottom = C(i, j + 1) + fx * (C(i + 1, j + 1) - C(i, j + 1));
      out[k] = std::fmin(255, std::fmax(0, top + fy * (bottom - top) + delta));
    }
  };
  // The prism over the polygon: entry and exit, and whether the entry is
  // through a side.
  double t0 = 1e-9, t1 = INFINITY;
  int entry_axis = -1;
  double lo[3] = {-HALF, -HALF, QZ - h}, hi[3] = {HALF, HALF, QZ};
  double o3[3] = {c.pos.x, c.pos.y, c.pos.z}, d3[3] = {d.x, d.y, d.z};
  for (int k = 0; k < 3; k++) {
    if (d3[k] == 0) {
      if (o3[k] < lo[k] || o3[k] > hi[k]) return {false, 0, {0, 0, 0}};
      continue;
    }
    double a = (lo[k] - o3[k]) / d3[k], b = (hi[k] - o3[k]) / d3[k];
    if (a > b) std::swap(a, b);
    if (a > t0) t0 = a, entry_axis = k;
    if (b < t1) t1 = b;
  }
  if (!(t0 < t1)) return {false, 0, {0, 0, 0}};
  auto point = [&](double t, double &X, double &Y, double &Z) {
    vec p = c.pos + t * d;
    X = tx(p.x), Y = ty(p.y), Z = (QZ - p.z) / h * 256;
  };
  smooth_seen s = {true, 0, {0, 0, 0}};
  double X, Y, Z;
  point(t0, X, Y, Z);
  if (entry_axis == 0 || entry_axis == 1) {
    if (rim || Z <= height(X, Y)) {
      s.depth = t0 * dot(d, c.forward);
      colour(X, Y, 0, s.rgb);
      return s;
    }
  }
  // Along the line of sight in steps of a 400th of a texel, then halving.
  point(t1, X, Y, Z);
  double X0, Y0, Z0;
  point(t0, X0, Y0, Z0);
  int n = (int)std::ceil(std::fmax(std::fabs(X - X0), std::fabs(Y - Y0)) * 400) + 8;
  double prev = t0;
  for (int k = 1; k <= n; k++) {
    double t = t0 + (t1 - t0) * k / n;
    point(t, X, Y, Z);
    if (Z <= height(X, Y)) {
      double a = prev, b = t;
      for (int it = 0; it < 60; it++) {
        double m = 0.5 * (a + b);
        point(m, X, Y, Z);
        (Z <= height(X, Y) ? b : a) = m;
      }
      point(b, X, Y, Z);
      s.depth = b * dot(d, c.forward);
      colour(X, Y, 4, s.rgb);
      return s;
    }
    prev = t;
  }
  return {false, 0, {0, 0, 0}};
}

bool agrees(const smooth_seen &s, uint32_t got, float z) {
  if (!s.hit) return got == 0;
  if (got == 0 || std::fabs(z - s.depth) > 1e-3 * s.depth) return false;
  for (int k = 0; k < 3; k++)
    if (std::fabs((double)((got >> (8 * k)) & 255) - s.rgb[k]) > 1.5) return false;
  return true;
}

}  // namespace

TEST_F(Relief, BilinearInterpolatesHeightsAndColours) {
  struct view { const char *name; vec pos, up; bool rim; } views[] = {
      {"straight above", {0.3, 0.2, 0}, {0, -1, 0}, false},
      {"from +x", {7, 0.3, 3}, {0, -1, 0}, false},
      {"from -x -y", {-6, -5, 4}, {0, 0, -1}, false},
      {"from +y, low, with the rim", {-0.4, 8, 7.5}, {0, 0, -1}, true},
  };
  for (const view &v : views) {
    SCOPED_TRACE(v.name);
    camera c = looking_at_centre(v.pos, v.up);
    draw(c, POLYRASTER_BILINEAR | (v.rim ? POLYRASTER_RELIEF_RIM : 0));
    int hits = 0, off = 0;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        uint32_t got = pix[(size_t)y * W + x];
        float z;
        memcpy(&z, &dep[(size_t)y * W + x], 4);
        smooth_seen s = cast_smooth(c, sight(c, x, y), v.rim);
        hits += s.hit;
        if (agrees(s, got, z)) continue;
        // Right for a line of sight within a 50th of a pixel: right.
        bool near = false;
        for (double e : {-0.02, 0.02})
          near = near || agrees(cast_smooth(c, sight(c, x + e, y), v.rim), got, z) ||
                 agrees(cast_smooth(c, sight(c, x, y + e), v.rim), got, z);
        if (near) continue;
        if (off++ < 5)
          ADD_FAILURE() << "pixel " << x << "," << y << ": got " << std::hex << got << std::dec
                        << " at " << z << ", want " << (s.hit ? "" : "nothing ") << s.rgb[2] << ","
                        << s.rgb[1] << "," << s.rgb[0] << " at " << s.depth;
      }
    EXPECT_GT(hits, 1000);
    EXPECT_EQ(off, 0);
  }
}
