// Containment of moves: seeded random map_clip_move calls in maps whose free
// space is a set of unit cells (a box room, two rooms joined by an opening,
// a grid map), every result checked against the cells themselves rather
// than against the engine's own geometry: the centre must lie in a free
// cell, in some sector, and at least its radius away from every solid cell.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "map/map_local.h"
#include "tests/map/map_fixture.h"

// Free unit cells [x, x+1] x [y, y+1] x [z, z+1] of a 16 x 16 x 16 block;
// everything else, outside the block too, is solid.
struct cell_world {
  enum { N = 16 };
  uint8_t cell[N][N][N] = {};  // [x][y][z], 1 free

  bool is_free(int x, int y, int z) const {
    return x >= 0 && x < N && y >= 0 && y < N && z >= 0 && z < N && cell[x][y][z];
  }
  void open_box(int x0, int y0, int z0, int x1, int y1, int z1) {
    for (int x = x0; x < x1; x++)
      for (int y = y0; y < y1; y++)
        for (int z = z0; z < z1; z++) cell[x][y][z] = 1;
  }
  // Distance from p to the nearest solid cell, looked for up to `reach`
  // (reach + 1 when nothing is nearer).
  double solid_distance(const double p[3], double reach) const {
    double best = reach + 1;
    int lo[3], hi[3];
    for (int k = 0; k < 3; k++) lo[k] = (int)std::floor(p[k] - reach) - 1, hi[k] = (int)std::floor(p[k] + reach) + 1;
    for (int x = lo[0]; x <= hi[0]; x++)
      for (int y = lo[1]; y <= hi[1]; y++)
        for (int z = lo[2]; z <= hi[2]; z++) {
          if (is_free(x, y, z)) continue;
          const int c[3] = {x, y, z};
          double d2 = 0;
          for (int k = 0; k < 3; k++) {
            double e = p[k] < c[k] ? c[k] - p[k] : p[k] > c[k] + 1 ? p[k] - (c[k] + 1) : 0;
            d2 += e * e;
          }
          best = std::fmin(best, std::sqrt(d2));
        }
    return best;
  }
  // p lies in (or on the boundary of) a free cell.
  bool holds(const double p[3]) const {
    int lo[3], hi[3];
    for (int k = 0; k < 3; k++) {
      double f = std::floor(p[k]);
      lo[k] = (int)f - (p[k] == f ? 1 : 0), hi[k] = (int)f;
    }
    for (int x = lo[0]; x <= hi[0]; x++)
      for (int y = lo[1]; y <= hi[1]; y++)
        for (int z = lo[2]; z <= hi[2]; z++)
          if (is_free(x, y, z)) return true;
    return false;
  }
};

// The three maps of the test: their cells and their files.
inline cell_world contain_box(qvm_map *m) {
  cell_world w;
  w.open_box(0, 0, 0, 8, 8, 8);
  m->sectors.push_back(q_rect(0, 0, 8, 8, 0, 8));
  return w;
}
inline cell_world contain_two_rooms(qvm_map *m) {
  cell_world w;
  w.open_box(0, 0, 0, 8, 8, 8);
  w.open_box(8, 0, 2, 16, 8, 6);
  m->sectors.push_back(q_rect(0, 0, 8, 8, 0, 8));
  m->sectors.push_back(q_rect(8, 0, 16, 8, 2, 6));
  return w;
}
// A grid map of 12 x 12 columns of 1-unit sectors: each column open over
// one run of random height (one sector), a few columns shut. (One run per
// column: the loader pairs each wall with one wall across it, so a column
// beside two stacked runs would reach only one of them.)
inline cell_world contain_grid(grid_map *g, uint32_t seed) {
  cell_world w;
  auto rnd = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return (int)((seed >> 8) % (uint32_t)n);
  };
  for (int x = 2; x < 14; x++)
    for (int y = 2; y < 14; y++) {
      if (rnd(10) == 0) continue;
      int top = rnd(4), bottom = 8 + rnd(6);
      w.open_box(x, y, top, x + 1, y + 1, bottom);
    }
  for (int x = 0; x < 16; x++)
    for (int y = 0; y < 16; y++)
      for (int z = 0; z < 16; z++)
        if (w.cell[x][y][z]) g->cell[0][x][z][15 - y] = -1;
  return w;
}

struct contain_stats {
  long moves = 0, escapes = 0, no_sector = 0, hits = 0, crossings = 0;
  double worst = 1e300;  // smallest (distance to solid - radius) seen
  std::string first;     // the first failure, described
  std::string worst_move;
};

// `count` random moves in the loaded map whose free cells are w: walks of 40
// moves from random starts, each walk with its own radius (0, 1e-5 up to
// 0.9) and its own way of moving: long moves across sectors, pressing into
// a corner or along an edge again and again, tiny moves against walls,
// moves parallel to the faces.
inline void contain_run(const cell_world &w, long count, uint32_t seed, contain_stats &st) {
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  auto uni = [&]() { return (next() >> 8) * (1.0 / 16777216.0); };
  static const double radii[] = {0, 1e-5, 0.01, 0.1, 0.25, 0.5, 0.9};
  while (st.moves < count) {
    double r = radii[next() % 7];
    double p[3];
    bool found = false;
    for (int tries = 0; tries < 400 && !found; tries++) {
      int x = (int)(next() % 16), y = (int)(next() % 16), z = (int)(next() % 16);
      if (!w.is_free(x, y, z)) continue;
      p[0] = x + uni(), p[1] = y + uni(), p[2] = z + uni();
      found = w.solid_distance(p, r + 1) >= r + 1e-3;
    }
    if (!found) continue;
    int sector = -1;
    map_find_sector((float)p[0], (float)p[1], (float)p[2], &sector);
    if (sector < 0) continue;  // a start on a sector's float boundary
    int kind = (int)(next() % 5);
    double dir[3];
    for (int k = 0; k < 3; k++) dir[k] = (next() & 1) ? 1.0 : -1.0;
    if (kind == 2) dir[next() % 3] = 0;  // an edge: two axes
    int slide_walk = (int)(next() % 3);  // 0 off, 1 on, 2 either
    for (int m = 0; m < 40 && st.moves < count; m++) {
      double mv[3];
      switch (kind) {
        case 0:  // long moves across sectors
          for (double &c : mv) c = (uni() * 2 - 1) * 5;
          break;
        case 1:  // into a corner, again and again
        case 2:  // along an edge
          for (int k = 0; k < 3; k++) mv[k] = dir[k] * (0.05 + 3 * uni()) + (uni() - 0.5) * 0.2;
          break;
        case 3: {  // tiny moves along one axis against the walls
          double len = std::pow(10.0, -7 + 4 * uni());
          for (double &c : mv) c = 0;
          mv[next() % 3] = (next() & 1) ? len : -len;
          break;
        }
        default:  // parallel to the faces
          for (double &c : mv) c = (uni() * 2 - 1) * 4;
          mv[next() % 3] = 0;
          break;
      }
      int slide = slide_walk == 2 ? (int)(next() & 1) : slide_walk;
      int before = sector, hs, ho;
      double was[3] = {p[0], p[1], p[2]};
      int hit = map_clip_move(&sector, p, mv, r, slide, &hs, &ho);
      st.moves++;
      st.hits += hit;
      st.crossings += sector != before;
      double d = w.solid_distance(p, r + 1);
      // A sphere is held at its radius (to within rounding), a point inside.
      bool bad_place = r > 0 ? d < r - (r * 1e-9 + 1e-12) : !w.holds(p);
      if (r > 0 && d - r < st.worst) {
        st.worst = d - r;
        char s[400];
        snprintf(s, sizeof s, "radius %.17g slide %d kind %d: from (%.17g, %.17g, %.17g) by (%.17g, %.17g, %.17g)", r, slide, kind, was[0], was[1], was[2], mv[0], mv[1], mv[2]);
        st.worst_move = s;
      }
      if (sector < 0) st.no_sector++;
      if (bad_place) st.escapes++;
      if ((sector < 0 || bad_place) && st.first.empty()) {
        char s[400];
        snprintf(s, sizeof s,
                 "radius %.17g slide %d kind %d: from (%.17g, %.17g, %.17g) sector %d by (%.17g, %.17g, %.17g) "
                 "to (%.17g, %.17g, %.17g) sector %d, %.17g from solid",
                 r, slide, kind, was[0], was[1], was[2], before, mv[0], mv[1], mv[2], p[0], p[1], p[2],
                 sector, d);
        st.first = s;
      }
      if (sector < 0 || bad_place) break;  // a new walk from a sound start
    }
  }
}
