// Internal helpers of the map engine shared by its files.
#pragma once
#include <cstdlib>
#include <cstring>

#include "map/map.h"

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

// Tiles of a state that the other state's load must keep valid.
void tile_keep_other_state_begin(void);
void tile_keep_other_state_end(void);

}  // namespace mapi
