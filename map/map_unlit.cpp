// The unlit pass: each screen polygon of the camera traversal filled whole,
// perspective-correct, with the surface's colour multipliers; depth written
// without a test (the polygons of one list never overlap).
#include <algorithm>
#include <cmath>

#include "map/map_fill.h"
#include "map/map_render.h"

namespace mapfill {

// Turns a closed polygon into edges sorted by first row and returns their count; edges and rows
// both need room for n entries. An edge covers rows top to bottom - 1, so y from 2.3 to 5.0 covers
// rows 3 and 4, and edges meeting at a vertex share its row without gap or overlap.
int poly_edges(const screen_point *pts, int n, int height, edge *edges, int *rows) {
  for (int k = 0; k < n; k++) {
    float y = pts[k].y;
    rows[k] = !(y > 0) ? 0 : y >= height ? height : (int)std::ceil(y);
  }
  int m = 0;
  for (int k = 0; k < n; k++) {
    int j = k + 1 < n ? k + 1 : 0;
    // An edge that crosses no row start, or lies wholly above or below the frame, adds nothing.
    if (rows[k] == rows[j]) continue;
    int t = rows[k] < rows[j] ? k : j, b = t == k ? j : k;
    edge &e = edges[m++];
    e.top = rows[t], e.bottom = rows[b];
    double dx = (double)pts[b].x - pts[t].x, dy = (double)pts[b].y - pts[t].y;
    e.slope = dy != 0 ? dx / dy : 0;
    // x is taken at the first covered row, not at the vertex: a vertex at (10, 2.3) with slope 2
    // starts at row 3 with x = 11.4. The same formula carries an edge from above the frame down to
    // row 0.
    e.x = pts[t].x + ((double)e.top - pts[t].y) * e.slope;
    e.wind = t == k ? 1 : -1;
  }
  std::sort(edges, edges + m, [](const edge &a, const edge &b) { return a.top < b.top; });
  return m;
}

}  // namespace mapfill

using namespace mapfill;

// Texel coordinate in 16.16, wrapped into 32 bits (the texture repeats).
static inline int32_t fixed_of(double v) {
  // NaN, infinities and values too large for 64 bits become 0, since converting them to an integer
  // is undefined.
  if (!(std::fabs(v) < 9.0e18)) return 0;
  return (int32_t)(uint32_t)(uint64_t)(int64_t)std::floor(v + 0.5);
}

// The masks wrap only when both tile sides are powers of two. Columns wrap to the left edge, but
// row r + 1 is read unwrapped, so the pixels need a guard row below the last one.
uint32_t mapfill::texel_bilinear(const tile_record *t, int32_t u, int32_t v) {
  int cm = t->width - 1, rm = t->height - 1, pitch = t->pitch;
  const uint8_t *base = (const uint8_t *)t->pixels;
  int c = (u >> 16) & cm, r = (v >> 16) & rm;
  const uint32_t *row = (const uint32_t *)(base + (size_t)r * pitch);
  const uint32_t *row2 = (const uint32_t *)(base + (size_t)(r + 1) * pitch);
  int c1 = (c + 1) & cm;
  // Fractions keep 15 bits and the factor 2 below makes up for it: halfway between 100 and 200, fu
  // is 16384 and the result is 100 + 50.
  int fu = (u & 0xFFFF) >> 1, fv = (v & 0xFFFF) >> 1;
  uint32_t out = 0;
  for (int sh = 0; sh < 32; sh += 8) {
    int t00 = (row[c] >> sh) & 255, t10 = (row[c1] >> sh) & 255;
    int t01 = (row2[c] >> sh) & 255, t11 = (row2[c1] >> sh) & 255;
    int a = t00 + ((2 * (t10 - t00) * fu) >> 16);
    int b = t01 + ((2 * (t11 - t01) * fu) >> 16);
    int x = a + ((2 * (b - a) * fv) >> 16);
    out |= (uint32_t)(x & 255) << sh;
  }
  return out;
}

// Walks the spans of one polygon: fn(row, left, right) for each.
template <class FN>
static void scan_polygon(const screen_point *pts, int n, int width, int height, FN fn) {
  edge stack_edges[64];
  int stack_rows[64];
  std::vector<edge> he;
  std::vector<int> hr;
  edge *edges = stack_edges;
  int *rows = stack_rows;
  if (n > 64) {
    he.resize((size_t)n), hr.resize((size_t)n);
    edges = he.data(), rows = hr.data();
  }
  int m = poly_edges(pts, n, height, edges, rows);
  if (m < 2) return;
  std::vector<int> act_heap;
  int act_stack[64];
  int *act = act_stack;
  if (m > 64) {
    act_heap.resize((size_t)m);
    act = act_heap.data();
  }
  int na = 0, taken = 0;
  for (int y = edges[0].top;; y++) {
    // Finished edges leave first, then the rest are sorted again because their x moved since the
    // last row; the insertion below relies on that order.
    int k = 0;
    for (int i = 0; i < na; i++)
      if (edges[act[i]].bottom > y) act[k++] = act[i];
    na = k;
    for (int i = 1; i < na; i++)
      for (int j = i; j > 0 && edges[act[j - 1]].x > edges[act[j]].x; j--) std::swap(act[j - 1], act[j]);
    if (na == 0 && taken == m) break;
    while (taken < m && edges[taken].top <= y) {
      int e = taken++;
      int j = na++;
      while (j > 0 && edges[act[j - 1]].x > edges[e].x) act[j] = act[j - 1], j--;
      act[j] = e;
    }
    if (y >= height) break;
    // Active edges pair up left to right, so filling is even-odd and the winding plays no part.
    for (int i = 0; i + 1 < na; i += 2) {
      // Both ends of a span round alike, so polygons sharing an edge meet at the same column: 2.4
      // gives 2, 2.6 gives 3.
      auto col = [&](double x) {
        double c = std::floor(x + 0.5);
        return !(c > 0) ? 0 : c >= width ? width : (int)c;
      };
      int l = col(edges[act[i]].x), r = col(edges[act[i + 1]].x);
      if (r > l) fn(y, l, r);
    }
    for (int i = 0; i < na; i++) edges[act[i]].x += edges[act[i]].slope;
  }
}

// A multiplier of 128 leaves a channel unchanged and larger ones brighten up to the clamp: 200
// with 192 gives 300, stored as 255. The top byte passes through unscaled.
static inline uint32_t modulate(uint32_t t, uint32_t mb, uint32_t mg, uint32_t mr) {
  uint32_t b = ((t & 255) * mb) >> 7, g = (((t >> 8) & 255) * mg) >> 7, r = (((t >> 16) & 255) * mr) >> 7;
  return (t & 0xFF000000u) | (r > 255 ? 255 : r) << 16 | (g > 255 ? 255 : g) << 8 | (b > 255 ? 255 : b);
}

// g holds the x steps of w, U and V, then their y steps, then their constants. All three are
// linear on the screen; the texel position is U / w and V / w, and the depth is 1 / w.
void mapfill::span_coords(const float *g, int x, int y, double &w, double &U, double &V) {
  w = (double)g[0] * x + (double)g[3] * y + g[6];
  U = (double)g[1] * x + (double)g[4] * y + g[7];
  V = (double)g[2] * x + (double)g[5] * y + g[8];
}

// Trims the span l..r to one side of the line f[0] * x + f[1] * y + f[2] = 0: side 1 keeps f >= 0,
// otherwise f < 0. ox is where in a column the sample lies. With f = (1, 0, -10) and ox = 0.5, at
// is 9.5 and b is 10, so side 1 starts at column 10 and the other side ends before it.
void mapfill::keep_side(const double f[3], int side, double ox, int y, int &l, int &r) {
  double k = f[1] * y + f[2];
  if (f[0] == 0) {
    // The line runs along the row, so the whole span is kept or emptied.
    if ((k >= 0) != (side == 1)) r = l;
    return;
  }
  // The first column on the f >= 0 side when f grows along the row, else
  // the first on the f < 0 side (clamped: the row is at most 2048 wide).
  double at = -k / f[0] - ox;
  at = at < -1e6 ? -1e6 : at > 1e6 ? 1e6 : at;
  int b = (int)std::ceil(at);
  if (f[0] < 0 && b == at) b++;  // a sample exactly on the line has f = 0: the first side
  bool right = (f[0] > 0) == (side == 1);
  if (right)
    l = std::max(l, b);
  else
    r = std::min(r, b);
}

void maprender_fill_polygon(const tile_record *tile, const screen_point *pts, int n, uint32_t colour,
                            const float *g, int flags, int seam) {
  const view_record &view = maprender_view;
  int W = view.frame.width, H = view.frame.height, pitch = view.frame.pitch;
  char *fbase = (char *)view.frame.base, *dbase = (char *)view.depth.base;
  int bilinear = flags & 1;
  uint32_t mb = colour & 255, mg = (colour >> 8) & 255, mr = (colour >> 16) & 255;
  scan_polygon(pts, n, W, H, [&](int y, int l, int r) {
    if (seam) {
      keep_side(maprender_seam, seam, 0.5, y, l, r);  // pixels sample at their middle here
      if (r <= l) return;
    }
    uint32_t *frow = (uint32_t *)(fbase + (size_t)y * pitch);
    // Depth rows are found with the frame's pitch, so both buffers must share one row layout.
    float *drow = (float *)(dbase + (size_t)y * pitch);
    double w, U, V;
    span_coords(g, l, y, w, U, V);
    int32_t u = fixed_of(U / w), v = fixed_of(V / w);
    for (int x = l; x < r; x += 8) {
      // The perspective division is done once per 8 columns and texels are stepped evenly between.
      // A shorter last block still aims at the full 8, so its steps do not depend on where the
      // span ends.
      double w8 = w + 8.0 * g[0], U8 = U + 8.0 * g[1], V8 = V + 8.0 * g[2];
      int32_t u8 = fixed_of(U8 / w8), v8 = fixed_of(V8 / w8);
      // Unsigned subtraction gives the right signed distance even when the coordinate wraps past
      // 32 bits.
      int32_t du = (int32_t)((uint32_t)u8 - (uint32_t)u) >> 3, dv = (int32_t)((uint32_t)v8 - (uint32_t)v) >> 3;
      int end = std::min(r, x + 8);
      double wx = w;
      for (int p = x; p < end; p++) {
        drow[p] = (float)(1.0 / wx);
        wx += g[0];
        frow[p] = modulate(texel(tile, u, v, bilinear), mb, mg, mr);
        u = (int32_t)((uint32_t)u + (uint32_t)du);
        v = (int32_t)((uint32_t)v + (uint32_t)dv);
      }
      // u and v carry on from their stepped values rather than u8 and v8; the next step is
      // measured from there, so the rounding of the shift does not build up.
      w = w8, U = U8, V = V8;
    }
  });
}

void maprender_unlit_worker(int i) {
  const map_polygon &p = maprender_polys[(size_t)i];
  // The point count comes from the next entry's first_point, so the list must hold a closing entry
  // after its last polygon.
  int first = p.first_point, n = maprender_polys[(size_t)i + 1].first_point - first;
  if (n < 3 || !p.tile || !p.tile->pixels) return;
  int flags = maprender_map_view && maprender_map_view->filtering ? 1 : 0;
  maprender_fill_polygon(p.tile, &maprender_points[(size_t)first], n, p.colour, p.grad, flags, p.seam);
}
