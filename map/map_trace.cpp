// Line of sight: a segment followed from sector to sector through wall
// openings up to the first plane, wall or sprite it meets (single precision).
#include <cmath>
#include <vector>

#include "map/map_local.h"

using namespace mapi;

static inline float dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
static inline void cross3(const float a[3], const float b[3], float o[3]) {
  o[0] = a[1] * b[2] - a[2] * b[1];
  o[1] = a[2] * b[0] - a[0] * b[2];
  o[2] = a[0] * b[1] - a[1] * b[0];
}
static inline float len3(const float a[3]) { return std::sqrt(dot3(a, a)); }

// Walks the sectors breadth-first from the queue, and in each tests floor and ceiling, then walls,
// then sprites. A wall that opens into a neighbour queues that sector instead of stopping the ray.
// t counts in multiples of d, which need not be unit length. The hit object is a wall index, -1
// for the floor, -2 for the ceiling, or a sprite index plus 0x40000000; a miss also leaves -1, so
// hit_sector tells the two apart.
int mapi::trace_ray(const float start[3], const float d[3], float limit, int sector, int *hit_sector,
                    int *hit_object, float end[3], float *hit_t) {
  map_state *st = map_current;
  int n = st->sector_count;
  std::vector<uint8_t> visited((size_t)(n > 0 ? n : 1), 0);
  std::vector<int> queue;
  if (sector_ok(sector)) {
    queue.push_back(sector);
    visited[sector] = 1;
  } else {
    // Without a valid start sector all sectors are queued, and the nearest hit among them wins.
    for (int i = 0; i < n; i++) {
      queue.push_back(i);
      visited[i] = 1;
    }
  }
  *hit_sector = *hit_object = -1;
  // Each accepted hit must beat best, so a nearer surface found in a later sector still replaces
  // an earlier one.
  float best = limit;
  if (hit_t) *hit_t = limit;
  if (d[0] == 0 && d[1] == 0 && d[2] == 0) {
    end[0] = start[0], end[1] = start[1], end[2] = start[2];
    return 0;
  }
  // On a miss end stays at start + d (t = 1), whatever the limit.
  for (int k = 0; k < 3; k++) end[k] = start[k] + d[k];
  const float sx = start[0], sy = start[1], sz = start[2];
  auto take = [&](float t, int s, int obj) {
    best = t;
    if (hit_t) *hit_t = t;
    for (int k = 0; k < 3; k++) end[k] = start[k] + t * d[k];
    *hit_sector = s;
    *hit_object = obj;
  };
  // Sprites that face the viewer are turned by this view even when the other state is the current
  // one.
  const map_view &cam = map_states[0].views[0];
  for (size_t qi = 0; qi < queue.size(); qi++) {
    int s = queue[qi];
    const map_sector &sec = st->sectors[s];
    if (!sec.walls || sec.wall_count < 1) continue;
    const float x0 = sec.walls[0].x, y0 = sec.walls[0].y;
    // Floor, then ceiling.
    if (d[2] != 0) {
      for (int p = 1; p >= 0; p--) {
        // The plane is anchored at the first wall's vertex: z = sec.z - gx * (x - x0) - gy * (y -
        // y0). A flat floor at 10, a start at 4 and d[2] = 2 give k = 2 and t = 6 / 2 = 3.
        float gx = sec.slope[p][0], gy = sec.slope[p][1];
        float k = d[0] * gx + d[1] * gy + d[2];
        // A floor stops only a ray sinking towards it, a ceiling only one rising towards it.
        if (p == 1 ? !(k > 0) : !(k < 0)) continue;
        float t = (gx * (x0 - sx) + gy * (y0 - sy) + (sec.z[p] - sz)) / k;
        // A start on the plane itself meets it at once (t = 0): a point
        // resting on a floor never falls through it.
        if (t >= 0 && t < best &&
            point_in_sector(sx + t * d[0], sy + t * d[1], sec.walls, sec.wall_count))
          take(t, s, p == 1 ? -1 : -2);
      }
    }
    // Walls, from the last to the first.
    for (int w = sec.wall_count - 1; w >= 0; w--) {
      int wn = wall_next(sec, w);
      if (wn < 0) continue;
      const map_wall &P = sec.walls[w], &Q = sec.walls[wn];
      float den = (P.y - Q.y) * d[0] - (P.x - Q.x) * d[1];
      // A wall is met from one side only, and a parallel ray (den = 0) is dropped before the
      // division. With P = (0,0), Q = (10,0), start (5,5) and d = (0,-1), den is -10, t is 5 and u
      // is 0.5.
      if (!(den < 0)) continue;
      float t = ((P.x - sx) * (P.y - Q.y) - (P.x - Q.x) * (P.y - sy)) / den;
      float u = ((P.y - sy) * d[0] - (P.x - sx) * d[1]) / den;
      // t = 0 counts: a point that stopped on a wall stays in front of it.
      if (!(t >= 0 && t < best && u >= -0x1p-20f && u <= 1 + 0x1p-20f)) continue;
      float hx = sx + t * d[0], hy = sy + t * d[1], hz = sz + t * d[2];
      if (!(map_surface_height(&sec, 0, hx, hy) <= hz && hz <= map_surface_height(&sec, 1, hx, hy))) continue;
      bool through = false;
      int k = P.next_sector, kw = P.next_wall;
      // Follows the chain of sectors sharing this wall; the step bound ends it even if the links
      // never return to s.
      for (int steps = 0; steps < n && sector_ok(k) && k != s; steps++) {
        const map_sector &ks = st->sectors[k];
        if (!wall_ok(ks, kw)) break;
        int kn = wall_next(ks, kw);
        // The neighbour's wall must have exactly the same ends in reverse order, and the hit
        // height must lie strictly between its ceiling and floor.
        if (kn >= 0 && ks.walls[kw].x == Q.x && ks.walls[kw].y == Q.y && ks.walls[kn].x == P.x &&
            ks.walls[kn].y == P.y && map_surface_height(&ks, 0, hx, hy) < hz &&
            hz < map_surface_height(&ks, 1, hx, hy) && !(P.surface.flags & MAP_SURF_1WAY)) {
          through = true;
          // A queued sector is traced from the original start, so its t values compare directly
          // with best.
          if (!visited[k]) {
            visited[k] = 1;
            queue.push_back(k);
          }
        }
        int nk = ks.walls[kw].next_sector;
        kw = ks.walls[kw].next_wall;
        k = nk;
      }
      if (!through) take(t, s, w);
    }
    // Sprites of the sector that the ray may meet.
    for (int i = sec.first_sprite, guard = 0; i >= 0 && i < st->sprite_capacity && guard < st->sprite_capacity;
         i = st->sprites[i].next, guard++) {
      const map_sprite &p = st->sprites[i];
      if (p.ray_exclude >= 0) continue;
      float w[3] = {p.pos[0] - sx, p.pos[1] - sy, p.pos[2] - sz};
      float t;
      if (p.radius > 0) {
        // Takes the nearer root of a*t*t - 2*b*t + (w.w - r*r) = 0. For w = (10,0,0), d = (1,0,0)
        // and radius 2, disc is 4 and t = 10 - 2 = 8. From inside the sphere that root is negative
        // and is rejected below.
        float a = dot3(d, d), b = dot3(w, d);
        float disc = b * b - (dot3(w, w) - p.radius * p.radius) * a;
        if (!(disc >= 0)) continue;
        t = (b - std::sqrt(disc)) / a;
      } else {
        float R[3], D[3];
        int facing = p.flags & MAP_SPRITE_FACING;
        for (int c = 0; c < 3; c++) R[c] = p.right[c], D[c] = p.down[c];
        if (facing == 0x10 || facing == 0x20) {
          float lr = len3(p.right);
          for (int c = 0; c < 3; c++) R[c] = lr * cam.right[c];
        }
        if (facing == 0x20) {
          float ld = len3(p.down);
          for (int c = 0; c < 3; c++) D[c] = ld * cam.down[c];
        }
        // Solves t*d = w + p*R + q*D by triple products; the picture is hit when |p| and |q| are
        // both below 1. A ray in the picture's plane has nd = 0 and fails the strict test, so the
        // division below never sees a zero. Both faces count.
        float N[3], a1[3], a2[3];
        cross3(R, D, N);
        cross3(w, D, a1);
        cross3(R, w, a2);
        float nd = std::fabs(dot3(N, d));
        if (!(std::fabs(dot3(a1, d)) < nd && std::fabs(dot3(a2, d)) < nd)) continue;
        t = dot3(N, w) / dot3(N, d);
      }
      // Unlike planes and walls, a sprite touched at t = 0 does not stop the ray.
      if (t > 0 && t < best) take(t, s, i + 0x40000000);
    }
  }
  return best < limit;
}

int map_trace_ray(const float start[3], const float d[3], float limit, int sector, int *hit_sector,
                  int *hit_object, float end[3]) {
  return trace_ray(start, d, limit, sector, hit_sector, hit_object, end, nullptr);
}
