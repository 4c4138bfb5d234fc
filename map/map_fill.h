// Shared pieces of the portal renderer's fill passes: polygon edges by row,
// texel fetch (nearest or bilinear) and the gradient rows at a pixel.
#pragma once
#include <cstdint>

#include "map/map_render.h"

namespace mapfill {

struct edge {
  int top, bottom;  // rows [top, bottom)
  double x, slope;  // x at the current row, columns per row
  int wind;         // +1 or -1: the edge's side of its polygon (light records)
};

// Edges of a polygon of n screen points, rows rounded up and clamped to
// [0, height], sorted by top row; returns the count (rows: n ints of room).
int poly_edges(const screen_point *pts, int n, int height, edge *edges, int *rows);
// The texel at 16.16 coordinates (the texture repeats).
uint32_t texel_bilinear(const tile_record *t, int32_t u, int32_t v);
inline uint32_t texel(const tile_record *t, int32_t u, int32_t v, int bilinear) {
  if (bilinear) return texel_bilinear(t, u, v);
  const uint8_t *row = (const uint8_t *)t->pixels + (size_t)((v >> 16) & (t->height - 1)) * t->pitch;
  return ((const uint32_t *)row)[(u >> 16) & (t->width - 1)];
}
// w, U and V of the gradient rows at pixel (x, y).
void span_coords(const float *g, int x, int y, double &w, double &U, double &V);

// The columns of [l, r) on row y that keep side 1 (f >= 0) or side 2
// (f < 0) of the line f = f[0] x + f[1] y + f[2], the pixel's sample point
// being (x + ox, y). Both sides compute the same boundary column, so each
// pixel belongs to exactly one of them.
void keep_side(const double f[3], int side, double ox, int y, int &l, int &r);

}  // namespace mapfill

// Fills one screen polygon of the unlit pass (texture, colour multipliers,
// depth), row by row in scalar code; flags bit 0 bilinear; seam as in
// map_polygon.
void maprender_fill_polygon(const tile_record *tile, const screen_point *pts, int n, uint32_t colour,
                            const float *grad, int flags, int seam);
