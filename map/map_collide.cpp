// Sphere collision with sliding: a swept sphere against the sloped planes,
// the solid pieces of the walls and the blocking sprites of the sectors it
// can reach, with up to two slides (along the first contact plane, then
// along the crease of the first two). All in double precision. A point
// (radius 0) is traced as a ray and always stops inside the sector it is
// in.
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
inline double largest(v3 a) { return std::fmax(std::fabs(a.x), std::fmax(std::fabs(a.y), std::fabs(a.z))); }

// A sphere that meets a surface is left this much beyond its radius from
// it: the rounding of one contact then never carries a sphere into a
// surface it rests against at the next move, however many moves press it
// there.
double contact_skin(v3 p) { return 0x1p-40 * (1 + largest(p)); }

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

// The first t >= 0 at which |w + m t| = r: w is the centre's offset from
// the point (or, across it, from the line) it may touch and m its motion.
// 0 when it is already that close and closing in; -1 for never. Solved
// from the nearest approach, not from the raw quadratic, whose terms
// cancel for a small sphere coming from far away.
double first_touch(v3 w, v3 m, double r) {
  double a = dot(m, m), b = dot(w, m);
  if (!(a > 0) || !(b < 0)) return -1;
  if (dot(w, w) <= r * r) return 0;
  double tc = -b / a;
  v3 q = w + m * tc;
  double h2 = r * r - dot(q, q);
  if (!(h2 >= 0)) return -1;
  double t = tc - std::sqrt(h2 / a);
  return t > 0 ? t : 0;
}

// A sphere of radius r moving from pos by m against the point c (a corner,
// or a sprite's centre with the radii added): its t below best, or -1.
double sweep_sphere_point(v3 pos, v3 m, double r, v3 c, double best) {
  double t = first_touch(pos - c, m, r);
  return t >= 0 && t < best ? t : -1;
}

// A swept sphere against a planar polygon: its face (one-sided: only motion
// along the fan normal N is stopped; two-sided: from the side the centre
// is on), its edges and its corners. The contact is the point of the
// polygon touched.
double sweep_sphere_polygon(v3 pos, v3 m, double r, const v3 *pts, int n, bool two_sided, v3 &contact) {
  double best = 1.0;
  v3 N = fan_normal(pts, n);
  double nl = std::sqrt(dot(N, N));
  if (nl > 0) {
    v3 u = N * (1.0 / nl);  // from the centre's side towards the polygon
    double dist = dot(u, pts[0] - pos), v = dot(u, m);
    if (two_sided && dist < 0) u = u * -1.0, dist = -dist, v = -v;
    if (v > 0 && dist >= 0) {
      // A sphere that already touches the face (by rounding) and moves
      // into it is stopped at once.
      double t = dist > r ? (dist - r) / v : 0;
      v3 at = pos + m * t, foot = at + u * (dist - v * t);
      if (t < best && inside_polygon(foot, pts, n, N)) {
        best = t;
        contact = foot;
      }
    }
  }
  double a = dot(m, m);
  for (int i = 0; i < n; i++) {
    v3 p0 = pts[i], e = pts[(i + 1) % n] - p0, w0 = pos - p0;
    double ee = dot(e, e);
    if (ee > 0 && a > 0) {
      // The moving centre's distance to the edge's line reaches r: the
      // parts of offset and motion across the edge are formed first, so
      // that a small sphere beside a long edge keeps its precision.
      v3 wp = w0 - e * (dot(w0, e) / ee), mp = m - e * (dot(m, e) / ee);
      double t = first_touch(wp, mp, r);
      if (t >= 0 && t < best) {
        double s = dot(w0 + m * t, e);
        if (s >= 0 && s < ee) {
          best = t;
          contact = p0 + e * (s / ee);
        }
      }
    }
    double t = sweep_sphere_point(pos, m, r, p0, best);
    if (t >= 0) {
      best = t;
      contact = p0;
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

// The valid part of piece j of a wall (0 points when it is inverted).
int piece_polygon(const map_sector &sec, const map_wall_ref *behind, int nb, int j, const wall_pts &W, v3 out[4]) {
  wall_quad q = wall_piece_quad(wall_piece_bounds(*map_current, sec, behind, nb, j), W.px, W.py, W.qx, W.qy);
  v3 c[4];
  for (int i = 0; i < 4; i++) c[i] = {q.x[i], q.y[i], q.z[i]};
  return clip_wall_quad_d(c, out);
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

// Walks the blocking sprites of a sector's list.
template <class FN> void blocking_sprites(const map_sector &sec, FN fn) {
  const map_state *st = map_current;
  for (int i = sec.first_sprite, guard = 0; i >= 0 && i < st->sprite_capacity && guard < st->sprite_capacity;
       i = st->sprites[i].next, guard++)
    if (st->sprites[i].flags & MAP_SPRITE_BLOCK) fn(i, st->sprites[i]);
}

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
      v3 n = p == 0 ? v3{gx, gy, 1} : v3{-gx, -gy, -1};  // into the sector
      v3 nh = n * (1.0 / std::sqrt(dot(n, n)));
      double v = -dot(nh, m);  // speed towards the plane
      if (!(v > 0)) continue;
      double dist = dot(nh, pos - v3{x0, y0, sec.z[p]});
      if (!(dist >= 0)) continue;
      double t = dist > r ? (dist - r) / v : 0;  // touching already: at once
      v3 c = pos + m * t - nh * (dist - v * t);
      if (t < best && point_in_sector(c.x, c.y, sec.walls, sec.wall_count)) accept(t, c, s, p == 1 ? -1 : -2);
    }
    map_wall_ref list[256];
    for (int w = 0; w < sec.wall_count; w++) {
      wall_pts W;
      if (!wall_points(sec, w, W)) continue;
      // Nothing of a wall is met unless the path (up to the best contact
      // so far) comes within the radius of it across the plan; a sector
      // behind it is searched when the path comes within the margin (which
      // also holds for a sphere overlapping an opening or sweeping into it).
      double plan = dist2_segment_segment(pos.x, pos.y, pos.x + m.x * best, pos.y + m.y * best, W.px, W.py,
                                          W.qx, W.qy);
      if (!(plan < (MARGIN + r) * (MARGIN + r))) continue;
      int nb = behind(s, w, list);
      if (plan <= r * r * (1 + 1e-9)) {
        v3 c, poly[4];
        for (int j = 0; j <= 2 * nb; j += 2) {
          int n = piece_polygon(sec, list, nb, j, W, poly);
          if (!n) continue;
          double t = sweep_sphere_polygon(pos, m, r, poly, n, false, c);
          if (t < best) accept(t, c, s, w);
        }
      }
      for (int k = 0; k < nb; k++) q.add(list[k].sector);
    }
    blocking_sprites(sec, [&](int i, const map_sprite &p) {
      if (p.radius > 0) {
        double t = sweep_sphere_point(pos, m, p.radius + r, from(p.pos), best);
        if (t >= 0) {
          v3 w = pos + m * t - from(p.pos);
          double wl = std::sqrt(dot(w, w));
          accept(t, wl > 0 ? from(p.pos) + w * (p.radius / wl) : from(p.pos), s, i + 0x40000000);
        }
      } else {
        v3 cs[4], c;
        sprite_corners(p, cs);
        double t = sweep_sphere_polygon(pos, m, r, cs, 4, !(p.flags & MAP_SPRITE_1WAY), c);
        if (t < best) accept(t, c, s, i + 0x40000000);
      }
    });
  }
  return best;
}

double map_nearest_surface(v3 pt, int sector, double limit) {
  if (!sector_ok(sector)) return limit;
  map_state *st = map_current;
  double best = limit * limit;
  bool found = false;
  search q(sector);
  auto keep = [&](double d2) {
    if (d2 < best) {
      best = d2;
      found = true;
    }
  };
  for (size_t qi = 0; qi < q.queue.size(); qi++) {
    int s = q.queue[qi];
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
      if (point_in_sector(foot.x, foot.y, sec.walls, sec.wall_count)) keep(sd * sd * nn);
    }
    if (!inner_any) continue;
    map_wall_ref list[256];
    for (int w = 0; w < sec.wall_count; w++) {
      wall_pts W;
      if (!wall_points(sec, w, W)) continue;
      // A wall farther across the plan than the best so far (and the
      // margin, for its openings) has nothing nearer.
      double plan = dist2_point_segment(pt.x, pt.y, W.px, W.py, W.qx, W.qy), reach = MARGIN + std::sqrt(best);
      if (!(plan < reach * reach)) continue;
      int nb = behind(s, w, list);
      v3 poly[4], f;
      for (int j = 0; j <= 2 * nb; j++) {
        if (j & 1 ? q.visited[list[j / 2].sector] != 0 : !(plan < best)) continue;
        int n = piece_polygon(sec, list, nb, j, W, poly);
        if (!n) continue;
        double d2 = dist2_point_polygon(pt, poly, n, f);
        if (!(j & 1)) {
          keep(d2);
        } else {
          // The sector behind an opening near enough: the nearest surface
          // is reached by a straight line through open space, so behind an
          // opening farther than the best so far there is nothing nearer.
          reach = MARGIN + std::sqrt(best);
          if (d2 < reach * reach) q.add(list[j / 2].sector);
        }
      }
    }
    blocking_sprites(sec, [&](int, const map_sprite &p) {
      if (p.radius > 0) {
        v3 w = pt - from(p.pos);
        double d = std::sqrt(dot(w, w)) - p.radius;
        if (d > 0) keep(d * d);
      } else {
        v3 cs[4], f;
        sprite_corners(p, cs);
        keep(dist2_point_polygon(pt, cs, 4, f));
      }
    });
  }
  return found ? std::sqrt(best) : limit;
}

// The sector holding p in double precision, checked against the sector
// the single-precision search finds (from the hint): -1 unless both agree
// that p lies inside.
int sector_holding(v3 p, int hint) {
  int s = hint;
  map_find_sector((float)p.x, (float)p.y, (float)p.z, &s);
  if (!sector_ok(s)) return -1;
  const map_sector &sec = map_current->sectors[s];
  if (!point_in_sector(p.x, p.y, sec.walls, sec.wall_count)) return -1;
  if (!(map_surface_height(&sec, 0, p.x, p.y) <= p.z && p.z <= map_surface_height(&sec, 1, p.x, p.y))) return -1;
  return s;
}

// A point's move: the ray from p along m, stopping at the first plane, wall
// or sprite. The end is pulled back from a hit along the ray until it lies
// inside a sector, so that the point never ends on the far side of the
// surface it met, nor on it, where the next move could slip through. A
// point that starts in no sector moves as the ray says.
int point_move(int &sector, v3 &p, v3 m, int &hs, int &ho) {
  float s[3] = {(float)p.x, (float)p.y, (float)p.z}, d[3] = {(float)m.x, (float)m.y, (float)m.z}, e[3], t;
  int hit = trace_ray(s, d, 1.0f, sector, &hs, &ho, e, &t);
  int start = sector_holding(p, sector), at = -1;
  v3 end = hit ? p + m * (double)t : p + m;
  if (start >= 0 && hit) {
    // Back along the ray by a few steps of the float grid, more where the
    // ray meets the surface at a grazing angle; at worst the start.
    double len = std::sqrt(dot(m, m)), back = 0x1p-20 * (1 + largest(end));
    for (int k = 0; k < 40 && at < 0; k++, back *= 4) {
      double tk = (double)t - back / len;
      if (tk <= 0) break;
      end = p + m * tk;
      at = sector_holding(end, hs >= 0 ? hs : sector);
    }
    if (at < 0) end = p, at = start;
  } else if (start >= 0) {
    at = sector_holding(end, sector);
    if (at < 0) end = p, at = start;  // nothing met, yet outside: it stays
  }
  p = end;
  if (at >= 0) {
    sector = at;
  } else {
    sector = hs >= 0 ? hs : sector;
    map_find_sector((float)p.x, (float)p.y, (float)p.z, &sector);
  }
  return hit;
}

// Moves by the whole rest of the motion unless something is met; else to
// a skin short of the contact along the way (never towards any other
// surface, as a push away from the one touched could be), leaving the rest
// of the motion from the contact and the contact's normal (the contact
// point less the centre there). The sector follows the centre. 1 when the
// motion was completed.
int map_sweep_step(v3 &pos, v3 &m, int &sector, double r, v3 &normal) {
  if (m.x == 0 && m.y == 0 && m.z == 0) return 1;
  v3 contact;
  double t = map_sweep_sphere(pos, m, contact, sector, r);
  bool done = t == 1.0;
  if (done) {
    pos = pos + m;
  } else {
    normal = contact - (pos + m * t);
    double back = t - contact_skin(pos) / std::sqrt(dot(m, m));
    pos = pos + m * (back > 0 ? back : 0);
    m = m * (1 - t);
  }
  int s = sector;
  map_find_sector((float)pos.x, (float)pos.y, (float)pos.z, &s);
  if (s >= 0) sector = s;
  return done;
}

void map_slide_move(v3 &pos, int sector, v3 motion, double radius, int slide) {
  double reach = std::sqrt(dot(motion, motion)) + radius;
  double d = map_nearest_surface(pos, sector, reach);
  map_nearest_distance = d;
  if (d >= reach) {
    pos = pos + motion;
    map_hit_count = -1;
    return;
  }
  // A sphere closer to a surface than its radius (placed so) moves with
  // that distance as its radius, so that it never sinks further.
  double r = radius < d ? radius : d;
  map_hit_count = 0;
  if (!(r > contact_skin(pos))) {
    // The centre lies on a surface: no sphere is left to sweep; the move
    // is a point's, which stops on any surface it moves into.
    int hs, ho;
    if (point_move(sector, pos, motion, hs, ho)) {
      map_hit_count = 1;
      map_hit_sector[0] = hs;
      map_hit_object[0] = ho;
      map_hit_point[0][0] = pos.x, map_hit_point[0][1] = pos.y, map_hit_point[0][2] = pos.z;
    }
    return;
  }
  v3 rest = motion, n1, n2;
  if (map_sweep_step(pos, rest, sector, r, n1)) return;
  map_hit_count = 1;
  if (!slide) return;
  // Along the first contact's plane...
  double n1n = dot(n1, n1);
  if (!(n1n > 0)) return;
  rest = rest - n1 * (dot(n1, rest) / n1n);
  if (map_sweep_step(pos, rest, sector, r, n2)) return;
  map_hit_count = 2;
  // ... then along the crease of the first two.
  v3 c = cross(n1, n2);
  double cc = dot(c, c);
  // Parallel contact normals leave no crease to follow: the move ends here.
  if (!(cc > 1e-24 * n1n * dot(n2, n2))) return;
  rest = c * (dot(c, rest) / cc);
  v3 n3;
  if (!map_sweep_step(pos, rest, sector, r, n3)) map_hit_count = 3;
}

}  // namespace

int map_clip_move(int *sector, double position[3], const double motion[3], double radius, int slide,
                  int *hit_sector, int *hit_object) {
  if (hit_sector) *hit_sector = -1;
  if (hit_object) *hit_object = -1;
  for (int k = 0; k < 3; k++) {
    if (!std::isfinite(motion[k]) || !std::isfinite(position[k])) return 0;  // no move to a position that is no number
  }
  v3 pos = from(position);
  // A sector number that is a sector but not the one holding the point (a
  // script's stale number) is put right first.
  if (sector_ok(*sector)) {
    int s = *sector;
    map_find_sector((float)pos.x, (float)pos.y, (float)pos.z, &s);
    if (s >= 0) *sector = s;
  }
  if (!(radius > 0)) {
    // A point (radius 0, or a radius below it) is traced as a ray.
    int hs, ho;
    int hit = point_move(*sector, pos, from(motion), hs, ho);
    if (hit_sector) *hit_sector = hs;
    if (hit_object) *hit_object = ho;
    position[0] = pos.x, position[1] = pos.y, position[2] = pos.z;
    return hit;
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
