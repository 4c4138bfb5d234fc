// Map engine set-up and release, the two map states and copying between them.
#include <cmath>

#include "map/map_local.h"
#include "map/map_render.h"
#include "platform/platform.h"
#include "settings/settings.h"

map_state map_states[2];
map_state *map_current = &map_states[0];
int map_view_count;
int map_changed = 1;
float map_ambient[3] = {98304.0f, 98304.0f, 98304.0f};
int map_shadows = 1;
int map_camera_sector = -1;
uint32_t map_cpu_features;
char map_folder[1024];

namespace mapi {

void free_wall_surfaces(map_sector &s) {
  if (!s.walls) return;
  for (int w = 0; w < s.wall_capacity; w++) {
    free(s.walls[w].further);
    s.walls[w].further = nullptr;
  }
}

void free_sector_walls(map_sector &s) {
  free_wall_surfaces(s);
  free(s.walls);
  s.walls = nullptr;
  s.wall_count = s.wall_capacity = 0;
}

void sprite_push_free(map_state *st, int slot) {
  map_sprite &p = st->sprites[slot];
  p.next = st->free_head;
  p.prev = -1;
  p.sector = -1;
  if (st->free_head >= 0) st->sprites[st->free_head].prev = slot;
  st->free_head = slot;
}

void sprites_all_free(map_state *st) {
  st->free_head = -1;
  for (int i = 0; i < st->sprite_capacity; i++) sprite_push_free(st, i);
}

}  // namespace mapi

using namespace mapi;

static void view_start(map_view &v) {
  memset(&v, 0, sizeof v);
  v.hx = (float)(display_state.xres / 2);
  v.hy = (float)(display_state.yres / 2);
  v.hz = v.hx;
  v.one[0] = v.one[1] = 1.0f;
  v.pos[2] = -24.0f;
  v.right[0] = 1.0f;
  v.down[1] = 1.0f;
  v.forward[2] = 1.0f;
  v.refl_one = 1.0f;
  v.q[3] = 1.0f;
  v.refl_normal[2] = 1.0f;
  v.eighth = 0.125f;
  v.refl_factor = 1.0f;
  v.f24 = 24.0f;
  v.camera_sector = -1;
  v.filtering = app_settings.picinterp >= 2 ? 1 : 0;  // picinterp 1 nearest, 2 bilinear
  v.mode = 3;
}

static void state_release(map_state &st) {
  if (st.sectors)
    for (int i = 0; i < st.sector_capacity; i++) free_sector_walls(st.sectors[i]);
  free(st.sectors);
  free(st.sprites);
  st.sectors = nullptr;
  st.sprites = nullptr;
  st.sector_count = st.sector_capacity = 0;
  st.sprite_count = st.sprite_capacity = 0;
  st.free_head = -1;
  st.light_count = 0;
}

// An empty state: 256 zeroed sectors, 256 free sprite slots.
static int state_empty(map_state &st) {
  st.sector_count = 0;
  st.sector_capacity = 256;
  st.sectors = (map_sector *)calloc(256, sizeof(map_sector));
  st.sprite_count = 0;
  st.sprite_capacity = 256;
  st.sprites = (map_sprite *)calloc(256, sizeof(map_sprite));
  if (!st.sectors || !st.sprites) return -1;
  sprites_all_free(&st);
  st.light_count = 0;
  return 0;
}

int map_engine_init(void) {
  // The engine's own copy, by the application's rule, read from the processor.
  map_cpu_features = plat_cpu_probe(nullptr);
  map_view_count = 1;
  map_engine_free();  // a second init starts from nothing

  // Tile table with tile 0.
  for (int &b : tile_table.buckets) b = -1;
  tile_table.count = 0;
  tile_table.capacity = 256;
  tile_table.records = (tile_record *)calloc(256, sizeof(tile_record));
  map_current = &map_states[0];
  if (!tile_table.records || state_empty(map_states[0]) != 0 || state_empty(map_states[1]) != 0) {
    map_engine_free();
    return -1;
  }
  tile_palette_loaded = 0;
  if (tile_find_or_add("tex\\cloud.png") != 0) {
    map_engine_free();
    return -1;
  }

  // Start view and view records of both states (the second state is an
  // empty copy of the first with its own arrays and free list).
  for (map_state &st : map_states) {
    memset(st.start_pos, 0, sizeof st.start_pos);
    const float r[3] = {1, 0, 0}, d[3] = {0, 0, 1}, f[3] = {0, -1, 0};
    memcpy(st.start_right, r, sizeof r);
    memcpy(st.start_down, d, sizeof d);
    memcpy(st.start_forward, f, sizeof f);
    for (map_view &v : st.views) view_start(v);
  }
  // The lights' shadow data and the voxel-model normals.
  maprender_reset_all_light_buffers();
  qrt_init_normals((int)map_cpu_features);
  map_changed = 1;
  map_ambient[0] = map_ambient[1] = map_ambient[2] = 98304.0f;
  map_shadows = 1;
  map_camera_sector = -1;
  map_folder[0] = 0;
  // The reflection transform is off once start-up is over.
  for (map_state &st : map_states)
    for (map_view &v : st.views) v.refl_factor = 0.0f;
  map_builtins_provide(1);
  return 0;
}

void map_engine_free(void) {
  map_render_free();
  tile_table_clear();
  free(tile_table.records);
  tile_table.records = nullptr;
  tile_table.capacity = 0;
  for (map_state &st : map_states) state_release(st);
  map_current = &map_states[0];
}

void map_copy_state(map_state *dst, const map_state *src) {
  if (dst == src) return;
  // Sector array: at least src's capacity; slots past dst's sectors start
  // without walls.
  int sc = dst->sector_capacity > src->sector_capacity ? dst->sector_capacity : src->sector_capacity;
  if (dst->sector_capacity < src->sector_capacity) {
    map_sector *q = grow_zeroed(dst->sectors, dst->sector_capacity, sc);
    if (!q) return;
    dst->sectors = q;
  }
  int pc = dst->sprite_capacity > src->sprite_capacity ? dst->sprite_capacity : src->sprite_capacity;
  if (dst->sprite_capacity < src->sprite_capacity) {
    map_sprite *q = grow_zeroed(dst->sprites, dst->sprite_capacity, pc);
    if (!q) return;
    dst->sprites = q;
  }
  dst->sector_capacity = sc;
  dst->sprite_capacity = pc;

  // Sectors beyond src's count keep no walls.
  for (int i = src->sector_count; i < sc; i++) free_sector_walls(dst->sectors[i]);

  // Header: start view, counts, free list, lights, views.
  memcpy(dst->start_pos, src->start_pos, sizeof src->start_pos);
  memcpy(dst->start_right, src->start_right, sizeof src->start_right);
  memcpy(dst->start_down, src->start_down, sizeof src->start_down);
  memcpy(dst->start_forward, src->start_forward, sizeof src->start_forward);
  dst->sector_count = src->sector_count;
  dst->sprite_count = src->sprite_count;
  dst->free_head = src->free_head;
  memcpy(dst->light_list, src->light_list, sizeof src->light_list);
  dst->light_count = src->light_count;
  memcpy(dst->views, src->views, sizeof src->views);

  // Sprites: src's slots; slots beyond them are free (and not on src's free
  // list, whose links all lie below src's capacity).
  memcpy(dst->sprites, src->sprites, (size_t)src->sprite_capacity * sizeof(map_sprite));
  for (int i = src->sprite_capacity; i < pc; i++) {
    memset(&dst->sprites[i], 0, sizeof(map_sprite));
    dst->sprites[i].sector = -1;
    dst->sprites[i].next = dst->sprites[i].prev = -1;
  }

  // Sectors with walls of their own; further surfaces copied deeply.
  for (int i = src->sector_count - 1; i >= 0; i--) {
    map_sector &d = dst->sectors[i];
    const map_sector &s = src->sectors[i];
    free_wall_surfaces(d);
    map_wall *walls = d.walls;
    int cap = d.wall_capacity;
    if (cap < s.wall_capacity || !walls) {
      int n = s.wall_capacity > 0 ? s.wall_capacity : 1;
      map_wall *q = grow_zeroed(walls, cap, n);
      if (!q) {
        // Out of memory: this sector is left without walls.
        d = s;
        d.walls = walls;
        d.wall_count = 0;
        d.wall_capacity = cap;
        continue;
      }
      walls = q;
      cap = n;
    }
    d = s;
    d.walls = walls;
    d.wall_capacity = cap;
    if (s.wall_count > 0) memcpy(walls, s.walls, (size_t)s.wall_count * sizeof(map_wall));
    for (int w = 0; w < cap; w++) {
      map_wall &dw = walls[w];
      if (w >= s.wall_count) {
        dw.further = nullptr;
        continue;
      }
      dw.further = nullptr;
      if (s.walls[w].further && s.walls[w].surface_count > 1) {
        size_t n = (size_t)(s.walls[w].surface_count - 1);
        dw.further = (map_surface *)malloc(n * sizeof(map_surface));
        if (dw.further)
          memcpy(dw.further, s.walls[w].further, n * sizeof(map_surface));
        else
          dw.surface_count = 1;
      }
    }
  }
}
