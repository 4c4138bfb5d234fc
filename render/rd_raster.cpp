// The polygon rasteriser: set-up tables, the view, near clipping, culling,
// the perspective texture mapping of one polygon and its scan conversion
// into spans, which the span fillers fill in parallel.
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <mutex>

#include "render/rd_local.h"

using namespace rd;

view_record rd::view;
poly_state rd::poly;
rd::span_entry rd::span_table[SPAN_TABLE_SIZE];

// Passed to parallel_for as its last argument. Zero means not set yet, so a count stored before
// polyraster_init_tables runs is kept.
int raster_cpu_count;
float recip_table[RECIP_TABLE_SIZE];
int64_t recip_fixed_table[RECIP_TABLE_SIZE];
int relief_row_marks[RELIEF_ROW_MARKS];

// Recursive because entry points nest: polyraster_draw_polygon holds the lock while it calls
// polyraster_draw_textured, which takes it again on the same thread.
static std::recursive_mutex &render_mutex() {
  static std::recursive_mutex *m = new std::recursive_mutex();  // outlives exit handlers
  return *m;
}
void render_lock(void) { render_mutex().lock(); }
void render_unlock(void) { render_mutex().unlock(); }

void polyraster_init_tables(void) {
  if (raster_cpu_count == 0) {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure, which lands on 1 here, so the count stays within 1 to 64.
    raster_cpu_count = n <= 1 ? 1 : n >= 64 ? 64 : (int)n;
  }
  for (int i = 1; i < RECIP_TABLE_SIZE; i++) {
    recip_table[i] = 1.0f / (float)i;
    // Puts the truncated 16-bit quotient in both halves of a 32-bit value: i = 3 gives 21845, or
    // 0x5555, and so 0x55555555. The cast comes first because i = 1 gives 0xFFFFFFFF, too large
    // for a signed 32-bit int.
    recip_fixed_table[i] = (int64_t)(65535 / i) * 65537;
  }
  for (int &m : relief_row_marks) m = -1;
}

// ---- view ----------------------------------------------------------------------

void polyraster_load_view(const frame_desc *frame, int depth_offset, const float pos[3],
                          const float right[3], const float down[3], const float forward[3],
                          float hx, float hy, float hz) {
  lock_guard lock;
  view.frame = *frame;
  // The depth buffer starts depth_offset bytes from the colour buffer and shares its pitch and
  // size. Only the pointers are kept, so both buffers must outlive the draws that use this view.
  view.depth = {(uint32_t *)((char *)frame->base + depth_offset), frame->pitch, frame->width,
                frame->height};
  for (int k = 0; k < 3; k++) {
    view.pos[k] = pos[k];
    view.right[k] = right[k];
    view.down[k] = down[k];
    view.forward[k] = forward[k];
  }
  view.hx = hx;
  view.hy = hy;
  view.hz = hz;
}

// Narrows the doubles into locals and leaves the shared state to polyraster_load_view, so it needs
// no lock of its own.
void polyraster_set_view(const frame_desc *frame, int depth_offset, const double pos[3],
                         const double right[3], const double down[3], const double forward[3],
                         float hx, float hy, float hz) {
  float p[3], r[3], d[3], f[3];
  for (int k = 0; k < 3; k++) {
    p[k] = (float)pos[k];
    r[k] = (float)right[k];
    d[k] = (float)down[k];
    f[k] = (float)forward[k];
  }
  polyraster_load_view(frame, depth_offset, p, r, d, f, hx, hy, hz);
}

// Together with polyraster_load_view_record this lets a caller save the whole view and put it back
// later. The copy holds buffer pointers, not pixels.
void render_view_get(view_record *out) {
  lock_guard lock;
  *out = view;
}

void polyraster_load_view_record(const view_record *v) {
  lock_guard lock;
  view = *v;
}

// ---- one polygon ------------------------------------------------------------------

namespace {

enum { MAX_VERTICES = 4096 };
// Being above zero, it keeps the division by z in the projection finite.
constexpr float NEAR_Z = 0.05f;

// Scratch of one polygon (the render lock guards it).
poly_vertex cam[MAX_VERTICES];
// Twice the input size, since each input edge adds at most two vertices: its start point and one
// crossing.
poly_vertex clipped[2 * MAX_VERTICES];
int exits[2 * MAX_VERTICES];
unsigned char visited[MAX_VERTICES];

// Every ring link stays inside the array.
bool links_valid(const poly_vertex *v, int n) {
  // The unsigned cast turns a negative link into a huge number, so one comparison rejects both
  // ends of the range.
  for (int i = 0; i < n; i++)
    if ((unsigned)v[i].next >= (unsigned)n) return false;
  return true;
}

// Clips the rings of cam[0..n) at z = NEAR_Z into clipped; returns the
// number of output vertices, exits gets the exit points.
int near_clip(int n, int &nexits) {
  int out = 0;
  nexits = 0;
  memset(visited, 0, (size_t)n);
  // Each unvisited vertex starts another ring, so outlines with holes or several parts are
  // handled. A walk stops at the first visited vertex, which makes it end even if the links do not
  // lead back to s.
  for (int s = 0; s < n; s++) {
    if (visited[s]) continue;
    int ring_start = out, exits_start = nexits;
    int i = s;
    while (!visited[i]) {
      visited[i] = 1;
      int j = cam[i].next;
      const poly_vertex &a = cam[i], &b = cam[j];
      bool ai = a.z >= NEAR_Z, bj = b.z >= NEAR_Z;
      if (ai) {
        clipped[out] = a;
        clipped[out].next = out + 1;
        out++;
      }
      if (ai != bj) {
        // t runs from b to a: with a.z = 0.25 and b.z = -0.15 it is 0.2 / 0.4 = 0.5, the midpoint.
        // The ends lie on different sides of the plane, so equal depths cannot reach this
        // division.
        float t = (NEAR_Z - b.z) / (a.z - b.z);
        poly_vertex &c = clipped[out];
        c.x = b.x + t * (a.x - b.x);
        c.y = b.y + t * (a.y - b.y);
        c.u = b.u + t * (a.u - b.u);
        c.v = b.v + t * (a.v - b.v);
        c.z = NEAR_Z;
        c.next = out + 1;
        // Only crossings that leave the visible side are recorded. The next vertex written is
        // where the ring comes back in, so the link from an exit is the gap along the near plane
        // that relink_exits may change.
        if (ai) exits[nexits++] = out;
        out++;
      }
      i = j;
    }
    // Fewer than three vertices enclose no area, so the ring is taken back together with its
    // exits. Otherwise its last vertex, which points one past the end, is linked to the ring's
    // start.
    if (out - ring_start < 3) {
      out = ring_start;
      nexits = exits_start;
    } else {
      clipped[out - 1].next = ring_start;
    }
  }
  return out;
}

// Joins the pieces of clipped rings so that each gap along the near plane is
// bridged by the nearest entry point.
void relink_exits(int nexits) {
  // Compares each pair of exits and swaps their links when that shortens the two gaps. Exits at x
  // = 0 and 10 that lead to entries at 9 and 1, with equal y, have gaps of 18 in all; swapped,
  // they have 2. All these points have z = NEAR_Z, so x and y suffice, and this must run before
  // the projection.
  for (int k = 1; k < nexits; k++)
    for (int m = 0; m < k; m++) {
      poly_vertex &a = clipped[exits[k]], &b = clipped[exits[m]];
      const poly_vertex &a1 = clipped[a.next], &b1 = clipped[b.next];
      float now = std::fabs(a.x - a1.x) + std::fabs(a.y - a1.y) + std::fabs(b.x - b1.x) +
                  std::fabs(b.y - b1.y);
      float cross = std::fabs(b.x - a1.x) + std::fabs(a.x - b1.x) + std::fabs(a.y - b1.y) +
                    std::fabs(b.y - a1.y);
      if (cross < now) {
        int t = a.next;
        a.next = b.next;
        b.next = t;
      }
    }
}

float clampf(float v, float lo, float hi) {
  if (!(v > lo)) return lo;  // NaN too
  return v > hi ? hi : v;
}

// Turns 0 -> 1 -> 2 -> 0 into 0 -> 2 -> 1 -> 0. The links are copied first because the second loop
// overwrites them while it still needs the old ones.
void reverse_rings(poly_vertex *v, int n) {
  int succ[2 * MAX_VERTICES];
  for (int i = 0; i < n; i++) succ[i] = v[i].next;
  for (int i = 0; i < n; i++) v[succ[i]].next = i;
}

// Gradients from three camera-space points with their texture coordinates;
// false for a plane seen edge-on.
bool gradients_from_points(const float P[3], const float Q[3], const float R[3], float uP,
                           float vP, float uQ, float vQ, float uR, float vR, int tw, int th,
                           int flags, texture_gradients &g) {
  // Texture coordinates wrap: move all three by the integer part of P's.
  float ku = std::trunc(uP), kv = std::trunc(vP);
  // The same whole number leaves all three, so their differences stay as they were while the
  // products below work on small values: 1000.25 and 1001.25 become 0.25 and 1.25. An infinite or
  // NaN shift would spoil the other points too.
  if (std::isfinite(ku) && std::isfinite(kv)) {
    uP -= ku, uQ -= ku, uR -= ku;
    vP -= kv, vQ -= kv, vR -= kv;
  }
  float E1[3] = {Q[0] - P[0], Q[1] - P[1], Q[2] - P[2]};
  float E2[3] = {R[0] - P[0], R[1] - P[1], R[2] - P[2]};
  float du1 = uQ - uP, du2 = uR - uP, dv1 = vQ - vP, dv2 = vR - vP;
  // N is E1 x E2, A is E2 x P and B is P x E1. For a view ray d with z = 1, N.d / D is 1/z, while
  // A.d / D and B.d / D are the weights of E1 and E2, also divided by z. All three are linear
  // across the screen, which is what makes constant gradients possible.
  float N[3] = {E1[1] * E2[2] - E1[2] * E2[1], E1[2] * E2[0] - E1[0] * E2[2],
                E1[0] * E2[1] - E1[1] * E2[0]};
  float A[3] = {E2[1] * P[2] - E2[2] * P[1], E2[2] * P[0] - E2[0] * P[2],
                E2[0] * P[1] - E2[1] * P[0]};
  float B[3] = {P[1] * E1[2] - P[2] * E1[1], P[2] * E1[0] - P[0] * E1[2],
                P[0] * E1[1] - P[1] * E1[0]};
  float D = N[0] * P[0] + N[1] * P[1] + N[2] * P[2];
  // D is zero when the plane passes through the eye, and every gradient below divides by it. A NaN
  // passes the first test and is caught by the second.
  if (!(D != 0) || !std::isfinite(D)) return false;
  // Moves the sample point back by half a texel for the bilinear fillers; the supplied gradients
  // get the same shift in polyraster_draw_textured.
  if (flags & POLYRASTER_BILINEAR) {
    uP -= 0.5f / (float)tw;
    vP -= 0.5f / (float)th;
  }
  const float hx = view.hx, hy = view.hy, hz = view.hz;
  g.dwdx = N[0] / (D * hz);
  g.dwdy = N[1] / (D * hz);
  // Value at screen position (0, 0), found by stepping back from the projection centre (hx, hy). A
  // plane facing the viewer at z = 4 gives zero steps and w0 = 0.25.
  g.w0 = N[2] / D - g.dwdx * hx - g.dwdy * hy;
  // Scales to 16.16 texels, so a coordinate of 1 spans tw * 65536. The constant terms multiply by
  // hz again because only the x and y parts of the ray are divided by it.
  float kU = (float)tw * 65536.0f / (D * hz), kV = (float)th * 65536.0f / (D * hz);
  g.dudx = (N[0] * uP + A[0] * du1 + B[0] * du2) * kU;
  g.dudy = (N[1] * uP + A[1] * du1 + B[1] * du2) * kU;
  g.u0 = (N[2] * uP + A[2] * du1 + B[2] * du2) * kU * hz - g.dudx * hx - g.dudy * hy;
  g.dvdx = (N[0] * vP + A[0] * dv1 + B[0] * dv2) * kV;
  g.dvdy = (N[1] * vP + A[1] * dv1 + B[1] * dv2) * kV;
  g.v0 = (N[2] * vP + A[2] * dv1 + B[2] * dv2) * kV * hz - g.dvdx * hx - g.dvdy * hy;
  return true;
}

}  // namespace

void polyraster_draw_polygon(const texture_desc *tex, const poly_vertex *verts, int count,
                             uint32_t colour, float relief, const float *mapping, int flags) {
  lock_guard lock;
  if ((flags & POLYRASTER_RELIEF) && relief != 0.0f)  // a NaN counts as not 0
    relief_draw(tex, verts, count, colour, relief, flags);
  else
    polyraster_draw_textured(tex, verts, count, colour, relief, mapping, flags);
}

void polyraster_draw_textured(const texture_desc *tex, const poly_vertex *verts, int count,
                              uint32_t colour, float, const float *mapping, int flags) {
  lock_guard lock;
  if (!tex || !tex->pixels || !verts || count < 3 || count > MAX_VERTICES) return;
  if (view.frame.width <= 0 || view.frame.height <= 0 || !view.frame.base) return;
  // Must come before any link is followed: the clipper, the gradients and scan_edges use them as
  // array indices without a check.
  if (!links_valid(verts, count)) return;
  const int W = view.frame.width, H = view.frame.height;
  const int tw = 1 << log2_floor((uint32_t)tex->width);
  const int th = 1 << log2_floor((uint32_t)tex->height);
  const poly_vertex *ring = clipped;
  int n;
  if (flags & POLYRASTER_SCREEN_VERTICES) {
    // Screen vertices skip clipping, projection and culling and have no camera-space points, so
    // the texture mapping has to come from the caller.
    if (!(flags & (POLYRASTER_MAP_POINTS | POLYRASTER_MAP_GRADIENTS)) || !mapping) return;
    ring = verts;
    n = count;
  } else {
    // Camera space, then the near clip.
    for (int i = 0; i < count; i++) {
      float p[3] = {verts[i].x, verts[i].y, verts[i].z};
      float c[3];
      to_camera(p, c);
      cam[i] = {c[0], c[1], c[2], verts[i].u, verts[i].v, verts[i].next};
    }
    int nexits;
    n = near_clip(count, nexits);
    if (n < 3) return;
    if (nexits >= 2) relink_exits(nexits);
    // Projection, last to first.
    const float hx = view.hx, hy = view.hy, hz = view.hz;
    for (int i = n - 1; i >= 0; i--) {
      float r = hz / clipped[i].z;
      clipped[i].x = hx + clipped[i].x * r;
      clipped[i].y = hy + clipped[i].y * r;
    }
    // Bounds: an empty box draws nothing.
    int xmin = W, xmax = 0, ymin = H, ymax = 0;
    for (int i = 0; i < n; i++) {
      // Clamping first keeps the conversion to int in range. A sliver whose ends round to the same
      // column or row leaves an empty box and is dropped.
      int x = round_f(clampf(clipped[i].x, 0, (float)W));
      int y = round_f(clampf(clipped[i].y, 0, (float)H));
      if (x < xmin) xmin = x;
      if (x > xmax) xmax = x;
      if (y < ymin) ymin = y;
      if (y > ymax) ymax = y;
    }
    if (!(xmin < xmax && ymin < ymax)) return;
    // Orientation: twice the signed screen area, positive clockwise (y down).
    float S = 0;
    // Sums over all rings, so a hole wound the other way subtracts its area. The clockwise square
    // (0,0), (4,0), (4,4), (0,4) gives 0 + 16 + 16 + 0 = 32.
    for (int i = 0; i < n; i++) {
      int j = clipped[i].next, k = clipped[j].next;
      S += (clipped[i].x - clipped[k].x) * clipped[j].y;
    }
    // Without culling a back-facing polygon is reversed and drawn. The two culling modes keep one
    // sign each, and their negated tests also drop a zero or NaN area.
    if (flags & POLYRASTER_NO_CULL) {
      if (S < 0) reverse_rings(clipped, n);
    } else if (flags & POLYRASTER_CULL_FRONT) {
      if (!(S < 0)) return;
      reverse_rings(clipped, n);
    } else if (!(S > 0)) {
      return;
    }
  }

  // Texture mapping.
  texture_gradients &g = poly.g;
  if ((flags & POLYRASTER_MAP_GRADIENTS) && mapping) {
    memcpy(&g, mapping, sizeof g);
    if (flags & POLYRASTER_BILINEAR) {
      // 32768 is half a texel in 16.16. The gradients are already divided by z, so the shift is
      // scaled by the matching 1/z term.
      g.dudx -= 32768.0f * g.dwdx, g.dvdx -= 32768.0f * g.dwdx;
      g.dudy -= 32768.0f * g.dwdy, g.dvdy -= 32768.0f * g.dwdy;
      g.u0 -= 32768.0f * g.w0, g.v0 -= 32768.0f * g.w0;
    }
  } else if ((flags & POLYRASTER_MAP_POINTS) && mapping) {
    // The mapping holds three world-space points of three floats each, which get the texture
    // coordinates (0,0), (1,0) and (0,1).
    float P[3], Q[3], R[3];
    to_camera(mapping, P);
    to_camera(mapping + 3, Q);
    to_camera(mapping + 6, R);
    if (!gradients_from_points(P, Q, R, 0, 0, 1, 0, 0, 1, tw, th, flags, g)) return;
  } else {
    if (flags & POLYRASTER_SCREEN_VERTICES) return;
    // Uses the unclipped vertices, so the texture does not depend on what the near plane cut away.
    // If the first three lie on one line, D is zero and nothing is drawn.
    const poly_vertex &p = cam[0], &q = cam[p.next], &r = cam[q.next];
    float P[3] = {p.x, p.y, p.z}, Q[3] = {q.x, q.y, q.z}, R[3] = {r.x, r.y, r.z};
    if (!gradients_from_points(P, Q, R, p.u, p.v, q.u, q.v, r.u, r.v, tw, th, flags, g)) return;
  }

  // Filler set-up.
  poly.dwdx8 = 8 * g.dwdx;
  poly.dudx8 = 8 * g.dudx;
  poly.dvdx8 = 8 * g.dvdx;
  // Replaces the top byte of the colour with 0x80: 0x12FF8040 becomes 0x80FF8040.
  poly.modulate = (colour & 0xFFFFFF) | 0x80000000u;
  poly.tex_base = tex->pixels;
  poly.pitch_log2 = log2_floor((uint32_t)tex->pitch);
  poly.tex_pitch = 1 << poly.pitch_log2;
  // tw and th are powers of two, so masking wraps a coordinate: with tw = 64 the mask is 63 and
  // column 70 becomes column 6.
  poly.col_mask = tw - 1;
  poly.row_mask = th - 1;
  poly.flags = flags;
  poly.frame_base = view.frame.base;
  poly.frame_pitch = view.frame.pitch;
  poly.depth_offset = (int)((char *)view.depth.base - (char *)view.frame.base);
  // Comes last because the fillers run inside this call, so poly must be complete by now.
  scan_edges(ring, n, span_filler_select(flags));
}

// ---- scan conversion -------------------------------------------------------------

namespace {
// Spans below which a batch is filled on the calling thread alone: waking
// the workers costs more than a few short spans.
constexpr int SMALL_BATCH = 48;
// upper and lower are vertex indices, with upper on the earlier row; x is the crossing at the
// current row and dx its change per row.
struct edge_entry {
  int upper, lower;
  float x, dx;
};
edge_entry edges[2 * MAX_VERTICES];
int active[2 * MAX_VERTICES];
}  // namespace

void rd::scan_edges(const poly_vertex *v, int count, span_filler filler) {
  const int W = view.frame.width, H = view.frame.height;
  // Gives the first row at or below y, so an edge from 2.3 to 5.0 covers rows 3 and 4. Leaving out
  // the end row keeps polygons that meet there from both drawing it.
  auto row_of = [H](float y) {
    float c = std::ceil(y);
    if (!(c > 0)) return 0;  // NaN too
    if (c >= (float)H) return H;
    return (int)c;
  };
  int nedges = 0, first = H, end = 0;
  for (int i = 0; i < count; i++) {
    int j = v[i].next;
    int ci = row_of(v[i].y), cj = row_of(v[j].y);
    // The edge crosses no row on the screen. This also removes horizontal edges, whose dx would
    // divide by zero.
    if (ci == cj) continue;
    if (ci < cj)
      edges[nedges++] = {i, j, 0, 0};
    else
      edges[nedges++] = {j, i, 0, 0};
    int lo = ci < cj ? ci : cj, hi = ci < cj ? cj : ci;
    if (lo < first) first = lo;
    if (hi > end) end = hi;
  }
  if (nedges == 0) return;
  // Shell sort by the y of the upper vertex.
  for (int gap = nedges / 2; gap > 0; gap /= 2)
    for (int i = gap; i < nedges; i++) {
      edge_entry e = edges[i];
      int k = i;
      while (k >= gap && v[edges[k - gap].upper].y > v[e.upper].y) {
        edges[k] = edges[k - gap];
        k -= gap;
      }
      edges[k] = e;
    }
  auto clampx = [W](float x) {
    if (!(x > 0)) return 0;
    if (x >= (float)W) return W;
    return round_f(x);
  };
  // active holds indices into edges, ordered by x. pending only moves forward, which is why the
  // edges had to be sorted by their upper y.
  int nactive = 0, pending = 0, nspans = 0;
  for (int y = first; y < end; y++) {
    const float fy = (float)y;
    // Drop edges that ended above this row, keep the rest ordered by x.
    int k = 0;
    for (int a = 0; a < nactive; a++)
      if (!(fy >= v[edges[active[a]].lower].y)) active[k++] = active[a];
    nactive = k;
    // Edges may have crossed since the last row, and the pairing below needs them in x order. An
    // insertion sort suits a list that is nearly sorted already.
    for (int a = 1; a < nactive; a++) {
      int e = active[a], b = a;
      while (b > 0 && edges[active[b - 1]].x > edges[e].x) {
        active[b] = active[b - 1];
        b--;
      }
      active[b] = e;
    }
    // Edges that start on or above this row join, after equal ones.
    while (pending < nedges && fy >= v[edges[pending].upper].y) {
      edge_entry &e = edges[pending];
      const poly_vertex &u = v[e.upper], &l = v[e.lower];
      e.dx = (l.x - u.x) / (l.y - u.y);
      // Moves x from the vertex to the row's own y: from (10, 2.5) with dx = 2, row 3 starts at
      // 11. An edge that begins above the screen is carried to row 0 the same way.
      e.x = u.x + (fy - u.y) * e.dx;
      int b = nactive++;
      while (b > 0 && edges[active[b - 1]].x > e.x) {
        active[b] = active[b - 1];
        b--;
      }
      active[b] = pending++;
    }
    // Even-odd pairs give the spans of this row.
    for (int a = 0; a + 1 < nactive; a += 2) {
      // x1 is exclusive, so it may equal W. Crossings at 10.4 and 13.6 give 10 to 14, and a
      // neighbour starting at 13.6 begins at 14, without gap or overlap.
      int x0 = clampx(edges[active[a]].x), x1 = clampx(edges[active[a + 1]].x);
      if (x0 >= x1) continue;
      span_table[nspans++] = {(int16_t)x0, (int16_t)x1, (int16_t)y};
      // The table is refilled from 0 straight away, so parallel_for must have finished these spans
      // when it returns.
      if (nspans == SPAN_TABLE_SIZE) {
        parallel_for(filler, 0, nspans, raster_cpu_count);
        nspans = 0;
      }
    }
    for (int a = 0; a < nactive; a++) edges[active[a]].x += edges[active[a]].dx;
  }
  // A small last batch is not worth waking the workers for.
  if (nspans) parallel_for(filler, 0, nspans, nspans < SMALL_BATCH ? 1 : raster_cpu_count);
}
