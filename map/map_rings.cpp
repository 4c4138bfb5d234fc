// Pooled x-monotone rings and their strip-by-strip intersection and
// difference through the piece tables.
#include "map/map_rings.h"

#include <algorithm>
#include <cmath>

// Clips one x-monotone polygon against another, yielding their overlap or what is left of the
// first. Rings are circular lists of vertex indices into one shared pool. A clip copies both rings
// into upper and lower chains (upper has the smaller y), cuts the shared x range at their vertices
// into strips, and looks up each strip's piece in a table by how the chains lie at its two edges.
// Streams sew neighbouring pieces into rings, which are tidied and handed to the callback.
std::vector<ring_vertex> ring_store;
// Head of the list of unused vertices, linked through next; -1 when none is left or the pool is
// not made yet.
static int free_head = -1;

// ---- the store --------------------------------------------------------------------------------

static void store_grow(void) {
  size_t old = ring_store.size();
  size_t n = old ? old * 2 : 2048;
  ring_store.resize(n);
  // Pushing from the highest index down makes the lowest come off first: a new pool hands out 0,
  // 1, 2 and so on.
  for (size_t i = n; i-- > old;) {
    ring_store[i].next = free_head;
    free_head = (int)i;
  }
}

// A negative after makes a ring of one vertex linked to itself; otherwise the vertex goes between
// after and its successor. Growth may move the pool, so indices stay good across this call but
// references into ring_store do not.
int polyring_alloc_vertex(int after) {
  if (free_head < 0) store_grow();
  int v = free_head;
  ring_vertex &n = ring_store[(size_t)v];
  free_head = n.next;
  n.x = n.y = n.z = 0;
  n.tag_a = n.tag_b = -1;
  if (after < 0) {
    n.next = n.prev = v;
  } else {
    int nx = ring_store[(size_t)after].next;
    n.prev = after;
    n.next = nx;
    ring_store[(size_t)after].next = v;
    ring_store[(size_t)nx].prev = v;
  }
  return v;
}

void polyring_release(void) {
  // The swap gives the memory back, which clear() would not. Ring indices still held elsewhere
  // mean nothing afterwards.
  std::vector<ring_vertex>().swap(ring_store);
  free_head = -1;
}

void polyring_free(int ring) {
  if (ring < 0) return;
  int v = ring;
  size_t guard = ring_store.size();
  do {
    // The successor must be read before next is reused as the free-list link. The guard bounds the
    // walk if the links never lead back to ring.
    int n = ring_store[(size_t)v].next;
    ring_store[(size_t)v].next = free_head;
    free_head = v;
    v = n;
  } while (v != ring && guard-- > 0);
}

int polyring_count(int ring) {
  if (ring < 0) return 0;
  int n = 0, v = ring;
  do {
    n++;
    v = ring_store[(size_t)v].next;
  } while (v != ring && n <= (int)ring_store.size());
  return n;
}

// Only next is overwritten in the removed vertex, so a caller walking the ring must fetch the
// successor first.
static void unlink_vertex(int v) {
  ring_vertex &r = ring_store[(size_t)v];
  ring_store[(size_t)r.prev].next = r.next;
  ring_store[(size_t)r.next].prev = r.prev;
  r.next = free_head;
  free_head = v;
}

// Shoelace sum, twice the signed area: positive when next runs towards greater x along the side
// with the smaller y. The square (0,0), (1,0), (1,1), (0,1) gives 0 + 0 + 1 + 1 = 2.
double polyring_area2(int ring) {
  double s = 0;
  int v = ring, n = polyring_count(ring);
  for (int i = 0; i < n; i++) {
    const ring_vertex &r = ring_store[(size_t)v];
    s += ((double)ring_store[(size_t)r.prev].x - ring_store[(size_t)r.next].x) * r.y;
    v = r.next;
  }
  return s;
}

void polyring_reverse(int ring) {
  int n = polyring_count(ring), v = ring;
  for (int i = 0; i < n; i++) {
    ring_vertex &r = ring_store[(size_t)v];
    std::swap(r.next, r.prev);
    v = r.prev;  // the old next
  }
}

void polyring_extent(int ring, float *xmin, float *xmax) {
  int n = polyring_count(ring), v = ring;
  // Needs a valid ring: the first vertex is read unconditionally.
  float lo = ring_store[(size_t)ring].x, hi = lo;
  for (int i = 0; i < n; i++) {
    float x = ring_store[(size_t)v].x;
    lo = std::min(lo, x), hi = std::max(hi, x);
    v = ring_store[(size_t)v].next;
  }
  *xmin = lo, *xmax = hi;
}

static int leftmost_of(int ring, int *rightmost) {
  int n = polyring_count(ring), v = ring, l = ring, r = ring;
  for (int i = 0; i < n; i++) {
    // The strict comparisons keep the first vertex met among equal x, so on a vertical end edge
    // the choice depends on where the ring starts.
    if (ring_store[(size_t)v].x < ring_store[(size_t)l].x) l = v;
    if (ring_store[(size_t)v].x > ring_store[(size_t)r].x) r = v;
    v = ring_store[(size_t)v].next;
  }
  if (rightmost) *rightmost = r;
  return l;
}

// Walks both chains from the leftmost to the rightmost vertex and pulls a vertex back where its
// successor lies further left: x of 0, 5, 4, 8 becomes 0, 4, 4, 8. Each vertex is compared with
// its direct successor alone. Returns the leftmost vertex, which may differ from the index passed
// in.
int polyring_monotone_fix(int ring) {
  if (ring < 0) return -1;
  int r;
  int l = leftmost_of(ring, &r);
  int guard = polyring_count(ring);
  for (int v = l, g = guard; v != r && g-- > 0;) {
    int n = ring_store[(size_t)v].next;
    if (ring_store[(size_t)n].x < ring_store[(size_t)v].x) ring_store[(size_t)v].x = ring_store[(size_t)n].x;
    v = n;
  }
  for (int v = l, g = guard; v != r && g-- > 0;) {
    int n = ring_store[(size_t)v].prev;
    if (ring_store[(size_t)n].x < ring_store[(size_t)v].x) ring_store[(size_t)v].x = ring_store[(size_t)n].x;
    v = n;
  }
  return l;
}

// Takes over the ring: the caller must go on with the returned index, as the old one may have been
// unlinked, and -1 means the ring was freed.
int polyring_drop_degenerate(int ring) {
  if (ring < 0) return -1;
  // The area is signed, so a ring running the other way round is negative and is dropped here too.
  if (polyring_area2(ring) * 0.5 < 0.001) {
    polyring_free(ring);
    return -1;
  }
  // Split points in the middle of one straight source edge.
  int n = polyring_count(ring), v = ring;
  // n stays the count from before the loop; a ring that shrinks below three vertices is caught by
  // the count at the end.
  for (int i = 0; i < n && n > 3; i++) {
    const ring_vertex &r = ring_store[(size_t)v];
    int nx = r.next;
    int e = -1;
    // An edge this vertex lies on that both neighbours lie on too.
    for (int t : {r.tag_a, r.tag_b}) {
      // Without this, vertices that carry no source edge would match each other on -1 and be
      // removed.
      if (t < 0) continue;
      const ring_vertex &p = ring_store[(size_t)r.prev], &q = ring_store[(size_t)r.next];
      if ((p.tag_a == t || p.tag_b == t) && (q.tag_a == t || q.tag_b == t)) e = t;
    }
    if (e >= 0) {
      // The handle has to leave the vertex first, whose next will then lead into the free list.
      if (v == ring) ring = nx;
      unlink_vertex(v);
    }
    v = nx;
  }
  // Points equal to their successor.
  n = polyring_count(ring);
  v = ring;
  for (int i = 0; i < n; i++) {
    const ring_vertex &r = ring_store[(size_t)v];
    int nx = r.next;
    // Sewn strips leave such pairs, one strip's right end and the next one's left end. The nx != v
    // test spares a ring of a single vertex.
    if (nx != v && ring_store[(size_t)nx].x == r.x && ring_store[(size_t)nx].y == r.y) {
      if (v == ring) ring = nx;
      unlink_vertex(v);
    }
    v = nx;
  }
  if (polyring_count(ring) < 3) {
    polyring_free(ring);
    return -1;
  }
  return polyring_monotone_fix(ring);
}

// ---- piece tables -------------------------------------------------------------------------------

const uint32_t piece_table[36] = {
    0xf,      0xf192,    0xf3b92,   0xf1980,  0xf3b980,  0xfb98a,  0xf569,    0xf1562,  0xf3b562,
    0xf15680, 0xf3b5680, 0xfb568a,  0xfb769,  0xf1b762,  0xf3762,  0xf1b7680, 0xf37680, 0xf768a,
    0xf5489,  0xf15482,  0xf3b5482, 0xf1540,  0xf3b540,  0xfb54a,  0xfb7489,  0xf1b7482, 0xf37482,
    0xf1b740, 0xf3740,   0xf74a,    0xfba89,  0xf1ba82,  0xf3a82,  0xf1ba0,   0xf3a0,    0xf};
// What a keeps above b's upper chain. Entry 1 (left case 1, right case 0) reads 0, 4, 5, 9, 2 from
// the low digit: along a's top, down its right edge, back to where its lower chain meets b's
// upper, then to b's upper left point.
const uint32_t piece_above_table[36] = {
    0xf1540,  0xf29540, 0xf29540, 0xf9548, 0xf9548, 0xf9548, 0xf19640, 0xf2640, 0xf2640,
    0xf648,   0xf648,   0xf648,   0xf19640, 0xf2640, 0xf2640, 0xf648,  0xf648,  0xf648,
    0xf1980,  0xf280,   0xf280,   0xf,     0xf,     0xf,     0xf1980, 0xf280,  0xf280,
    0xf,      0xf,      0xf,      0xf1980, 0xf280,  0xf280,  0xf,     0xf,     0xf};
// What a keeps below b's lower chain. Entry 2 reads 3, 11, 1: a triangle that ends at the
// crossing, with no point on the right edge.
const uint32_t piece_below_table[36] = {
    0xf,     0xf,     0xf1b3,   0xf,     0xf1b3,   0xf1ba0,  0xf,     0xf,     0xf1b3,
    0xf,     0xf1b3,  0xf1ba0,  0xf57b,  0xf57b,   0xf1573,  0xf57b,  0xf1573, 0xf157a0,
    0xf,     0xf,     0xf1b3,   0xf,     0xf1b3,   0xf1ba0,  0xf57b,  0xf57b,  0xf1573,
    0xf57b,  0xf1573, 0xf157a0, 0xf54ab, 0xf54ab,  0xf154a3, 0xf54ab, 0xf154a3, 0xf1540};

// Places a's span C..F against b's span T..B at one strip edge. With b at 10..20: a at 2..5 gives
// 0, 2..15 gives 1, 2..25 gives 2, 12..18 gives 3, 15..25 gives 4 and 22..25 gives 5.
int piece_case(double C, double F, double T, double B) {
  if (C < T) {
    if (F < T) return 0;
    if (F < B) return 1;
    return 2;
  }
  if (!(B < F)) return 3;
  if (!(B < C)) return 4;
  return 5;
}

// Reads an entry from its lowest hex digit until one of 12 or more. Digits 0 to 3 are the chains'
// left ends (a upper, a lower, b upper, b lower), 4 to 7 their right ends, 8 to 11 crossings of a
// chain of b with one of a.
int piece_points(uint32_t entry, const double cl[4], const double cr[4], piece_point out[8]) {
  int n = 0;
  for (int g = 0; g < 8; g++) {
    int k = (int)((entry >> (4 * g)) & 15);
    if (k >= 12) break;
    piece_point &p = out[n++];
    p.kind = k;
    if (k < 4) {
      p.t = 0, p.y = cl[k];
    } else if (k < 8) {
      p.t = 1, p.y = cr[k - 4];
    } else {
      int clipped = k < 10 ? 2 : 3, clipping = (k & 1) ? 1 : 0;
      double dl = cl[clipped] - cl[clipping], dr = cr[clipped] - cr[clipping];
      // Nearly parallel chains would divide by almost zero, so the left end stands in for the
      // crossing.
      if (std::fabs(dl - dr) < 1e-8) {
        p.t = 0, p.y = cl[clipping];
      } else {
        // The gap between the chains runs linearly from dl to dr and is zero at the crossing: gaps
        // of 3 and -1 give t = 3 / 4.
        p.t = dl / (dl - dr);
        p.y = cl[clipped] + p.t * (cr[clipped] - cl[clipped]);
      }
    }
  }
  return n;
}

// ---- intersection and difference -------------------------------------------------------------------

namespace {

struct chain_point { float x, y; int edge; };  // edge: start of the segment from here (ring order)
struct chain {
  std::vector<chain_point> p;
  size_t k = 0;
  // y at the strip's two edges and the source edge, for a strip [x0, x1]
  // inside one segment.
  void at(double x0, double x1, double &yl, double &yr, int &edge) {
    while (k + 2 < p.size() && p[k + 1].x <= x0) k++;
    // The cursor k only moves forward, so strips must be asked for from left to right unless k is
    // reset.
    const chain_point &a = p[k], &b = p[k + 1 < p.size() ? k + 1 : k];
    seg[0] = a.x, seg[1] = a.y, seg[2] = b.x, seg[3] = b.y;
    double dx = (double)b.x - a.x;
    if (dx > 0) {
      // At the segment's own ends its own points, not a quotient of them.
      yl = x0 == a.x ? a.y : x0 == b.x ? b.y : a.y + (x0 - a.x) * ((double)b.y - a.y) / dx;
      yr = x1 == b.x ? b.y : x1 == a.x ? a.y : a.y + (x1 - a.x) * ((double)b.y - a.y) / dx;
    } else {
      yl = yr = b.y;
    }
    edge = a.edge;
  }
  // Moves the cursor as at() does; callers that go back to earlier strips must restore k.
  double y_at(double x) {
    double yl, yr;
    int e;
    at(x, x, yl, yr, e);
    return yl;
  }
  float seg[4];  // the segment of the last at(): x, y of its two ends
};

// The crossing of two segments, from their end points alone and in an order
// that does not depend on which is which or which way they run: two clips
// that meet the same two source edges, in strips cut differently, make the
// same point, so pieces that share a crossing share it exactly.
bool canonical_crossing(const float s[4], const float q[4], double &x, double &y) {
  auto first = [](const float *a, const float *b) { return a[0] < b[0] || (a[0] == b[0] && a[1] < b[1]); };
  const float *a0 = s, *a1 = s + 2, *b0 = q, *b1 = q + 2;
  // Orders each segment's ends by x, then y, and then the two segments likewise, so the arithmetic
  // below gets the same operands in the same order.
  if (first(a1, a0)) std::swap(a0, a1);
  if (first(b1, b0)) std::swap(b0, b1);
  if (first(b0, a0) || (b0[0] == a0[0] && b0[1] == a0[1] && first(b1, a1))) std::swap(a0, b0), std::swap(a1, b1);
  double ux = (double)a1[0] - a0[0], uy = (double)a1[1] - a0[1];
  double vx = (double)b1[0] - b0[0], vy = (double)b1[1] - b0[1];
  double d = ux * vy - uy * vx;
  if (!(d != 0)) return false;
  // Solves for the lines, not the segments, so the caller must check the range. (0,0)-(4,4) and
  // (0,4)-(4,0) give d = -32, t = -16 / -32 = 0.5 and the point (2, 2).
  double t = (((double)b0[0] - a0[0]) * vy - ((double)b0[1] - a0[1]) * vx) / d;
  x = a0[0] + t * ux, y = a0[1] + t * uy;
  return std::isfinite(x) && std::isfinite(y);
}

// Follows next for the upper chain and prev for the lower, both from left to right. Coordinates
// are copied, so later changes to the pool do not disturb a running clip.
void build_chains(int ring, chain &upper, chain &lower) {
  int r;
  int l = leftmost_of(ring, &r);
  int guard = polyring_count(ring) + 1;
  upper.p.clear(), lower.p.clear();
  upper.k = lower.k = 0;
  for (int v = l, g = guard; g-- > 0; v = ring_store[(size_t)v].next) {
    upper.p.push_back({ring_store[(size_t)v].x, ring_store[(size_t)v].y, v});
    if (v == r) break;
  }
  for (int v = l, g = guard; g-- > 0; v = ring_store[(size_t)v].prev) {
    // The ring runs from prev to this vertex: that edge starts at prev.
    lower.p.push_back({ring_store[(size_t)v].x, ring_store[(size_t)v].y, ring_store[(size_t)v].prev});
    if (v == r) break;
  }
  // at() needs a segment, so a lone point is doubled into one of zero width.
  if (upper.p.size() < 2) upper.p.push_back(upper.p.back());
  if (lower.p.size() < 2) lower.p.push_back(lower.p.back());
}

// One output ring under construction. cursor is the topmost vertex on the open right edge, or -1
// with no ring open; the next piece is inserted right after it, between the upper and lower sides
// built so far.
struct stream {
  int cursor = -1;
  void (*callback)(int) = nullptr;
  void close() {
    if (cursor < 0) return;
    int r = polyring_drop_degenerate(cursor);
    // Cleared before the callback, which receives the ring as its own: the stream keeps no hold on
    // it.
    cursor = -1;
    if (r >= 0) callback(r);
  }
  // Grows the open ring by one strip's piece (see the piece tables); segs:
  // the four chains' segments in this strip, for the crossings.
  void grow(const piece_point *pts, int n, double x0, double x1, const int tags[4], const float *const segs[4]) {
    bool left = false, right = false;
    for (int i = 0; i < n; i++) left |= pts[i].kind < 4, right |= pts[i].kind >= 4 && pts[i].kind < 8;
    // A piece without points on the left edge cannot join the open ring, so that ring is finished
    // and a new one begins.
    if (n == 0 || !left) close();
    if (n == 0) return;
    // Which chain's edge each point kind lies on: ta for the chains of a, tb for those of b.
    // Crossings have both, which lets polyring_drop_degenerate find points in the middle of an
    // edge.
    static const int8_t ta[12] = {0, 1, -1, -1, 0, 1, -1, -1, 0, 1, 0, 1};
    static const int8_t tb[12] = {-1, -1, 2, 3, -1, -1, 2, 3, 2, 2, 3, 3};
    int ins = cursor, first_right = -1, v = -1;
    for (int i = 0; i < n; i++) {
      v = polyring_alloc_vertex(ins);
      ring_vertex &r = ring_store[(size_t)v];
      r.x = (float)(x0 + pts[i].t * (x1 - x0));
      r.y = (float)pts[i].y;
      int k = pts[i].kind;
      double cx, cy;
      // (Only where the two ways agree to rounding: lines that cross at a
      // shallow angle have no well-made crossing, and the strip's point
      // stays.)
      if (k >= 8 && segs && canonical_crossing(segs[k < 10 ? 2 : 3], segs[k & 1], cx, cy) && cx >= x0 && cx <= x1 &&
          std::fabs(cx - r.x) <= 0x1p-16 * (1 + std::fabs(cx)) && std::fabs(cy - r.y) <= 0x1p-16 * (1 + std::fabs(cy))) {
        // A crossing that is (to rounding) an end of either segment lying
        // on the strip's edge is that end: the piece that made the end as
        // its own crossing has it so.
        r.x = (float)cx, r.y = (float)cy;
        for (const float *sg : {segs[k < 10 ? 2 : 3], segs[k & 1]})
          for (int e = 0; e < 4; e += 2) {
            double tol = 0x1p-20 * (1 + std::fabs(sg[e + 1]));
            if ((sg[e] == x0 || sg[e] == x1) && std::fabs(cx - sg[e]) <= 0x1p-20 * (1 + std::fabs(sg[e])) &&
                std::fabs(cy - sg[e + 1]) <= tol)
              r.x = sg[e], r.y = sg[e + 1];
          }
      }
      r.tag_a = ta[k] >= 0 ? tags[ta[k]] : -1;
      r.tag_b = tb[k] >= 0 ? tags[tb[k]] : -1;
      if (k >= 4 && k < 8 && first_right < 0) first_right = v;
      ins = v;
    }
    // Nothing reaches the right edge, so no later strip can continue this ring.
    if (!right) {
      cursor = v;
      close();
    } else {
      cursor = first_right;
    }
  }
};

int copy_ring(int a) {
  int n = polyring_count(a), v = a, out = -1, first = -1;
  for (int i = 0; i < n; i++) {
    // Copied by value, because the allocation below may move the pool. Tags are not carried over.
    ring_vertex src = ring_store[(size_t)v];
    out = polyring_alloc_vertex(out);
    if (first < 0) first = out;
    ring_store[(size_t)out].x = src.x;
    ring_store[(size_t)out].y = src.y;
    ring_store[(size_t)out].z = src.z;
    v = src.next;
  }
  return first;
}

// Strip boundaries of the chains inside [x0, x1].
void boundaries(std::vector<double> &xs, double x0, double x1, std::initializer_list<const chain *> cs) {
  // Cutting at each chain vertex leaves every chain a single straight segment within a strip,
  // which at() and the piece tables rely on.
  xs.clear();
  xs.push_back(x0), xs.push_back(x1);
  for (const chain *c : cs)
    for (const chain_point &p : c->p)
      if (p.x > x0 && p.x < x1) xs.push_back(p.x);
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
}

// The whole span of a over [x0, x1] as trapezoids into one stream.
void whole_part(chain &ua, chain &la, stream &s, double x0, double x1, std::vector<double> &xs) {
  boundaries(xs, x0, x1, {&ua, &la});
  for (size_t i = 0; i + 1 < xs.size(); i++) {
    double l[4], r[4];
    int tags[4] = {-1, -1, -1, -1};
    ua.at(xs[i], xs[i + 1], l[0], r[0], tags[0]);
    la.at(xs[i], xs[i + 1], l[1], r[1], tags[1]);
    l[2] = l[3] = r[2] = r[3] = 0;
    piece_point pts[8];
    // 0xf1540 reads 0, 4, 5, 1, the full trapezoid; it has no crossings, so no segments are
    // passed.
    int n = piece_points(0xf1540, l, r, pts);
    s.grow(pts, n, xs[i], xs[i + 1], tags, nullptr);
  }
}

}  // namespace

// Mode 0 gives the overlap of a and b, mode 1 the parts of a outside b. The callback may run
// several times or not at all, and neither input ring is freed here.
void polyring_intersect(int a, int b, int mode, void (*callback)(int ring)) {
  // Static to keep their capacity between calls. They are in use while callbacks run, so a
  // callback must not start another intersection.
  static chain ua, la, ub, lb;
  static std::vector<double> xs;
  build_chains(a, ua, la);
  build_chains(b, ub, lb);
  double axmin = ua.p.front().x, axmax = ua.p.back().x;
  double bxmin = ub.p.front().x, bxmax = ub.p.back().x;
  // Spans that only touch count as apart: a then survives whole as an untagged copy, or the
  // overlap is empty.
  if (axmax <= bxmin || bxmax <= axmin) {
    if (mode == 1) callback(copy_ring(a));
    return;
  }
  stream s[2];
  s[0].callback = s[1].callback = callback;
  // The part of a left of b must join one of the two streams. It goes to the side with more room
  // at b's leftmost point: with a spanning 0..10 there and yb = 3, 10 > 6 picks the lower stream.
  if (mode == 1 && axmin < bxmin) {
    double yb = ub.p.front().y;
    double mid2 = ua.y_at(bxmin) + la.y_at(bxmin);
    // y_at ran ahead to bxmin; whole_part starts again from a's left end.
    ua.k = la.k = 0;
    whole_part(ua, la, s[mid2 > 2 * yb ? 1 : 0], axmin, bxmin, xs);
  }
  double x0 = std::max(axmin, bxmin), x1 = std::min(axmax, bxmax);
  boundaries(xs, x0, x1, {&ua, &la, &ub, &lb});
  for (size_t i = 0; i + 1 < xs.size(); i++) {
    double l[4], r[4];
    int tags[4];
    ua.at(xs[i], xs[i + 1], l[0], r[0], tags[0]);
    la.at(xs[i], xs[i + 1], l[1], r[1], tags[1]);
    ub.at(xs[i], xs[i + 1], l[2], r[2], tags[2]);
    lb.at(xs[i], xs[i + 1], l[3], r[3], tags[3]);
    // Left case 3 and right case 4 give 27, whose overlap entry 0xf1b740 reads 0, 4, 7, 11, 1: a's
    // top, b's lower right point, the crossing of the lower chains, a's lower left point.
    int idx = piece_case(l[0], l[1], l[2], l[3]) + 6 * piece_case(r[0], r[1], r[2], r[3]);
    piece_point pts[8];
    const float *segs[4] = {ua.seg, la.seg, ub.seg, lb.seg};
    if (mode == 0) {
      int n = piece_points(piece_table[idx], l, r, pts);
      s[0].grow(pts, n, xs[i], xs[i + 1], tags, segs);
    } else {
      int n = piece_points(piece_above_table[idx], l, r, pts);
      s[0].grow(pts, n, xs[i], xs[i + 1], tags, segs);
      n = piece_points(piece_below_table[idx], l, r, pts);
      s[1].grow(pts, n, xs[i], xs[i + 1], tags, segs);
    }
  }
  // The part of a right of b continues whichever stream has more room at b's rightmost point; the
  // other ring ends at bxmax.
  if (mode == 1 && axmax > bxmax) {
    double yb = ub.p.back().y;
    size_t ku = ua.k, kl = la.k;
    double mid2 = ua.y_at(bxmax) + la.y_at(bxmax);
    ua.k = ku, la.k = kl;
    whole_part(ua, la, s[mid2 > 2 * yb ? 1 : 0], bxmax, axmax, xs);
  }
  // Rings still open at the right end are delivered here; closing an empty stream does nothing.
  s[0].close();
  s[1].close();
}
