// The map engine's link to the polygon rasteriser: the tile hook, the camera
// transforms, sector ceilings and floors, parallax skies, the visibility test
// of openings and the wall-quad clip. The sprites and the fallback renderer
// draw through these; the portal renderer has fillers of its own.
#include <cmath>

#include "map/map_render.h"

// Turns map geometry into polygons for the rasteriser and tests whether an opening shows any pixel
// against the depth buffer. A sector plane is built in world space, moved into camera space
// through the current view, given three mapping points and sent through the polygon hook, which by
// default links the ring, applies the winding and rasterises it. The view pointer must be set
// before a transform, visibility test, sky or plane runs. The view, the winding and the plane's
// scratch ring are shared globals, so planes are drawn one at a time.
map_view *maprender_map_view;
// At 1028 draw_tile_polygon reverses its rings; other values leave them as given. Whoever changes
// it must put 1029 back, or later polygons are reversed too.
int maprender_winding = 1029;
void (*map_polygon_hook)(const view_record *, poly_vertex *, int, tile_record *, uint32_t,
                         const float *, int) = draw_tile_polygon;

uint32_t map_colour_word(const uint16_t c[4]) {
  // Divides by 32 and saturates: 4096 gives 128, and 8160 is the first value to reach 255. Without
  // the cap, larger values would spill into the neighbouring channel's byte.
  auto ch = [](uint16_t m) -> uint32_t { return m >= 8160 ? 255u : (uint32_t)(m >> 5); };
  return (uint32_t)(c[0] >> 8) << 24 | ch(c[1]) << 16 | ch(c[2]) << 8 | ch(c[3]);
}

// An index outside the table falls back to tile 0, so null comes back only when the table is
// empty. Pixels are loaded on first use and may still be null if the load yields none.
tile_record *maprender_tile(int tile) {
  if (tile < 0 || tile >= tile_table.count) tile = 0;
  if (tile_table.count <= 0) return nullptr;
  tile_record *t = &tile_table.records[tile];
  if (!t->pixels) tile_load(t);
  return t;
}

void world_to_camera(float *x, float *y, float *z) {
  const map_view &v = *maprender_map_view;
  // The differences are taken before the first write, because the results overwrite the inputs.
  float dx = *x - v.pos[0], dy = *y - v.pos[1], dz = *z - v.pos[2];
  *x = dx * v.right[0] + dy * v.right[1] + dz * v.right[2];
  *y = dx * v.down[0] + dy * v.down[1] + dz * v.down[2];
  *z = dx * v.forward[0] + dy * v.forward[1] + dz * v.forward[2];
}

void world_to_camera_d(double *x, double *y, double *z) {
  const map_view &v = *maprender_map_view;
  double dx = *x - v.pos[0], dy = *y - v.pos[1], dz = *z - v.pos[2];
  *x = dx * v.right[0] + dy * v.right[1] + dz * v.right[2];
  *y = dx * v.down[0] + dy * v.down[1] + dz * v.down[2];
  *z = dx * v.forward[0] + dy * v.forward[1] + dz * v.forward[2];
}

// Rotates only: a direction must not have the view position subtracted.
void dir_to_camera_d(double *x, double *y, double *z) {
  const map_view &v = *maprender_map_view;
  double dx = *x, dy = *y, dz = *z;
  *x = dx * v.right[0] + dy * v.right[1] + dz * v.right[2];
  *y = dx * v.down[0] + dy * v.down[1] + dz * v.down[2];
  *z = dx * v.forward[0] + dy * v.forward[1] + dz * v.forward[2];
}

// Rewrites the ring's next fields in place from offsets to absolute indices, so a caller must
// rebuild them before passing the same ring again. With count 4, vertex 3 with next -3 becomes
// index 0.
void draw_tile_polygon(const view_record *, poly_vertex *ring, int count, tile_record *tile,
                       uint32_t colour, const float *mapping, int flags) {
  if (!tile || count < 3) return;
  if (!tile->pixels) tile_load(tile);
  texture_desc tex = {tile->pixels, tile->pitch, tile->width, tile->height, 1, 2.0f, tile->flags};
  for (int i = 0; i < count; i++) {
    int n = i + ring[i].next;
    ring[i].next = n >= 0 && n < count ? n : i;  // a broken link closes on itself
  }
  if (maprender_winding == 1028) {
    // Reverse every ring: each vertex becomes the successor of its successor.
    int stack_succ[256];
    std::vector<int> heap_succ;
    int *succ = stack_succ;
    if (count > 256) {
      heap_succ.resize((size_t)count);
      succ = heap_succ.data();
    }
    // The links are copied first because the second loop overwrites entries it would still have to
    // read. The ring 0, 1, 2 becomes 0, 2, 1.
    for (int i = 0; i < count; i++) succ[i] = ring[i].next;
    for (int i = 0; i < count; i++) ring[succ[i]].next = i;
  }
  if (maprender_map_view && maprender_map_view->filtering) flags |= POLYRASTER_BILINEAR;
  polyraster_draw_polygon(&tex, ring, count, colour, (float)(colour >> 24) / 16.0f, mapping, flags);
}

// ---- visibility of an opening ----------------------------------------------------------------

int polygon_visible_test(const view_record *view, const poly_vertex *ring, int count) {
  // Too few vertices count as hidden; too many for the 64-entry arrays count as visible, so the
  // opening is kept rather than dropped.
  if (count < 3 || count > 64) return count > 64;  // openings are quads; more is never asked
  const map_view &mv = *maprender_map_view;
  float px[160], py[160], pw[160];
  int n = 0;
  // Near clip at z = 0.001, contour by contour (next fields are offsets).
  int starts[64], ends[64], contours = 0;
  bool seen[64] = {};
  for (int s = 0; s < count; s++) {
    if (seen[s]) continue;
    int first_out = n;
    int i = s;
    for (int guard = 0; guard <= count && !seen[i]; guard++) {
      seen[i] = true;
      int j = i + ring[i].next;
      if (j < 0 || j >= count) j = s;
      const poly_vertex &a = ring[i], &b = ring[j];
      // Emits a vertex in front of the plane, then the edge's crossing, which keeps outline order.
      // Each vertex adds at most two points, so 64 vertices need 128 of the 160 slots.
      if (a.z >= 0.001f && n < 160) px[n] = a.x, py[n] = a.y, pw[n] = a.z, n++;
      if ((a.z >= 0.001f) != (b.z >= 0.001f) && n < 160) {
        // The ends lie on different sides, so the divisor is not zero. From z -0.999 to 1.001, t
        // is 0.5.
        float t = (0.001f - a.z) / (b.z - a.z);
        px[n] = a.x + (b.x - a.x) * t, py[n] = a.y + (b.y - a.y) * t, pw[n] = 0.001f, n++;
      }
      i = j;
    }
    // A contour left with fewer than three points has no area, so its points are taken back.
    if (n - first_out < 3) {
      n = first_out;
      continue;
    }
    starts[contours] = first_out, ends[contours] = n, contours++;
  }
  if (n < 3) return 0;
  // Project; keep 1/z.
  for (int k = 0; k < n; k++) {
    // Clipping left z at 0.001 or more, so the division is defined. 1/z is kept because, unlike z,
    // it varies linearly across the screen for a flat polygon.
    float iz = 1.0f / pw[k];
    px[k] = mv.hz * px[k] * iz + mv.hx;
    py[k] = mv.hz * py[k] * iz + mv.hy;
    pw[k] = iz;
  }
  int W = view->frame.width, H = view->frame.height;
  float minx = px[0], maxx = px[0], miny = py[0], maxy = py[0];
  for (int k = 1; k < n; k++) {
    minx = std::fmin(minx, px[k]), maxx = std::fmax(maxx, px[k]);
    miny = std::fmin(miny, py[k]), maxy = std::fmax(maxy, py[k]);
  }
  // Rounding up at both ends gives half-open ranges: 2.3 to 5.0 covers pixels 3 and 4. The negated
  // test also sends NaN to 0.
  auto clampi = [](float v, int hi) { return !(v > 0) ? 0 : v >= hi ? hi : (int)std::ceil(v); };
  int r0 = clampi(miny, H), r1 = clampi(maxy, H), c0 = clampi(minx, W), c1 = clampi(maxx, W);
  if (r0 >= r1 || c0 >= c1) return 0;
  // 1/z over the screen: the plane through the first three projected points.
  double x0 = px[0], y0 = py[0], x1 = px[1], y1 = py[1], x2 = px[2], y2 = py[2];
  double det = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
  double a = 0, b = 0, c = pw[0];
  // Solves for the slopes of 1/z in x and y. If the three points are in line on screen, the first
  // point's 1/z stands for the whole polygon.
  if (det != 0) {
    a = ((pw[1] - pw[0]) * (y2 - y0) - (pw[2] - pw[0]) * (y1 - y0)) / det;
    b = ((x1 - x0) * (pw[2] - pw[0]) - (x2 - x0) * (pw[1] - pw[0])) / det;
    c = pw[0] - a * x0 - b * y0;
  }
  // Each row: the crossings of every edge (even-odd), then a depth test per pixel.
  const char *dbase = (const char *)view->depth.base;
  int pitch = view->frame.pitch;
  for (int y = r0; y < r1; y++) {
    float xs[160];
    int m = 0;
    for (int cidx = 0; cidx < contours; cidx++)
      for (int k = starts[cidx]; k < ends[cidx]; k++) {
        int l = k + 1 < ends[cidx] ? k + 1 : starts[cidx];
        float ya = py[k], yb = py[l];
        // Counting an end on the row as above it makes an outline passing through a vertex cross
        // once: at row 10, edge 8 to 10 is skipped and 10 to 12 counts. Horizontal edges drop out,
        // so the division below never meets zero.
        if ((ya <= (float)y) == (yb <= (float)y)) continue;
        xs[m++] = px[k] + ((float)y - ya) * (px[l] - px[k]) / (yb - ya);
      }
    for (int p = 1; p < m; p++)
      for (int q = p; q > 0 && xs[q - 1] > xs[q]; q--) std::swap(xs[q - 1], xs[q]);
    for (int p = 0; p + 1 < m; p += 2) {
      int l = clampi(xs[p], W), r = clampi(xs[p + 1], W);
      // Depth rows are stepped with the frame's pitch, in bytes.
      const float *drow = (const float *)(dbase + (size_t)y * pitch);
      for (int x = l; x < r; x++) {
        double w = a * x + b * y + c;
        float z = w > 0 ? (float)(1.0 / w) : INFINITY;
        // Equal depth counts as visible, and the first such pixel settles the answer.
        if (z <= drow[x]) return 1;
      }
    }
  }
  return 0;
}

// ---- sky and planes ---------------------------------------------------------------------------

void draw_sky_polygon(const view_record *view, poly_vertex *ring, int count, tile_record *tile,
                      uint32_t colour, const map_surface *s, int flags) {
  const map_view &v = *maprender_map_view;
  const double k = 131072.0 / M_PI;
  double fx = v.forward[0], fy = v.forward[1], fz = v.forward[2];
  // Angles are scaled so that a quarter turn is 65536, the same as one texture step at scale 1.
  // Only the view direction enters, so the sky does not shift as the camera moves.
  double H = -std::atan2(fy, fx) * k, P = -std::atan2(fz, std::sqrt(fx * fx + fy * fy)) * k;
  double A = s->u_scale, B = s->shear_y, C = s->shear_x, D = s->v_scale;
  float m[9] = {(float)(65536.0 * s->u_offset + H), (float)(65536.0 * s->v_offset + P), 65536.0f,
                (float)(65536.0 * (s->u_offset + A) + H), (float)(65536.0 * (s->v_offset + B) + P),
                65536.0f, (float)(65536.0 * (s->u_offset + C) + H),
                (float)(65536.0 * (s->v_offset + D) + P), 65536.0f};
  map_polygon_hook(view, ring, count, tile, colour, m, flags | POLYRASTER_MAP_POINTS);
}

// Scratch ring that grows to the largest sector drawn and is overwritten by the next plane.
static std::vector<poly_vertex> plane_ring;

void draw_plane_polygon(const view_record *view, const map_sector *S, int k, uint32_t colour) {
  int n = S->wall_count;
  if (n < 3 || !S->walls) return;
  const map_surface &surf = k ? S->floor : S->ceiling;
  if ((int)plane_ring.size() < n) plane_ring.resize((size_t)n);
  poly_vertex *ring = plane_ring.data();
  const map_wall *w = S->walls;
  for (int i = 0; i < n; i++) {
    poly_vertex &p = ring[i];
    p.x = w[i].x;
    p.y = w[i].y;
    // The height needs world x and y, so it is taken before the vertex moves to camera space.
    p.z = (float)map_surface_height(S, k, w[i].x, w[i].y);
    p.u = p.v = 0;
    int nx = i + w[i].next_offset;
    p.next = nx >= 0 && nx < n ? w[i].next_offset : 0;
    world_to_camera(&p.x, &p.y, &p.z);
  }
  // The plane points where (u, v) = (0, 0), (1, 0) and (0, 1).
  double A = surf.u_scale, B = surf.shear_y, C = surf.shear_x, D = surf.v_scale;
  // Texture coordinates follow u = A x + C y + u_offset and v = B x + D y + v_offset; s0 and t0
  // are the right-hand sides for u = 0 and v = 0, and L is one texture step.
  double Ap = A, Bp = B, Cp = C, Dp = D, s0 = -surf.u_offset, t0 = -surf.v_offset, L = 1;
  // Aligns the texture to the first wall, with its start as origin. Both equations are multiplied
  // by the wall length L instead of normalising the direction, hence the step of L. For a wall
  // from (0, 0) to (4, 0) with unit scales and no offset, Ap and Dp are 4 and (u, v) = (1, 0)
  // lands at x = 4 * 4 / 16 = 1.
  if (surf.flags & MAP_SURF_RELALIGN) {
    double x0 = w[0].x, y0 = w[0].y;
    int w1 = 0 + w[0].next_offset;
    if (w1 < 0 || w1 >= n) w1 = 0;
    double dx = w[w1].x - x0, dy = w[w1].y - y0;
    L = std::sqrt(dx * dx + dy * dy);
    Ap = dx * A - dy * C, Cp = dx * C + dy * A, Bp = dx * B - dy * D, Dp = dx * D + dy * B;
    double e = dx * y0 - dy * x0, g = dx * x0 + dy * y0;
    s0 = e * C + g * A - L * surf.u_offset;
    t0 = g * B + e * D - L * surf.v_offset;
  }
  float m[9];
  const double st[3][2] = {{s0, t0}, {s0 + L, t0}, {s0, t0 + L}};
  double det = Ap * Dp - Bp * Cp;
  for (int j = 0; j < 3; j++) {
    double x = 0, y = 0;
    // A mapping that cannot be inverted, such as one with zero scales or a first wall of zero
    // length, puts all three points at world x = y = 0.
    if (det != 0) {
      x = (st[j][0] * Dp - st[j][1] * Cp) / det;
      y = (st[j][1] * Ap - st[j][0] * Bp) / det;
    }
    float fx = (float)x, fy = (float)y, fz = (float)map_surface_height(S, k, x, y);
    world_to_camera(&fx, &fy, &fz);
    m[3 * j] = fx, m[3 * j + 1] = fy, m[3 * j + 2] = fz;
  }
  // Ceiling and floor share the same wall loop but are seen from opposite sides, so the ceiling's
  // ring is reversed.
  if (k == 0) maprender_winding = 1028;
  tile_record *tile = maprender_tile(surf.tile);
  if ((surf.flags >> MAP_SURF_SKY_SHIFT) & 1)
    draw_sky_polygon(view, ring, n, tile, colour, &surf, 0);
  else
    map_polygon_hook(view, ring, n, tile, colour, m, POLYRASTER_MAP_POINTS);
  maprender_winding = 1029;
}

void draw_sector_plane(const view_record *view, const map_sector *sector, int plane, uint32_t colour) {
  draw_plane_polygon(view, sector, plane, colour);
}

// ---- wall quads -------------------------------------------------------------------------------

int clip_quad_plane(const poly_vertex q[4], poly_vertex out[4]) {
  double h0 = q[3].z - q[0].z, h1 = q[2].z - q[1].z;
  if (h0 > 0 && h1 > 0) {
    for (int i = 0; i < 4; i++) out[i] = q[i], out[i].next = i < 3 ? 1 : -3;
    return 4;
  }
  if (h0 <= 0 && h1 <= 0) return 0;
  // Heights change linearly along the wall, so top and bottom meet where the height reaches zero:
  // h0 = 3 and h1 = -1 give t = 0.75. The triangle keeps the end with positive height.
  double t = h0 / (h0 - h1);
  poly_vertex P;
  P.x = (float)(q[0].x + t * (q[1].x - q[0].x));
  P.y = (float)(q[0].y + t * (q[1].y - q[0].y));
  P.z = (float)(q[0].z + t * (q[1].z - q[0].z));
  P.u = (float)(q[0].u + t * (q[1].u - q[0].u));
  P.v = (float)(q[0].v + t * (q[1].v - q[0].v));
  if (h0 > 0)
    out[0] = q[0], out[1] = P, out[2] = q[3];
  else
    out[0] = P, out[1] = q[1], out[2] = q[2];
  out[0].next = 1, out[1].next = 1, out[2].next = -2;
  return 3;
}
