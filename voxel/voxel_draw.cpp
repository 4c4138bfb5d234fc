// The grid's display: surface cells drawn far to near through the camera
// (no depth buffer, the order alone resolves what is in front), each cell's
// open faces that can face the camera as flat quadrilaterals.
//
// Grid space: cell (i, j, k), 0-based, is the unit cube at (i, j, k); it is
// the bordered cell (i + 1, j + 1, k + 1) of the pipeline's grid.
#include <cmath>

#include "builtins/builtins.h"
#include "voxel/voxel.h"

namespace {

struct draw_record {
  double origin[3];     // camera-space position of grid point 0
  double step[3][3];    // camera-space change per grid unit along i, j, k
  double corner[8][3];  // corner c: (c & 4 ? i) + (c & 2 ? j) + (c & 1 ? k)
  float light[3];
  double hx, hy;
  int lighting;
};

// The corner order of each face (it fixes the winding): x-1, x+1, y-1, y+1, z-1, z+1.
const int face_corners[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};

// Fills the quadrilateral of four camera-space corners: nothing when a corner
// is at or behind depth 1; else every pixel of the projected box whose centre
// is inside all four edges.
void face_fill(const draw_record& v, const double (*c)[3], uint32_t colour) {
  double sx[4], sy[4];
  for (int k = 0; k < 4; k++) {
    if (!(c[k][2] > 1.0)) return;
    sx[k] = v.hx + c[k][0] / c[k][2];
    sy[k] = v.hy + c[k][1] / c[k][2];
  }
  double lo_x = sx[0], hi_x = sx[0], lo_y = sy[0], hi_y = sy[0];
  for (int k = 1; k < 4; k++) {
    lo_x = std::fmin(lo_x, sx[k]), hi_x = std::fmax(hi_x, sx[k]);
    lo_y = std::fmin(lo_y, sy[k]), hi_y = std::fmax(hi_y, sy[k]);
  }
  const frame_target_t& f = frame_target;
  // Pixels are sampled at their centres: those whose centre the box holds.
  double x0 = std::fmax(0.0, std::ceil(lo_x - 0.5)), x1 = std::fmin((double)f.width, std::floor(hi_x - 0.5) + 1);
  double y0 = std::fmax(0.0, std::ceil(lo_y - 0.5)), y1 = std::fmin((double)f.height, std::floor(hi_y - 0.5) + 1);
  if (!(x0 < x1) || !(y0 < y1)) return;
  int bx0 = (int)x0, bx1 = (int)x1, by0 = (int)y0, by1 = (int)y1;
  // Edge a -> b: (b.x - a.x)(p.y - a.y) - (b.y - a.y)(p.x - a.x), >= 0 inside.
  double e_row[4], e_dx[4], e_dy[4];
  for (int k = 0; k < 4; k++) {
    int n = (k + 1) & 3;
    double ex = sx[n] - sx[k], ey = sy[n] - sy[k];
    e_dx[k] = -ey;
    e_dy[k] = ex;
    e_row[k] = ex * (by0 + 0.5 - sy[k]) - ey * (bx0 + 0.5 - sx[k]);
  }
  for (int y = by0; y < by1; y++) {
    uint32_t* row = f.row_starts[y];
    double e0 = e_row[0], e1 = e_row[1], e2 = e_row[2], e3 = e_row[3];
    for (int x = bx0; x < bx1; x++) {
      if (e0 >= 0 && e1 >= 0 && e2 >= 0 && e3 >= 0) row[x] = colour;
      e0 += e_dx[0], e1 += e_dx[1], e2 += e_dx[2], e3 += e_dx[3];
    }
    for (int k = 0; k < 4; k++) e_row[k] += e_dy[k];
  }
}

void draw_cell(const draw_record& v, const double base[3], int k, uint32_t colour_cell,
               uint32_t surface_cell, int region) {
  int faces = region & (int)(colour_cell >> 24);
  if (!faces) return;
  double c0[3];
  for (int a = 0; a < 3; a++) c0[a] = base[a] + k * v.step[2][a];
  // At most one face per axis can face the camera: the lower one first.
  for (int axis = 0; axis < 3; axis++) {
    int face = (faces >> (2 * axis)) & 1 ? 2 * axis : (faces >> (2 * axis + 1)) & 1 ? 2 * axis + 1 : -1;
    if (face < 0) continue;
    double quad[4][3];
    for (int q = 0; q < 4; q++)
      for (int a = 0; a < 3; a++) quad[q][a] = c0[a] + v.corner[face_corners[face][q]][a];
    face_fill(v, quad, voxel_face_colour(colour_cell, surface_cell, face, v.lighting, v.light));
  }
}

// The surface cells of column (i, j), walked as the camera cell ck asks:
// those below it from the bottom up, those above from the top down, then ck.
void draw_column(const draw_record& v, const voxel_grid_t& g, int i, int j, int ck, int region_xy) {
  const int ny = g.vy + 2;
  size_t column = (size_t)((i + 1) * ny + (j + 1));
  const uint32_t* w = g.surface_bits + column * g.words;
  const int32_t* colours = g.colour_cells + column * g.column;
  const int32_t* surfaces = g.surface_cells + column * g.column;
  double base[3];
  for (int a = 0; a < 3; a++) base[a] = v.origin[a] + i * v.step[0][a] + j * v.step[1][a];
  const int level = ck + 1;  // the bordered z of the camera's cell
  auto cell = [&](int z, int region) {
    if (region) draw_cell(v, base, z - 1, (uint32_t)colours[z], (uint32_t)surfaces[z], region);
  };
  // Below: z < level, lowest bit first.
  for (int k = 0; k < g.words; k++) {
    uint32_t bits = w[k];
    if (k * 32 + 31 >= level) bits &= level - k * 32 <= 0 ? 0 : (1u << (level - k * 32)) - 1;
    while (bits) {
      int b = __builtin_ctz(bits);
      cell(k * 32 + b, region_xy | 32);
      bits &= bits - 1;
    }
    if (k * 32 + 31 >= level) break;
  }
  // Above: z > level, highest bit first.
  for (int k = g.words - 1; k >= 0; k--) {
    uint32_t bits = w[k];
    if (k * 32 <= level) {
      int keep_from = level + 1 - k * 32;  // bits at or above this index
      bits &= keep_from >= 32 ? 0 : ~((1u << keep_from) - 1);
    }
    while (bits) {
      int b = 31 - __builtin_clz(bits);
      cell(k * 32 + b, region_xy | 16);
      bits &= ~(1u << b);
    }
    if (k * 32 <= level) break;
  }
  if (level >= 1 && level <= g.vz && ((w[level >> 5] >> (level & 31)) & 1)) cell(level, region_xy);
}

int camera_cell(double p, int size) {
  double r = std::nearbyint(p - 0.5);
  if (!(r >= -1)) return -1;  // also NaN
  if (r > size) return size;
  return (int)r;
}

}  // namespace

uint32_t voxel_face_colour(uint32_t colour_cell, uint32_t surface_cell, int face, int lighting,
                           const float light[3]) {
  int ch[3] = {(int)(colour_cell >> 16 & 255), (int)(colour_cell >> 8 & 255), (int)(colour_cell & 255)};
  if (lighting) {
    double nx = (int)(surface_cell & 255) - 128, ny = (int)(surface_cell >> 8 & 255) - 128,
           nz = (int)(surface_cell >> 16 & 255) - 128;
    int e = (int)std::lrint((nx * light[0] + ny * light[1] + nz * light[2]) * 128 + 32768);
    for (int& c : ch) {
      int v = (c * e) >> 15;
      c = v < 0 ? 0 : v > 255 ? 255 : v;
    }
  } else {
    static const int change[6] = {5, -5, 2, -2, 8, -8};
    for (int& c : ch) {
      int v = c + change[face];
      c = v < 0 ? 0 : v > 255 ? 255 : v;
    }
  }
  return (uint32_t)(ch[0] << 16 | ch[1] << 8 | ch[2]);
}

void voxel_grid_draw(const voxel_view_t* cam) {
  const voxel_grid_t& g = voxel_grid;
  if (!g.colour_cells || g.vx < 1 || !frame_target.base) return;
  draw_record v;
  int m = g.vx > g.vy ? g.vx : g.vy;
  if (g.vz > m) m = g.vz;
  const double D = m / 64.0, hz = script_view.hz;
  double cpos[3] = {g.vx / 2.0, g.vy / 2.0, g.vz / 2.0};
  double X[3], Y[3], Z[3];
  for (int a = 0; a < 3; a++) {
    cpos[a] += D * cam->pos[a];
    X[a] = hz * D * cam->right[a];
    Y[a] = hz * D * cam->down[a];
    Z[a] = D * cam->forward[a];
    if (std::fabs(X[a]) < 1e-16) X[a] = 0;
    if (std::fabs(Y[a]) < 1e-16) Y[a] = 0;
    if (std::fabs(Z[a]) < 1e-16) Z[a] = 0;
  }
  // A stereo pair: each eye's camera and projection centre half the
  // separation to its side.
  const float saved_hx = (float)std::nearbyint(script_view.hx);
  double hx = script_view.hx;
  if (cam->eye >= 0) {
    double side = (cam->eye & 1) ? 1 : -1;
    hx += side * cam->pixoff / 2;
    for (int a = 0; a < 3; a++) cpos[a] += side * cam->sepoff * D * cam->right[a];
  }
  v.hx = hx;
  v.hy = script_view.hy;
  for (int a = 0; a < 3; a++) {
    v.step[0][a] = a == 0 ? X[0] : a == 1 ? Y[0] : Z[0];
    v.step[1][a] = a == 0 ? X[1] : a == 1 ? Y[1] : Z[1];
    v.step[2][a] = a == 0 ? X[2] : a == 1 ? Y[2] : Z[2];
  }
  v.origin[0] = -(cpos[0] * X[0] + cpos[1] * X[1] + cpos[2] * X[2]);
  v.origin[1] = -(cpos[0] * Y[0] + cpos[1] * Y[1] + cpos[2] * Y[2]);
  v.origin[2] = -(cpos[0] * Z[0] + cpos[1] * Z[1] + cpos[2] * Z[2]);
  for (int c = 0; c < 8; c++)
    for (int a = 0; a < 3; a++)
      v.corner[c][a] = (c & 4 ? v.step[0][a] : 0) + (c & 2 ? v.step[1][a] : 0) + (c & 1 ? v.step[2][a] : 0);
  for (int a = 0; a < 3; a++) v.light[a] = cam->right[a];
  v.lighting = cam->lighting;

  const int ci = camera_cell(cpos[0], g.vx), cj = camera_cell(cpos[1], g.vy), ck = camera_cell(cpos[2], g.vz);
  // Far to near along each axis: below the camera cell (its + face shows),
  // above it (its - face), then level with it (neither).
  auto rows_of = [&](int c, int size, auto fn) {
    for (int n = 0; n < c && n < size; n++) fn(n, 2);
    for (int n = size - 1; n > c && n >= 0; n--) fn(n, 1);
    if (c >= 0 && c < size) fn(c, 0);
  };
  rows_of(ci, g.vx, [&](int i, int rx) {
    rows_of(cj, g.vy, [&](int j, int ry) {
      int region = rx | ry << 2;
      // The camera's own cell (level on all three axes) is never drawn: its
      // region mask is empty, as draw_column sees.
      draw_column(v, g, i, j, ck, region);
    });
  });
  script_view.hx = saved_hx;
}
