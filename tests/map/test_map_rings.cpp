// The portal renderer's ring clipper on its own: intersection and difference
// of x-monotone rings strip by strip.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "map/map_rings.h"

namespace {

std::vector<int> pieces;
void keep(int ring) { pieces.push_back(ring); }

// A ring through the points in order (screen coordinates, y down,
// clockwise on the screen), by its leftmost vertex.
int ring(std::initializer_list<std::pair<float, float>> pts) {
  int r = -1, first = -1;
  for (auto &p : pts) {
    r = polyring_alloc_vertex(r);
    if (first < 0) first = r;
    ring_store[(size_t)r].x = p.first, ring_store[(size_t)r].y = p.second;
  }
  return polyring_monotone_fix(first);
}

double area(int r) { return polyring_area2(r) / 2; }

struct Rings : ::testing::Test {
  void SetUp() override { pieces.clear(); }
  void TearDown() override {
    for (int p : pieces) polyring_free(p);
    pieces.clear();
  }
  double total() {
    double s = 0;
    for (int p : pieces) s += area(p);
    return s;
  }
};

TEST_F(Rings, RegionsThatOnlyTouch) {
  int a = ring({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), b = ring({{10, 2}, {20, 2}, {20, 8}, {10, 8}});
  polyring_intersect(a, b, 0, keep);
  EXPECT_TRUE(pieces.empty());
  polyring_intersect(a, b, 1, keep);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_DOUBLE_EQ(area(pieces[0]), 100.0);
  polyring_free(a), polyring_free(b);
}

TEST_F(Rings, AHoleInTheMiddle) {
  int a = ring({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), b = ring({{3, 4}, {7, 4}, {7, 6}, {3, 6}});
  polyring_intersect(a, b, 0, keep);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_NEAR(area(pieces[0]), 8.0, 1e-4);
  EXPECT_EQ(polyring_count(pieces[0]), 4);  // no split points left on its edges
  TearDown();
  // The difference: a part above and a part below, each joined with a side.
  polyring_intersect(a, b, 1, keep);
  EXPECT_EQ(pieces.size(), 2u);
  EXPECT_NEAR(total(), 92.0, 1e-3);
  for (int p : pieces) EXPECT_GT(area(p), 0);
  polyring_free(a), polyring_free(b);
}

TEST_F(Rings, OverlapsAndSlivers) {
  // A triangle across a square: the intersection's area, and a - b + a & b = a.
  int a = ring({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), b = ring({{-5, 5}, {15, -5}, {15, 15}});
  polyring_intersect(a, b, 0, keep);
  double in = total();
  TearDown();
  polyring_intersect(a, b, 1, keep);
  double out = total();
  EXPECT_NEAR(in + out, 100.0, 1e-3);
  EXPECT_GT(in, 0);
  EXPECT_GT(out, 0);
  TearDown();
  // A sliver thinner than the area limit never reaches the callback.
  int s = ring({{0, 5}, {10, 5}, {10, 5.00001f}, {0, 5.00001f}});
  polyring_intersect(a, s, 0, keep);
  EXPECT_TRUE(pieces.empty());
  polyring_free(a), polyring_free(b), polyring_free(s);
}

// A piece cut out of a region leaves a corner where its edge leaves the
// region; the next piece, which shares that edge, meets the cut region at
// the very same point (so the frame's pixels along the edge belong to one
// piece or the other, never to neither).
std::vector<int> cut;
void keep_cut(int ring) { cut.push_back(ring); }

TEST_F(Rings, ACrossingIsOnePointWhicheverPieceMakesIt) {
  int misses = 0, checked = 0;
  for (int k = 0; k < 300; k++) {
    float s = 1 + k * 0.0173f, j = k * 0.37f;
    int region = ring({{0.3f, 0.1f * s}, {100.7f, 7.3f * s}, {97.1f, 93.9f + j}, {3.3f, 100.2f - j}});
    std::pair<float, float> e0 = {20.11f + j * 0.1f, -30.7f}, e1 = {77.9f - j * 0.05f, 130.3f};
    int first = ring({{-50.5f, -31.0f}, e0, e1, {-50.5f, 131.0f}});
    int next = ring({e0, {61.3f + j, -40.2f}, {150.9f, -30.1f}, {151.3f, 50.7f + j}, {150.1f, 140.1f}, e1});
    // The first piece drawn and cut out of the region, then the next clipped
    // to what is left.
    std::vector<std::pair<float, float>> drawn, after;
    pieces.clear();
    polyring_intersect(region, first, 0, keep);
    for (int p : pieces) {
      int v = p;
      for (int i = 0, n = polyring_count(p); i < n; i++, v = ring_store[(size_t)v].next)
        drawn.push_back({ring_store[(size_t)v].x, ring_store[(size_t)v].y});
      polyring_free(p);
    }
    pieces.clear();
    cut.clear();
    polyring_intersect(region, first, 1, keep_cut);
    for (int c : cut) {
      polyring_intersect(c, next, 0, keep);
      polyring_free(c);
    }
    for (int p : pieces) {
      int v = p;
      for (int i = 0, n = polyring_count(p); i < n; i++, v = ring_store[(size_t)v].next)
        after.push_back({ring_store[(size_t)v].x, ring_store[(size_t)v].y});
      polyring_free(p);
    }
    pieces.clear();
    // The first piece's points on the shared edge's line are points of the
    // next piece too, bit for bit.
    double dx = e1.first - e0.first, dy = e1.second - e0.second, len = std::sqrt(dx * dx + dy * dy);
    for (auto &q : drawn) {
      if (std::fabs((q.first - e0.first) * dy - (q.second - e0.second) * dx) / len > 1e-3) continue;
      bool same = false;
      for (auto &r : after) same |= r.first == q.first && r.second == q.second;
      misses += !same;
      checked++;
    }
    polyring_free(region), polyring_free(first), polyring_free(next);
  }
  EXPECT_EQ(misses, 0);
  EXPECT_GT(checked, 500);
}

TEST_F(Rings, PieceTableCasesAndPoints) {
  // At one edge: C..F the clipping span, T..B the clipped span (y down).
  struct { double C, F, T, B; int want; } cases[] = {
      {0, 4, 5, 8, 0}, {0, 6, 5, 8, 1}, {0, 9, 5, 8, 2}, {6, 7, 5, 8, 3}, {6, 9, 5, 8, 4}, {9, 12, 5, 8, 5}};
  for (auto &c : cases) EXPECT_EQ(piece_case(c.C, c.F, c.T, c.B), c.want) << c.C << " " << c.F;
  // Inside at both edges: the whole clipped span, kinds 2, 6, 7, 3.
  double l[4] = {0, 10, 2, 8}, r[4] = {0, 10, 3, 7};
  piece_point p[8];
  ASSERT_EQ(piece_points(piece_table[2 + 6 * 2], l, r, p), 4);
  EXPECT_EQ(p[0].kind, 2);
  EXPECT_EQ(p[1].kind, 6);
  EXPECT_DOUBLE_EQ(p[1].y, 3);
  EXPECT_EQ(p[2].kind, 7);
  EXPECT_EQ(p[3].kind, 3);
  // A crossing of T with C halfway.
  double l2[4] = {4, 10, 2, 8}, r2[4] = {4, 10, 6, 8};
  int n = piece_points(piece_table[piece_case(4, 10, 2, 8) + 6 * piece_case(4, 10, 6, 8)], l2, r2, p);
  bool crossing = false;
  for (int i = 0; i < n; i++)
    if (p[i].kind == 8) {
      crossing = true;
      EXPECT_DOUBLE_EQ(p[i].t, 0.5);
      EXPECT_DOUBLE_EQ(p[i].y, 4);
    }
  EXPECT_TRUE(crossing);
}

}  // namespace
