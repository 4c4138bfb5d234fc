// Portal traversal: the map seen from one viewpoint becomes a list of
// non-overlapping screen polygons (camera pass) or, from a light, the lit
// parts of the map's surfaces in world space (light pass). Walls facing the
// viewer are taken in runs, nearest run first; every piece is clipped to the
// screen regions through which its sector is still visible, openings become
// regions of the sector behind, and whatever is emitted is cut out of its
// own sector's regions.
#include <cmath>
#include <cstring>

#include "map/map_render.h"
#include "map/map_rings.h"

int maprender_pass = MAPRENDER_PASS_CAMERA;
view_record maprender_view;
std::vector<map_polygon> maprender_polys;
int maprender_poly_count;
std::vector<screen_point> maprender_points;
std::vector<uint8_t> maprender_visited;
int maprender_visited_valid;
map_light maprender_lights[MAP_LIGHT_MAX];
int maprender_light_count;
int maprender_light_index;
int maprender_light_max_points;
float maprender_light_cam_pos[MAP_LIGHT_MAX][3];
float maprender_light_cam_dir[MAP_LIGHT_MAX][3];
float maprender_ambient[4];
double maprender_seam[3];

namespace {

struct portal_entry { int ring, sector; float xmin, xmax; };
struct wall_run { int sector, first, last; float start, end; };
struct outline_point { int wall; double dx, dy; };

map_state *st;
double V[3], R[3], D[3], F[3];  // working view position and axes
double hx, hy, hz;
double M[3][3], L[3][3], o0, o1, o2;
std::vector<portal_entry> portals;
std::vector<wall_run> runs;
std::vector<uint8_t> compared;
std::vector<uint8_t> visited;
double half_plane[2];

// The current surface: each emitted piece copies it.
struct {
  int sector, surface, piece;
  uint32_t colour;
  int sky;
  tile_record *tile;
  float grad[9];
  float normal[3];
} cur;

int cb_target;      // sector behind an opening (push_portal)
int cb_cut_sector;  // sector being cut (push_polygon)

double dot3(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void cross3(const double a[3], const double b[3], double o[3]) {
  o[0] = a[1] * b[2] - a[2] * b[1];
  o[1] = a[2] * b[0] - a[0] * b[2];
  o[2] = a[0] * b[1] - a[1] * b[0];
}
double cross2(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }

void to_camera(const double p[3], double out[3]) {
  double d[3] = {p[0] - V[0], p[1] - V[1], p[2] - V[2]};
  out[0] = dot3(d, R), out[1] = dot3(d, D), out[2] = dot3(d, F);
}
void dir_to_camera(const double p[3], double out[3]) {
  out[0] = dot3(p, R), out[1] = dot3(p, D), out[2] = dot3(p, F);
}

void set_levelled_rotation(double turn) {
  double p = std::atan2(F[2], std::sqrt(F[0] * F[0] + F[1] * F[1])), q = std::atan2(R[2], D[2]);
  double cp = std::cos(p), sp = std::sin(p), cq = std::cos(q), sq = std::sin(q);
  double ca = std::cos(turn), sa = std::sin(turn);
  M[0][0] = cq * ca - sa * sq * sp, M[0][1] = sq * cp, M[0][2] = -cq * sa - sq * ca * sp;
  M[1][0] = -sq * ca - cq * sa * sp, M[1][1] = cq * cp, M[1][2] = sa * sq - cq * ca * sp;
  M[2][0] = cp * sa, M[2][1] = sp, M[2][2] = cp * ca;
  for (int j = 0; j < 3; j++)
    for (int k = 0; k < 3; k++) L[j][k] = M[0][j] * R[k] + M[1][j] * D[k] + M[2][j] * F[k];
  o0 = hz * M[0][2] - hx * M[0][0] - hy * M[0][1];
  o1 = hz * M[1][2] - hx * M[1][0] - hy * M[1][1];
  o2 = hz * M[2][2] - hx * M[2][0] - hy * M[2][1];
}

void levelled(double x, double y, double z, float out[3]) {
  double d[3] = {x - V[0], y - V[1], z - V[2]};
  out[0] = (float)dot3(L[0], d), out[1] = (float)dot3(L[1], d), out[2] = (float)dot3(L[2], d);
}

void real_screen(double x, double y, float *sx, float *sy) {
  double w = M[2][0] * x + M[2][1] * y + o2;
  *sx = (float)(hz * (M[0][0] * x + M[0][1] * y + o0) / w + hx);
  *sy = (float)(hz * (M[1][0] * x + M[1][1] * y + o1) / w + hy);
}

void push_entry(int ring, int sector) {
  portal_entry e;
  e.ring = ring, e.sector = sector;
  polyring_extent(ring, &e.xmin, &e.xmax);
  portals.push_back(e);
}

void clear_portals(void) {
  for (portal_entry &e : portals) polyring_free(e.ring);
  portals.clear();
}

// ---- runs --------------------------------------------------------------------------------------

void collect_wall_runs(int s) {
  if (s < 0 || s >= st->sector_count) return;
  visited[(size_t)s] = 1;
  const map_sector &S = st->sectors[s];
  if (!S.walls) return;
  size_t loop_first = runs.size();
  for (int i = 0; i < S.wall_count; i++) {
    int nx = mapi::wall_next(S, i);
    if (nx < 0) continue;
    const map_wall &P = S.walls[i], &Q = S.walls[nx];
    double dx = (double)Q.x - P.x, dy = (double)Q.y - P.y;
    bool close_loop = nx < i;
    if (dx * (P.y - V[1]) < dy * (P.x - V[0])) {
      double a = half_plane[0] * (P.x - V[0]) + half_plane[1] * (P.y - V[1]);
      double b = half_plane[0] * (Q.x - V[0]) + half_plane[1] * (Q.y - V[1]);
      double start = 0, end = 1;
      bool skip = false;
      if (a <= 0) {
        if (b <= 0)
          skip = true;
        else
          start = a / (a - b);
      }
      if (!skip && b <= 0) end = a / (a - b);
      if (!skip && start < end) {
        wall_run *last = runs.size() > loop_first ? &runs.back() : nullptr;
        wall_run *first = runs.size() > loop_first ? &runs[loop_first] : nullptr;
        if (last && mapi::wall_next(S, last->last) == i && last->end == 1.0f) {
          last->last = i;
          last->end = (float)end;
          if (first != last && first->first == nx && first->start == 0.0f) {
            first->first = last->first;
            first->start = last->start;
            runs.pop_back();
          }
        } else if (first && first->first == nx && first->start == 0.0f) {
          first->first = i;
          first->start = (float)start;
        } else {
          runs.push_back({s, i, i, (float)start, (float)end});
        }
      }
    }
    if (close_loop) loop_first = runs.size();
  }
}

// Outline of a run relative to the viewer; returns the number of walls.
int wall_run_outline(const wall_run &r, std::vector<outline_point> &out) {
  out.clear();
  const map_sector &S = st->sectors[r.sector];
  auto lerp = [&](int w, double t, outline_point &p) {
    int n = mapi::wall_next(S, w);
    const map_wall &a = S.walls[w], &b = S.walls[n < 0 ? w : n];
    p.wall = w;
    p.dx = a.x + t * ((double)b.x - a.x) - V[0];
    p.dy = a.y + t * ((double)b.y - a.y) - V[1];
  };
  outline_point p;
  lerp(r.first, r.start, p);
  out.push_back(p);
  if (r.first == r.last && r.start < r.end) {
    lerp(r.first, r.end, p);
    out.push_back(p);
    return 1;
  }
  int w = r.first;
  for (int guard = S.wall_count; guard-- > 0;) {
    int n = mapi::wall_next(S, w);
    if (n < 0) break;
    p.wall = n;
    p.dx = S.walls[n].x - V[0];
    p.dy = S.walls[n].y - V[1];
    out.push_back(p);
    w = n;
    if (n == r.last) break;
  }
  if (r.end > 0) {
    lerp(r.last, r.end, p);
    out.push_back(p);
  }
  return (int)out.size() - 1;
}

double swept(const std::vector<outline_point> &o, double ux, double uy, double wx, double wy) {
  double sum = 0;
  for (size_t i = 0; i + 1 < o.size(); i++) {
    double px = o[i].dx, py = o[i].dy, qx = o[i + 1].dx - px, qy = o[i + 1].dy - py;
    double lo = 0, hi = 1;
    auto limit = [&](double g0, double g1) {
      if (g1 == 0) {
        if (g0 < 0) hi = -1;
      } else if (g1 > 0) {
        lo = std::fmax(lo, -g0 / g1);
      } else {
        hi = std::fmin(hi, -g0 / g1);
      }
    };
    limit(cross2(ux, uy, px, py), cross2(ux, uy, qx, qy));
    limit(cross2(px, py, wx, wy), cross2(qx, qy, wx, wy));
    if (lo >= hi) continue;
    double ax = px + lo * qx, ay = py + lo * qy, bx = px + hi * qx, by = py + hi * qy;
    sum += cross2(ax, ay, bx, by);
  }
  return sum;
}

std::vector<outline_point> oa, ob, od;

int wall_run_order(const wall_run &a, const wall_run &b) {
  wall_run_outline(a, oa);
  wall_run_outline(b, ob);
  const outline_point &a0 = oa.front(), &an = oa.back(), &b0 = ob.front(), &bn = ob.back();
  double ux = a0.dx, uy = a0.dy, wx = bn.dx, wy = bn.dy;
  if (cross2(a0.dx, a0.dy, b0.dx, b0.dy) > 0) ux = b0.dx, uy = b0.dy;
  if (cross2(an.dx, an.dy, bn.dx, bn.dy) > 0) wx = an.dx, wy = an.dy;
  if (cross2(ux, uy, wx, wy) <= 0) return 0;
  double sa = swept(oa, ux, uy, wx, wy), sb = swept(ob, ux, uy, wx, wy);
  return sa < sb ? -1 : sb < sa ? 1 : 0;
}

// ---- gradients ---------------------------------------------------------------------------------

void plane_normal(const map_sector &S, int plane, double out[3]) {
  double gx = S.slope[plane][0], gy = S.slope[plane][1];
  double n = std::sqrt(gx * gx + gy * gy + 1);
  double sgn = plane ? -1 : 1;
  out[0] = sgn * gx / n, out[1] = sgn * gy / n, out[2] = sgn / n;
}

// Camera-space points x 256 of three map points: P, then U and V relative to P.
void pui(const double pts[3][3], double P[3], double U[3], double Vv[3]) {
  double c[3][3];
  for (int j = 0; j < 3; j++) to_camera(pts[j], c[j]);
  for (int k = 0; k < 3; k++) {
    P[k] = c[0][k] * 256, U[k] = (c[1][k] - c[0][k]) * 256, Vv[k] = (c[2][k] - c[0][k]) * 256;
  }
}

void plane_gradients(const map_sector &S, int plane, const map_surface &s, const tile_record *t,
                     const double nrm[3]) {
  double us = s.u_scale, su = s.shear_x, sv = s.shear_y, vs = s.v_scale;
  double det = us * vs - su * sv;
  double pts[3][3];
  const double uv[3][2] = {{0, 0}, {1, 0}, {0, 1}};
  double x0 = S.walls[0].x, y0 = S.walls[0].y, ex = 1, ey = 0;
  bool rel = (s.flags & MAP_SURF_RELALIGN) != 0;
  if (rel) {
    int n = mapi::wall_next(S, 0);
    double dx = S.walls[n < 0 ? 0 : n].x - x0, dy = S.walls[n < 0 ? 0 : n].y - y0;
    double len = std::sqrt(dx * dx + dy * dy);
    if (len > 0) ex = dx / len, ey = dy / len;
  }
  for (int j = 0; j < 3; j++) {
    double du = uv[j][0] - s.u_offset, dv = uv[j][1] - s.v_offset, a = 0, b = 0;
    if (det != 0) a = (du * vs - su * dv) / det, b = (us * dv - sv * du) / det;
    double x = a, y = b;
    if (rel) x = x0 + a * ex - b * ey, y = y0 + a * ey + b * ex;
    if (det == 0) x = y = 0;
    pts[j][0] = x, pts[j][1] = y, pts[j][2] = map_surface_height(&S, plane, x, y);
  }
  double P[3], U[3], Vv[3], nc[3];
  pui(pts, P, U, Vv);
  dir_to_camera(nrm, nc);
  maprender_texture_gradients(P, U, Vv, nc, t->width, t->height, cur.grad);
}

void wall_gradients(const map_sector &S, int w, const map_surface &s, const tile_record *t, int piece,
                    const map_wall_ref *nb, int k, const double nrm[3]) {
  int n = mapi::wall_next(S, w);
  const map_wall &a = S.walls[w], &b = S.walls[n < 0 ? w : n];
  double dx = (double)b.x - a.x, dy = (double)b.y - a.y, len = std::sqrt(dx * dx + dy * dy);
  double ex = len > 0 ? dx / len : 0, ey = len > 0 ? dy / len : 0;
  double G = map_surface_height(&S, 0, a.x, a.y), H = S.z[0];
  if (s.flags & MAP_SURF_RELALIGN) {
    if (k <= 0)
      H = S.z[1];
    else
      H = st->sectors[nb[piece == 0 ? 0 : (piece - 1) / 2].sector].z[0];
  }
  double us = s.u_scale, su = s.shear_x, sv = s.shear_y, vs = s.v_scale;
  double cu = s.u_offset - su * G, cv = s.v_offset - vs * H;
  double det = us * vs - su * sv;
  const double uv[3][2] = {{0, 0}, {1, 0}, {0, 1}};
  double pts[3][3];
  for (int j = 0; j < 3; j++) {
    double du = uv[j][0] - cu, dv = uv[j][1] - cv, ss = 0, z = 0;
    if (det != 0) ss = (du * vs - su * dv) / det, z = (us * dv - sv * du) / det;
    pts[j][0] = a.x + ss * ex, pts[j][1] = a.y + ss * ey, pts[j][2] = z;
  }
  double P[3], U[3], Vv[3], nc[3];
  pui(pts, P, U, Vv);
  dir_to_camera(nrm, nc);
  maprender_texture_gradients(P, U, Vv, nc, t->width, t->height, cur.grad);
}

void sky_gradients(const map_surface &s, const tile_record *t) {
  if (cur.sky != 1) return;
  const double k = 131072.0 / M_PI;
  double th = std::atan2(F[1], F[0]), ph = std::asin(std::fmax(-1.0, std::fmin(1.0, F[2])));
  double A = 65536.0 * s.u_offset - k * th, B = 65536.0 * s.v_offset - k * ph;
  double P[3] = {A, B, 65536.0}, U[3] = {65536.0 * s.u_scale, 65536.0 * s.shear_y, 0},
         Vv[3] = {65536.0 * s.shear_x, 65536.0 * s.v_scale, 0}, nc[3] = {0, 0, 1};
  maprender_texture_gradients(P, U, Vv, nc, t->width, t->height, cur.grad);
}

void skybox_face_gradients(int face, float out[9]) {
  double w = cur.tile ? cur.tile->width : 64;
  double a = (w + 1.15) / w;
  double tbl[6][3][3] = {
      {{-a, (5 * a + 1) / 6, 1}, {2 * a, 0, 0}, {0, 12 * a, 0}},
      {{a, (-17 * a - 1) / 6, -1}, {2 * a, 0, 0}, {0, -12 * a, 0}},
      {{-1, a, (-41 * a - 1) / 6}, {0, -2 * a, 0}, {0, 0, 12 * a}},
      {{1, -a, (-17 * a - 1) / 6}, {0, 2 * a, 0}, {0, 0, 12 * a}},
      {{a, -1, (-5 * a - 1) / 6}, {2 * a, 0, 0}, {0, 0, 12 * a}},
      {{-a, 1, (-29 * a - 1) / 6}, {-2 * a, 0, 0}, {0, 0, 12 * a}},
  };
  double c[3][3];
  for (int j = 0; j < 3; j++) {
    double d[3] = {tbl[face - 10][j][0] * 65536, tbl[face - 10][j][1] * 65536, tbl[face - 10][j][2] * 65536};
    dir_to_camera(d, c[j]);
  }
  double nc[3] = {0, 0, 1};
  maprender_texture_gradients(c[0], c[1], c[2], nc, cur.tile ? cur.tile->width : 64,
                              cur.tile ? cur.tile->height : 64, out);
}

// ---- piece callbacks ---------------------------------------------------------------------------

// The hemisphere being traversed, and whether the pass has two.
int cur_half;
bool two_halves;
std::vector<screen_point> flanged;
std::vector<uint8_t> seam_marks;
std::vector<double> world_points;

// The near plane of transform_clip, in levelled depth. A hemisphere ends a
// hair short of the seam between the two: where its region is cut near the
// seam (the camera's frame clipped at a depth of 0.001, every side of the
// light's square) and where a surface passing by the eye is cut by the near
// plane. The vertices there are marked by this value in z (which a region's
// ring has no other use for; a surface's ring holds its depth there, which
// is this value exactly where the near plane cut it).
constexpr float SEAM_Z = 1e-6f;

// The two rings of the clip under way (a region, then the piece clipped to
// it), for the marks of its results.
int clip_a = -1, clip_b = -1;

// A levelled screen point in the direction of the plane between the
// hemispheres (within a thousandth of a radian of it): where the near edge
// lies. An edge between two marked points runs along the near edge when its
// middle lies there too; else it is a chord across the view (a shadow's
// edge from one side of the light's square to the other, say).
bool far_out(double x, double y) { return std::fmax(std::fabs(x - hx), std::fabs(y - hy)) >= 1000 * hz; }
bool seam_run(const ring_vertex &a, const ring_vertex &b) {
  return a.z == SEAM_Z && b.z == SEAM_Z && far_out(0.5 * ((double)a.x + b.x), 0.5 * ((double)a.y + b.y));
}

// (x, y) lies on a marked edge of the ring (seam_run), to the float
// precision of its (large) coordinates there.
bool on_marked_edge(int ring, double x, double y) {
  if (ring < 0) return false;
  int n = polyring_count(ring), v = ring;
  for (int i = 0; i < n; i++) {
    const ring_vertex &a = ring_store[(size_t)v], &b = ring_store[(size_t)a.next];
    v = a.next;
    if (!seam_run(a, b)) continue;
    double ex = (double)b.x - a.x, ey = (double)b.y - a.y, px = x - a.x, py = y - a.y, ee = ex * ex + ey * ey;
    double big = 1 + std::fmax(std::fmax(std::fabs(a.x), std::fabs(a.y)), std::fmax(std::fabs(b.x), std::fabs(b.y)));
    double tol = 0x1p-20 * big;
    if (!(ee > 0)) {
      if (std::fabs(px) <= tol && std::fabs(py) <= tol) return true;
      continue;
    }
    double t = (px * ex + py * ey) / ee, off = std::fabs(px * ey - py * ex) / std::sqrt(ee);
    if (off <= tol && t * std::sqrt(ee) >= -tol && (t - 1) * std::sqrt(ee) <= tol) return true;
  }
  return false;
}
// A vertex of the clip's result on the near edge (or marked itself, as a
// copy of a marked vertex).
bool seam_vertex(const ring_vertex &r) {
  return r.z == SEAM_Z || on_marked_edge(clip_a, r.x, r.y) || on_marked_edge(clip_b, r.x, r.y);
}
// Marks a finished piece that becomes a region (or is clipped again), while
// the rings it came from still exist.
void mark_seam(int ring) {
  int n = polyring_count(ring), v = ring;
  for (int i = 0; i < n; i++) {
    ring_vertex &r = ring_store[(size_t)v];
    r.z = seam_vertex(r) ? SEAM_Z : 0.0f;
    v = r.next;
  }
}
// Which edges of a finished piece (in ring order, edge i from vertex i to
// the next) run along the near edge, into seam_marks; true when any does.
bool seam_marks_of(int ring) {
  int n = polyring_count(ring), v = ring;
  seam_marks.resize((size_t)n);
  for (int i = 0; i < n; i++) {
    seam_marks[(size_t)i] = seam_vertex(ring_store[(size_t)v]);
    v = ring_store[(size_t)v].next;
  }
  bool any = false, first = seam_marks.empty() ? false : seam_marks[0] != 0;
  v = ring;
  for (int i = 0; i < n; i++) {
    const ring_vertex &a = ring_store[(size_t)v], &b = ring_store[(size_t)a.next];
    bool next = i + 1 < n ? seam_marks[(size_t)i + 1] != 0 : first;
    seam_marks[(size_t)i] =
        seam_marks[(size_t)i] && next && far_out(0.5 * ((double)a.x + b.x), 0.5 * ((double)a.y + b.y));
    any |= seam_marks[(size_t)i] != 0;
    v = a.next;
  }
  return any;
}

// Camera pass with two hemispheres: each edge of a screen polygon (from
// point `first` on) that runs along the hemisphere's near edge (seam_marks)
// gets a flange reaching 2 pixels past the seam; the fillers keep only this
// hemisphere's side. Returns the polygon's seam word.
int flange_at_seam(size_t first) {
  const double *f = maprender_seam;
  double sgn = cur_half ? -1.0 : 1.0, gl = std::sqrt(f[0] * f[0] + f[1] * f[1]);
  size_t n = maprender_points.size() - first;
  if (!(gl > 0) || n < 3 || seam_marks.size() != n) return 0;
  double nx = -sgn * f[0] / gl, ny = -sgn * f[1] / gl;  // towards the other hemisphere
  auto past = [&](const screen_point &q) {
    double reach = sgn * (f[0] * q.x + f[1] * q.y + f[2]) / gl + 2;
    return screen_point{(float)(q.x + nx * reach), (float)(q.y + ny * reach)};
  };
  flanged.clear();
  bool any = false;
  for (size_t i = 0; i < n; i++) {
    screen_point a = maprender_points[first + i], b = maprender_points[first + (i + 1) % n];
    flanged.push_back(a);
    if (seam_marks[i]) {
      flanged.push_back(past(a));
      flanged.push_back(past(b));
      any = true;
    }
  }
  if (!any) return 0;
  maprender_points.resize(first);
  maprender_points.insert(maprender_points.end(), flanged.begin(), flanged.end());
  return cur_half + 1;
}

void emit_polygon(int ring) {
  if (maprender_polys.size() < (size_t)maprender_poly_count + 2)
    maprender_polys.resize(std::max<size_t>(4096, maprender_polys.size() * 2));
  map_polygon &p = maprender_polys[(size_t)maprender_poly_count];
  p.first_point = (int)maprender_points.size();
  bool at_seam = two_halves && seam_marks_of(ring);
  int n = polyring_count(ring), v = ring;
  for (int i = 0; i < n; i++) {
    screen_point sp;
    real_screen(ring_store[(size_t)v].x, ring_store[(size_t)v].y, &sp.x, &sp.y);
    maprender_points.push_back(sp);
    v = ring_store[(size_t)v].next;
  }
  p.seam = at_seam ? flange_at_seam((size_t)p.first_point) : 0;
  p.sector = cur.sector, p.surface = cur.surface, p.piece = cur.piece;
  p.colour = cur.colour;
  p.sky = cur.sky ? 1 : 0;
  p.tile = cur.tile;
  if (cur.sky >= 10)
    skybox_face_gradients(cur.sky, p.grad);
  else
    memcpy(p.grad, cur.grad, sizeof p.grad);
  memcpy(p.normal, cur.normal, sizeof p.normal);
  maprender_poly_count++;
  maprender_polys[(size_t)maprender_poly_count].first_point = (int)maprender_points.size();
  polyring_free(ring);
}

void emit_light_polygon(int ring) {
  map_light &l = maprender_lights[maprender_light_index];
  if (cur.sky) {
    polyring_free(ring);
    return;
  }
  int n = polyring_count(ring), v = ring;
  if (l.surfaces.size() < (size_t)l.surface_count + 2)
    l.surfaces.resize(std::max<size_t>(256, l.surfaces.size() * 2));
  light_surface &rec = l.surfaces[(size_t)l.surface_count];
  rec.first_point = l.point_count;
  // Where the surface crosses the hemispheres' seam (the plane y = the
  // light's y), the hemisphere stops a hair short of it: an edge of the
  // record on that near edge (seam_marks) gets a flange across the seam,
  // within the surface (along u, the surface's direction across the seam),
  // and the lit pass keeps each hemisphere's records to its own side.
  double s = cur_half ? -1.0 : 1.0, un = s * cur.normal[1];
  double u[3] = {-un * cur.normal[0], s - un * cur.normal[1], -un * cur.normal[2]};
  double ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  bool can_flange = ul > 1e-6 && seam_marks_of(ring);
  auto put = [&](const double q[3]) {
    if ((size_t)(l.point_count + 1) * 3 > l.points.size()) l.points.resize(std::max<size_t>(3072, l.points.size() * 2));
    for (int c = 0; c < 3; c++) l.points[(size_t)l.point_count * 3 + c] = (float)q[c];
    l.point_count++;
  };
  // A point moved along u to a little past the seam.
  auto past = [&](const double q[3]) {
    double t = (s * (V[1] - q[1]) + 1e-3 * (1 + std::fabs(q[0] - V[0]) + std::fabs(q[1] - V[1]) +
                                           std::fabs(q[2] - V[2]))) / (s * u[1] / ul);
    double o[3] = {q[0] + t * u[0] / ul, q[1] + t * u[1] / ul, q[2] + t * u[2] / ul};
    put(o);
  };
  world_points.resize((size_t)n * 3);
  for (int i = 0; i < n; i++) {
    const ring_vertex &r = ring_store[(size_t)v];
    float sx, sy;
    real_screen(r.x, r.y, &sx, &sy);
    double w = cur.grad[0] * sx + cur.grad[3] * sy + cur.grad[6];
    double k = w != 0 ? 1.0 / (w * hz) : 0;
    for (int c = 0; c < 3; c++)
      world_points[(size_t)i * 3 + c] = V[c] + k * (hz * F[c] + (sx - hx) * R[c] + (sy - hy) * D[c]);
    v = r.next;
  }
  int points = 0;
  for (int i = 0; i < n; i++) {
    put(&world_points[(size_t)i * 3]);
    points++;
    if (can_flange && seam_marks[(size_t)i]) {
      past(&world_points[(size_t)i * 3]);
      past(&world_points[(size_t)((i + 1) % n) * 3]);
      points += 2;
    }
  }
  rec.sector = cur.sector, rec.surface = cur.surface, rec.piece = cur.piece;
  rec.half = cur_half;
  int b = light_bucket(cur.sector, cur.surface, cur.piece);
  rec.next = l.heads[(size_t)b];
  l.heads[(size_t)b] = l.surface_count;
  if (points > maprender_light_max_points) maprender_light_max_points = points;
  l.surface_count++;
  l.surfaces[(size_t)l.surface_count].first_point = l.point_count;
  polyring_free(ring);
}

void push_portal(int ring) {
  if (cb_target >= 0 && cb_target < st->sector_count && !visited[(size_t)cb_target]) collect_wall_runs(cb_target);
  mark_seam(ring);
  push_entry(ring, cb_target);
}

void push_polygon(int ring) {
  mark_seam(ring);
  push_entry(ring, cb_cut_sector);
}

void draw_skybox(int piece);

// Transforms a ring of map points into the levelled frame, clips it at the
// near plane, projects it and combines it with the sector's regions: flag 1
// emits the parts inside them, flag 2 cuts it out of them. Frees the ring.
void transform_clip(int s, int next, int ring, int flags) {
  const float NEAR = SEAM_Z;
  if (ring < 0) return;
  int n = polyring_count(ring), v = ring;
  bool any_front = false, finite = true;
  for (int i = 0; i < n; i++) {
    ring_vertex &r = ring_store[(size_t)v];
    float o[3];
    levelled(r.x, r.y, r.z, o);
    r.x = o[0], r.y = o[1], r.z = o[2];
    any_front |= r.z >= NEAR;
    finite &= std::isfinite(o[0]) && std::isfinite(o[1]) && std::isfinite(o[2]);
    v = r.next;
  }
  // Nothing behind the eye, and nothing that is no number (a map or camera
  // with such coordinates draws nothing there).
  if (!any_front || !finite) {
    polyring_free(ring);
    return;
  }
  // Near clip.
  v = ring;
  for (int i = 0; i < n; i++) {
    int nx = ring_store[(size_t)v].next;
    ring_vertex a = ring_store[(size_t)v], b = ring_store[(size_t)nx];
    if ((a.z >= NEAR) != (b.z >= NEAR)) {
      // Always from the end in front: two rings that share the edge, each
      // running it its own way, cut it at the same point.
      if (b.z >= NEAR) std::swap(a, b);
      double t = (NEAR - a.z) / ((double)b.z - a.z);
      int c = polyring_alloc_vertex(v);
      ring_vertex &cv = ring_store[(size_t)c];
      cv.x = (float)(a.x + t * ((double)b.x - a.x));
      cv.y = (float)(a.y + t * ((double)b.y - a.y));
      cv.z = NEAR;
    }
    v = nx;
  }
  n = polyring_count(ring);
  v = ring;
  int keep = -1, kept = 0;
  for (int i = 0; i < n; i++) {
    int nx = ring_store[(size_t)v].next;
    if (ring_store[(size_t)v].z < NEAR) {
      int pv = ring_store[(size_t)v].prev;
      ring_store[(size_t)pv].next = nx;
      ring_store[(size_t)nx].prev = pv;
      ring_store[(size_t)v].next = v;
      ring_store[(size_t)v].prev = v;
      polyring_free(v);
    } else {
      keep = v;
      kept++;
    }
    v = nx;
  }
  if (kept < 3) {
    polyring_free(keep);
    return;
  }
  ring = keep;
  v = ring;
  for (int i = 0; i < kept; i++) {
    ring_vertex &r = ring_store[(size_t)v];
    // A point that lies on the plane between the hemispheres (to the float
    // precision of its levelled coordinates: the viewer's own foot on a
    // ceiling or floor, a wall cut at the half-plane) is marked as a cut
    // there, like the near plane's.
    bool on_seam = r.z <= NEAR + 4e-7f * (std::fabs(r.x) + std::fabs(r.y));
    r.x = (float)(hz * r.x / r.z + hx);
    r.y = (float)(hz * r.y / r.z + hy);
      if (on_seam) r.z = NEAR;
    v = r.next;
  }
  if (polyring_area2(ring) < 0) polyring_reverse(ring);
  ring = polyring_monotone_fix(ring);
  float xmin, xmax;
  polyring_extent(ring, &xmin, &xmax);
  size_t at_start = portals.size();
  if (flags & 1) {
    void (*cb)(int);
    cb_target = next;
    if (next >= 0)
      cb = push_portal;
    else if (maprender_pass == MAPRENDER_PASS_LIGHT)
      cb = emit_light_polygon;
    else if (cur.sky < 2)
      cb = emit_polygon;
    else
      cb = draw_skybox;
    for (size_t i = at_start; i-- > 0;) {
      if (portals[i].sector != s || portals[i].xmax <= xmin || xmax <= portals[i].xmin) continue;
      clip_a = portals[i].ring, clip_b = ring;
      polyring_intersect(portals[i].ring, ring, 0, cb);
    }
  }
  if (flags & 2) {
    cb_cut_sector = s;
    for (size_t i = at_start; i-- > 0;) {
      if (portals[i].sector != s || portals[i].xmax <= xmin || xmax <= portals[i].xmin) continue;
      int entry = portals[i].ring;
      clip_a = entry, clip_b = ring;
      polyring_intersect(entry, ring, 1, push_polygon);
      polyring_free(entry);
      portals[i] = portals.back();
      portals.pop_back();
    }
  }
  polyring_free(ring);
}

void draw_skybox(int piece) {
  static const double corners[6][4][3] = {
      {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}},
      {{-1, 1, -1}, {1, 1, -1}, {1, -1, -1}, {-1, -1, -1}},
      {{-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}, {-1, 1, -1}},
      {{1, 1, -1}, {1, 1, 1}, {1, -1, 1}, {1, -1, -1}},
      {{-1, -1, 1}, {-1, -1, -1}, {1, -1, -1}, {1, -1, 1}},
      {{1, 1, 1}, {1, 1, -1}, {-1, 1, -1}, {-1, 1, 1}},
  };
  int saved = cur.sky, saved_a = clip_a, saved_b = clip_b;
  mark_seam(piece);  // the faces' pieces learn the seam from it
  for (int f = 0; f < 6; f++) {
    // Directions only: the cube moves with the viewer.
    float p[4][3];
    for (int c = 0; c < 4; c++)
      for (int j = 0; j < 3; j++)
        p[c][j] = (float)(L[j][0] * corners[f][c][0] + L[j][1] * corners[f][c][1] + L[j][2] * corners[f][c][2]);
    float q[8][3];
    int m = 0;
    for (int c = 0; c < 4; c++) {
      const float *a = p[c], *b = p[(c + 1) & 3];
      if (a[2] >= 1e-6f) memcpy(q[m++], a, sizeof q[0]);
      if ((a[2] >= 1e-6f) != (b[2] >= 1e-6f)) {
        double t = (1e-6 - a[2]) / ((double)b[2] - a[2]);
        q[m][0] = (float)(a[0] + t * (b[0] - a[0])), q[m][1] = (float)(a[1] + t * (b[1] - a[1]));
        q[m][2] = 1e-6f;
        m++;
      }
    }
    if (m < 3) continue;
    int ring = -1, first = -1;
    for (int i = 0; i < m; i++) {
      ring = polyring_alloc_vertex(ring);
      if (first < 0) first = ring;
      ring_store[(size_t)ring].x = (float)(hz * q[i][0] / q[i][2] + hx);
      ring_store[(size_t)ring].y = (float)(hz * q[i][1] / q[i][2] + hy);
    }
    if (polyring_area2(first) < 0) polyring_reverse(first);
    int face = polyring_monotone_fix(first);
    cur.sky = 10 + f;
    clip_a = face, clip_b = piece;
    polyring_intersect(face, piece, 0, emit_polygon);
    polyring_free(face);
  }
  clip_a = saved_a, clip_b = saved_b;
  cur.sky = saved;
  polyring_free(piece);
}

int sky_kind(const map_surface &s) {
  if (s.flags & (2 << MAP_SURF_SKY_SHIFT)) return 2;
  if (s.flags & (1 << MAP_SURF_SKY_SHIFT)) return 1;
  return 0;
}

int ring_of(const double (*pts)[3], int n) {
  int ring = -1, first = -1;
  for (int i = 0; i < n; i++) {
    ring = polyring_alloc_vertex(ring);
    if (first < 0) first = ring;
    ring_store[(size_t)ring].x = (float)pts[i][0];
    ring_store[(size_t)ring].y = (float)pts[i][1];
    ring_store[(size_t)ring].z = (float)pts[i][2];
  }
  return first;
}

std::vector<double> fan;

void draw_sector(const wall_run &run) {
  int s = run.sector;
  const map_sector &S = st->sectors[s];
  int nw = wall_run_outline(run, od);
  cur.sector = s;
  cur.piece = 0;
  // Ceiling, then floor: the fan between the viewer and the run.
  for (int i = 0; i < 2; i++) {
    double h = map_surface_height(&S, i, V[0], V[1]);
    if (i == 0 ? !(h <= V[2]) : !(h > V[2])) continue;
    const map_surface &surf = i ? S.floor : S.ceiling;
    cur.colour = map_colour_word(surf.colour);
    double nrm[3];
    plane_normal(S, i, nrm);
    for (int k = 0; k < 3; k++) cur.normal[k] = (float)nrm[k];
    int cnt = (int)od.size() + 1;
    fan.resize((size_t)cnt * 3);
    double (*pts)[3] = (double (*)[3])fan.data();
    pts[0][0] = V[0], pts[0][1] = V[1], pts[0][2] = h;
    for (size_t j = 0; j < od.size(); j++) {
      const outline_point &o = od[i == 0 ? od.size() - 1 - j : j];
      double x = V[0] + o.dx, y = V[1] + o.dy;
      pts[j + 1][0] = x, pts[j + 1][1] = y, pts[j + 1][2] = map_surface_height(&S, i, x, y);
    }
    cur.tile = maprender_tile(surf.tile);
    cur.sky = sky_kind(surf);
    if (!cur.tile) continue;
    if (cur.sky == 1)
      sky_gradients(surf, cur.tile);
    else if (cur.sky == 0)
      plane_gradients(S, i, surf, cur.tile, nrm);
    cur.surface = i == 0 ? -2 : -1;
    transform_clip(s, -1, ring_of(pts, cnt), 3);
  }
  // Walls of the outline, each cut into its pieces.
  map_wall_ref nb[256];
  for (int k = 0; k < nw; k++) {
    int w = od[(size_t)k].wall;
    int wn = mapi::wall_next(S, w);
    if (wn < 0) continue;
    const map_wall &wa = S.walls[w], &wb = S.walls[wn];
    const map_surface &surf = wa.surface;
    double E0[2] = {V[0] + od[(size_t)k].dx, V[1] + od[(size_t)k].dy};
    double E1[2] = {V[0] + od[(size_t)k + 1].dx, V[1] + od[(size_t)k + 1].dy};
    int nbc = walls_at_segment(s, w, nb, 256);
    double dx = (double)wb.x - wa.x, dy = (double)wb.y - wa.y, len = std::sqrt(dx * dx + dy * dy);
    double nrm[3] = {len > 0 ? -dy / len : 0, len > 0 ? dx / len : 0, 0};
    bool one_way = (surf.flags & MAP_SURF_1WAY) != 0;
    tile_record *tile = maprender_tile(surf.tile);
    if (!tile) continue;
    // The own span at both ends, then each piece's top and bottom there.
    mapi::wall_piece span = {&S, &S, 0, 1};
    mapi::wall_quad own = mapi::wall_piece_quad(span, E0[0], E0[1], E1[0], E1[1]);
    double C[2] = {own.z[0], own.z[1]}, Fl[2] = {own.z[3], own.z[2]};
    for (int j = 0; j <= 2 * nbc; j++) {
      mapi::wall_quad pq =
          mapi::wall_piece_quad(mapi::wall_piece_bounds(*st, S, nb, nbc, j), E0[0], E0[1], E1[0], E1[1]);
      double T[2] = {pq.z[0], pq.z[1]}, B[2] = {pq.z[3], pq.z[2]};
      if (!(T[0] < B[0]) && !(T[1] < B[1])) continue;
      double cl[4] = {C[0], Fl[0], T[0], B[0]}, cr[4] = {C[1], Fl[1], T[1], B[1]};
      int idx = piece_case(cl[0], cl[1], cl[2], cl[3]) + 6 * piece_case(cr[0], cr[1], cr[2], cr[3]);
      piece_point pp[8];
      int np = piece_points(piece_table[idx], cl, cr, pp);
      if (np < 3) continue;
      double pts[8][3];
      for (int q = 0; q < np; q++) {
        // The ends themselves at the piece's edges, so that a corner is the
        // same point in every ring that has it (the ceiling's, the floor's,
        // the next wall's).
        double t = pp[q].t;
        const double *at = t == 0 ? E0 : t == 1 ? E1 : nullptr;
        pts[q][0] = at ? at[0] : E0[0] + t * (E1[0] - E0[0]);
        pts[q][1] = at ? at[1] : E0[1] + t * (E1[1] - E0[1]);
        pts[q][2] = pp[q].y;
      }
      if (!(j & 1) || one_way) {
        cur.colour = map_colour_word(surf.colour);
        for (int c = 0; c < 3; c++) cur.normal[c] = (float)nrm[c];
        cur.tile = tile;
        cur.sky = sky_kind(surf);
        if (cur.sky == 1)
          sky_gradients(surf, tile);
        else if (cur.sky == 0)
          wall_gradients(S, w, surf, tile, j, nb, nbc, nrm);
        cur.surface = w;
        cur.piece = j;
        transform_clip(s, -1, ring_of(pts, np), 1);
      }
      int next = (j & 1) && !one_way ? nb[(j - 1) / 2].sector : -1;
      if (next >= 0)
        transform_clip(s, next, ring_of(pts, np), 3);
      else
        transform_clip(s, -1, ring_of(pts, np), 2);
    }
  }
}

}  // namespace

void maprender_texture_gradients(const double P[3], const double U[3], const double Vv[3],
                                 const double nfb[3], int tex_w, int tex_h, float out[9]) {
  double N[3];
  cross3(U, Vv, N);
  double nn = dot3(N, N);
  // A surface whose texture axes are parallel or zero has no texture plane:
  // its depth comes from its geometric plane and it shows one texel.
  if (!(nn > 0) || !std::isfinite(nn)) N[0] = nfb[0], N[1] = nfb[1], N[2] = nfb[2];
  double det = dot3(P, N) * hz;
  for (int i = 0; i < 9; i++) out[i] = 0;
  if (!(det != 0) || !std::isfinite(det)) return;
  double k = 16777216.0 / det, vp[3], pu[3];
  cross3(Vv, P, vp);
  cross3(P, U, pu);
  double rows[3][3];
  for (int c = 0; c < 3; c++) {
    rows[0][c] = N[c] * k / 65536.0;
    rows[1][c] = vp[c] * k * tex_w;
    rows[2][c] = pu[c] * k * tex_h;
  }
  if (!(nn > 0) || !std::isfinite(nn)) rows[1][0] = rows[1][1] = rows[1][2] = rows[2][0] = rows[2][1] = rows[2][2] = 0;
  for (int r = 0; r < 3; r++) {
    double a = rows[r][0], b = rows[r][1], c = rows[r][2] * hz - rows[r][0] * hx - rows[r][1] * hy;
    out[r] = (float)a, out[3 + r] = (float)b, out[6 + r] = (float)c;
  }
  for (int i = 0; i < 9; i++)
    if (!std::isfinite(out[i])) {
      for (int j = 0; j < 9; j++) out[j] = 0;
      return;
    }
}

void maprender_traverse(const view_record *view, map_state *state, map_view *mv, int start) {
  (void)mv;
  map_light *light = nullptr;
  if (maprender_pass == MAPRENDER_PASS_LIGHT) {
    light = &maprender_lights[maprender_light_index];
    if (!(light->flags & 1) || !map_shadows) return;
  }
  maprender_view = *view;
  st = state;
  for (int k = 0; k < 3; k++) V[k] = view->pos[k], R[k] = view->right[k], D[k] = view->down[k], F[k] = view->forward[k];
  hx = view->hx, hy = view->hy, hz = view->hz;
  int ns = st->sector_count;
  if (ns <= 0 || start < 0 || start >= ns) {
    if (!light) {
      maprender_fill_rows(view->frame, 0);
      maprender_fill_rows(view->depth, 0x7f7f7f7fu);
      maprender_poly_count = 0;
      maprender_points.clear();
      if (maprender_polys.empty()) maprender_polys.resize(4096);
      maprender_polys[0].first_point = 0;
    }
    return;
  }
  visited.assign((size_t)ns, 0);
  // A viewer (almost) on a wall of its sector moves inward to 0.001 from it.
  const map_sector &S0 = st->sectors[start];
  for (int i = S0.wall_count - 1; i >= 0; i--) {
    int n = mapi::wall_next(S0, i);
    if (n < 0) continue;
    const map_wall &a = S0.walls[i], &b = S0.walls[n];
    if (dist2_point_segment(V[0], V[1], a.x, a.y, b.x, b.y) < 1e-6) {
      double dx = (double)b.x - a.x, dy = (double)b.y - a.y, len = std::sqrt(dx * dx + dy * dy);
      if (len <= 0) continue;
      double nx = -dy / len, ny = dx / len, d = nx * (V[0] - a.x) + ny * (V[1] - a.y);
      V[0] += nx * (0.001 - d), V[1] += ny * (0.001 - d);
    }
  }
  for (int k = 0; k < 3; k++) maprender_view.pos[k] = (float)V[k];
  if (light) {
    if ((int)light->heads.size() < MAPRENDER_LIGHT_BUCKETS) light->heads.assign(MAPRENDER_LIGHT_BUCKETS, -1);
    if (light->surfaces.empty()) light->surfaces.resize(256);
    light->surfaces[(size_t)light->surface_count].first_point = light->point_count;
    light->visited.assign((size_t)ns, 0);
    light->seam_y = V[1];
  } else {
    for (int i = 0; i < maprender_light_count; i++) {
      const map_light &l = maprender_lights[i];
      double p[3] = {l.pos[0], l.pos[1], l.pos[2]}, c[3];
      to_camera(p, c);
      double d[3] = {l.dir[0], l.dir[1], l.dir[2]}, dl = std::sqrt(dot3(d, d)), e[3] = {0, 0, 0};
      if (dl > 0) {
        for (double &x : d) x /= dl;
        dir_to_camera(d, e);
      }
      for (int k = 0; k < 3; k++) maprender_light_cam_pos[i][k] = (float)c[k], maprender_light_cam_dir[i][k] = (float)e[k];
    }
    for (int k = 0; k < 3; k++) maprender_ambient[k] = map_ambient[k];
    maprender_ambient[3] = 0;
    maprender_poly_count = 0;
    maprender_points.clear();
    if (maprender_polys.size() < 4096) maprender_polys.resize(4096);
    maprender_polys[0].first_point = 0;
    maprender_visited.assign((size_t)ns, 0);
    maprender_visited_valid = 1;
  }
  double Fl[3] = {F[0], F[1], F[2]};
  bool second = false, second_ran = false;
  two_halves = false;
  for (int h = 0; h < 2; h++) {
    if (h == 1 && !second) break;
    cur_half = h;
    clear_portals();
    double pts[8][3];
    int np = 0;
    if (!light) {
      half_plane[0] = h ? -Fl[0] : Fl[0], half_plane[1] = h ? -Fl[1] : Fl[1];
      set_levelled_rotation(h ? M_PI : 0);
      // The frame and a pixel around it, so that rounding at the frame's
      // edges never leaves its first or last row or column uncovered.
      double W = view->frame.width + 1, H = view->frame.height + 1, x0 = -hx - 1, y0 = -hy - 1;
      double cam[4][3] = {{x0, y0, hz}, {W - hx, y0, hz}, {W - hx, H - hy, hz}, {x0, H - hy, hz}};
      double lv[4][3];
      for (int c = 0; c < 4; c++)
        for (int j = 0; j < 3; j++) lv[c][j] = M[0][j] * cam[c][0] + M[1][j] * cam[c][1] + M[2][j] * cam[c][2];
      for (int c = 0; c < 4; c++) {
        const double *a = lv[c], *b = lv[(c + 1) & 3];
        if (a[2] >= 0.001) memcpy(pts[np++], a, sizeof pts[0]);
        if ((a[2] >= 0.001) != (b[2] >= 0.001)) {
          double t = (0.001 - a[2]) / (b[2] - a[2]);
          for (int j = 0; j < 3; j++) pts[np][j] = a[j] + t * (b[j] - a[j]);
          pts[np][2] = 0.001;
          np++;
          if (h == 0) second = true;
        }
      }
      if (np < 3) break;
      if (h == 0) {
        // The seam between the hemispheres on the real screen: the levelled
        // depth of the ray through a screen point (first hemisphere's sense).
        two_halves = second;
        maprender_seam[0] = M[0][2], maprender_seam[1] = M[1][2];
        maprender_seam[2] = M[2][2] * hz - M[0][2] * hx - M[1][2] * hy;
      } else {
        second_ran = true;
      }
    } else {
      R[0] = h ? -1 : 1, R[1] = 0, R[2] = 0;
      D[0] = 0, D[1] = 0, D[2] = 1;
      F[0] = 0, F[1] = h ? 1 : -1, F[2] = 0;
      half_plane[0] = 0, half_plane[1] = h ? 1 : -1;
      set_levelled_rotation(0);
      const double q[4][2] = {{-65536, -65536}, {65536, -65536}, {65536, 65536}, {-65536, 65536}};
      for (int c = 0; c < 4; c++)
        for (int j = 0; j < 3; j++) pts[c][j] = M[0][j] * q[c][0] + M[1][j] * q[c][1] + M[2][j] * 1.0;
      np = 4;
      second = true;
    }
    std::fill(visited.begin(), visited.end(), 0);
    int ring = -1, first = -1;
    for (int i = 0; i < np; i++) {
      ring = polyring_alloc_vertex(ring);
      if (first < 0) first = ring;
      ring_store[(size_t)ring].x = (float)(hz * pts[i][0] / pts[i][2] + hx);
      ring_store[(size_t)ring].y = (float)(hz * pts[i][1] / pts[i][2] + hy);
      // The seam's side of the region: the frame's clip at 0.001, all of the
      // light's square.
      ring_store[(size_t)ring].z = light || pts[i][2] == 0.001 ? SEAM_Z : 0.0f;
    }
    if (polyring_area2(first) < 0) polyring_reverse(first);
    push_entry(polyring_monotone_fix(first), start);
    runs.clear();
    collect_wall_runs(start);
    while (!runs.empty()) {
      compared.assign(runs.size(), 0);
      size_t best = 0;
      for (size_t i = 1; i < runs.size(); i++) {
        if (compared[i]) continue;
        int o = wall_run_order(runs[i], runs[best]);
        if (o != 0) {
          compared[i] = 1;
          if (o < 0) {
            best = i;
            i = 0;  // the scan restarts at run 1
          }
        }
      }
      wall_run b = runs[best];
      runs[best] = runs.back();
      runs.pop_back();
      draw_sector(b);
    }
    std::vector<uint8_t> &result = light ? light->visited : maprender_visited;
    for (size_t i = 0; i < (size_t)ns; i++) result[i] = h ? (uint8_t)(result[i] | visited[i]) : visited[i];
  }
  // A second hemisphere whose region came to nothing (a screen corner right
  // at the seam) leaves the first's flanges whole.
  if (two_halves && !second_ran)
    for (int i = 0; i < maprender_poly_count; i++) maprender_polys[(size_t)i].seam = 0;
  two_halves = false;
  clear_portals();
}

void maprender_set_view(const view_record *v) { maprender_view = *v; }

void maprender_release(void) {
  clear_portals();
  std::vector<portal_entry>().swap(portals);
  std::vector<wall_run>().swap(runs);
  polyring_release();
  std::vector<map_polygon>().swap(maprender_polys);
  std::vector<screen_point>().swap(maprender_points);
  maprender_poly_count = 0;
}
