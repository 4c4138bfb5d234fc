// Height relief: a textured polygon drawn as a solid height field standing
// on its plane. The alpha byte of every texel is the height of a square
// column (256 height units = the relief height); each pixel's line of sight
// is marched through the texel grid in texture space until it enters a
// column, through a side wall (lightly darkened on one axis) or its top
// (lightly brightened). With bilinear filtering the heights and colours of
// the texel centres are interpolated instead: the line of sight meets a
// smooth surface. Rows are cast in parallel; every pixel gets the
// camera-space depth of its hit as a float, like every other renderer.
#include <cmath>
#include <cstring>
#include <utility>

#include "render/rd_local.h"

using namespace rd;

namespace {

enum { MAX_VERTICES = 4096 };

struct relief_state {
  const uint32_t *tex;
  int tw, th, pitch_texels;
  uint32_t height_mask;  // 0xFF000000 with POLYRASTER_RELIEF_INVERT
  bool rim;
  bool bilinear;  // heights and colours interpolated between texel centres
  // How near a grid line (in texels) a point of the outline counts as on
  // it: the outline comes from the polygon's float camera-space vertices,
  // so an edge given on a texel boundary lies on it only to float precision.
  double grid_tolerance;
  uint32_t colour;
  double eye[3];          // the camera in texture space (texels, texels, units)
  double dx[3], dy[3], d0[3];  // ray direction = dx * px + dy * py + d0 (per unit z)
  int n;                  // outline vertices
  int xmin, xmax;
  uint32_t *frame;
  int frame_pitch, depth_offset;
};

relief_state rs;
poly_vertex cam[MAX_VERTICES];
double outline[MAX_VERTICES][2];  // texture-space x, y of every vertex
int outline_next[MAX_VERTICES];

constexpr double NEAR_Z = 0.05;

inline double texel_height(uint32_t t) {
  return (double)((t ^ rs.height_mask) >> 8) * (1.0 / 65536.0);
}

inline uint32_t shade(uint32_t t, int delta) {
  uint32_t out = t & 0xFF000000u;
  for (int k = 0; k < 24; k += 8) {
    int c = (int)((t >> k) & 255) + delta;
    c = c < 0 ? 0 : c > 255 ? 255 : c;
    int m = (int)((rs.colour >> k) & 255);
    c = (c * m) >> 7;
    out |= (uint32_t)(c > 255 ? 255 : c) << k;
  }
  return out;
}

// Parameter range [a, b] of the ray o + t d over the polygon's outline (from
// its first to its last crossing, even-odd) inside [lo, hi]; false if none.
bool outline_range(const double o[3], const double d[3], double lo, double hi, double &a,
                   double &b, bool &side) {
  double ts[64];
  int nt = 0;
  const double ex = d[0], ey = d[1];
  if (std::fabs(ex) < 1e-12 && std::fabs(ey) < 1e-12) {
    // Looking along the height axis: the point inside or not.
    bool in = false;
    for (int i = 0; i < rs.n; i++) {
      const double *p = outline[i], *q = outline[outline_next[i]];
      if ((p[1] > o[1]) != (q[1] > o[1]) &&
          o[0] < p[0] + (o[1] - p[1]) * (q[0] - p[0]) / (q[1] - p[1]))
        in = !in;
    }
    if (!in) return false;
    a = lo, b = hi, side = false;
    return true;
  }
  double first = INFINITY, last = -INFINITY;
  bool first_side = false;
  // Which side of the ray's line a vertex lies on (above: > 0), by one
  // formula of the vertex alone: the two edges that meet at a vertex agree
  // on it, so a line through a vertex crosses the outline there once, or
  // twice at one parameter where it only touches it, never not at all.
  auto side_of = [&](const double *p) { return ex * (p[1] - o[1]) - ey * (p[0] - o[0]); };
  const double dd = ex * ex + ey * ey;
  // Crossings, sorted as they come (polygons of the gl path are small; past
  // 64 crossings the range is their hull).
  for (int i = 0; i < rs.n; i++) {
    const double *p = outline[i], *q = outline[outline_next[i]];
    const double sp = side_of(p), sq = side_of(q);
    if ((sp > 0) == (sq > 0)) continue;
    const double f = sp / (sp - sq);
    const double cx = p[0] + f * (q[0] - p[0]), cy = p[1] + f * (q[1] - p[1]);
    const double t = ((cx - o[0]) * ex + (cy - o[1]) * ey) / dd;
    if (nt < 64) {
      int k = nt++;
      while (k > 0 && ts[k - 1] > t) ts[k] = ts[k - 1], k--;
      ts[k] = t;
    }
  }
  for (int k = 0; k + 1 < nt; k += 2) {
    double s0 = ts[k] > lo ? ts[k] : lo, s1 = ts[k + 1] < hi ? ts[k + 1] : hi;
    if (s0 >= s1) continue;
    if (s0 < first) first = s0, first_side = ts[k] > lo;
    if (s1 > last) last = s1;
  }
  if (!(first < last)) return false;
  a = first, b = last, side = first_side;
  return true;
}

// The grid cell a march from parameter a starts in: the one containing the
// start point, or, where the start lies on a grid line (as where the ray
// enters through a polygon edge on a texel boundary), the one on the side
// the ray moves to. (Rounded the other way, the ray entering through the
// u = 1 edge would start in column width, which wraps to column 0: the wall
// would take the far edge's colour.)
inline int start_cell(double x, double dir) {
  const double f = std::floor(x), tol = rs.grid_tolerance;
  if (x - f <= tol) return (int)f - (dir < 0 ? 1 : 0);      // on the line at f
  if (f + 1 - x <= tol) return (int)f + (dir < 0 ? 0 : 1);  // on the line at f + 1
  return (int)f;
}

// The texel (ix, iy), wrapped into the texture.
inline uint32_t texel_at(int ix, int iy) {
  return rs.tex[(size_t)(iy & (rs.th - 1)) * rs.pitch_texels + (size_t)(ix & (rs.tw - 1))];
}

// Steps a ray across the grid cells from parameter a to b in the order it
// crosses the x and y grid lines. A crossing within the grid tolerance of
// the point at b counts as reaching b, so a ray that leaves through an edge
// on a grid line never takes a step into the wrapped cell beyond it.
struct grid_walk {
  int ix, iy, sx, sy;
  double tdx, tdy, tmx, tmy, b, b_near;
  void start(const double o[3], const double d[3], double a, double b_) {
    const double x = o[0] + a * d[0], y = o[1] + a * d[1];
    ix = start_cell(x, d[0]), iy = start_cell(y, d[1]);
    sx = d[0] > 0 ? 1 : -1, sy = d[1] > 0 ? 1 : -1;
    tdx = d[0] != 0 ? std::fabs(1.0 / d[0]) : INFINITY;
    tdy = d[1] != 0 ? std::fabs(1.0 / d[1]) : INFINITY;
    tmx = d[0] != 0 ? a + (sx > 0 ? ix + 1 - x : x - ix) * tdx : INFINITY;
    tmy = d[1] != 0 ? a + (sy > 0 ? iy + 1 - y : y - iy) * tdy : INFINITY;
    if (tmx < a) tmx = a;
    if (tmy < a) tmy = a;
    b = b_;
    // The parameter span in which the ray moves the tolerance along its
    // faster axis (along the height axis the march has one cell).
    const double slow = tdx < tdy ? tdx : tdy;
    b_near = slow < INFINITY ? b - rs.grid_tolerance * slow : -INFINITY;
  }
  // Where the ray leaves the current cell (b for the last) and whether that
  // is the last.
  double exit(bool &last) const {
    const double t = tmx < tmy ? tmx : tmy;
    last = t >= b_near;
    return last ? b : t;
  }
  // Into the next cell: its entry parameter and the wall crossed (1 an x
  // grid line, 2 a y grid line).
  double step(int &entry) {
    double t;
    if (tmx < tmy) {
      ix += sx, t = tmx, tmx += tdx, entry = 1;
    } else {
      iy += sy, t = tmy, tmy += tdy, entry = 2;
    }
    return t;
  }
};

// The march over square texel columns (point sampling): a wall where the
// line of sight is below a column's height as it enters it, a top where it
// is below it as it leaves.
bool march_nearest(const double o[3], const double d[3], double a, double b, bool side,
                   double &zhit, uint32_t &colour) {
  grid_walk g;
  g.start(o, d, a, b);
  double t = a;
  int entry = side ? 3 : 0;  // 0 top or base, 1 an x wall, 2 a y wall, 3 the outline
  for (int steps = 0; steps < 1 << 16; steps++) {
    uint32_t texel = texel_at(g.ix, g.iy);
    double H = texel_height(texel);
    double h_in = o[2] + t * d[2];
    double wall = entry == 3 && rs.rim ? 256.0 : H;
    if (h_in <= wall) {
      zhit = t;
      colour = shade(texel, entry == 2 ? -4 : 0);
      return true;
    }
    bool last;
    double t_out = g.exit(last);
    double h_out = o[2] + t_out * d[2];
    if (h_out <= H) {
      zhit = t + (H - h_in) / d[2];  // d[2] < 0: the line of sight comes down
      if (zhit < t) zhit = t;
      colour = shade(texel, 4);
      return true;
    }
    if (last) return false;
    t = g.step(entry);
  }
  return false;
}

// Bilinear: the heights and colours of the texel centres (at the grid's
// integer points here) interpolated over each cell between four of them,
// the neighbours wrapping like the texture (the guard row serves the row
// below the last). Along the ray a cell's surface height is a quadratic in
// the parameter, the line of sight's a linear one: the hit is their first
// crossing. The line of sight entering below the surface where it crosses
// the outline sees the relief's cut (or, with the rim, the rim wall).
inline uint32_t lerp_colour(uint32_t c00, uint32_t c10, uint32_t c01, uint32_t c11, double fx,
                            double fy) {
  uint32_t out = 0;
  for (int k = 0; k < 32; k += 8) {
    double top = ((c00 >> k) & 255) + fx * ((double)((c10 >> k) & 255) - ((c00 >> k) & 255));
    double bottom = ((c01 >> k) & 255) + fx * ((double)((c11 >> k) & 255) - ((c01 >> k) & 255));
    int v = (int)(top + fy * (bottom - top) + 0.5);
    out |= (uint32_t)(v < 0 ? 0 : v > 255 ? 255 : v) << k;
  }
  return out;
}

bool march_bilinear(const double o[3], const double d[3], double a, double b, bool side,
                    double &zhit, uint32_t &colour) {
  grid_walk g;
  g.start(o, d, a, b);
  double t = a;
  bool first = true;
  for (int steps = 0; steps < 1 << 16; steps++) {
    const uint32_t c00 = texel_at(g.ix, g.iy), c10 = texel_at(g.ix + 1, g.iy);
    const uint32_t c01 = texel_at(g.ix, g.iy + 1), c11 = texel_at(g.ix + 1, g.iy + 1);
    const double h00 = texel_height(c00), h10 = texel_height(c10);
    const double h01 = texel_height(c01), h11 = texel_height(c11);
    // The cell's point at parameter s: fx = px + s dx, fy = py + s dy
    // (relative to t); surface h00 + (h10-h00) fx + (h01-h00) fy + e fx fy.
    const double px = o[0] + t * d[0] - g.ix, py = o[1] + t * d[1] - g.iy;
    const double ex = h10 - h00, ey = h01 - h00, e = h00 - h10 - h01 + h11;
    auto surface = [&](double fx, double fy) { return h00 + ex * fx + ey * fy + e * fx * fy; };
    auto at = [&](double tt, double &fx, double &fy) {
      fx = px + (tt - t) * d[0], fy = py + (tt - t) * d[1];
      fx = fx < 0 ? 0 : fx > 1 ? 1 : fx;
      fy = fy < 0 ? 0 : fy > 1 ? 1 : fy;
    };
    double fx, fy;
    if (first) {
      first = false;
      at(t, fx, fy);
      const double h_in = o[2] + t * d[2];
      if (h_in <= (side && rs.rim ? 256.0 : surface(fx, fy))) {
        zhit = t;
        colour = shade(lerp_colour(c00, c10, c01, c11, fx, fy), 0);
        return true;
      }
    }
    bool last;
    const double t_out = g.exit(last);
    // f(s) = line of sight - surface at t + s, s in [0, t_out - t]:
    // f = A s^2 + B s + C, positive at s = 0.
    const double qa = -e * d[0] * d[1];
    const double qb = d[2] - (ex * d[0] + ey * d[1] + e * (px * d[1] + py * d[0]));
    const double qc = (o[2] + t * d[2]) - surface(px, py);
    const double span = t_out - t;
    double s_hit = -1;
    if (qc <= 0) {
      s_hit = 0;
    } else if (std::fabs(qa) * span <= 1e-12 * (std::fabs(qb) + std::fabs(qc) + 1e-300)) {
      if (qb < 0) s_hit = -qc / qb;  // linear: falls to the surface at -qc/qb
    } else {
      const double disc = qb * qb - 4 * qa * qc;
      if (disc >= 0) {
        // The smaller positive root (f > 0 at 0, so the first crossing).
        const double sq = std::sqrt(disc);
        const double q = -0.5 * (qb + (qb < 0 ? -sq : sq));
        double r1 = q / qa, r2 = q != 0 ? qc / q : -1;
        if (r1 > r2) std::swap(r1, r2);
        s_hit = r1 >= 0 ? r1 : r2;
      }
    }
    if (s_hit >= 0 && s_hit <= span) {
      zhit = t + s_hit;
      at(zhit, fx, fy);
      colour = shade(lerp_colour(c00, c10, c01, c11, fx, fy), 4);
      return true;
    }
    if (last) return false;
    int entry;
    t = g.step(entry);
  }
  return false;
}

// One pixel's line of sight: the camera-space depth of its hit and the
// shaded texel; false when it sees nothing.
bool cast(double px, double py, double &zhit, uint32_t &colour) {
  double d[3];
  for (int k = 0; k < 3; k++) d[k] = rs.dx[k] * px + rs.dy[k] * py + rs.d0[k];
  const double *o = rs.eye;
  // The slab between the base and the top.
  double lo = NEAR_Z, hi = 1e30;
  if (d[2] == 0) {
    if (o[2] < 0 || o[2] > 256) return false;
  } else {
    double t0 = (0 - o[2]) / d[2], t1 = (256 - o[2]) / d[2];
    if (t0 > t1) std::swap(t0, t1);
    if (t0 > lo) lo = t0;
    if (t1 < hi) hi = t1;
  }
  if (!(lo < hi)) return false;
  double a, b;
  bool side;
  if (!outline_range(o, d, lo, hi, a, b, side)) return false;

  return rs.bilinear ? march_bilinear(o, d, a, b, side, zhit, colour)
                     : march_nearest(o, d, a, b, side, zhit, colour);
}

void relief_row(int y) {
  uint32_t *row = (uint32_t *)((char *)rs.frame + (intptr_t)y * rs.frame_pitch);
  for (int x = rs.xmin; x < rs.xmax; x++) {
    double z;
    uint32_t c;
    if (!cast(x, y, z, c)) continue;
    float *dp = (float *)((char *)(row + x) + rs.depth_offset);
    float fz = (float)z;
    if (fz < *dp) {
      *dp = fz;
      row[x] = c;
    }
  }
}

bool invert3(const double m[3][3], double r[3][3]) {
  double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
               m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  if (!(det != 0) || !std::isfinite(det)) return false;
  double k = 1.0 / det;
  r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) * k;
  r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * k;
  r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * k;
  r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) * k;
  r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * k;
  r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * k;
  r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) * k;
  r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * k;
  r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * k;
  return true;
}

}  // namespace

void rd::relief_draw(const texture_desc *tex, const poly_vertex *verts, int count,
                     uint32_t colour, float relief, int flags) {
  if (!tex || !tex->pixels || !verts || count < 3 || count > MAX_VERTICES) return;
  if (view.frame.width <= 0 || view.frame.height <= 0 || !view.frame.base) return;
  for (int i = 0; i < count; i++)
    if ((unsigned)verts[i].next >= (unsigned)count) return;
  double h = std::fabs((double)relief) * tex->scale * 0.125;
  if (!(h > 0) || !std::isfinite(h)) return;
  for (int i = 0; i < count; i++) {
    float p[3] = {verts[i].x, verts[i].y, verts[i].z}, c[3];
    to_camera(p, c);
    cam[i] = {c[0], c[1], c[2], verts[i].u, verts[i].v, verts[i].next};
  }
  const int tw = 1 << log2_floor((uint32_t)tex->width);
  const int th = 1 << log2_floor((uint32_t)tex->height);
  // The plane through vertices 0, 1 and 2; the relief stands towards the
  // side from which the polygon's rings run clockwise.
  const poly_vertex &P = cam[0], &Q = cam[1], &R = cam[2];
  double E1[3] = {Q.x - P.x, Q.y - P.y, Q.z - P.z}, E2[3] = {R.x - P.x, R.y - P.y, R.z - P.z};
  double N[3] = {E1[1] * E2[2] - E1[2] * E2[1], E1[2] * E2[0] - E1[0] * E2[2],
                 E1[0] * E2[1] - E1[1] * E2[0]};
  double len = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
  if (!(len > 0) || !std::isfinite(len)) return;
  double nh[3] = {-N[0] / len * h, -N[1] / len * h, -N[2] / len * h};
  double du1 = Q.u - P.u, du2 = R.u - P.u, dv1 = Q.v - P.v, dv2 = R.v - P.v;
  if ((du1 * dv2 - du2 * dv1) == 0) return;  // texture coordinates in a line
  // Camera space -> texture space: E1, E2 and the height axis go to their
  // texture steps.
  double B[3][3] = {{E1[0], E2[0], nh[0]}, {E1[1], E2[1], nh[1]}, {E1[2], E2[2], nh[2]}};
  double Bi[3][3];
  if (!invert3(B, Bi)) return;
  double T[3][3] = {{du1 * tw, du2 * tw, 0}, {dv1 * th, dv2 * th, 0}, {0, 0, 256}};
  double M[3][3];
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) M[r][c] = T[r][0] * Bi[0][c] + T[r][1] * Bi[1][c] + T[r][2] * Bi[2][c];
  double off = (flags & POLYRASTER_BILINEAR) ? 0.5 : 0.0;
  double tP[3] = {P.u * tw - off, P.v * th - off, 0};
  double Pc[3] = {P.x, P.y, P.z};
  for (int r = 0; r < 3; r++)
    rs.eye[r] = tP[r] - (M[r][0] * Pc[0] + M[r][1] * Pc[1] + M[r][2] * Pc[2]);
  for (int i = 0; i < count; i++) {
    double c[3] = {cam[i].x - P.x, cam[i].y - P.y, cam[i].z - P.z};
    outline[i][0] = tP[0] + M[0][0] * c[0] + M[0][1] * c[1] + M[0][2] * c[2];
    outline[i][1] = tP[1] + M[1][0] * c[0] + M[1][1] * c[1] + M[1][2] * c[2];
    outline_next[i] = cam[i].next;
  }
  const double hx = view.hx, hy = view.hy, hz = view.hz;
  if (!(hz != 0)) return;
  for (int r = 0; r < 3; r++) {
    rs.dx[r] = M[r][0] / hz;
    rs.dy[r] = M[r][1] / hz;
    rs.d0[r] = M[r][2] - M[r][0] * hx / hz - M[r][1] * hy / hz;
  }
  // Screen box of the prism (the whole view when a corner lies behind).
  const int W = view.frame.width, Hh = view.frame.height;
  int xmin = 0, xmax = W, ymin = 0, ymax = Hh;
  bool behind = false;
  double bx0 = INFINITY, bx1 = -INFINITY, by0 = INFINITY, by1 = -INFINITY;
  for (int i = 0; i < count && !behind; i++)
    for (int top = 0; top < 2; top++) {
      double c[3] = {cam[i].x + top * nh[0], cam[i].y + top * nh[1], cam[i].z + top * nh[2]};
      if (c[2] < NEAR_Z) {
        behind = true;
        break;
      }
      double sx = hx + hz * c[0] / c[2], sy = hy + hz * c[1] / c[2];
      bx0 = std::fmin(bx0, sx), bx1 = std::fmax(bx1, sx);
      by0 = std::fmin(by0, sy), by1 = std::fmax(by1, sy);
    }
  if (!behind) {
    auto cl = [](double v, int hi) { return v < 0 ? 0 : v > hi ? hi : (int)v; };
    xmin = cl(std::floor(bx0) - 1, W), xmax = cl(std::ceil(bx1) + 2, W);
    ymin = cl(std::floor(by0) - 1, Hh), ymax = cl(std::ceil(by1) + 2, Hh);
  }
  if (xmin >= xmax || ymin >= ymax) return;
  rs.tex = tex->pixels;
  rs.tw = tw;
  rs.th = th;
  rs.pitch_texels = (1 << log2_floor((uint32_t)tex->pitch)) / 4;
  rs.height_mask = (flags & POLYRASTER_RELIEF_INVERT) ? 0xFF000000u : 0;
  rs.rim = (flags & POLYRASTER_RELIEF_RIM) != 0;
  rs.bilinear = (flags & POLYRASTER_BILINEAR) != 0;
  double extent = 0;
  for (int i = 0; i < count; i++)
    extent = std::fmax(extent, std::fmax(std::fabs(outline[i][0]), std::fabs(outline[i][1])));
  rs.grid_tolerance = 1e-5 * (1 + extent);
  rs.colour = colour;
  rs.n = count;
  rs.xmin = xmin;
  rs.xmax = xmax;
  rs.frame = view.frame.base;
  rs.frame_pitch = view.frame.pitch;
  rs.depth_offset = (int)((char *)view.depth.base - (char *)view.frame.base);
  parallel_for(relief_row, ymin, ymax, raster_cpu_count);
}
