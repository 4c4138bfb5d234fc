// The grid's display: surface cells drawn far to near through the camera
// (no depth buffer, the order alone resolves what is in front), each cell's
// open faces that can face the camera as flat quadrilaterals.
//
// Grid space: cell (i, j, k), 0-based, is the unit cube at (i, j, k); it is
// the bordered cell (i + 1, j + 1, k + 1) of the pipeline's grid.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "builtins/builtins.h"
#include "voxel/voxel.h"
#include "voxel/voxel_local.h"

namespace {

struct draw_record {
  double origin[3];     // camera-space position of grid point 0
  double step[3][3];    // camera-space change per grid unit along i, j, k
  double corner[8][3];  // corner c: (c & 4 ? i) + (c & 2 ? j) + (c & 1 ? k)
  float light[3];
  double hx, hy;
  int lighting;
  float saved_hx;       // script_view.hx as it is put back (an integer)
  // The walk: the grid's i and j in drawing order with the faces each
  // shows (x+1 = 2 below the camera cell, x-1 = 1 above it, 0 level; the
  // same for y), and the camera cell's k.
  int i_order[VOXEL_SIZE_MAX], i_region[VOXEL_SIZE_MAX];
  int j_order[VOXEL_SIZE_MAX], j_region[VOXEL_SIZE_MAX];
  int ck;
};
draw_record draw_view;  // the display under way: set up by the main thread, read by every drawing thread

// The corner order of each face (it fixes the winding): x-1, x+1, y-1, y+1, z-1, z+1.
const int face_corners[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};

// A face ready to fill: its projected corners, the box of pixels whose
// centres it may cover (x0 <= x < x1, y0 <= y < y1) and its colour.
struct face_shape {
  double sx[4], sy[4];
  int32_t x0, x1, y0, y1;
  uint32_t colour;
};

// The quadrilateral of four camera-space corners on the frame: 0 when a
// corner is at or behind depth 1, or when its box holds no pixel centre.
// This and the fill are inlined where one thread fills each face at once.
inline __attribute__((always_inline)) int face_project(const draw_record& v, const double (*c)[3], uint32_t colour, face_shape* f) {
  double* sx = f->sx;
  double* sy = f->sy;
  for (int k = 0; k < 4; k++) {
    if (!(c[k][2] > 1.0)) return 0;
    sx[k] = v.hx + c[k][0] / c[k][2];
    sy[k] = v.hy + c[k][1] / c[k][2];
  }
  double lo_x = sx[0], hi_x = sx[0], lo_y = sy[0], hi_y = sy[0];
  for (int k = 1; k < 4; k++) {
    lo_x = std::fmin(lo_x, sx[k]), hi_x = std::fmax(hi_x, sx[k]);
    lo_y = std::fmin(lo_y, sy[k]), hi_y = std::fmax(hi_y, sy[k]);
  }
  const frame_target_t& t = frame_target;
  // Pixels are sampled at their centres: those whose centre the box holds.
  double x0 = std::fmax(0.0, std::ceil(lo_x - 0.5)), x1 = std::fmin((double)t.width, std::floor(hi_x - 0.5) + 1);
  double y0 = std::fmax(0.0, std::ceil(lo_y - 0.5)), y1 = std::fmin((double)t.height, std::floor(hi_y - 0.5) + 1);
  if (!(x0 < x1) || !(y0 < y1)) return 0;
  f->x0 = (int)x0, f->x1 = (int)x1, f->y0 = (int)y0, f->y1 = (int)y1;
  f->colour = colour;
  return 1;
}

// Rows r0 <= y < r1 of a face: every pixel of its box in them whose centre
// is inside all four edges. The edge values start at the box's top row and
// advance row by row whichever rows are written, so a face drawn in bands
// of rows covers exactly the pixels it covers drawn whole.
inline __attribute__((always_inline)) void face_raster(const face_shape& f, int r0, int r1) {
  const double* sx = f.sx;
  const double* sy = f.sy;
  // Edge a -> b: (b.x - a.x)(p.y - a.y) - (b.y - a.y)(p.x - a.x), >= 0 inside.
  double e_row[4], e_dx[4], e_dy[4];
  for (int k = 0; k < 4; k++) {
    int n = (k + 1) & 3;
    double ex = sx[n] - sx[k], ey = sy[n] - sy[k];
    e_dx[k] = -ey;
    e_dy[k] = ex;
    e_row[k] = ex * (f.y0 + 0.5 - sy[k]) - ey * (f.x0 + 0.5 - sx[k]);
  }
  const int end = f.y1 < r1 ? f.y1 : r1;
  for (int y = f.y0; y < end; y++) {
    if (y >= r0) {
      uint32_t* row = frame_target.row_starts[y];
      double e0 = e_row[0], e1 = e_row[1], e2 = e_row[2], e3 = e_row[3];
      for (int x = f.x0; x < f.x1; x++) {
        if (e0 >= 0 && e1 >= 0 && e2 >= 0 && e3 >= 0) row[x] = f.colour;
        e0 += e_dx[0], e1 += e_dx[1], e2 += e_dx[2], e3 += e_dx[3];
      }
    }
    for (int k = 0; k < 4; k++) e_row[k] += e_dy[k];
  }
}

// The faces one part of the walk met, in drawing order, and their indices
// sorted by band of rows (a face in every band its box reaches), for the
// display on several threads.
struct face_part {
  face_shape* faces;
  int32_t count, capacity;
  int32_t* order;
  int32_t order_capacity;
  int32_t* band_start;  // bands + 1 entries: band b is order[band_start[b] .. band_start[b + 1])
  int32_t band_capacity;
};

// A face of the walk: filled at once (one thread), or kept by its part.
void face_put(const draw_record& v, const double (*c)[3], uint32_t colour, face_part* part);

void draw_cell(const draw_record& v, const double base[3], int k, uint32_t colour_cell,
               uint32_t surface_cell, int region, face_part* part) {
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
    face_put(v, quad, voxel_face_colour(colour_cell, surface_cell, face, v.lighting, v.light), part);
  }
}

// The surface cells of column (i, j), walked as the camera cell ck asks:
// those below it from the bottom up, those above from the top down, then ck.
void draw_column(const draw_record& v, const voxel_grid_t& g, int i, int j, int ck, int region_xy,
                 face_part* part) {
  const int ny = g.vy + 2;
  size_t column = (size_t)((i + 1) * ny + (j + 1));
  const uint32_t* w = g.surface_bits + column * g.words;
  const int32_t* colours = g.colour_cells + column * g.column;
  const int32_t* surfaces = g.surface_cells + column * g.column;
  double base[3];
  for (int a = 0; a < 3; a++) base[a] = v.origin[a] + i * v.step[0][a] + j * v.step[1][a];
  const int level = ck + 1;  // the bordered z of the camera's cell
  auto cell = [&](int z, int region) {
    if (region) draw_cell(v, base, z - 1, (uint32_t)colours[z], (uint32_t)surfaces[z], region, part);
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

// Far to near along one axis: below the camera cell c (its + face shows, 2),
// above it (its - face, 1), then level with it (neither). Every index of
// 0..size-1 once.
void walk_axis(int c, int size, int* order, int* region) {
  int n = 0;
  for (int k = 0; k < c && k < size; k++) order[n] = k, region[n++] = 2;
  for (int k = size - 1; k > c && k >= 0; k--) order[n] = k, region[n++] = 1;
  if (c >= 0 && c < size) order[n] = c, region[n++] = 0;
}

// The view record of a frame from the camera; 0 when there is nothing to draw.
int view_setup(draw_record& v, const voxel_view_t* cam) {
  const voxel_grid_t& g = voxel_grid;
  if (!g.colour_cells || g.vx < 1 || !frame_target.base) return 0;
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
  v.saved_hx = (float)std::nearbyint(script_view.hx);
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
  walk_axis(camera_cell(cpos[0], g.vx), g.vx, v.i_order, v.i_region);
  walk_axis(camera_cell(cpos[1], g.vy), g.vy, v.j_order, v.j_region);
  v.ck = camera_cell(cpos[2], g.vz);
  return 1;
}

// Columns first .. last-1 of the walk (vx * vy columns, i outermost, each
// axis far to near), their faces to the part (null: filled at once). The
// camera's own cell (level on all three axes) is never drawn: its region
// mask is empty, as draw_column sees.
void walk_columns(const draw_record& v, long first, long last, face_part* part) {
  const voxel_grid_t& g = voxel_grid;
  for (long q = first; q < last;) {
    const int pi = (int)(q / g.vy), i = v.i_order[pi], rx = v.i_region[pi];
    for (int pj = (int)(q % g.vy); pj < g.vy && q < last; pj++, q++)
      draw_column(v, g, i, v.j_order[pj], v.ck, rx | v.j_region[pj] << 2, part);
  }
}

// ---- the display on several threads ----------------------------------------------
// The walk is cut into parts of whole columns, the frame into bands of rows.
// First every part keeps its faces, projected and coloured, in drawing
// order and sorted by band; then every band fills, part by part in walk
// order, the faces that reach it, clipped to its rows. Within a band the
// faces are filled in the order one thread fills them, so every pixel ends
// with the colour of the last face that one thread would have filled there.
// Several parts and bands per thread, taken as they come, so that the
// threads end each phase together: at 128^3 and 800x600 a part is a slab
// or two of the grid, a band five rows, and a solid in the middle of the
// frame still reaches a few bands per thread.
enum { PARTS_PER_THREAD = 8, BANDS_PER_THREAD = 16 };
face_part* parts;
int32_t parts_capacity;  // records allocated
int32_t part_total, band_total, band_rows;
volatile int32_t parts_failed;  // a part could not keep its faces: one thread draws all

int part_grow(face_part& s) {
  if (s.capacity > (1 << 24)) return 0;
  int32_t n = s.capacity ? s.capacity * 2 : 256;
  face_shape* f = (face_shape*)realloc(s.faces, sizeof(face_shape) * (size_t)n);
  if (!f) return 0;
  s.faces = f;
  s.capacity = n;
  return 1;
}

void face_put(const draw_record& v, const double (*c)[3], uint32_t colour, face_part* part) {
  if (!part) {
    face_shape f;
    if (face_project(v, c, colour, &f)) face_raster(f, f.y0, f.y1);
    return;
  }
  if (part->count == part->capacity && !part_grow(*part)) {
    parts_failed = 1;
    return;
  }
  if (face_project(v, c, colour, &part->faces[part->count])) part->count++;
}

// A part's face indices by band: counted, summed, placed (each band's
// entries in drawing order).
int part_sort(face_part& s) {
  int32_t* start = s.band_start;
  memset(start, 0, sizeof(int32_t) * (size_t)(band_total + 1));
  long long total = 0;
  for (int32_t n = 0; n < s.count; n++) {
    const face_shape& f = s.faces[n];
    for (int b = f.y0 / band_rows, b1 = (f.y1 - 1) / band_rows; b <= b1; b++) start[b + 1]++, total++;
  }
  if (total > s.order_capacity) {
    if (total > (1 << 26)) return 0;
    int32_t* o = (int32_t*)realloc(s.order, sizeof(int32_t) * (size_t)total);
    if (!o) return 0;
    s.order = o;
    s.order_capacity = (int32_t)total;
  }
  for (int b = 1; b <= band_total; b++) start[b] += start[b - 1];
  // start[b] is where band b begins; used as its cursor it ends where the
  // band ends, which is where band b + 1 begins.
  for (int32_t n = 0; n < s.count; n++) {
    const face_shape& f = s.faces[n];
    for (int b = f.y0 / band_rows, b1 = (f.y1 - 1) / band_rows; b <= b1; b++) s.order[start[b]++] = n;
  }
  for (int b = band_total; b >= 1; b--) start[b] = start[b - 1];
  start[0] = 0;
  return 1;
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
  if (!view_setup(draw_view, cam)) return;
  walk_columns(draw_view, 0, (long)voxel_grid.vx * voxel_grid.vy, nullptr);
  script_view.hx = draw_view.saved_hx;
}

void voxel_draw_free(void) {
  for (int32_t p = 0; p < parts_capacity; p++) {
    free(parts[p].faces);
    free(parts[p].order);
    free(parts[p].band_start);
  }
  free(parts);
  parts = nullptr;
  parts_capacity = 0;
}

int voxel_draw_begin(const voxel_view_t* cam, int threads, voxel_draw_plan* plan) {
  const voxel_grid_t& g = voxel_grid;
  if (threads < 2 || !view_setup(draw_view, cam)) return 0;
  long columns = (long)g.vx * g.vy;
  int32_t np = threads * PARTS_PER_THREAD;
  if (np > columns) np = (int32_t)columns;
  int h = frame_target.height;
  int32_t nb = threads * BANDS_PER_THREAD;
  if (nb > h) nb = h;
  if (nb < 1) return 0;
  int32_t rows = (h + nb - 1) / nb;
  nb = (h + rows - 1) / rows;
  if (np > parts_capacity) {
    face_part* a = (face_part*)realloc(parts, sizeof(face_part) * (size_t)np);
    if (!a) return 0;
    memset(a + parts_capacity, 0, sizeof(face_part) * (size_t)(np - parts_capacity));
    parts = a;
    parts_capacity = np;
  }
  for (int32_t p = 0; p < np; p++) {
    face_part& s = parts[p];
    s.count = 0;
    if (s.band_capacity < nb + 1) {
      int32_t* b = (int32_t*)realloc(s.band_start, sizeof(int32_t) * (size_t)(nb + 1));
      if (!b) return 0;
      s.band_start = b;
      s.band_capacity = nb + 1;
    }
  }
  part_total = np, band_total = nb, band_rows = rows;
  parts_failed = 0;
  plan->parts = np;
  plan->bands = nb;
  return 1;
}

void voxel_draw_part(int32_t p) {
  if (p < 0 || p >= part_total) return;
  long columns = (long)voxel_grid.vx * voxel_grid.vy;
  face_part& s = parts[p];
  s.count = 0;
  walk_columns(draw_view, (long)(columns * (long long)p / part_total),
               (long)(columns * (long long)(p + 1) / part_total), &s);
  if (!parts_failed && !part_sort(s)) parts_failed = 1;
}

void voxel_draw_band(int32_t b) {
  if (b < 0 || b >= band_total || parts_failed) return;
  int r0 = b * band_rows, r1 = r0 + band_rows;
  for (int32_t p = 0; p < part_total; p++) {
    const face_part& s = parts[p];
    for (int32_t k = s.band_start[b]; k < s.band_start[b + 1]; k++) face_raster(s.faces[s.order[k]], r0, r1);
  }
}

void voxel_draw_end(int drawn) {
  if (!drawn || parts_failed) walk_columns(draw_view, 0, (long)voxel_grid.vx * voxel_grid.vy, nullptr);
  script_view.hx = draw_view.saved_hx;
}

