// Monotone chains: the rings of a projected polygon (concave, with holes or
// overlapping contours) split into y-monotone chains of edges, ordered so
// that every upward chain is the left end of an inside stretch of a row and
// the downward chain after it (among those that reach that row) its right
// end. The fill of processors without SSE walks them chain by chain.
#include <alloca.h>

#include "render/render.h"

namespace {

struct extremum {
  int vertex;
  int prev;  // the turning point recorded before it in its ring (circular)
};

// x of the edge a -> b at height y is left of x.
bool edge_left_of(const poly_vertex &a, const poly_vertex &b, float x, float y) {
  if (a.x < x && b.x < x) return true;
  if (a.x >= x && b.x >= x) return false;
  if (a.y == b.y) return (a.x < b.x ? a.x : b.x) < x;
  return a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y) < x;
}

}  // namespace

int poly_monotone_chains(const poly_vertex *v, int count, int *out) {
  if (count < 3 || !v || !out) return 0;
  for (int i = 0; i < count; i++)
    if ((unsigned)v[i].next >= (unsigned)count) return 0;

  unsigned char visited_fixed[32];
  extremum ext_fixed[32];
  unsigned char *visited = visited_fixed;
  extremum *ext = ext_fixed;
  if (count > 32) {
    visited = (unsigned char *)alloca((size_t)count);
    ext = (extremum *)alloca(sizeof(extremum) * (size_t)count);
  }
  for (int i = 0; i < count; i++) visited[i] = 0;

  // Turning points, ring by ring, from the last vertex down.
  int ne = 0;
  int start = count - 1;
  for (;;) {
    int ring_first = ne;
    visited[start] = 1;
    int c = start, p = v[start].next;
    for (int steps = 0; steps <= count; steps++) {
      if (visited[p] && p != start) break;
      int n = v[p].next;
      if ((v[p].y < v[c].y) != (v[n].y < v[p].y)) {
        ext[ne] = {p, ne > ring_first ? ne - 1 : -1};
        ne++;
      }
      if (p == start) break;
      visited[p] = 1;
      c = p;
      p = n;
    }
    if (ne > ring_first) ext[ring_first].prev = ne - 1;
    while (start >= 2 && visited[start]) start--;
    if (start < 2 || visited[start]) break;
  }

  if (ne < 2) return 0;
  int written = 0;
  if (ne == 2) {
    // One y-monotone ring: up from the bottom to the top, then down.
    int t = ext[0].vertex, b = ext[1].vertex;
    if (v[t].y > v[b].y) t = ext[1].vertex, b = ext[0].vertex;
    for (int a = b; a != t && written < count; a = v[a].next) out[written++] = a;
    if (written) out[written - 1] |= CHAIN_LAST;
    int up = written;
    for (int a = t; a != b && written < count; a = v[a].next) out[written++] = a | CHAIN_DOWN;
    if (written > up) out[written - 1] |= CHAIN_LAST;
    return written;
  }

  // General case: sweep the turning points by y, keeping the chains in x order.
  int *order = (int *)alloca(sizeof(int) * (size_t)ne);
  int *list = (int *)alloca(sizeof(int) * (size_t)ne + 2 * sizeof(int));
  unsigned char *done = (unsigned char *)alloca((size_t)ne);
  for (int i = 0; i < ne; i++) order[i] = i, done[i] = 0;
  for (int gap = ne / 2; gap > 0; gap /= 2)
    for (int i = gap; i < ne; i++) {
      int e = order[i], k = i;
      while (k >= gap && v[ext[order[k - gap]].vertex].y > v[ext[e].vertex].y) {
        order[k] = order[k - gap];
        k -= gap;
      }
      order[k] = e;
    }
  auto is_top = [&](int e) {
    int p = ext[e].vertex;
    return !(v[v[p].next].y < v[p].y);
  };
  // Does chain e pass left of the turning point at (x, y)?
  auto chain_left = [&](int e, float x, float y) {
    bool down = is_top(e);
    int a = ext[e].vertex;
    for (int steps = 0; steps < count; steps++) {
      int b = v[a].next;
      bool beyond = down ? v[b].y < y : v[b].y > y;
      bool turns = down ? v[b].y < v[a].y : !(v[b].y < v[a].y);
      if (!beyond || turns) return edge_left_of(v[a], v[b], x, y);
      a = b;
    }
    return false;
  };
  int len = 0;
  for (int s = 0; s < ne; s++) {
    int t = order[s], p = ext[t].prev;
    if (!is_top(t)) {
      done[t] = 1;
      if (p >= 0) done[p] = 1;
      continue;
    }
    const poly_vertex &tv = v[ext[t].vertex];
    int pos = len;
    while (pos > 0) {
      int e = list[pos - 1];
      if (!done[e] && chain_left(e, tv.x, tv.y)) break;
      pos--;
    }
    int left = 0;
    for (int k = 0; k < pos; k++) left += !done[list[k]];
    for (int k = len - 1; k >= pos; k--) list[k + 2] = list[k];
    if (p < 0) p = t;
    if ((left & 1) == 0) {
      list[pos] = p;
      list[pos + 1] = t;
    } else {
      list[pos] = t;
      list[pos + 1] = p;
    }
    len += 2;
    if (len > ne) len = ne;
  }

  // Every chain in list order, its horizontal edges left out.
  for (int k = 0; k < len; k++) {
    int e = list[k];
    bool down = is_top(e);
    int a = ext[e].vertex, first = written;
    for (int steps = 0; steps < count && written < count; steps++) {
      int b = v[a].next;
      if (down ? v[b].y < v[a].y : !(v[b].y < v[a].y)) break;
      if (v[b].y != v[a].y) out[written++] = a | (down ? CHAIN_DOWN : 0);
      a = b;
    }
    if (written > first) out[written - 1] |= CHAIN_LAST;
  }
  return written;
}
