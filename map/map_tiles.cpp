// The tile table: tiles named by picture file or by ART file and tile number,
// loaded on first use (ART pixels through palette.dat), surfaces and sprites
// named by file, and compaction of equal names.
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "map/map_local.h"
#include "render/render.h"
#include "vfs/vfs.h"

tile_table_t tile_table;
uint32_t tile_palette[256];
int tile_palette_loaded;

// Pictures through the texture store, alpha inverted (0 opaque).
static void picture_load(const char *path, tile_record *t) {
  texture_desc tex = {nullptr, 0, 0, 0, 0, 1.0f, 0};
  texture_load_file(path, &tex, 1.0f, 2);
  if (!tex.pixels) return;
  t->pixels = tex.pixels;
  t->pitch = tex.pitch;
  t->width = tex.width;
  t->height = tex.height;
  t->flags = 0;
}
void (*tile_picture_loader)(const char *path, tile_record *tile) = picture_load;

// 64x64 black opaque texels and one guard row.
static uint32_t fallback_pixels[65 * 64 + 1];

using namespace mapi;

// The CRC-32 register over the name's bytes as stored, started at 0 and
// never inverted: the bucket of a tile.
static uint32_t name_hash(const char *name) { return bytes_crc32_register(0, name, strlen(name)); }

static void tile_free_pixels(tile_record &t) {
  if (t.pixels && t.pixels != fallback_pixels) free(t.pixels);
  t.pixels = nullptr;
}

void tile_table_clear(void) {
  for (int i = 0; i < tile_table.count; i++) tile_free_pixels(tile_table.records[i]);
  for (int &b : tile_table.buckets) b = -1;
  tile_table.count = 0;
}

static int tile_reserve(int n) {
  if (n <= tile_table.capacity) return 1;
  int cap = grown_capacity(tile_table.capacity, n - 1);
  if (cap < n) cap = n;
  tile_record *q = grow_zeroed(tile_table.records, tile_table.capacity, cap);
  if (!q) return 0;
  tile_table.records = q;
  tile_table.capacity = cap;
  return 1;
}

int tile_find_or_add(const char *name) {
  size_t len = strlen(name);
  if (len >= TILE_NAME_MAX) return -1;  // does not fit a record: refused
  uint32_t h = name_hash(name);
  for (int i = tile_table.buckets[h & (TILE_BUCKETS - 1)]; i >= 0 && i < tile_table.count;
       i = tile_table.records[i].next)
    if (tile_table.records[i].hash == h && strcasecmp(tile_table.records[i].name, name) == 0)
      return i;
  if (!tile_reserve(tile_table.count + 1)) return -1;
  int n = tile_table.count++;
  tile_record &t = tile_table.records[n];
  memset(&t, 0, sizeof t);
  memcpy(t.name, name, len + 1);
  t.hash = h;
  t.next = tile_table.buckets[h & (TILE_BUCKETS - 1)];
  tile_table.buckets[h & (TILE_BUCKETS - 1)] = n;
  return n;
}

// ---- loading ----------------------------------------------------------------------

static int ends_with_art(const char *s, size_t n) { return n >= 5 && strcasecmp(s + n - 4, ".ART") == 0; }

// The folder part of a name, up to and including its last '/' or '\'.
static size_t folder_length(const char *s) {
  size_t n = 0;
  for (size_t i = 0; s[i]; i++)
    if (s[i] == '/' || s[i] == '\\') n = i + 1;
  return n;
}

static void palette_load(const char *art_name) {
  tile_palette_loaded = 1;
  std::string folder(art_name, folder_length(art_name));
  if (!vfs_open((folder + "palette.dat").c_str()) &&
      !vfs_open((std::string(map_folder) + folder + "palette.dat").c_str()))
    return;
  uint8_t pal[768];
  memset(pal, 0, sizeof pal);
  vfs_read(pal, 768);
  vfs_close();
  // Components are 6-bit; a byte above 63 would index past the colour
  // table, so only its low six bits count.
  for (int i = 0; i < 255; i++) {
    uint32_t r = (pal[i * 3] & 63) * 4, g = (pal[i * 3 + 1] & 63) * 4, b = (pal[i * 3 + 2] & 63) * 4;
    tile_palette[i] = r << 16 | g << 8 | b;
  }
  tile_palette[255] = 0xFF000000u;
}

static int open_art(const char *name) {
  if (vfs_open(name)) return 1;
  return vfs_open((std::string(map_folder) + name).c_str()) != nullptr;
}

// Largest tile side an ART file may give: textures stay well inside the
// 32-bit address space ((H + 1) x W x 4 bytes).
enum { ART_SIDE_MAX = 4096 };

static int pow2_at_least(int v) {
  int p = 1;
  while (p < v) p <<= 1;
  return p;
}

// One ART tile; 1 when the tile's pixels were set.
static int load_art_tile(tile_record &t, const char *file, int T) {
  if (!tile_palette_loaded) palette_load(file);
  char name[TILE_NAME_MAX + 16];
  snprintf(name, sizeof name, "%s", file);
  size_t nl = strlen(name);
  for (int next_file = 1;; next_file++) {
    if (!open_art(name)) return 0;
    uint8_t hdr[16];
    if (vfs_read(hdr, 16) != 16 || bytes_i32le(hdr) != 1) break;
    int F = bytes_i32le(hdr + 8), L = bytes_i32le(hdr + 12);
    int64_t N = (int64_t)L - F + 1;
    int64_t len = vfs_length();
    if (N < 1 || 16 + 8 * N > len) break;  // no tile table that fits the file
    if ((uint32_t)((int64_t)T - F) < (uint64_t)N) {
      int k = T - F;
      int64_t pixel_at = 16 + 8 * N;
      int X = 0, Y = 0;
      for (int i = 0; i <= k; i++) {
        uint8_t b[2];
        vfs_seek((int)(16 + 2 * i), 0);
        vfs_read(b, 2);
        int x = bytes_i16le(b);
        vfs_seek((int)(16 + 2 * N + 2 * i), 0);
        vfs_read(b, 2);
        int y = bytes_i16le(b);
        if (x < 0 || y < 0) break;
        if (i < k)
          pixel_at += (int64_t)x * y;
        else
          X = x, Y = y;
      }
      // Sizes from the file are bounded before anything is allocated, and
      // the tile's pixels must lie inside the file.
      if (X < 1 || Y < 1 || X > ART_SIDE_MAX || Y > ART_SIDE_MAX ||
          pixel_at + (int64_t)X * Y > len)
        break;
      int W = pow2_at_least(X), H = pow2_at_least(Y);
      uint32_t *pix = (uint32_t *)malloc((size_t)(H + 1) * W * 4 + 4);
      uint8_t *col = (uint8_t *)malloc((size_t)Y);
      if (!pix || !col) {
        free(pix);
        free(col);
        break;
      }
      vfs_seek((int)pixel_at, 0);
      for (int j = 0; j < X; j++) {
        vfs_read(col, Y);
        for (int k2 = 0; k2 < Y; k2++) pix[k2 * W + j] = tile_palette[col[k2]];
      }
      free(col);
      texture_desc tex = {pix, W * 4, W, H, 0, 1.0f, 0};
      if (W != X || H != Y) {
        texture_desc src = {pix, W * 4, X, Y, 0, 1.0f, 0};
        texture_resample_pow2(&src, &tex);
      }
      texture_copy_guard_row(&tex);  // guard row and one texel
      vfs_close();
      t.pixels = pix;
      t.pitch = W * 4;
      t.width = W;
      t.height = H;
      t.flags = 0;
      return 1;
    }
    // Not in this file: the next one ("%03d.ART" in place of the last seven).
    if (nl < 7) break;
    snprintf(name + nl - 7, sizeof name - (nl - 7), "%03d.ART", next_file % 1000);
    nl = strlen(name);
  }
  vfs_close();
  return 0;
}

void tile_load(tile_record *t) {
  if (t->pixels) return;
  char file[TILE_NAME_MAX];
  snprintf(file, sizeof file, "%s", t->name);
  int T = 0;
  char *bar = strrchr(file, '|');
  if (bar) {
    T = atoi(bar + 1);
    *bar = 0;
  }
  size_t n = strlen(file);
  if (!ends_with_art(file, n)) {
    if (tile_picture_loader) tile_picture_loader(file, t);
  } else {
    load_art_tile(*t, file, T);
  }
  if (!t->pixels) {
    t->pixels = fallback_pixels;
    t->pitch = 256;
    t->width = 64;
    t->height = 64;
    t->flags = 0;
  }
}

// ---- naming ---------------------------------------------------------------------------

int map_set_tile_name(int sector, int index, const char *name) {
  if (!sector_ok(sector)) return -1;
  map_sector &s = map_current->sectors[sector];
  bool sprite = index >= 0 && (index & 0x40000000);
  map_surface *surf = nullptr;
  int spr = -1;
  if (index < 0) {
    surf = (index & 1) ? &s.floor : &s.ceiling;
  } else if (!sprite) {
    if (!wall_ok(s, index)) return -1;
    surf = &s.walls[index].surface;
  } else {
    spr = index & 0x3FFFFFFF;
    if (!map_sprite_valid(spr)) return -1;
  }
  int t = tile_find_or_add(name);
  if (t < 0) return -1;
  if (surf) {
    for (uint16_t &c : surf->colour) c = 4096;
    surf->tile = t;
    return t;
  }
  map_sprite &p = map_current->sprites[spr];
  p.tile = t;
  size_t len = strlen(name);
  if (len >= 5 && strcasecmp(name + len - 4, ".QRT") == 0) {
    if (std::fabs(p.forward[0]) + std::fabs(p.forward[1]) + std::fabs(p.forward[2]) == 0.0f) {
      p.forward[0] = p.right[1] * p.down[2] - p.right[2] * p.down[1];
      p.forward[1] = p.right[2] * p.down[0] - p.right[0] * p.down[2];
      p.forward[2] = p.right[0] * p.down[1] - p.right[1] * p.down[0];
    }
    double q = 0;
    for (int k = 0; k < 3; k++)
      q += (double)p.right[k] * p.right[k] + (double)p.down[k] * p.down[k] +
           (double)p.forward[k] * p.forward[k];
    p.radius = (float)std::sqrt(q / 3.0);
  } else {
    p.radius = 0.0f;
  }
  return (int)len - 4;
}

// ---- compaction -------------------------------------------------------------------

static int remap(int t) {
  if (t < 0 || t >= tile_table.count) return t;
  return (int)tile_table.records[t].hash;
}

static void remap_state(map_state &st) {
  for (int i = st.sector_count - 1; i >= 0; i--) {
    map_sector &s = st.sectors[i];
    s.floor.tile = remap(s.floor.tile);
    s.ceiling.tile = remap(s.ceiling.tile);
    for (int w = s.wall_count - 1; w >= 0; w--) s.walls[w].surface.tile = remap(s.walls[w].surface.tile);
  }
  // Every sprite slot in use (not only those linked into a list, so that an
  // unlinked sprite cannot keep a stale number).
  for (int i = 0; i < st.sprite_capacity; i++)
    if (st.sprites[i].sector >= 0 && st.sprites[i].tile >= 0)
      st.sprites[i].tile = remap(st.sprites[i].tile);
}

void tile_remap_indices(void) {
  // The table is shared by both states, so both follow.
  remap_state(map_states[0]);
  remap_state(map_states[1]);
}

int tile_compact(int flags) {
  int n = tile_table.count;
  tile_record *r = tile_table.records;
  for (int i = 0; i < n; i++) r[i].hash = (uint32_t)i;
  if (flags & 1) {
    for (int b = 0; b < TILE_BUCKETS; b++)
      for (int i = tile_table.buckets[b]; i >= 0 && i < n; i = r[i].next) {
        if (!r[i].name[0]) continue;
        for (int j = r[i].next; j >= 0 && j < n; j = r[j].next)
          if (r[j].name[0] && strcasecmp(r[j].name, r[i].name) == 0) {
            tile_free_pixels(r[j]);
            r[j].name[0] = 0;
            r[j].hash = (uint32_t)i;
          }
      }
    tile_remap_indices();
  }
  int m = 0;
  for (int i = 0; i < n; i++) {
    if (!r[i].name[0]) continue;
    if (m != i) {
      uint32_t keep = r[m].hash;
      r[m] = r[i];
      r[m].hash = keep;
    }
    r[i].hash = (uint32_t)m;
    m++;
  }
  if (m != n) {
    // Old numbers to new (references point at survivors only by now).
    tile_remap_indices();
    for (int i = m; i < n; i++) r[i].pixels = nullptr;  // moved down or freed
    tile_table.count = m;
  }
  for (int &b : tile_table.buckets) b = -1;
  for (int i = 0; i < tile_table.count; i++) {
    r[i].hash = name_hash(r[i].name);
    r[i].next = tile_table.buckets[r[i].hash & (TILE_BUCKETS - 1)];
    tile_table.buckets[r[i].hash & (TILE_BUCKETS - 1)] = i;
  }
  return tile_table.count;
}

// ---- keeping the other state's tiles across a table rebuild ------------------------

static char (*kept_names)[TILE_NAME_MAX];
static int kept_count;

namespace mapi {

void tile_keep_other_state_begin(void) {
  free(kept_names);
  kept_count = tile_table.count;
  kept_names = (char (*)[TILE_NAME_MAX])malloc((size_t)(kept_count > 0 ? kept_count : 1) * TILE_NAME_MAX);
  if (!kept_names) {
    kept_count = 0;
    return;
  }
  for (int i = 0; i < kept_count; i++) memcpy(kept_names[i], tile_table.records[i].name, TILE_NAME_MAX);
}

static int kept_lookup(int t) {
  if (t < 0) return t;
  if (t >= kept_count) return 0;
  int n = tile_find_or_add(kept_names[t]);
  return n < 0 ? 0 : n;
}

void tile_keep_other_state_end(void) {
  map_state &st = map_current == &map_states[0] ? map_states[1] : map_states[0];
  for (int i = 0; i < st.sector_count; i++) {
    map_sector &s = st.sectors[i];
    s.floor.tile = kept_lookup(s.floor.tile);
    s.ceiling.tile = kept_lookup(s.ceiling.tile);
    for (int w = 0; w < s.wall_count; w++) s.walls[w].surface.tile = kept_lookup(s.walls[w].surface.tile);
  }
  for (int i = 0; i < st.sprite_capacity; i++)
    if (st.sprites[i].sector >= 0 && st.sprites[i].tile >= 0)
      st.sprites[i].tile = kept_lookup(st.sprites[i].tile);
  free(kept_names);
  kept_names = nullptr;
  kept_count = 0;
}

}  // namespace mapi
