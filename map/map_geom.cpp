// Geometry queries and edits shared by the loader, the built-ins, collision
// and the renderer: plane heights, point in sector and sector search, wall
// loops, walls at a point or on a segment, vertex moves, the sprite lists,
// the orientation rotation and a 32-bit fill.
#include <cmath>
#include <cstdio>
#include <vector>

#include "map/map_local.h"
#include "platform/platform.h"
#include "settings/settings.h"

using namespace mapi;

// Height of plane p (0 ceiling, 1 floor) at (x, y). z[p] is the height at the start of wall 0, and
// the slopes multiply the offset from (x, y) back to that point: with z 2, x slope 0.5 and wall 0
// at x = 4, the height at x = 6 is 2 + 0.5 * (4 - 6) = 1. Moving wall 0 therefore shifts a sloped
// plane.
double map_surface_height(const map_sector *s, int p, double x, double y) {
  if (!s || !s->walls || s->wall_count < 1) {
    // A sector without walls has no reference point: say so and give 0.
    char text[160];
    snprintf(text, sizeof text, "Run-time exception 0x%08x @ 0x%08x\nsst:%08x pst:%08x s:%08x",
             0xC0000005u, 0u, (unsigned)(uintptr_t)&map_states[0],
             (unsigned)(uintptr_t)&map_states[1], (unsigned)(uintptr_t)s);
    plat_message_box(text, app_title, PLAT_MB_OK);
    return 0.0;
  }
  p &= 1;
  return s->z[p] + s->slope[p][0] * (s->walls[0].x - x) + s->slope[p][1] * (s->walls[0].y - y);
}

// Squared distance from p to the segment a-b. t is the projection on the segment times its squared
// length m, so the end cases need no division, and a segment of no length leaves at t <= 0 before
// m could divide. For a = (0, 0), b = (4, 0), p = (1, 3): t = 4, m = 16, c = -12, giving 144 / 16
// = 9.
double dist2_point_segment(double px, double py, double ax, double ay, double bx, double by) {
  double ex = bx - ax, ey = by - ay, qx = px - ax, qy = py - ay;
  double t = ex * qx + ey * qy;
  if (t <= 0) return qx * qx + qy * qy;
  double m = ex * ex + ey * ey;
  if (t >= m) return (px - bx) * (px - bx) + (py - by) * (py - by);
  double c = qx * ey - qy * ex;
  return c * c / m;
}

// The wall whose next wall is a. Within a loop that is a - 1; for a loop's first wall it is the
// loop's last, found by stepping over whole loops from the end of the array. With loops 0-3 and
// 4-6 and a = 0: r = 6 has first = 4, so r becomes 3, whose first is 0, and 3 is returned.
int wall_prev_in_loop(const map_sector *s, int a) {
  if (a > 0 && a < s->wall_count && s->walls[a - 1].next_offset == 1) return a - 1;
  int r = s->wall_count - 1;
  // Each step moves to the end of the loop before; bounded by the wall count
  // so that no offset from a file can make it cycle.
  for (int guard = 0; r >= 0 && guard < s->wall_count; guard++) {
    int64_t first = (int64_t)r + s->walls[r].next_offset;
    if (a >= first || first > r) break;
    r = (int)first - 1;
  }
  return r < 0 ? 0 : r;
}

// The comparison is exact: walls share a vertex only while their coordinates are equal to the bit,
// which is why map_move_vertex moves them together.
static bool wall_start_is(int sector, int wall, float px, float py) {
  const map_wall &w = map_current->sectors[sector].walls[wall];
  return w.x == px && w.y == py;
}

static bool in_list(const map_wall_ref *list, int n, int wall, int sector) {
  for (int i = 0; i < n; i++)
    if (list[i].wall == wall && list[i].sector == sector) return true;
  return false;
}

// The neighbour of (sector, wall) across it, or the wall after that one when
// the neighbour does not start at P; false when there is none.
static bool neighbour_at(int sector, int wall, float px, float py, int &ns, int &nw) {
  const map_wall &w = map_current->sectors[sector].walls[wall];
  ns = w.next_sector;
  nw = w.next_wall;
  if (!sector_ok(ns) || !wall_ok(map_current->sectors[ns], nw)) return false;
  // A neighbour normally runs the other way along the shared line, so the wall after it is the one
  // starting at P. That is not checked here; walls_at_vertex tests it before adding.
  if (!wall_start_is(ns, nw, px, py)) {
    nw = wall_next(map_current->sectors[ns], nw);
    if (nw < 0) return false;
  }
  return true;
}

// Collects the walls, across sectors, that start at the same point as the given one, itself first.
// The list is also the work queue: entries added at the end are expanded in turn until none is new
// or room is used up.
int walls_at_vertex(int sector, int wall, map_wall_ref *list, int room) {
  if (room <= 0 || !sector_ok(sector) || !wall_ok(map_current->sectors[sector], wall)) return 0;
  float px = map_current->sectors[sector].walls[wall].x, py = map_current->sectors[sector].walls[wall].y;
  int n = 0;
  list[n++] = {wall, sector};
  for (int i = 0; i < n && n < room; i++) {
    int ns, nw;
    auto add = [&](int s2, int w2) {
      if (n < room && !in_list(list, n, w2, s2) && wall_start_is(s2, w2, px, py)) list[n++] = {w2, s2};
    };
    if (neighbour_at(list[i].sector, list[i].wall, px, py, ns, nw)) add(ns, nw);
    const map_sector &s = map_current->sectors[list[i].sector];
    int pw = wall_prev_in_loop(&s, list[i].wall);
    // The previous wall ends at P, so the sector across it touches P too. Looking across both
    // walls lets the search go round the vertex in either direction.
    if (wall_ok(s, pw) && neighbour_at(list[i].sector, pw, px, py, ns, nw)) add(ns, nw);
  }
  return n;
}

// Lists the walls of other sectors lying on this wall's segment, ordered from the top down, and
// returns their count. Matches beyond room are dropped.
int walls_at_segment(int sector, int wall, map_wall_ref *list, int room) {
  if (!sector_ok(sector) || !wall_ok(map_current->sectors[sector], wall)) return 0;
  const map_sector &s0 = map_current->sectors[sector];
  const map_wall &r = s0.walls[wall];
  int rn = wall_next(s0, wall);
  if (rn < 0) return 0;
  float sx = r.x, sy = r.y, ex = s0.walls[rn].x, ey = s0.walls[rn].y;
  int k = r.next_sector, w = r.next_wall, n = 0;
  // The chain visits each sector behind the segment once; a chain from a
  // file that never returns is cut after as many steps as there are
  // sectors.
  int total = map_current->sector_count;
  for (int steps = 0; steps <= total && sector_ok(k) && k != sector; steps++) {
    const map_sector &ks = map_current->sectors[k];
    if (!wall_ok(ks, w)) break;
    int wn = wall_next(ks, w);
    // Only a wall with the same two ends in reverse order counts; others on the chain are passed
    // over, but the walk goes on through them.
    if (wn >= 0 && n < room && ks.walls[w].x == ex && ks.walls[w].y == ey && ks.walls[wn].x == sx &&
        ks.walls[wn].y == sy)
      list[n++] = {w, k};
    // Read before w changes, since both links belong to the same wall.
    int nk = ks.walls[w].next_sector;
    w = ks.walls[w].next_wall;
    k = nk;
  }
  // Ordered by the sum of ceiling and floor heights at the segment's middle.
  double mx = (sx + ex) * 0.5, my = (sy + ey) * 0.5;
  double key_stack[16];
  std::vector<double> key_heap;
  double *key = key_stack;
  if (n > 16) {
    key_heap.resize((size_t)n);
    key = key_heap.data();
  }
  for (int i = 0; i < n; i++) {
    const map_sector *ks = &map_current->sectors[list[i].sector];
    // z grows downwards, so a smaller sum means a higher sector. wall_piece_bounds relies on this
    // order.
    key[i] = map_surface_height(ks, 0, mx, my) + map_surface_height(ks, 1, mx, my);
  }
  for (int j = 1; j < n; j++)
    for (int i = 0; i < j; i++)
      if (key[i] > key[j]) {
        // Keys and entries swap together to stay paired. Keys 5, 3, 4 become 3, 5, 4 after j = 1
        // and 3, 4, 5 after j = 2.
        std::swap(key[i], key[j]);
        std::swap(list[i], list[j]);
      }
  return n;
}

// Cuts a wall with k sectors behind it into pieces 0 to 2k from the top down, solid ones even and
// openings odd. For k = 1: piece 0 runs from the own ceiling to the neighbour's ceiling, 1 is the
// opening, 2 runs from the neighbour's floor to the own floor. With k = 0, piece 0 is the whole
// wall.
wall_piece mapi::wall_piece_bounds(const map_state &st, const map_sector &own, const map_wall_ref *behind,
                                   int k, int j) {
  wall_piece p;
  if (j & 1) {  // the opening of sector (j - 1) / 2 behind
    p.upper = p.lower = &st.sectors[behind[(j - 1) / 2].sector];
    p.upper_plane = 0, p.lower_plane = 1;
    return p;
  }
  int m = j / 2;
  if (m == 0)
    p.upper = &own, p.upper_plane = 0;
  else
    p.upper = &st.sectors[behind[m - 1].sector], p.upper_plane = 1;
  if (m < k)
    p.lower = &st.sectors[behind[m].sector], p.lower_plane = 0;
  else
    p.lower = &own, p.lower_plane = 1;
  return p;
}

// Heights are taken at both ends separately, so sloped planes may make the bottom cross the top;
// the quad is returned unclipped.
wall_quad mapi::wall_piece_quad(const wall_piece &p, double x0, double y0, double x1, double y1) {
  wall_quad q = {{x0, x1, x1, x0}, {y0, y1, y1, y0}, {0, 0, 0, 0}};
  q.z[0] = map_surface_height(p.upper, p.upper_plane, x0, y0);
  q.z[1] = map_surface_height(p.upper, p.upper_plane, x1, y1);
  q.z[2] = map_surface_height(p.lower, p.lower_plane, x1, y1);
  q.z[3] = map_surface_height(p.lower, p.lower_plane, x0, y0);
  return q;
}

// Turns the three axes by angles in radians, using the old axes as the basis. Alone, a1 turns R
// and D in their common plane, a2 turns D and F, and a3 turns R and F.
void rotate_orientation(double a1, double a2, double a3, float R[3], float D[3], float F[3]) {
  double s1 = std::sin(a1), c1 = std::cos(a1), s2 = std::sin(a2), c2 = std::cos(a2);
  double s3 = std::sin(a3), c3 = std::cos(a3);
  double rr = s1 * s2 * s3 + c1 * c3, rd = -s1 * c2, rf = s1 * s2 * c3 - c1 * s3;
  double dr = s1 * c3 - c1 * s2 * s3, dd = c1 * c2, df = -c1 * s2 * c3 - s1 * s3;
  double fr = c2 * s3, fd = s2, ff = c2 * c3;
  for (int k = 0; k < 3; k++) {
    // All three old components are copied first, because each new one is a mix of them.
    double r = R[k], d = D[k], f = F[k];
    R[k] = (float)(rr * r + rd * d + rf * f);
    D[k] = (float)(dr * r + dd * d + df * f);
    F[k] = (float)(fr * r + fd * d + ff * f);
  }
}

// Writes whole 32-bit words only: a byte count of 10 fills 8 bytes, and a negative one fills none.
void fill32(void *destination, uint32_t value, int byte_count) {
  uint32_t *p = (uint32_t *)destination;
  for (int i = 0, n = byte_count / 4; i < n; i++) p[i] = value;
}

void map_move_vertex(map_state *state, int sector, int wall, float x, float y) {
  map_state *saved = map_current;
  // walls_at_vertex reads map_current, so the given state stands in for it until the end.
  map_current = state;
  map_wall_ref list[256];
  // The whole list is gathered before a coordinate changes, as the search matches walls by their
  // old position.
  int n = walls_at_vertex(sector, wall, list, 256);
  for (int i = n - 1; i >= 0; i--) {
    map_wall &w = map_current->sectors[list[i].sector].walls[list[i].wall];
    if (w.x != x || w.y != y) {
      w.x = x;
      w.y = y;
      map_changed = 1;
    }
  }
  map_current = saved;
}

// Returns 1 when the point is inside, by the parity of the walls crossed on its left. Holes work
// because their loops add crossings of their own. In a square from 0 to 2, the point (1, 1) counts
// the side at x = 0 but not the one at x = 2, giving 1.
int point_in_sector(double x, double y, const map_wall *walls, int n) {
  int count = 0;
  for (int i = n - 1; i >= 0; i--) {
    const map_wall &w = walls[i];
    int64_t j = (int64_t)i + w.next_offset;
    if (j < 0 || j >= n) continue;
    const map_wall &q = walls[j];
    // One end is strictly below y in value and the other at or above it. A vertex exactly at y is
    // thus not counted twice by a wall passing through it, and walls of constant y are skipped.
    if ((w.y < y) == (y <= q.y)) {
      bool side = ((double)q.y - w.y) * (x - w.x) > ((double)q.x - w.x) * (y - w.y);
      if (side != (q.y < w.y)) count++;
    }
  }
  return count & 1;
}

static bool sector_holds(int s, float x, float y, float z) {
  const map_sector &sec = map_current->sectors[s];
  if (!sec.walls || sec.wall_count < 1) return false;
  if (!point_in_sector(x, y, sec.walls, sec.wall_count)) return false;
  // A huge z asks for a test in x and y alone.
  if (z > 1e30f) return true;
  return map_surface_height(&sec, 0, x, y) <= z && z <= map_surface_height(&sec, 1, x, y);
}

// Finds the sector holding the point, or sets -1. On entry *sector is a hint: it is tried first,
// then sectors reached through its walls, nearest links first, so where sectors overlap a
// connected one is preferred. Without a valid hint the highest index that holds the point wins.
void map_find_sector(float x, float y, float z, int *sector) {
  int n = map_current->sector_count, hint = *sector;
  if (!sector_ok(hint)) {
    *sector = -1;
    for (int s = n - 1; s >= 0; s--)
      if (sector_holds(s, x, y, z)) {
        *sector = s;
        return;
      }
    return;
  }
  if (sector_holds(hint, x, y, z)) return;
  *sector = -1;
  if (n < 2) return;
  std::vector<uint8_t> visited((size_t)n, 0);
  std::vector<int> queue;
  queue.reserve((size_t)n);
  size_t head = 0;
  int highest = n - 1;  // highest sector never visited is at or below this
  visited[hint] = 1;
  int cur = hint;
  for (int examined = 0;;) {
    const map_sector &cs = map_current->sectors[cur];
    for (int w = cs.wall_count - 1; w >= 0; w--) {
      int k = cs.walls[w].next_sector, kw = cs.walls[w].next_wall;
      // A wall may have several sectors behind it, so the links are followed until they return to
      // cur; n steps bound a broken chain.
      for (int steps = 0; steps < n && sector_ok(k) && k != cur; steps++) {
        if (!visited[k]) {
          // Marked when queued, not when examined, so that a sector cannot enter the queue twice.
          visited[k] = 1;
          queue.push_back(k);
        }
        const map_sector &ks = map_current->sectors[k];
        if (!wall_ok(ks, kw)) break;
        int nk = ks.walls[kw].next_sector;
        kw = ks.walls[kw].next_wall;
        k = nk;
      }
    }
    // The hint counts as examined too, so the search stops once all n sectors have been tried.
    if (++examined >= n) return;
    int next;
    if (head < queue.size()) {
      next = queue[head++];
    } else {
      while (highest >= 0 && visited[highest]) highest--;
      // An empty queue means the connected part is exhausted; the search then restarts from the
      // highest sector not yet visited.
      if (highest < 0) return;
      next = highest;
      visited[next] = 1;
    }
    if (sector_holds(next, x, y, z)) {
      *sector = next;
      return;
    }
    cur = next;
  }
}

int map_sprite_valid(int i) {
  return i >= 0 && i < map_current->sprite_capacity && map_current->sprites[i].sector >= 0;
}

// Takes a slot from the free list, gives it default values and puts it at the head of the sector's
// list. Returns its index, or -1 on failure. Growth replaces the sprite array, so references to
// sprites must not be held across this call.
int map_insert_sprite(int sector, float x, float y, float z) {
  map_state *st = map_current;
  if (!sector_ok(sector)) return -1;
  if (st->sprite_count >= st->sprite_capacity || st->free_head < 0) {
    int cap = grown_capacity(st->sprite_capacity, st->sprite_count);
    map_sprite *q = grow_zeroed(st->sprites, st->sprite_capacity, cap);
    if (!q) return -1;
    st->sprites = q;
    int old = st->sprite_capacity;
    st->sprite_capacity = cap;
    for (int i = old; i < cap; i++) sprite_push_free(st, i);
  }
  int i = st->free_head;
  if (i < 0 || i >= st->sprite_capacity) return -1;
  map_sprite &p = st->sprites[i];
  // The free list is linked through next, so it must be read before the slot is cleared.
  st->free_head = p.next;
  if (st->free_head >= 0 && st->free_head < st->sprite_capacity) st->sprites[st->free_head].prev = -1;
  st->sprite_count++;
  memset(&p, 0, sizeof p);
  p.pos[0] = x;
  p.pos[1] = y;
  p.pos[2] = z;
  p.right[0] = 0.5f;
  p.down[2] = 0.5f;
  p.forward[1] = -0.5f;
  p.radius = 0.5f;
  p.f1 = p.f2 = 1.0f;
  for (uint16_t &c : p.colour) c = 4096;
  p.tile = -1;
  p.ray_exclude = -1;
  p.sector = sector;
  map_sector &s = st->sectors[sector];
  p.next = s.first_sprite;
  p.prev = -1;
  if (s.first_sprite >= 0 && s.first_sprite < st->sprite_capacity) st->sprites[s.first_sprite].prev = i;
  s.first_sprite = i;
  return i;
}

// Takes sprite i out of its sector's list. It relies on p.sector still naming the old sector,
// since the list head is changed there when i has no predecessor.
static void sprite_unlink(map_state *st, int i) {
  map_sprite &p = st->sprites[i];
  if (p.prev >= 0 && p.prev < st->sprite_capacity)
    st->sprites[p.prev].next = p.next;
  else if (p.sector >= 0 && p.sector < st->sector_count && st->sectors[p.sector].first_sprite == i)
    st->sectors[p.sector].first_sprite = p.next;
  if (p.next >= 0 && p.next < st->sprite_capacity) st->sprites[p.next].prev = p.prev;
  p.next = p.prev = -1;
}

int map_light_list_remove(int sprite) {
  map_state *st = map_current;
  int removed = 0;
  for (int k = st->light_count - 1; k >= 0; k--)
    if (st->light_list[k] == sprite) {
      // The last entry fills the gap, so order is not kept. Going downwards, that entry has
      // already been checked: removing 5 from 5, 7, 5 leaves 7 and returns 2.
      st->light_list[k] = st->light_list[--st->light_count];
      removed++;
    }
  return removed;
}

void map_delete_sprite(int i) {
  map_state *st = map_current;
  if (!map_sprite_valid(i)) return;
  // Unlinking comes first, while the slot's links still describe the sector list.
  sprite_unlink(st, i);
  map_light_list_remove(i);
  st->sprite_count--;
  sprite_push_free(st, i);
}

void map_sprite_set_sector(int i, int s) {
  map_state *st = map_current;
  if (!map_sprite_valid(i) || !sector_ok(s)) return;
  sprite_unlink(st, i);
  map_sprite &p = st->sprites[i];
  map_sector &sec = st->sectors[s];
  p.next = sec.first_sprite;
  p.prev = -1;
  if (sec.first_sprite >= 0 && sec.first_sprite < st->sprite_capacity) st->sprites[sec.first_sprite].prev = i;
  sec.first_sprite = i;
  // Set last, because sprite_unlink above needs the old sector. The position is left as it is.
  p.sector = s;
}

// Rebuilds the sector lists and the free list from the first sprite_count slots, packing kept
// sprites to the front. Dropping one lowers the index of those after it.
void map_relink_sprites(void) {
  map_state *st = map_current;
  for (int i = 0; i < st->sector_count; i++) st->sectors[i].first_sprite = -1;
  int n = 0, limit = st->sprite_count < st->sprite_capacity ? st->sprite_count : st->sprite_capacity;
  for (int i = 0; i < limit; i++) {
    // A copy, since the sprite may be written to a lower slot; n never passes i, so no unread slot
    // is overwritten.
    map_sprite p = st->sprites[i];
    if (p.sector < 0) continue;
    int s = p.sector;
    map_find_sector(p.pos[0], p.pos[1], p.pos[2], &s);
    // When no sector holds the position, the stored sector is kept.
    if (!sector_ok(s)) s = p.sector;
    // A sprite whose own sector is no sector and whose position lies in
    // none cannot be linked anywhere: it is dropped.
    if (!sector_ok(s)) continue;
    p.sector = s;
    map_sector &sec = st->sectors[s];
    p.next = sec.first_sprite;
    p.prev = -1;
    if (sec.first_sprite >= 0) st->sprites[sec.first_sprite].prev = n;
    sec.first_sprite = n;
    st->sprites[n++] = p;
  }
  st->sprite_count = n;
  // The free list is started anew, and the slots from n upwards go onto it.
  st->free_head = -1;
  for (int i = n; i < st->sprite_capacity; i++) sprite_push_free(st, i);
}
