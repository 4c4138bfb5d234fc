// Sphere collision with sliding: a swept sphere against the sloped planes,
// the solid pieces of the walls and the blocking sprites of the sectors it
// can reach, with up to two slides (along the first contact plane, then
// along the crease of the first two). All in double precision.
#include <cmath>
#include <vector>

#include "map/map_local.h"

using namespace mapi;

int map_hit_count;
int map_hit_sector[3], map_hit_object[3];
double map_hit_point[3][3];
double map_nearest_distance;

namespace {

constexpr double MARGIN = 2.0;  // widens the sector search

struct v3 {
  double x, y, z;
};
inline v3 operator+(v3 a, v3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline v3 operator-(v3 a, v3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline v3 operator*(v3 a, double k) { return {a.x * k, a.y * k, a.z * k}; }
inline double dot(v3 a, v3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline v3 cross(v3 a, v3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline v3 from(const float *f) { return {f[0], f[1], f[2]}; }
inline v3 from(const double *f) { return {f[0], f[1], f[2]}; }

// Crossing parity of a point in a planar polygon, in the plane of the two
// coordinates other than the normal's largest component.
bool inside_polygon(v3 p, const v3 *pts, int n, v3 N) {
  double ax = std::fabs(N.x), ay = std::fabs(N.y), az = std::fabs(N.z);
  auto uv = [&](v3 q, double &u, double &v) {
    if (ax >= ay && ax >= az)
      u = q.y, v = q.z;
    else if (ay >= az)
      u = q.x, v = q.z;
    else
      u = q.x, v = q.y;
  };
  double pu, pv;
  uv(p, pu, pv);
  bool in = false;
  for (int i = 0, j = n - 1; i < n; j = i++) {
    double iu, iv, ju, jv;
    uv(pts[i], iu, iv);
    uv(pts[j], ju, jv);
    if ((iv > pv) != (jv > pv) && pu < (ju - iu) * (pv - iv) / (jv - iv) + iu) in = !in;
  }
  return in;
}

v3 fan_normal(const v3 *p, int n) {
  v3 N{0, 0, 0};
  for (int i = 1; i + 1 < n; i++) N = N + cross(p[i] - p[0], p[i + 1] - p[0]);
  return N;
}

double sweep_sphere_polygon(v3 pos, v3 m, double r, const v3 *pts, int n, bool two_sided, v3 &contact) {
  double best = 1.0;
  v3 N = fan_normal(pts, n);
  double nl = std::sqrt(dot(N, N));
  if (nl > 0) {
    v3 off = N * (-r / nl);
    double d = dot(off, m);
    if (two_sided && d > 0) off = off * -1.0, d = -d;
    if (d < 0) {
      double t = dot(off + pts[0] - pos, off) / d;
      v3 c = pos + m * t - off;
      if (t > 0 && t < 1 && inside_polygon(c, pts, n, N)) {
        best = t;
        contact = c;
      }
    }
  }
  double a = dot(m, m);
  for (int i = 0; i < n; i++) {
    v3 p0 = pts[i], e = pts[(i + 1) % n] - p0, w0 = pos - p0;
    double ee = dot(e, e);
    if (ee > 0) {
      double me = dot(m, e), we = dot(w0, e);
      double A = ee * a - me * me, B = ee * dot(w0, m) - we * me, C = ee * dot(w0, w0) - we * we - r * r * ee;
      double disc = B * B - A * C;
      if (A > 0 && disc >= 0) {
        double t = (-B - std::sqrt(disc)) / A;
        if (t >= 0 && t < best) {
          double s = dot(w0 + m * t, e);
          if (s >= 0 && s < ee) {
            best = t;
            contact = p0 + e * (s / ee);
          }
        }
      }
    }
    double b = dot(w0, m), c = dot(w0, w0) - r * r, disc = b * b - c * a;
    if (disc >= 0 && a != 0) {
      double t = c / (std::sqrt(disc) - b);
      if (t >= 0 && t < best) {
        best = t;
        contact = p0;
      }
    }
  }
  return best;
}

// The part of a wall quad (P upper, Q upper, Q lower, P lower) where the
// upper edge lies above the lower one.
int clip_wall_quad_d(const v3 q[4], v3 out[4]) {
  double dl = q[3].z - q[0].z, dr = q[2].z - q[1].z;
  if (dl < 0 && dr < 0) return 0;
  if (dl >= 0 && dr >= 0) {
    for (int i = 0; i < 4; i++) out[i] = q[i];
    return 4;
  }
  double f = dl / (dl - dr);
  v3 cross_pt = q[0] + (q[1] - q[0]) * f;
  if (dl < 0) {
    out[0] = cross_pt;
    out[1] = q[1];
    out[2] = q[2];
  } else {
    out[0] = q[0];
    out[1] = cross_pt;
    out[2] = q[3];
  }
  return 3;
}

struct wall_pts {
  double px, py, qx, qy;
};

bool wall_points(const map_sector &s, int w, wall_pts &o) {
  int n = wall_next(s, w);
  if (n < 0) return false;
  o = {s.walls[w].x, s.walls[w].y, s.walls[n].x, s.walls[n].y};
  return true;
}

// Quad of a wall between an upper and a lower plane.
void wall_quad(const wall_pts &W, const map_sector *us, int up, const map_sector *ls, int lp, v3 q[4]) {
  q[0] = {W.px, W.py, map_surface_height(us, up, W.px, W.py)};
  q[1] = {W.qx, W.qy, map_surface_height(us, up, W.qx, W.qy)};
  q[2] = {W.qx, W.qy, map_surface_height(ls, lp, W.qx, W.qy)};
  q[3] = {W.px, W.py, map_surface_height(ls, lp, W.px, W.py)};
}

double sweep_sphere_wall(v3 pos, v3 m, double r, const wall_pts &W, const map_sector *us, int up,
                         const map_sector *ls, int lp, v3 &contact) {
  v3 q[4], c[4];
  wall_quad(W, us, up, ls, lp, q);
  int n = clip_wall_quad_d(q, c);
  if (n == 0) return 1.0;
  return sweep_sphere_polygon(pos, m, r, c, n, false, contact);
}

double dist2_point_polygon(v3 p, const v3 *pts, int n, v3 &nearest) {
  v3 N = fan_normal(pts, n);
  double nn = dot(N, N);
  if (nn > 0) {
    double s = dot(p - pts[0], N) / nn;
    v3 proj = p - N * s;
    if (inside_polygon(proj, pts, n, N)) {
      nearest = proj;
      return s * s * nn;
    }
  }
  double best = 1e32;
  for (int i = 0; i < n; i++) {
    v3 a = pts[i], e = pts[(i + 1) % n] - a;
    double ee = dot(e, e), t = ee > 0 ? dot(p - a, e) : 0;
    v3 f;
    if (t <= 0)
      f = a;
    else if (t < ee)
      f = a + e * (t / ee);
    else
      continue;
    double d2 = dot(p - f, p - f);
    if (d2 < best) {
      best = d2;
      nearest = f;
    }
  }
  return best;
}

double dist2_segment_segment(double ax, double ay, double bx, double by, double cx, double cy, double dx,
                             double dy) {
  double ux = bx - ax, uy = by - ay, vx = dx - cx, vy = dy - cy, wx = ax - cx, wy = ay - cy;
  double a = ux * ux + uy * uy, b = ux * vx + uy * vy, c = vx * vx + vy * vy;
  double d = ux * wx + uy * wy, e = vx * wx + vy * wy;
  double s, t;
  auto clamp01 = [](double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); };
  if (a <= 0 && c <= 0) {
    s = t = 0;
  } else if (a <= 0) {
    s = 0;
    t = clamp01(e / c);
  } else if (c <= 0) {
    t = 0;
    s = clamp01(-d / a);
  } else {
    double den = a * c - b * b;
    s = den > 0 ? clamp01((b * e - c * d) / den) : 0;
    t = (b * s + e) / c;
    if (t < 0) {
      t = 0;
      s = clamp01(-d / a);
    } else if (t > 1) {
      t = 1;
      s = clamp01((b - d) / a);
    }
  }
  double px = ax + ux * s - (cx + vx * t), py = ay + uy * s - (cy + vy * t);
  return px * px + py * py;
}

// The sectors behind a wall that cut it into pieces (none for a blocking
// wall), highest first.
int behind(int s, int w, map_wall_ref *list) {
  if (map_current->sectors[s].walls[w].surface.flags & MAP_SURF_BLOCK) return 0;
  return walls_at_segment(s, w, list, 256);
}

void sprite_corners(const map_sprite &p, v3 c[4]) {
  v3 o = from(p.pos), R = from(p.right), D = from(p.down);
  c[0] = o - R - D;
  c[1] = o + R - D;
  c[2] = o + R + D;
  c[3] = o - R + D;
  if ((p.flags & MAP_SPRITE_1WAY) && (p.flags & MAP_SPRITE_FLIPPED)) {
    std::swap(c[0], c[3]);
    std::swap(c[1], c[2]);
  }
}

struct search {
  std::vector<uint8_t> visited;
  std::vector<int> queue;
  explicit search(int start) {
    visited.assign((size_t)map_current->sector_count, 0);
    queue.push_back(start);
    visited[start] = 1;
  }
  void add(int k) {
    if (k >= 0 && k < (int)visited.size() && !visited[k]) {
      visited[k] = 1;
      queue.push_back(k);
    }
  }
};

double map_sweep_sphere(v3 pos, v3 m, v3 &contact, int sector, double r) {
  if (!sector_ok(sector)) return 1.0;
  map_state *st = map_current;
  double best = 1.0;
  search q(sector);
  int slot = map_hit_count < 0 ? 0 : (map_hit_count > 2 ? 2 : map_hit_count);
  auto accept = [&](double t, v3 c, int s, int obj) {
    best = t;
    contact = c;
    map_hit_point[slot][0] = c.x;
    map_hit_point[slot][1] = c.y;
    map_hit_point[slot][2] = c.z;
    map_hit_sector[slot] = s;
    map_hit_object[slot] = obj;
  };
  for (size_t qi = 0; qi < q.queue.size(); qi++) {
    int s = q.queue[qi];
    const map_sector &sec = st->sectors[s];
    if (!sec.walls || sec.wall_count < 1) continue;
    double x0 = sec.walls[0].x, y0 = sec.walls[0].y;
    for (int p = 1; p >= 0; p--) {
      double gx = sec.slope[p][0], gy = sec.slope[p][1];
      v3 n = p == 0 ? v3{gx, gy, 1} : v3{-gx, -gy, -1};
      if (!(dot(n, m) < 0)) continue;
      v3 nh = n * (1.0 / std::sqrt(dot(n, n)));
      double dist = dot(nh, pos - v3{x0, y0, sec.z[p]});
      if (!(dist >= 0)) continue;
      double t = (r - dist) / dot(nh, m);
      v3 c = pos + m * t - nh * r;
      if (t >= 0 && t < best && point_in_sector(c.x, c.y, sec.walls, sec.wall_count)) accept(t, c, s, p == 1 ? -1 : -2);
    }
    map_wall_ref list[256];
    for (int w = 0; w < sec.wall_count; w++) {
      wall_pts W;
      if (!wall_points(sec, w, W)) continue;
      int nb = behind(s, w, list);
      v3 c;
      // Solid pieces between the openings.
      const map_sector *us = &sec;
      int up = 0;
      for (int k = 0; k <= nb; k++) {
        const map_sector *ls = k < nb ? &st->sectors[list[k].sector] : &sec;
        int lp = k < nb ? 0 : 1;
        double t = sweep_sphere_wall(pos, m, r, W, us, up, ls, lp, c);
        if (t < best) accept(t, c, s, w);
        if (k < nb) {
          us = &st->sectors[list[k].sector];
          up = 1;
        }
      }
      for (int k = 0; k < nb; k++) {
        int ks = list[k].sector;
        if (q.visited[ks]) continue;
        const map_sector *bs = &st->sectors[ks];
        bool near = dist2_point_segment(pos.x, pos.y, W.px, W.py, W.qx, W.qy) < r * r;
        if (!near) {
          v3 oc;
          near = sweep_sphere_wall(pos, m, r, W, bs, 0, bs, 1, oc) < best;
        }
        if (!near)
          near = dist2_segment_segment(pos.x, pos.y, pos.x + m.x, pos.y + m.y, W.px, W.py, W.qx, W.qy) <
                 (MARGIN + r) * (MARGIN + r);
        if (near) q.add(ks);
      }
    }
    for (int i = sec.first_sprite, guard = 0; i >= 0 && i < st->sprite_capacity && guard < st->sprite_capacity;
         i = st->sprites[i].next, guard++) {
      const map_sprite &p = st->sprites[i];
      if (!(p.flags & MAP_SPRITE_BLOCK)) continue;
      if (p.radius > 0) {
        v3 w = pos - from(p.pos);
        double a = dot(m, m), b = dot(w, m), cc = dot(w, w) - (p.radius + r) * (p.radius + r);
        double disc = b * b - cc * a;
        if (disc >= 0 && a != 0) {
          double t = cc / (std::sqrt(disc) - b);
          if (t >= 0 && t < best) {
            double wl = std::sqrt(dot(w, w));
            v3 c = wl > 0 ? from(p.pos) + w * (p.radius / wl) : from(p.pos);
            accept(t, c, s, i + 0x40000000);
          }
        }
      } else {
        v3 cs[4], c;
        sprite_corners(p, cs);
        double t = sweep_sphere_polygon(pos, m, r, cs, 4, !(p.flags & MAP_SPRITE_1WAY), c);
        if (t >= 0 && t < best) accept(t, c, s, i + 0x40000000);
      }
    }
  }
  return best;
}

// What the nearest surface of the last query was: its sector and object,
// and a normal pointing from it toward the space the point may move in.
struct nearest_info {
  v3 normal;
  int sector, object;
};

double map_nearest_surface(v3 pt, int sector, double limit, v3 &nearest, nearest_info &info) {
  if (!sector_ok(sector)) return limit;
  map_state *st = map_current;
  double best = limit * limit;
  bool found = false;
  search q(sector);
  int s = sector;
  auto keep = [&](double d2, v3 f, v3 n, int obj) {
    if (d2 < best) {
      best = d2;
      nearest = f;
      found = true;
      info = {n, s, obj};
    }
  };
  for (size_t qi = 0; qi < q.queue.size(); qi++) {
    s = q.queue[qi];
    const map_sector &sec = st->sectors[s];
    if (!sec.walls || sec.wall_count < 1) continue;
    double x0 = sec.walls[0].x, y0 = sec.walls[0].y;
    bool inner_any = false;
    for (int p = 0; p < 2; p++) {
      double h = map_surface_height(&sec, p, pt.x, pt.y);
      bool inner = p == 0 ? h < pt.z : h >= pt.z;
      if (!inner) continue;
      inner_any = true;
      v3 n{sec.slope[p][0], sec.slope[p][1], 1};
      double nn = dot(n, n), sd = dot(n, pt - v3{x0, y0, sec.z[p]}) / nn;
      v3 foot = pt - n * sd;
      if (point_in_sector(foot.x, foot.y, sec.walls, sec.wall_count))
        keep(sd * sd * nn, foot, p == 0 ? n : n * -1.0, p == 1 ? -1 : -2);
    }
    if (!inner_any) continue;
    map_wall_ref list[256];
    for (int w = 0; w < sec.wall_count; w++) {
      wall_pts W;
      if (!wall_points(sec, w, W)) continue;
      int nb = behind(s, w, list);
      const map_sector *us = &sec;
      int up = 0;
      for (int k = 0; k <= nb; k++) {
        const map_sector *ls = k < nb ? &st->sectors[list[k].sector] : &sec;
        int lp = k < nb ? 0 : 1;
        v3 qd[4], c[4], f;
        wall_quad(W, us, up, ls, lp, qd);
        int n = clip_wall_quad_d(qd, c);
        if (n) {
          double d2 = dist2_point_polygon(pt, c, n, f);
          keep(d2, f, fan_normal(c, n) * -1.0, w);  // the wall's inner side
        }
        if (k < nb) {
          us = &st->sectors[list[k].sector];
          up = 1;
        }
      }
      for (int k = 0; k < nb; k++) {
        int ks = list[k].sector;
        if (q.visited[ks]) continue;
        const map_sector *bs = &st->sectors[ks];
        v3 qd[4], c[4], f;
        wall_quad(W, bs, 0, bs, 1, qd);
        int n = clip_wall_quad_d(qd, c);
        if (n && dist2_point_polygon(pt, c, n, f) < (MARGIN + limit) * (MARGIN + limit)) q.add(ks);
      }
    }
    for (int i = sec.first_sprite, guard = 0; i >= 0 && i < st->sprite_capacity && guard < st->sprite_capacity;
         i = st->sprites[i].next, guard++) {
      const map_sprite &p = st->sprites[i];
      if (!(p.flags & MAP_SPRITE_BLOCK)) continue;
      if (p.radius > 0) {
        v3 w = pt - from(p.pos);
        double wl = std::sqrt(dot(w, w)), d = wl - p.radius;
        if (d > 0 && d * d < best) keep(d * d, from(p.pos) + w * (p.radius / wl), w, i + 0x40000000);
      } else {
        v3 cs[4], f;
        sprite_corners(p, cs);
        double d2 = dist2_point_polygon(pt, cs, 4, f);
        v3 away = pt - f;
        keep(d2, f, dot(away, away) > 0 ? away : fan_normal(cs, 4), i + 0x40000000);
      }
    }
  }
  return found ? std::sqrt(best) : limit;
}

// Moves by the whole rest of the motion unless something is met; 1 when
// the motion was completed.
int map_sweep_step(v3 &pos, v3 &m, v3 &contact, int sector, double r) {
  if (m.x == 0 && m.y == 0 && m.z == 0) return 1;
  double t = map_sweep_sphere(pos, m, contact, sector, r);
  pos = pos + m * t;
  m = m - m * t;
  return t == 1.0;
}

// The radius of the next sweep: a hair smaller, and never zero or below.
double shrink(double r) { return r > 2e-7 ? r - 1e-7 : r * 0.5; }

void map_slide_move(v3 &pos, int sector, v3 motion, double radius, int slide) {
  double reach = std::sqrt(dot(motion, motion)) + radius;
  v3 nearest{0, 0, 0};
  nearest_info info{{0, 0, 0}, -1, -1};
  double d = map_nearest_surface(pos, sector, reach, nearest, info);
  map_nearest_distance = d;
  if (d >= reach) {
    pos = pos + motion;
    map_hit_count = -1;
    return;
  }
  // A sphere closer to a surface than its radius is shrunk to that distance,
  // so that it never starts inside anything.
  double r = (radius < d ? radius : d) - 1e-7;
  if (!(r > 0)) r = (radius < d ? radius : d) * 0.5;
  map_hit_count = 0;
  if (!(r > 0)) {
    // The centre lies on a surface: no sphere is left to sweep. A move into
    // that surface is not made (the sphere cannot sink further); a move away
    // from it is traced as a point.
    if (dot(motion, info.normal) < 0) {
      map_hit_count = 1;
      map_hit_sector[0] = info.sector;
      map_hit_object[0] = info.object;
      map_hit_point[0][0] = nearest.x, map_hit_point[0][1] = nearest.y, map_hit_point[0][2] = nearest.z;
      return;
    }
    float s[3] = {(float)pos.x, (float)pos.y, (float)pos.z};
    float m[3] = {(float)motion.x, (float)motion.y, (float)motion.z}, e[3];
    int hs, ho;
    if (map_trace_ray(s, m, 1.0f, sector, &hs, &ho, e)) {
      map_hit_count = 1;
      map_hit_sector[0] = hs;
      map_hit_object[0] = ho;
      for (int k = 0; k < 3; k++) map_hit_point[0][k] = e[k];
    }
    pos = {e[0], e[1], e[2]};
    return;
  }
  v3 rest = motion, c0;
  if (map_sweep_step(pos, rest, c0, sector, r)) return;
  map_hit_count = 1;
  if (!slide) return;
  v3 n1 = v3{map_hit_point[0][0], map_hit_point[0][1], map_hit_point[0][2]} - pos;
  double n1n = dot(n1, n1);
  if (!(n1n > 0)) return;
  rest = rest - n1 * (dot(n1, rest) / n1n);
  v3 c1;
  r = shrink(r);
  if (map_sweep_step(pos, rest, c1, sector, r)) return;
  map_hit_count = 2;
  v3 n2 = v3{map_hit_point[1][0], map_hit_point[1][1], map_hit_point[1][2]} - pos;
  v3 c = cross(n1, n2);
  double cc = dot(c, c);
  // Parallel contact normals leave no crease to follow: the move ends here.
  if (!(cc > 0)) return;
  rest = c * (dot(c, rest) / cc);
  v3 c2;
  r = shrink(r);
  if (!map_sweep_step(pos, rest, c2, sector, r)) map_hit_count = 3;
}

}  // namespace

int map_clip_move(int *sector, double position[3], const double motion[3], double radius, int slide,
                  int *hit_sector, int *hit_object) {
  if (hit_sector) *hit_sector = -1;
  if (hit_object) *hit_object = -1;
  if (!(radius > 0)) {
    // A point (radius 0, or a radius below it) is traced as a ray.
    float s[3] = {(float)position[0], (float)position[1], (float)position[2]};
    float d[3] = {(float)motion[0], (float)motion[1], (float)motion[2]}, e[3];
    int hs, ho;
    int hit = map_trace_ray(s, d, 1.0f, *sector, &hs, &ho, e);
    if (hit_sector) *hit_sector = hs;
    if (hit_object) *hit_object = ho;
    if (hs < 0) {
      hs = *sector;
      map_find_sector(e[0], e[1], e[2], &hs);
    }
    for (int k = 0; k < 3; k++) position[k] = e[k];
    *sector = hs;
    return hit;
  }
  v3 pos = from(position);
  for (int k = 0; k < 3; k++) {
    if (!std::isfinite(motion[k])) return 0;  // no move to a position that is no number
  }
  map_slide_move(pos, *sector, from(motion), radius, slide);
  if (map_hit_count > 0) {
    if (hit_sector) *hit_sector = map_hit_sector[0];
    if (hit_object) *hit_object = map_hit_object[0];
  }
  position[0] = pos.x;
  position[1] = pos.y;
  position[2] = pos.z;
  map_find_sector((float)pos.x, (float)pos.y, (float)pos.z, sector);
  return map_hit_count > 0;
}
