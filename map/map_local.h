// Internal helpers of the map engine shared by its files.
#pragma once
#include <cstdlib>
#include <cstring>

#include "bytes/bytes.h"
#include "map/map.h"

// ---- the engine's state (the map's own tests and benchmarks read it too) ----

extern map_state map_states[2];
extern map_state *map_current;      // the first state at start
extern int map_view_count;          // 1
extern int map_changed;             // set by loads, edits, light changes
extern float map_ambient[3];        // 98304 each at start
extern int map_shadows;             // 1 at start
extern int map_camera_sector;       // sector hint of mapload and mapdraw
extern uint32_t map_cpu_features;   // the processor feature word, own copy
extern char map_folder[1024];        // folder of the last classic or grid map

inline map_view *map_current_view(void) { return &map_current->views[0]; }

// The tile table and the ART palette.
extern tile_table_t tile_table;
extern uint32_t tile_palette[256];
extern int tile_palette_loaded;

// Pictures (any name that is not an ART tile) load through this hook:
// it fills pixels (malloc'ed), pitch, width, height and flags, or leaves
// pixels null. It starts as the texture store's loader (alpha inverted).
extern void (*tile_picture_loader)(const char *path, tile_record *tile);

// What the last clip move met: the surfaces hit (up to three, each with
// its sector, object and contact point; -1 when the move met nothing) and
// the sphere's distance to the nearest surface before it moved.
extern int map_hit_count;
extern int map_hit_sector[3], map_hit_object[3];
extern double map_hit_point[3][3];
extern double map_nearest_distance;

// Threads of the portal renderer's fill passes (the built-ins set it from
// usenumcpu before every draw).
extern int maprender_threads;
// Through this hook every textured polygon of the map reaches the polygon
// rasteriser: vertices in camera space, next fields as offsets within the
// contour, the tile, the colour word, an optional mapping (three camera-space
// points with POLYRASTER_MAP_POINTS) and the rasteriser flags.
extern void (*map_polygon_hook)(const view_record *view, poly_vertex *ring, int count,
                                tile_record *tile, uint32_t colour, const float *mapping, int flags);

namespace mapi {

inline bool sector_ok(int s) { return s >= 0 && s < map_current->sector_count; }
inline bool wall_ok(const map_sector &s, int w) { return w >= 0 && w < s.wall_count; }

// The wall after w in its loop, or -1 when its offset leads out of the array.
inline int wall_next(const map_sector &s, int w) {
  int64_t n = (int64_t)w + s.walls[w].next_offset;
  return n >= 0 && n < s.wall_count ? (int)n : -1;
}

// realloc that zeroes the slots from old_n up to new_n; null on failure (the
// old block is kept then).
template <class T> T *grow_zeroed(T *p, int old_n, int new_n) {
  T *q = (T *)realloc(p, (size_t)(new_n > 0 ? new_n : 1) * sizeof(T));
  if (!q) return nullptr;
  if (new_n > old_n) memset((void *)(q + old_n), 0, (size_t)(new_n - old_n) * sizeof(T));
  return q;
}

// Growth rule of the arrays: the larger of twice the capacity and count + 1.
inline int grown_capacity(int capacity, int count) {
  int64_t a = (int64_t)capacity * 2, b = (int64_t)count + 1;
  int64_t c = a > b ? a : b;
  return c > 0x7FFFFFF ? 0x7FFFFFF : (int)c;
}

// A wall's further surfaces: copied deeply or released with the wall.
void free_wall_surfaces(map_sector &s);
void free_sector_walls(map_sector &s);

// Free-list push of a slot of the current state.
void sprite_push_free(map_state *st, int slot);

// Starts a state's sprite slots as free (head the last slot, each next the
// slot below it).
void sprites_all_free(map_state *st);

// The line trace with the ray parameter of its hit (limit when nothing was
// hit); map_trace_ray is this without it.
int trace_ray(const float start[3], const float direction[3], float limit, int sector, int *hit_sector,
              int *hit_object, float end[3], float *hit_t);

// ---- walls cut into pieces ----------------------------------------------------
// A wall with k sectors behind it (walls_at_segment, highest first) is cut
// vertically into 2k + 1 pieces. Piece 2m + 1 is the opening into the m-th
// sector behind, from its ceiling down to its floor; the even pieces are
// solid: piece 0 from the own ceiling down to the first ceiling behind,
// piece 2m + 2 from the floor of the m-th sector behind down to the next
// ceiling behind, or to the own floor after the last one. Collision, the
// portal renderer and the fallback renderer all cut walls this way.
struct wall_piece {
  const map_sector *upper, *lower;  // the sectors whose planes bound the piece
  int upper_plane, lower_plane;     // 0 ceiling, 1 floor
};
wall_piece wall_piece_bounds(const map_state &st, const map_sector &own, const map_wall_ref *behind, int k,
                             int piece);
// The corners of a piece between the points (x0, y0) and (x1, y1) of its
// wall: its top at both ends, then its bottom at the far end and at the
// near end (z grows downwards, so a piece of positive height has z[3] >
// z[0] and z[2] > z[1]).
struct wall_quad {
  double x[4], y[4], z[4];
};
wall_quad wall_piece_quad(const wall_piece &p, double x0, double y0, double x1, double y1);

// Tiles of a state that the other state's load must keep valid.
void tile_keep_other_state_begin(void);
void tile_keep_other_state_end(void);

}  // namespace mapi
