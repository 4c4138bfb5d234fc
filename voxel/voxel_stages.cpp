// Stages 2 and 3 of the pipeline. Stage 2 finds a slice's surface cells 32 at
// a time, their open faces, and where along the way out of each open side
// the script's solid ends (six bisection steps, calling the compiled code
// outside busy sections). Stage 3 fits a plane to each surface cell's
// neighbourhood of surface points and stores its normal, pointing inwards.
#include <cmath>

#include "platform/platform.h"
#include "voxel/voxel.h"
#include "voxel/voxel_local.h"

typedef double (*fn_xyzrgb)(double, double, double, double*, double*, double*);
typedef double (*fn_xyztrgb)(double, double, double, double, double*, double*, double*);

static inline bool bit_at(const uint32_t* column_words, int z) {
  return (column_words[z >> 5] >> (z & 31)) & 1;
}

// Calls fn(z) for every set bit of a column's words, from the top z down.
template <class F>
static inline void each_bit_down(const uint32_t* w, int words, F fn) {
  for (int k = words - 1; k >= 0; k--) {
    uint32_t bits = w[k];
    while (bits) {
      int b = 31 - __builtin_clz(bits);
      fn(k * 32 + b);
      bits &= ~(1u << b);
    }
  }
}

// ---- stage 2 ---------------------------------------------------------------------

static void surface_bits_of_slice(const voxel_grid_t& g, int x) {
  const int ny = g.vy + 2, W = g.words;
  for (int y = 1; y <= g.vy; y++) {
    size_t c = (size_t)(x * ny + y) * W;
    const uint32_t* s = g.solid_bits + c;
    const uint32_t* xm = s - (size_t)ny * W;
    const uint32_t* xp = s + (size_t)ny * W;
    const uint32_t* ym = s - W;
    const uint32_t* yp = s + W;
    uint32_t* out = g.surface_bits + c;
    for (int k = 0; k < W; k++) {
      uint32_t below = s[k] << 1 | (k > 0 ? s[k - 1] >> 31 : 0);       // solid at z-1
      uint32_t above = s[k] >> 1 | (k + 1 < W ? s[k + 1] << 31 : 0);   // solid at z+1
      out[k] = s[k] & ~(below & above & xm[k] & xp[k] & ym[k] & yp[k]);
    }
  }
}

static inline int open_faces(const voxel_grid_t& g, int x, int y, int z) {
  const int ny = g.vy + 2, W = g.words;
  const uint32_t* s = g.solid_bits + (size_t)(x * ny + y) * W;
  int m = 0;
  if (!bit_at(s - (size_t)ny * W, z)) m |= 1;
  if (!bit_at(s + (size_t)ny * W, z)) m |= 2;
  if (!bit_at(s - W, z)) m |= 4;
  if (!bit_at(s + W, z)) m |= 8;
  if (!bit_at(s, z - 1)) m |= 16;
  if (!bit_at(s, z + 1)) m |= 32;
  return m;
}

void voxel_surface_stage(int32_t x) {
  plat_busy_enter();
  voxel_grid_t& g = voxel_grid;
  if (x < 1 || x > g.vx) {
    plat_busy_leave();
    return;
  }
  surface_bits_of_slice(g, x);
  const int ny = g.vy + 2;
  double r = 0, gr = 0, b = 0;
  const bool with_t = voxel_slices_with_time;
  double t = with_t ? *voxel_host.time : 0.0;
  void* e = *voxel_host.entry;
  struct { int32_t z, mask; } kept[VOXEL_SIZE_MAX];
  int32_t dist[VOXEL_SIZE_MAX];
  for (int y = g.vy; y >= 1; y--) {
    size_t column = (size_t)(x * ny + y);
    int32_t* cells = g.colour_cells + column * g.column;
    int n = 0;
    each_bit_down(g.surface_bits + column * g.words, g.words, [&](int z) {
      int m = open_faces(g, x, y, z);
      cells[z] |= m << 24;
      kept[n++] = {z, m};
    });
    plat_busy_leave();
    for (int k = 0; k < n; k++) {
      double q[3], p[3];
      voxel_cell_position(x, y, kept[k].z, q);
      const float* off = g.face_offset[kept[k].mask];
      for (int a = 0; a < 3; a++) p[a] = q[a] + off[a];
      int d = 0;
      for (int step = 128; step >= 4; step >>= 1) {
        double mx = (p[0] + q[0]) * 0.5, my = (p[1] + q[1]) * 0.5, mz = (p[2] + q[2]) * 0.5;
        double v = with_t ? ((fn_xyztrgb)e)(mx, my, mz, t, &r, &gr, &b)
                                           : ((fn_xyzrgb)e)(mx, my, mz, &r, &gr, &b);
        if (!(v <= 0)) {  // above 0, or NaN: still inside
          q[0] = mx, q[1] = my, q[2] = mz;
          d += step;
        } else {
          p[0] = mx, p[1] = my, p[2] = mz;
        }
      }
      dist[k] = d;
    }
    plat_busy_enter();
    if (g.vx == 0) break;  // the pool is stopping: drop the column
    int32_t* surf = g.surface_cells + column * g.column;
    for (int k = 0; k < n; k++) surf[kept[k].z] = dist[k] << 24;
  }
  plat_busy_leave();
}

// ---- stage 3 ---------------------------------------------------------------------

// The thread's x87 rounding, to a 64-bit integer, keeping the low 32 bits.
static inline int32_t round_low32(double v) {
  int64_t r;
  __asm__("fistpll %0" : "=m"(r) : "t"(v) : "st");
  return (int32_t)r;
}

// The normal bytes of one surface cell, or 0 when its neighbourhood gives no
// direction (a single point, or a degenerate fit).
static int32_t cell_normal(const voxel_grid_t& g, size_t cell, const uint32_t* column_words, int z) {
  double n = 0, s[3] = {0, 0, 0}, ss[6] = {0, 0, 0, 0, 0, 0};
  const double sx = g.spacing;
  for (int e = 0; e < 27; e++) {
    int dx = e / 9 - 1, dy = (e / 3) % 3 - 1, dz = e % 3 - 1;
    if (!bit_at(column_words + g.neighbour_column_offset[e], z + dz)) continue;
    size_t c = cell + g.neighbour_cell_offset[e];
    uint32_t mask = (uint32_t)g.colour_cells[c] >> 24 & 63;
    double d = ((uint32_t)g.surface_cells[c] >> 24) / 256.0;
    const float* off = g.face_offset[mask];
    double p[3] = {dx * sx + d * off[0], dy * sx + d * off[1], dz * sx + d * off[2]};
    n += 1;
    for (int a = 0; a < 3; a++) s[a] += p[a];
    ss[0] += p[0] * p[0], ss[1] += p[1] * p[1], ss[2] += p[2] * p[2];
    ss[3] += p[0] * p[1], ss[4] += p[1] * p[2], ss[5] += p[0] * p[2];
  }
  double in = 1.0 / n;  // n >= 1: the cell itself is a surface cell
  double a = ss[0] - s[0] * s[0] * in, b = ss[1] - s[1] * s[1] * in, c = ss[2] - s[2] * s[2] * in;
  double d = ss[3] - s[0] * s[1] * in, e = ss[4] - s[1] * s[2] * in, f = ss[5] - s[0] * s[2] * in;
  // C = [a d f; d b e; f e c]. Its smallest eigenvalue from the characteristic cubic.
  double q = (a + b + c) / 3;
  double c1 = a * b - d * d + b * c - e * e + a * c - f * f;
  double p = q * q - c1 / 3;
  double A = a - q, B = b - q, Cc = c - q;
  double det = A * (B * Cc - e * e) - d * (d * Cc - e * f) + f * (d * e - B * f);
  double r = det / 2;
  double phi = std::atan2(std::sqrt(std::fmax(0.0, p * p * p - r * r)), -r);
  double lambda = q - 2 * std::sqrt(std::fmax(0.0, p)) * std::cos(phi / 3);
  double r0[3] = {a - lambda, d, f}, r1[3] = {d, b - lambda, e}, r2[3] = {f, e, c - lambda};
  auto cross = [](const double* u, const double* v, double* o) {
    o[0] = u[1] * v[2] - u[2] * v[1];
    o[1] = u[2] * v[0] - u[0] * v[2];
    o[2] = u[0] * v[1] - u[1] * v[0];
  };
  double cand[3][3];
  cross(r0, r1, cand[0]);
  cross(r1, r2, cand[1]);
  cross(r2, r0, cand[2]);
  // The z component of the first candidate, then every component of the
  // other two: the first of largest magnitude picks its candidate.
  const double* N = cand[0];
  double best = std::fabs(cand[0][2]);
  for (int k = 1; k < 3; k++)
    for (int a2 = 0; a2 < 3; a2++)
      if (std::fabs(cand[k][a2]) > best) best = std::fabs(cand[k][a2]), N = cand[k];
  double len = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
  // No direction (n = 1 gives a zero matrix) or one that is not a number:
  // no normal, rather than what a conversion of NaN would give.
  if (!(len > 0) || !std::isfinite(len) || !std::isfinite(127.0 / len)) return 0;
  double sc = 127.0 / len;
  uint32_t own = (uint32_t)g.colour_cells[cell] >> 24 & 63;
  const float* o = g.face_offset[own];
  if (N[0] * o[0] + N[1] * o[1] + N[2] * o[2] >= 0) sc = -sc;  // into the solid
  return (round_low32(N[2] * sc + 128) << 16) + (round_low32(N[1] * sc + 128) << 8) +
         round_low32(N[0] * sc + 128);
}

void voxel_normal_stage(int32_t i) {
  plat_busy_enter();
  const voxel_grid_t& g = voxel_grid;
  const int x = i - 1;
  if (x < 1 || x > g.vx) {
    plat_busy_leave();
    return;
  }
  const int ny = g.vy + 2;
  for (int y = g.vy; y >= 1; y--) {
    size_t column = (size_t)(x * ny + y);
    const uint32_t* words = g.surface_bits + column * g.words;
    each_bit_down(words, g.words, [&](int z) {
      size_t cell = column * g.column + z;
      g.surface_cells[cell] += cell_normal(g, cell, words, z);
    });
  }
  plat_busy_leave();
}
