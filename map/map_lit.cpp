// The lit pass: each screen polygon of the camera traversal filled with
// per-pixel light from every map light. A light reaches a pixel only inside
// the parts of the surface the light sees (its surface list, found by the
// light passes), so shadows are exact; without shadows a light reaches every
// polygon whose plane faces it.
#include <algorithm>
#include <cmath>

#include "map/map_fill.h"
#include "map/map_render.h"

using namespace mapfill;

void maprender_reset_light_buffers(int light) {
  int first = light < 0 ? 0 : light, last = light < 0 ? MAP_LIGHT_MAX : light + 1;
  for (int i = first; i < last && i < MAP_LIGHT_MAX; i++) {
    // A light that never had a pass owns no lists yet (its first pass makes them).
    map_light &l = maprender_lights[i];
    std::fill(l.heads.begin(), l.heads.end(), -1);
    l.surface_count = 0;
    l.point_count = 0;
    if (!l.surfaces.empty()) l.surfaces[0].first_point = 0;
  }
  if (light < 0) maprender_light_max_points = 0;
}

void maprender_reset_all_light_buffers(void) { maprender_light_max_points = 0; }

namespace {

struct light_term {
  double qxx, qxy, qyy, qx, qy, q1;
  double lam[3], cone[3], cone_c, fac[3];
  // Row values.
  double rqx, rq1, rcone, rlam, rfac;
  double colour[3];  // x 16384
};

struct piece {
  light_term term;
  std::vector<edge> edges;
  std::vector<int> active;
  std::vector<std::pair<int, int>> cols;  // crossing columns and windings on the current row, sorted
  size_t ptr;
  int count;  // the winding number so far along the row
  // A light's records from both of its hemispheres: each half keeps its
  // side (keep_side) of g, the plane between them seen on this polygon;
  // lo, hi: the columns of the current row on that side.
  int side;
  double g[3];
  int lo, hi;
};

void light_terms(const float *g, const double n[3], int li, light_term &t) {
  const view_record &vw = maprender_view;
  double hx = vw.hx, hy = vw.hy, hz = vw.hz;
  const float *lc = maprender_light_cam_pos[li], *e = maprender_light_cam_dir[li];
  double L[3] = {lc[0], lc[1], lc[2]};
  double v = hx * n[0] + hy * n[1] - hz * n[2];
  double wq = g[0] * (hx + n[0]) + g[3] * (hy + n[1]) + g[6];
  double k = wq != 0 ? (n[0] * n[0] + n[1] * n[1] + hz * n[2]) / (hz * wq) : 0;
  double a[3] = {L[0] * n[0] - k, L[1] * n[0], L[2] * n[0]};
  double b[3] = {L[0] * n[1], L[1] * n[1] - k, L[2] * n[1]};
  double c[3] = {-v * L[0] + k * hx, -v * L[1] + k * hy, -v * L[2] - k * hz};
  auto dot = [](const double *p, const double *q) { return p[0] * q[0] + p[1] * q[1] + p[2] * q[2]; };
  t.qxx = dot(a, a), t.qxy = 2 * dot(a, b), t.qyy = dot(b, b);
  t.qx = 2 * dot(a, c), t.qy = 2 * dot(b, c), t.q1 = dot(c, c);
  double W = -4096.0 * (dot(n, L) - k);
  t.lam[0] = W * n[0], t.lam[1] = W * n[1], t.lam[2] = -W * v;
  double X = maprender_lights[li].cone_cos;
  if (X > -1) {
    double gg = 1.0 / (1.0 - X), ed[3] = {e[0], e[1], e[2]}, m = dot(ed, L);
    t.cone[0] = gg * (m * n[0] - k * e[0]);
    t.cone[1] = gg * (m * n[1] - k * e[1]);
    t.cone[2] = gg * (k * (hx * e[0] + hy * e[1] - hz * e[2]) - v * m);
    t.cone_c = -gg * X;
  } else {
    t.cone[0] = t.cone[1] = t.cone[2] = 0;
    t.cone_c = 1;
  }
  t.fac[0] = -n[0], t.fac[1] = -n[1], t.fac[2] = v;
  for (int ch = 0; ch < 3; ch++) t.colour[ch] = 16384.0 * maprender_lights[li].colour[ch];
}

void row_values(light_term &t, int y) {
  t.rqx = t.qxy * y + t.qx;
  t.rq1 = (t.qyy * y + t.qy) * y + t.q1;
  t.rcone = t.cone[1] * y + t.cone[2];
  t.rlam = t.lam[1] * y + t.lam[2];
  t.rfac = t.fac[1] * y + t.fac[2];
}

struct worker_scratch {
  std::vector<edge> poly_edges;
  std::vector<int> rows, active;
  std::vector<piece> pieces;
  std::vector<screen_point> proj, grown;
  std::vector<int> on;  // active pieces of a segment
};
thread_local worker_scratch scratch;

// Edges of one projected light record, rows clamped to [minrow, maxrow],
// the record grown by a fiftieth of a pixel all round (mitred, at most four
// times that at sharp corners). Where a record's edge is the edge of the
// polygon itself, the two are projections of one line made along two
// roads, and the record's could round a pixel off the polygon's border;
// grown, it covers it. Each edge winds +1 on the record's inside, so that
// records made to overlap by the growth still light a pixel once.
void record_edges(const std::vector<screen_point> &p, int minrow, int maxrow, std::vector<edge> &out,
                  std::vector<screen_point> &grown) {
  size_t n = p.size();
  double area = 0;
  for (size_t k = 0; k < n; k++) {
    const screen_point &a = p[k], &b = p[(k + 1) % n];
    area += (double)a.x * b.y - (double)b.x * a.y;
  }
  if (!(area != 0)) return;
  double sgn = area > 0 ? 1.0 : -1.0, grow = 0.02;
  // The outward unit normal of edge k (from point k to k + 1).
  auto normal = [&](size_t k, double &nx, double &ny) {
    const screen_point &a = p[k], &b = p[(k + 1) % n];
    double dx = (double)b.x - a.x, dy = (double)b.y - a.y, l = std::sqrt(dx * dx + dy * dy);
    if (l > 0)
      nx = sgn * dy / l, ny = -sgn * dx / l;
    else
      nx = ny = 0;
  };
  grown.resize(n);
  for (size_t k = 0; k < n; k++) {
    double ax, ay, bx, by;
    normal((k + n - 1) % n, ax, ay);
    normal(k, bx, by);
    double mx = ax + bx, my = ay + by, c = 1 + ax * bx + ay * by;
    double f = c > 0.125 ? grow / c : 4 * grow / std::fmax(std::sqrt(mx * mx + my * my), 1e-30);
    grown[k] = {(float)(p[k].x + mx * f), (float)(p[k].y + my * f)};
  }
  for (size_t k = 0; k < n; k++) {
    const screen_point &a = grown[k], &b = grown[(k + 1) % n];
    auto row = [&](float y) {
      double r = std::ceil((double)y);
      return !(r > minrow) ? minrow : r >= maxrow ? maxrow : (int)r;
    };
    int ra = row(a.y), rb = row(b.y);
    if (ra == rb) continue;
    const screen_point &t = ra < rb ? a : b, &bt = ra < rb ? b : a;
    edge e;
    e.top = std::min(ra, rb), e.bottom = std::max(ra, rb);
    double dy = (double)bt.y - t.y;
    e.slope = dy != 0 ? ((double)bt.x - t.x) / dy : 0;
    // From the end nearer the first row: an end far off the frame (a point
    // by the near plane) would cost the edge its precision.
    const screen_point &from = std::fabs(e.top - (double)t.y) <= std::fabs(e.top - (double)bt.y) ? t : bt;
    e.x = from.x + ((double)e.top - from.y) * e.slope;
    e.wind = (ra < rb) == (sgn > 0) ? -1 : 1;  // the left side, crossed first, enters
    out.push_back(e);
  }
}

}  // namespace

void maprender_lit_worker(int i) {
  const map_polygon &poly = maprender_polys[(size_t)i];
  int first = poly.first_point, n = maprender_polys[(size_t)i + 1].first_point - first;
  if (n < 3 || !poly.tile || !poly.tile->pixels) return;
  const view_record &vw = maprender_view;
  int W = vw.frame.width, H = vw.frame.height, pitch = vw.frame.pitch;
  worker_scratch &ws = scratch;
  const screen_point *pts = &maprender_points[(size_t)first];
  if (ws.poly_edges.size() < (size_t)n) ws.poly_edges.resize((size_t)n), ws.rows.resize((size_t)n);
  int m = poly_edges(pts, n, H, ws.poly_edges.data(), ws.rows.data());
  if (m < 2) return;
  int minrow = ws.poly_edges[0].top, maxrow = 0;
  for (int k = 0; k < m; k++) maxrow = std::max(maxrow, ws.poly_edges[(size_t)k].bottom);
  double s[3];
  for (int ch = 0; ch < 3; ch++) s[ch] = ((poly.colour >> (8 * ch)) & 255) * 0.5;
  double nw[3] = {poly.normal[0], poly.normal[1], poly.normal[2]}, nc[3];
  for (int r = 0; r < 3; r++) {
    const float *ax = r == 0 ? vw.right : r == 1 ? vw.down : vw.forward;
    nc[r] = nw[0] * ax[0] + nw[1] * ax[1] + nw[2] * ax[2];
  }
  const float *g = poly.grad;
  // Light pieces: the parts of the polygon each light reaches.
  size_t np = 0;
  if (!poly.sky) {
    for (int li = 0; li < maprender_light_count; li++) {
      const map_light &L = maprender_lights[li];
      if (ws.pieces.size() < np + 2) ws.pieces.resize(np + 2);
      piece *half[2] = {&ws.pieces[np], &ws.pieces[np + 1]};
      half[0]->edges.clear();
      half[1]->edges.clear();
      half[0]->side = half[1]->side = 0;
      size_t made = 1;
      if ((L.flags & 1) && map_shadows) {
        if ((int)L.heads.size() < MAPRENDER_LIGHT_BUCKETS) continue;
        // The records of each of the light pass's hemispheres go into a
        // piece of their own.
        int b = light_bucket(poly.sector, poly.surface, poly.piece);
        for (int r = L.heads[(size_t)b]; r >= 0 && r < L.surface_count; r = L.surfaces[(size_t)r].next) {
          const light_surface &rec = L.surfaces[(size_t)r];
          if (rec.sector != poly.sector || rec.surface != poly.surface || rec.piece != poly.piece) continue;
          int p0 = rec.first_point, p1 = L.surfaces[(size_t)r + 1].first_point;
          ws.proj.clear();
          double hx = vw.hx, hy = vw.hy, hz = vw.hz;
          auto cam = [&](int k, double out[3]) {
            double d[3] = {L.points[(size_t)k * 3] - (double)vw.pos[0], L.points[(size_t)k * 3 + 1] - (double)vw.pos[1],
                           L.points[(size_t)k * 3 + 2] - (double)vw.pos[2]};
            out[0] = d[0] * vw.right[0] + d[1] * vw.right[1] + d[2] * vw.right[2];
            out[1] = d[0] * vw.down[0] + d[1] * vw.down[1] + d[2] * vw.down[2];
            out[2] = d[0] * vw.forward[0] + d[1] * vw.forward[1] + d[2] * vw.forward[2];
          };
          // Clipped at the camera pass's near plane: a camera right by a lit
          // floor or ceiling has the surface on screen nearer than any
          // larger depth would keep.
          const double near = 1e-6;
          for (int k = p0; k < p1; k++) {
            double a[3], c[3];
            cam(k, a);
            cam(k + 1 < p1 ? k + 1 : p0, c);
            if (a[2] >= near) ws.proj.push_back({(float)(hz * a[0] / a[2] + hx), (float)(hz * a[1] / a[2] + hy)});
            if ((a[2] >= near) != (c[2] >= near)) {
              double t = (near - a[2]) / (c[2] - a[2]);
              double x = a[0] + t * (c[0] - a[0]), y = a[1] + t * (c[1] - a[1]);
              ws.proj.push_back({(float)(hz / near * x + hx), (float)(hz / near * y + hy)});
            }
          }
          if (ws.proj.size() < 3) continue;
          record_edges(ws.proj, minrow, maxrow, half[rec.half ? 1 : 0]->edges, ws.grown);
        }
        if (half[0]->edges.empty()) std::swap(half[0]->edges, half[1]->edges);
        if (half[0]->edges.empty()) continue;
        if (!half[1]->edges.empty()) {
          // Both hemispheres saw parts of this polygon: each keeps its side
          // of g, which is >= 0 where the polygon's point lies at or above
          // the light pass's plane, at the lit pass's pixel samples (x, y).
          double k = ((double)vw.pos[1] - L.seam_y) * vw.hz;
          double gg[3] = {k * g[0] + vw.right[1], k * g[3] + vw.down[1],
                          k * g[6] + vw.hz * vw.forward[1] - vw.hx * vw.right[1] - vw.hy * vw.down[1]};
          for (int q = 0; q < 2; q++) memcpy(half[q]->g, gg, sizeof gg);
          half[0]->side = 2, half[1]->side = 1;
          made = 2;
        }
      } else {
        const float *lc = maprender_light_cam_pos[li];
        double d = g[0] * vw.hx + g[3] * vw.hy + g[6];
        double nl = nc[0] * lc[0] + nc[1] * lc[1] + nc[2] * lc[2];
        if (!(((d * nl <= nc[2]) != (d > 0)) || std::fabs(d) <= 0.0001)) continue;
        edge e;
        e.top = minrow, e.bottom = maxrow, e.x = -1e9, e.slope = 0, e.wind = 1;
        half[0]->edges.push_back(e);
      }
      light_terms(g, nc, li, half[0]->term);
      if (made == 2) half[1]->term = half[0]->term;
      for (size_t q = 0; q < made; q++) {
        std::sort(half[q]->edges.begin(), half[q]->edges.end(),
                  [](const edge &a, const edge &b) { return a.top < b.top; });
        half[q]->active.clear();
      }
      np += made;
    }
  }
  double base[3];
  for (int ch = 0; ch < 3; ch++) base[ch] = poly.sky ? 256.0 : maprender_ambient[ch];
  int bilinear = maprender_map_view && maprender_map_view->filtering ? 1 : 0;
  const tile_record *tile = poly.tile;
  char *fbase = (char *)vw.frame.base, *dbase = (char *)vw.depth.base;

  // Level per channel at (x, y) from the active pieces.
  auto level = [&](double x, int out[3]) {
    double sum[3] = {base[0], base[1], base[2]};
    for (int a : ws.on) {
      const light_term &t = ws.pieces[(size_t)a].term;
      double Q = (t.qxx * x + t.rqx) * x + t.rq1;
      if (!(Q > 0)) continue;
      double r = 1.0 / std::sqrt(Q);
      double cone = (t.cone[0] * x + t.rcone) * r + t.cone_c;
      double lam = (t.lam[0] * x + t.rlam) * r;
      double f = (t.fac[0] * x + t.rfac) * r;
      double tt = std::max(0.0, cone) * std::max(0.0, lam) * f * f;
      for (int ch = 0; ch < 3; ch++) sum[ch] += tt * t.colour[ch];
    }
    for (int ch = 0; ch < 3; ch++) {
      double lv = sum[ch] > 0 ? std::sqrt(sum[ch] * s[ch]) : 0;
      out[ch] = lv >= 32767 ? 32767 : (int)std::floor(lv + 0.5);
    }
  };

  std::vector<int> &act = ws.active;
  act.clear();
  int taken = 0;
  edge *pe = ws.poly_edges.data();
  for (int y = minrow; y < maxrow && y < H; y++) {
    // Polygon edges of this row.
    size_t k2 = 0;
    for (size_t a = 0; a < act.size(); a++)
      if (pe[act[a]].bottom > y) act[k2++] = act[a];
    act.resize(k2);
    while (taken < m && pe[taken].top <= y) act.push_back(taken++);
    std::sort(act.begin(), act.end(), [&](int a, int b) { return pe[a].x < pe[b].x; });
    // Piece edges and their crossing columns.
    for (size_t q = 0; q < np; q++) {
      piece &pc = ws.pieces[q];
      pc.cols.clear();
      size_t w2 = 0;
      for (size_t a = 0; a < pc.active.size(); a++)
        if (pc.edges[(size_t)pc.active[a]].bottom > y) pc.active[w2++] = pc.active[a];
      pc.active.resize(w2);
      for (size_t e = 0; e < pc.edges.size(); e++)
        if (pc.edges[e].top == y) pc.active.push_back((int)e);
      for (int a : pc.active) {
        double x = pc.edges[(size_t)a].x;
        double c = std::ceil(x);
        pc.cols.push_back({c < -1e9 ? -1000000000 : c > 1e9 ? 1000000000 : (int)c, pc.edges[(size_t)a].wind});
      }
      std::sort(pc.cols.begin(), pc.cols.end());
      pc.ptr = 0;
      pc.count = 0;
      row_values(pc.term, y);
      if (pc.side) {
        pc.lo = -(1 << 30), pc.hi = 1 << 30;
        keep_side(pc.g, pc.side, 0.0, y, pc.lo, pc.hi);
      }
    }
    uint32_t *frow = (uint32_t *)(fbase + (size_t)y * pitch);
    float *drow = (float *)(dbase + (size_t)y * pitch);
    for (size_t a = 0; a + 1 < act.size(); a += 2) {
      auto col = [&](double x) {
        double c = std::ceil(x);
        return !(c > 0) ? 0 : c >= W ? W : (int)c;
      };
      int l = col(pe[act[a]].x), r = col(pe[act[a + 1]].x);
      if (poly.seam) keep_side(maprender_seam, poly.seam, 0.0, y, l, r);  // pixels sample at (x, y) here
      if (r <= l) continue;
      double w, U, V;
      span_coords(g, l, y, w, U, V);
      auto fx = [](double v) -> int32_t {
        if (!(std::fabs(v) < 9.0e18)) return 0;
        return (int32_t)(uint32_t)(uint64_t)(int64_t)std::floor(v + 0.5);
      };
      int32_t u = fx(U / w), v = fx(V / w), du = 0, dv = 0;
      int x = l;
      while (x < r) {
        // The active pieces from x to the next crossing.
        ws.on.clear();
        int seg_end = r;
        for (size_t q = 0; q < np; q++) {
          piece &pc = ws.pieces[q];
          while (pc.ptr < pc.cols.size() && pc.cols[pc.ptr].first <= x) pc.count += pc.cols[pc.ptr++].second;
          if (pc.ptr < pc.cols.size()) seg_end = std::min(seg_end, pc.cols[pc.ptr].first);
          bool own = true;
          if (pc.side) {
            own = x >= pc.lo && x < pc.hi;
            seg_end = std::min(seg_end, x < pc.lo ? pc.lo : x < pc.hi ? pc.hi : seg_end);
          }
          if (pc.count > 0 && own) ws.on.push_back((int)q);
        }
        int lv[3];
        level(x, lv);
        while (x < seg_end) {
          int part_end = std::min(seg_end, l + ((x - l) / 8 + 1) * 8);
          int le[3], st[3];
          level(part_end, le);
          for (int ch = 0; ch < 3; ch++) {
            st[ch] = (le[ch] - lv[ch]) >> 3;
            if (st[ch] < 0) st[ch] += 1;
          }
          for (; x < part_end; x++) {
            if (((x - l) & 7) == 0) {
              // Exact texture coordinates every 8 pixels.
              double w8, U8, V8;
              span_coords(g, x, y, w, U, V);
              span_coords(g, x + 8, y, w8, U8, V8);
              u = fx(U / w), v = fx(V / w);
              du = (int32_t)((uint32_t)fx(U8 / w8) - (uint32_t)u) >> 3;
              dv = (int32_t)((uint32_t)fx(V8 / w8) - (uint32_t)v) >> 3;
            }
            double wx = g[0] * (double)x + g[3] * (double)y + g[6];
            drow[x] = (float)(1.0 / wx);
            uint32_t t = texel(tile, u, v, bilinear), out = 0;
            for (int ch = 0; ch < 3; ch++) {
              int lvc = lv[ch] < 0 ? 0 : lv[ch];
              uint32_t c = (uint32_t)(((t >> (8 * ch)) & 255) * (uint32_t)lvc / 16384);
              out |= (c > 255 ? 255 : c) << (8 * ch);
            }
            frow[x] = out;
            for (int ch = 0; ch < 3; ch++) lv[ch] += st[ch];
            u = (int32_t)((uint32_t)u + (uint32_t)du);
            v = (int32_t)((uint32_t)v + (uint32_t)dv);
          }
        }
      }
    }
    for (int a : act) pe[a].x += pe[a].slope;
    for (size_t q = 0; q < np; q++)
      for (int a : ws.pieces[q].active) ws.pieces[q].edges[(size_t)a].x += ws.pieces[q].edges[(size_t)a].slope;
  }
}
