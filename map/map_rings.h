// The portal renderer's 2D polygon machinery: pooled rings of vertices, kept
// x-monotone and positively oriented (from the leftmost vertex, next walks
// the upper chain to the rightmost and the lower chain comes back; y grows
// downwards), intersected and subtracted strip by strip through the piece
// tables.
#pragma once
#include <cstdint>
#include <vector>

struct ring_vertex {
  float x, y, z;
  int next, prev;
  int tag_a, tag_b;  // source edges of the two polygons of a clip (-1 none)
};

extern std::vector<ring_vertex> ring_store;

// A new vertex after `after`, or a new one-vertex ring for -1.
int polyring_alloc_vertex(int after);
void polyring_free(int ring);
// Releases the whole store (at engine release).
void polyring_release(void);
int polyring_count(int ring);
// mode 0: every piece of a and b to the callback; mode 1: every piece of a - b.
// The callback owns each piece (a finished ring by its leftmost vertex).
void polyring_intersect(int a, int b, int mode, void (*callback)(int ring));
int polyring_drop_degenerate(int ring);
int polyring_monotone_fix(int ring);
// Twice the signed area (positive for a positively oriented ring).
double polyring_area2(int ring);
void polyring_reverse(int ring);
void polyring_extent(int ring, float *xmin, float *xmax);

// Piece tables: 36 entries each, indexed by the left case + 6 x the right case.
extern const uint32_t piece_table[36], piece_above_table[36], piece_below_table[36];
// The relation of a clipping span C..F and a clipped span T..B at one edge.
int piece_case(double C, double F, double T, double B);

// One point of a piece: kind, fraction from the strip's left edge to its right
// edge, and the coordinate across (y or height).
struct piece_point { int kind; double t, y; };
// The points of a table entry for the spans at the left (l) and right (r)
// edges; returns the count (at most 8).
int piece_points(uint32_t entry, const double cl[4], const double cr[4], piece_point out[8]);
