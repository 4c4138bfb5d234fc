// The map loader: the classic tile map (version 7), the grid map, QVM1 and
// QVM2, archives mounted instead, and the wall linking after every load.
//
// A map file is read whole into memory and every count, offset, link, index
// and length in it is checked against the file and the arrays before the
// state is changed: a bad map is refused (result 0) and the state keeps what
// it had.
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "map/map_local.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "vfs/vfs.h"

using namespace mapi;

namespace {

// Angles in the classic and grid files count 2048 to a full turn: 512 * pi / 1024 is pi / 2, a
// quarter turn.
constexpr double PI_1024 = 0.0030679615757712823;  // pi / 1024
enum { MAP_FILE_MAX = 128 << 20 };

// Little-endian reads that never pass the end: a short read marks the
// reader bad and yields 0.
struct reader {
  const uint8_t *p;
  int64_t n, at;
  bool bad;
  // A failed check leaves the position where it was, and no later read clears bad. A loader can
  // therefore do a run of reads and test bad once before it uses the values; a zero by itself does
  // not show a failure.
  bool need(int64_t k) {
    if (k < 0 || at + k > n) {
      bad = true;
      return false;
    }
    return true;
  }
  uint32_t u32() {
    if (!need(4)) return 0;
    const uint8_t *q = p + at;
    at += 4;
    return bytes_u32le(q);
  }
  int32_t i32() { return (int32_t)u32(); }
  uint16_t u16() {
    if (!need(2)) return 0;
    const uint8_t *q = p + at;
    at += 2;
    return (uint16_t)bytes_u16le(q);
  }
  int16_t i16() { return (int16_t)u16(); }
  uint8_t u8() {
    if (!need(1)) return 0;
    return p[at++];
  }
  int8_t s8() { return (int8_t)u8(); }
  float f32() {
    uint32_t v = u32();
    float f;
    memcpy(&f, &v, 4);
    return f;
  }
  void skip(int64_t k) {
    if (need(k)) at += k;
  }
  // A reader over the k bytes at the position (a record), moving past them.
  reader sub(int64_t k) {
    // On failure both readers are bad and the returned one has length 0, so its reads yield 0 too.
    // On success its positions count from the start of the record, which lets callers set at to a
    // plain field offset.
    reader r{p, 0, 0, true};
    if (!need(k)) return r;
    r = reader{p + at, k, 0, false};
    at += k;
    return r;
  }
};

// Walls of one loaded sector: every next index inside the sector.
bool walls_linked(const map_wall *w, int n) {
  for (int i = 0; i < n; i++) {
    // The sum is taken in 64 bits because next_offset comes straight from a file and could
    // overflow an int. In a loop of 4 walls the last one holds -3, and 3 - 3 = 0 is in range.
    int64_t j = (int64_t)i + w[i].next_offset;
    if (j < 0 || j >= n) return false;
  }
  return true;
}

// A sector built by a loader, with its own walls (and further surfaces).
struct built_sector {
  // further stays empty for formats with one surface per wall. Otherwise it has one entry per
  // wall, holding the surfaces after the first, so its size is surface_count - 1.
  map_sector s;
  std::vector<map_wall> walls;
  std::vector<std::vector<map_surface>> further;
};

// Installs built sectors into slots [first, first + count) of the current
// state, whose array already holds capacity for them.
bool install_sectors(std::vector<built_sector> &b, int first) {
  // The slots take their own copies of the walls and surfaces. sector_count is left to the caller,
  // and so is the cleanup on failure, when the slots filled so far still own their walls.
  map_state *st = map_current;
  for (size_t i = 0; i < b.size(); i++) {
    map_sector &d = st->sectors[first + (int)i];
    // The old walls must go before the struct copy, which overwrites the pointer to them.
    free_sector_walls(d);
    d = b[i].s;
    int cap = d.wall_capacity > (int)b[i].walls.size() ? d.wall_capacity : (int)b[i].walls.size();
    // At least one wall is asked for, because calloc of zero bytes may return null and would pass
    // for a lack of memory.
    if (cap < 1) cap = 1;
    d.walls = (map_wall *)calloc((size_t)cap, sizeof(map_wall));
    if (!d.walls) {
      d.wall_count = d.wall_capacity = 0;
      return false;
    }
    d.wall_capacity = cap;
    d.wall_count = (int)b[i].walls.size();
    if (d.wall_count) memcpy(d.walls, b[i].walls.data(), (size_t)d.wall_count * sizeof(map_wall));
    for (int w = 0; w < d.wall_count; w++) {
      map_wall &dw = d.walls[w];
      dw.further = nullptr;
      if (b[i].further.empty() || b[i].further[w].empty()) continue;
      const std::vector<map_surface> &f = b[i].further[w];
      dw.further = (map_surface *)malloc(f.size() * sizeof(map_surface));
      // Without memory for the further surfaces the wall keeps its first one, and the count drops
      // to 1 to agree with the null pointer. The load goes on.
      if (dw.further)
        memcpy(dw.further, f.data(), f.size() * sizeof(map_surface));
      else
        dw.surface_count = 1;
    }
  }
  return true;
}

// Makes room for n sectors in the current state (new slots zeroed).
bool reserve_sectors(int n) {
  map_state *st = map_current;
  if (n <= st->sector_capacity) return true;
  int cap = grown_capacity(st->sector_capacity, n - 1);
  if (cap < n) cap = n;
  map_sector *q = grow_zeroed(st->sectors, st->sector_capacity, cap);
  if (!q) return false;
  st->sectors = q;
  st->sector_capacity = cap;
  return true;
}

bool reserve_sprites(int n) {
  map_state *st = map_current;
  if (n <= st->sprite_capacity) return true;
  int cap = grown_capacity(st->sprite_capacity, n - 1);
  if (cap < n) cap = n;
  map_sprite *q = grow_zeroed(st->sprites, st->sprite_capacity, cap);
  if (!q) return false;
  // A zeroed slot would claim to be in sector 0 with sprite 0 as its neighbour. Sector -1 marks a
  // slot as free, which is how load_qvm2 tells used slots from unused ones when it packs them.
  for (int i = st->sprite_capacity; i < cap; i++) {
    q[i].sector = -1;
    q[i].next = q[i].prev = -1;
  }
  st->sprites = q;
  st->sprite_capacity = cap;
  return true;
}

// Replaces all sectors of the current state by the built ones.
bool replace_sectors(std::vector<built_sector> &b) {
  map_state *st = map_current;
  // Room is made before anything is freed, so a failure here leaves the old sectors untouched.
  // Past this point a failure leaves the state with no sectors.
  if (!reserve_sectors((int)b.size())) return false;
  // The loop runs over the capacity, not the count, because the memset below would lose the walls
  // of any slot that still holds some.
  for (int i = 0; i < st->sector_capacity; i++) free_sector_walls(st->sectors[i]);
  memset(st->sectors, 0, (size_t)st->sector_capacity * sizeof(map_sector));
  st->sector_count = 0;
  if (!install_sectors(b, 0)) {
    for (int i = 0; i < st->sector_capacity; i++) free_sector_walls(st->sectors[i]);
    return false;
  }
  st->sector_count = (int)b.size();
  return true;
}

// Puts every view at the start pose, so the loader must have stored the four start vectors before
// the call. The classic map passes the sector number from its file; the grid map and QVM2 pass -1.
void views_from_start(int camera_sector) {
  map_state *st = map_current;
  for (map_view &v : st->views) {
    memcpy(v.pos, st->start_pos, sizeof v.pos);
    memcpy(v.right, st->start_right, sizeof v.right);
    memcpy(v.down, st->start_down, sizeof v.down);
    memcpy(v.forward, st->start_forward, sizeof v.forward);
    v.camera_sector = camera_sector;
  }
}

// Everything but colour[0] is zero, the scales and the other three colours included, so a loader
// must still fill those in.
map_surface surface_default(void) {
  map_surface s;
  memset(&s, 0, sizeof s);
  s.colour[0] = 4096;
  return s;
}

// 4096 is the level of shade 0 in the classic map, where a shade step takes off 128: shade 10
// gives 4096 - 1280 = 2816, and a negative shade is brighter.
void set_grey(map_surface &s, uint16_t c) {
  s.colour[0] = 4096;
  s.colour[1] = s.colour[2] = s.colour[3] = c;
}

// ---- ART size tables (classic and grid maps) -----------------------------------

struct art_sizes {
  // Three parallel arrays indexed by tile number. Tiles outside the table have size 0, so callers
  // map a tile number into the table before they divide by a size.
  std::vector<int16_t> x, y, file;
  int length() const { return (int)x.size(); }
  int sx(int t) const { return t >= 0 && t < length() ? x[t] : 0; }
  int sy(int t) const { return t >= 0 && t < length() ? y[t] : 0; }
};

// Tile numbers of these formats are 16-bit: larger tables are of no use.
enum { ART_TILES_MAX = 65536 };

// Reads TILES000.ART, TILES001.ART and so on up to the first number that cannot be opened. Each is
// tried by its bare name first and then in map_folder, which must be set before the call.
art_sizes read_art_sizes(void) {
  art_sizes a;
  for (int g = 0; g < 1000; g++) {
    char name[32];
    snprintf(name, sizeof name, "TILES%03d.ART", g);
    if (!vfs_open(name) && !vfs_open((std::string(map_folder) + name).c_str())) break;
    uint8_t h[16];
    if (vfs_read(h, 16) != 16) break;
    reader r{h, 16, 0, false};
    int version = r.i32();
    r.i32();
    int first = r.i32(), last = r.i32();
    if (version != 1) break;
    int64_t len = vfs_length();
    int64_t n = (int64_t)last - first + 1;
    // A file is passed over when its range is empty, ends at or beyond ART_TILES_MAX, adds no tile
    // past the table so far, or needs more bytes than the file has. Tiles 256 to 511 are n = 256
    // and need 16 + 4 * 256 = 1040 bytes.
    if (first < 0 || last >= ART_TILES_MAX || (int64_t)last + 1 <= a.length() || last + 1 <= first ||
        16 + 4 * n > len)
      continue;
    std::vector<uint8_t> t((size_t)(4 * n));
    if (vfs_read(t.data(), (int)(4 * n)) != (int)(4 * n)) continue;
    // Numbers skipped between two files get size 0 in the resize. Where a file overlaps tiles
    // already read, its sizes replace the earlier ones.
    a.x.resize((size_t)last + 1, 0);
    a.y.resize((size_t)last + 1, 0);
    a.file.resize((size_t)last + 1, 0);
    for (int64_t i = 0; i < n; i++) {
      // All widths come first, then all heights, two bytes each: with n = 256 the heights start at
      // byte 512 of t.
      a.x[(size_t)(first + i)] = bytes_i16le(&t[(size_t)(2 * i)]);
      a.y[(size_t)(first + i)] = bytes_i16le(&t[(size_t)(2 * n + 2 * i)]);
      a.file[(size_t)(first + i)] = (int16_t)g;
    }
  }
  vfs_close();
  // With no usable ART file the table still gets one 2 by 2 tile. Every tile number then falls
  // back to tile 0, and the scale sums have a size other than zero to divide by.
  if (a.length() == 0) {
    a.x.assign(1, 2);
    a.y.assign(1, 2);
    a.file.assign(1, 0);
  }
  return a;
}

// True when the first 24 tiles have one fixed set of sizes: 16 by 16 for tile 4, 32 by 16 for tile
// 3, 32 by 64 for 18 and 19, 64 by 64 from 20 on, and 32 by 32 for the rest. load_classic then
// adjusts sprite shades by their sector.
bool tile_pattern(const art_sizes &a) {
  if (a.length() < 24) return false;
  for (int t = 0; t < 24; t++) {
    int ex = t == 4 ? 16 : (t >= 20 ? 64 : 32);
    int ey = (t == 3 || t == 4) ? 16 : (t >= 18 ? 64 : 32);
    if (a.x[t] != ex || a.y[t] != ey) return false;
  }
  return true;
}

// Tile table of a classic or grid map: tile l of the map is tile l of the
// table, named by its ART file and number. The other state's tiles are
// added again by name so that its numbers stay valid.
void rebuild_tiles(const art_sizes &a, int largest) {
  tile_keep_other_state_begin();
  tile_table_clear();
  // Names go in without gaps from 0 up to the largest tile used, since the place in the table has
  // to equal the tile number. The number in the name is the map-wide one: tile 300 from the second
  // file becomes "tiles001.art|300".
  for (int l = 0; l <= largest; l++) {
    char name[40];
    snprintf(name, sizeof name, "tiles%03d.art|%d", l < a.length() ? a.file[l] : 0, l);
    tile_find_or_add(name);
  }
  tile_keep_other_state_end();
}

// ---- classic tile map --------------------------------------------------------------

void classic_plane(map_sector &s, int p, reader sec, const art_sizes &a, int tile, int &largest,
                   double &h) {
  // The ceiling (p = 0) and floor (p = 1) fields are interleaved, so each offset is worked out
  // from p: flags at 12 or 14, height at 4 or 8, slope at 18 or 26. sec is a copy, so moving it
  // leaves the caller's reader alone.
  sec.at = 12 + 2 * p;
  int S = sec.u16();
  sec.at = 4 + 4 * p;
  // Heights are 16 times finer than x and y in the file: 8192 of height and 512 of x both become
  // 1.0.
  s.z[p] = (float)(sec.i32() / 8192.0);
  sec.at = 18 + 8 * p;
  int slope = sec.i16();
  int shade = sec.s8();
  sec.u8();
  int upan = sec.s8(), vpan = sec.s8();
  // The slope counts only when flag bit 2 is set; 4096 is a rise of 1 per unit. The caller keeps h
  // until the walls are read, because the direction of the slope comes from the sector's first
  // wall.
  h = (S & 2) ? slope / 4096.0 : 0.0;
  map_surface &f = p == 0 ? s.ceiling : s.floor;
  f = surface_default();
  if (S & 1) f.flags = 1 << MAP_SURF_SKY_SHIFT;  // parallax sky
  if (S & 0x40) f.flags |= MAP_SURF_RELALIGN;
  set_grey(f, (uint16_t)(4096 - shade * 128));
  f.u_offset = (float)(upan / 256.0);
  f.v_offset = (float)(vpan / 256.0);
  f.tile = tile;
  if (tile > largest) largest = tile;
  double X = a.sx(tile), Y = a.sy(tile), u, v;
  // Bit 4 swaps the texture axes, so each scale is worked out from the other side of the tile. A
  // tile 64 wide and 32 high gives u = 0.5 and v = 1 unswapped, or u = 1 and v = 0.5 swapped.
  if (!(S & 4)) {
    u = 32.0 / X;
    v = 32.0 / Y;
  } else {
    u = 32.0 / Y;
    v = 32.0 / X;
  }
  if (S & 8) u *= 2, v *= 2;
  if (S & 0x10) u = -u;
  if (!(S & 0x20)) v = -v;
  // Here v is measured along the incline, which is longer than its level run by sqrt(slope * slope
  // + 1): a slope of 3072 is 0.75 and gives a factor of 1.25. The sign of v turns as well.
  if (S & 0x40) v = -(std::sqrt((slope / 4096.0) * (slope / 4096.0) + 1) * v);
  double shx = 0, shy = 0;
  // With swapped axes the two scales move into the shear terms and the direct ones become 0. When
  // exactly one of the flip bits 0x10 and 0x20 is set, both signs turn.
  if (S & 4) {
    if (((S >> 5) & 1) != ((S >> 4) & 1)) u = -u, v = -v;
    shy = u;
    shx = v;
    u = v = 0;
  }
  // One of the two products is 0 here, so this makes u * v - shx * shy non-negative, and the
  // mapping does not mirror the picture. For u = 0.5 and v = -0.5 the product is -0.25, and v
  // becomes 0.5.
  if (shx * shy > u * v) shx = -shx, v = -v;
  f.u_scale = (float)u;
  f.v_scale = (float)v;
  f.shear_x = (float)shx;
  f.shear_y = (float)shy;
}

int load_classic(reader &r, const art_sizes &a) {
  bool pattern = tile_pattern(a);
  // Tile numbers outside the ART table become tile 0, so the numbers stored in the map can be
  // looked up there without a further check.
  auto tile_of = [&](int t) { return t >= 0 && t < a.length() ? t : 0; };
  r.at = 4;
  int sx = r.i32(), sy = r.i32(), sz = r.i32();
  int angle = r.i16(), start_sector = r.i16();
  int nsec = r.i16();
  if (nsec < 0) nsec = 0;
  if (r.bad) return 0;
  int largest = 0;
  std::vector<built_sector> b((size_t)nsec);
  std::vector<double> h((size_t)nsec * 2);
  std::vector<int> first_wall((size_t)nsec);
  int total = 0;
  for (int i = 0; i < nsec; i++) {
    reader sec = r.sub(40);
    if (r.bad) return 0;
    map_sector &s = b[i].s;
    memset(&s, 0, sizeof s);
    sec.at = 2;
    // Bytes 0 and 1 of the record are passed over. Walls are taken in sector order instead, and
    // first_wall is the running sum of the counts: 4, 6 and 5 walls start at 0, 4 and 10.
    int wc = sec.i16();
    if (wc < 2) return 0;  // a sector needs a loop of walls
    s.wall_count = s.wall_capacity = wc;
    s.first_sprite = -1;
    s.keep_mark = -1;
    for (int p = 0; p < 2; p++) {
      reader t = sec;
      t.at = 16 + 8 * p;
      classic_plane(s, p, sec, a, tile_of(t.i16()), largest, h[(size_t)(2 * i + p)]);
    }
    first_wall[i] = total;
    total += wc;
  }
  r.i16();  // total wall count (not used)
  // Both counts are 16-bit, so total is at most 32767 * 32767 and fits an int. Testing it against
  // the bytes left, at 32 per wall, bounds the wall arrays by the file size before any is
  // allocated.
  if (r.bad || (int64_t)total * 32 > r.n - r.at) return 0;
  for (int i = 0; i < nsec; i++) {
    int wc = b[i].s.wall_count;
    b[i].walls.resize((size_t)wc);
    for (int k = 0; k < wc; k++) {
      reader w = r.sub(32);
      if (r.bad) return 0;
      map_wall &m = b[i].walls[k];
      memset(&m, 0, sizeof m);
      m.x = (float)(w.i32() / 512.0);
      m.y = (float)(w.i32() / 512.0);
      int point2 = w.i16();
      w.i16();
      int nextsector = w.i16();
      int stat = w.u16();
      int tile = tile_of(w.i16());
      w.i16();
      int shade = w.s8();
      w.u8();
      int urep = w.s8(), vrep = w.s8(), upan = w.s8(), vpan = w.s8();
      // The file numbers the next wall across the whole map, while the state wants a step from
      // this wall. In a sector starting at wall 10, wall 13 with point2 = 10 gets 10 - 13 = -3.
      m.next_offset = point2 - (first_wall[i] + k);
      // The file's neighbour numbers are not stored; map_link_walls finds the neighbours by
      // geometry after the load. nextsector serves only the alignment flag below.
      m.next_sector = m.next_wall = -1;
      m.spare = -1;
      m.surface_count = 1;
      map_surface &f = m.surface;
      f = surface_default();
      if (stat & 1) f.flags = MAP_SURF_BLOCK;
      // Bit 4 means the opposite for the two kinds of wall: one without a neighbour gets the flag
      // when the bit is set, one with a neighbour when it is clear.
      if ((!(stat & 4)) != (nextsector < 0)) f.flags |= MAP_SURF_RELALIGN;
      if (stat & 0x30) f.flags |= MAP_SURF_1WAY;
      f.u_offset = (float)upan;
      f.v_offset = (float)vpan;
      f.u_scale = (float)((stat & 8) ? -urep : urep);
      f.v_scale = (float)((stat & 0x100) ? -vrep : vrep);
      set_grey(f, (uint16_t)(4096 - shade * 128));
      f.tile = tile;
      if (tile > largest) largest = tile;
    }
    map_wall *w = b[i].walls.data();
    // This must pass before the loop below, which uses next_offset as an index to find the end
    // point of each wall.
    if (!walls_linked(w, wc)) return 0;  // a loop link outside the sector
    for (int k = 0; k < wc; k++) {
      map_wall &m = w[k];
      const map_wall &q = w[k + m.next_offset];
      double L = std::sqrt(((double)q.x - m.x) * ((double)q.x - m.x) + ((double)q.y - m.y) * ((double)q.y - m.y));
      double X = a.sx(m.surface.tile), Y = a.sy(m.surface.tile);
      map_surface &f = m.surface;
      // The repeat stands for 8 texels across the whole wall, so it is divided by the length and
      // the tile width. A repeat of 8 on a wall 2 long with a tile 64 wide gives 64 / (2 * 64) =
      // 0.5, one full tile over the wall.
      f.u_scale = (float)(f.u_scale * 8.0 / (L * X));
      f.v_scale = (float)(f.v_scale * 4.0 / Y);
      // The u offset is in texels and is divided by the tile width; the v offset is in 256ths of
      // the tile, whatever its height.
      f.u_offset = (float)(f.u_offset / X);
      f.v_offset = (float)(f.v_offset / 256.0);
      if (f.v_scale < 0) f.v_offset = -f.v_offset;
    }
    // The planes tilt at right angles to the first wall. With that wall running 2 along +x and hp
    // = 0.5, the slope is (0, -0.5). Index 1 exists because sectors with fewer than 2 walls were
    // refused, and a first wall of length 0 leaves the sector flat.
    double dx = (double)w[1].x - w[0].x, dy = (double)w[1].y - w[0].y;
    double len = std::sqrt(dx * dx + dy * dy), k = len != 0 ? 1.0 / len : 0.0;
    for (int p = 0; p < 2; p++) {
      double hp = h[(size_t)(2 * i + p)];
      b[i].s.slope[p][0] = (float)(dy * k * hp);
      b[i].s.slope[p][1] = (float)(-dx * k * hp);
    }
  }
  int nspr = r.i16();
  if (r.bad || nspr < 0 || (int64_t)nspr * 44 > r.n - r.at) return 0;
  std::vector<map_sprite> sp((size_t)nspr);
  for (int i = 0; i < nspr; i++) {
    reader q = r.sub(44);
    if (r.bad) return 0;
    map_sprite &p = sp[i];
    memset(&p, 0, sizeof p);
    int x = q.i32(), y = q.i32(), z = q.i32();
    int S = q.u16();
    int tile = tile_of(q.i16());
    int shade = q.s8();
    q.skip(3);
    int xrep = q.u8(), yrep = q.u8();
    q.skip(2);
    int sector = q.i16();
    q.skip(2);
    int ang = q.i16();
    if (tile > largest) largest = tile;
    // W and H are the lengths of the right and down axes: a repeat of 64 on a tile 64 texels wide
    // gives 4096 / 4096 = 1.0.
    double th = ang * PI_1024, W = xrep * (double)a.sx(tile) / 4096.0, H = yrep * (double)a.sy(tile) / 4096.0;
    double pz = z / 8192.0;
    p.pos[0] = (float)(x / 512.0);
    p.pos[1] = (float)(y / 512.0);
    int flags = 0;
    double rt[3] = {std::sin(th) * W, -std::cos(th) * W, 0}, dn[3] = {0, 0, H};
    if ((S & 0x30) == 0) flags = 0x10;  // of MAP_SPRITE_FACING: the right axis faces the view
    // Heights grow downwards, so taking off H raises the sprite by the length of its down axis;
    // bit 0x80 below puts that back. For the value 0x20 the sprite lies flat, its down axis turned
    // into the horizontal plane.
    if ((S & 0x30) != 0x20) {
      pz -= H;
    } else {
      dn[0] = std::cos(th) * H;
      dn[1] = std::sin(th) * H;
      dn[2] = 0;
      if (S & 8) dn[0] = -dn[0], dn[1] = -dn[1];
    }
    if (S & 1) flags |= MAP_SPRITE_BLOCK;
    if (S & 0x40) flags |= MAP_SPRITE_1WAY;
    // Bits 4 and 8 each reverse one axis and toggle the flag. With both set the flag ends up as it
    // began, since two mirrorings make a rotation.
    if (S & 4) {
      flags ^= MAP_SPRITE_FLIPPED;
      for (double &c : rt) c = -c;
    }
    if (S & 8) {
      flags ^= MAP_SPRITE_FLIPPED;
      for (double &c : dn) c = -c;
    }
    if (S & 0x80) pz += H;
    if (pattern && sector >= 0 && sector < nsec) {
      const map_sector &s = b[sector].s;
      int red = (s.ceiling.flags & 1) ? s.ceiling.colour[1] : s.floor.colour[1];
      // The sprite's shade is taken relative to the light of its sector. A plane of shade 10 has
      // colour 2816, and 2816 >> 7 = 22; a sprite shade of 0 then becomes 0 + 38 - 22 = 16, which
      // is the plane's shade plus 6.
      shade = (int8_t)(shade + 38 - (red >> 7));
    }
    p.pos[2] = (float)pz;
    for (int k = 0; k < 3; k++) {
      p.right[k] = (float)rt[k];
      p.down[k] = (float)dn[k];
    }
    p.flags = flags;
    p.radius = 0;
    p.colour[0] = 4096;
    p.colour[1] = p.colour[2] = p.colour[3] = (uint16_t)(4096 - shade * 128);
    p.tile = tile;
    p.f1 = p.f2 = 1.0f;
    p.ray_exclude = -1;
    p.next = p.prev = -1;
    // A sector number outside the map: the relink looks the sprite up by
    // its position (and drops it when no sector holds it).
    p.sector = sector >= 0 && sector < nsec ? sector : 0x7FFFFFFF;
  }

  // The file is sound: build the state.
  map_state *st = map_current;
  // The sprite array grows first because that leaves the old map as it was, while replace_sectors
  // discards the old sectors.
  if (!reserve_sprites(nspr)) return 0;
  if (!replace_sectors(b)) return 0;
  double th = angle * PI_1024;
  st->start_pos[0] = (float)(sx / 512.0);
  st->start_pos[1] = (float)(sy / 512.0);
  st->start_pos[2] = (float)(sz / 8192.0);
  // Angle 0 looks along +x with +y to the right; angle 512 looks along +y with -x to the right.
  // Down is +z.
  const float fw[3] = {(float)std::cos(th), (float)std::sin(th), 0};
  const float rt[3] = {(float)-std::sin(th), (float)std::cos(th), 0};
  const float dn[3] = {0, 0, 1};
  memcpy(st->start_forward, fw, sizeof fw);
  memcpy(st->start_right, rt, sizeof rt);
  memcpy(st->start_down, dn, sizeof dn);
  views_from_start(start_sector);
  st->sprite_count = nspr;
  if (nspr) memcpy(st->sprites, sp.data(), (size_t)nspr * sizeof(map_sprite));
  // Tiles go up to the largest number any surface or sprite uses, not to the end of the ART table.
  // The sectors must be in place before the linking, and the relink may look up a sprite's sector
  // by its position.
  rebuild_tiles(a, largest);
  map_link_walls();
  map_relink_sprites();
  return 1;
}

// ---- grid map ------------------------------------------------------------------------

int load_grid(reader &r, const art_sizes &a) {
  // Six planes of 16 * 16 * 16 two-byte cells are 6 * 8192 = 49152 bytes after a header of 28.
  // With this one test, neither the header reads nor cell() can leave the file.
  if (r.n < 28 + 49152) return 0;
  r.at = 4;
  int x = r.i32(), y = r.i32(), z = r.i32();
  int ia = r.i32(), ib = r.i32(), ic = r.i32();
  const uint8_t *blk = r.p + 28;
  // Cells outside the block are solid with tile 0.
  auto cell = [&](int k, int cx, int v, int m) -> int {
    if (cx < 0 || cx > 15 || v < 0 || v > 15 || m < 0 || m > 15) return 0;
    // The index runs plane, cx, v, m: cell(1, 2, 3, 4) lies at 8192 + 1024 + 96 + 8 = 9320.
    const uint8_t *q = blk + k * 8192 + cx * 512 + v * 32 + m * 2;
    return bytes_i16le(q);
  };
  // In plane 0 a negative value means an open cell. Cells outside the block read as 0, so the edge
  // of the grid is closed on all sides.
  auto solid = [&](int cx, int v, int m) { return cell(0, cx, v, m) >= 0; };
  auto valid = [&](int t) { return t >= 0 && t < a.length(); };
  int largest = 0;
  auto use = [&](int t) {
    if (!valid(t)) t = 0;
    if (t > largest) largest = t;
    return t;
  };
  auto scales = [&](map_surface &f) {
    double X = a.sx(f.tile), Y = a.sy(f.tile);
    // A tile of 64 or larger gets scale 1, and smaller ones repeat to cover the same space: size
    // 32 gives 2.
    double u = 64.0 / X, v = 64.0 / Y;
    f.u_scale = (float)(u > 1 ? u : 1);
    f.v_scale = (float)(v > 1 ? v : 1);
  };
  std::vector<built_sector> b;
  for (int cx = 0; cx < 16; cx++)
    for (int m = 0; m < 16; m++)
      for (int v = 0; v < 16; v++) {
        if (solid(cx, v, m)) continue;
        // A run of open cells along v becomes one sector, and v moves on so the outer loop resumes
        // after it. Open cells 3 to 6 give z from 3 to 7.
        int top = v;
        while (v < 15 && !solid(cx, v + 1, m)) v++;
        int bottom = v;
        built_sector bs;
        map_sector &s = bs.s;
        memset(&s, 0, sizeof s);
        s.z[0] = (float)top;
        s.z[1] = (float)(bottom + 1);
        s.first_sprite = -1;
        s.keep_mark = -1;
        s.ceiling = surface_default();
        s.floor = surface_default();
        // The ceiling picture belongs to the solid cell just above the run and the floor picture
        // to the one just below. At the edge of the grid those cells lie outside and give tile 0.
        s.ceiling.tile = use(cell(4, cx, top - 1, m));
        s.floor.tile = use(cell(1, cx, bottom + 1, m));
        set_grey(s.ceiling, 3328);
        set_grey(s.floor, 4864);
        scales(s.ceiling);
        scales(s.floor);
        const float px[4] = {(float)cx, (float)(cx + 1), (float)(cx + 1), (float)cx};
        // The m axis runs against y, so row m covers y from 15 - m to 16 - m. The start position
        // below is turned in the same way with 16 - z / 1024.
        const float py[4] = {(float)(15 - m), (float)(15 - m), (float)(16 - m), (float)(16 - m)};
        // For each wall: the step to the cell behind it in cx and in m, and the plane holding that
        // cell's face towards this sector. Wall 0 lies at the low y side, so the cell behind it is
        // at m + 1.
        const int dxs[4] = {0, 1, 0, -1}, dms[4] = {1, 0, -1, 0}, arr[4] = {2, 0, 5, 3};
        bs.walls.resize(4);
        for (int i = 0; i < 4; i++) {
          map_wall &w = bs.walls[i];
          memset(&w, 0, sizeof w);
          w.x = px[i];
          w.y = py[i];
          w.next_offset = i < 3 ? 1 : -3;
          w.next_sector = w.next_wall = -1;
          w.spare = -1;
          w.surface_count = 1;
          w.surface = surface_default();
          int t = 0;
          // One wall spans the whole run but has one tile, so the topmost solid neighbour with a
          // valid tile decides. If there is none the wall gets tile 0.
          for (int vv = top; vv <= bottom; vv++) {
            int nx = cx + dxs[i], nm = m + dms[i];
            if (solid(nx, vv, nm) && valid(cell(arr[i], nx, vv, nm))) {
              t = cell(arr[i], nx, vv, nm);
              break;
            }
          }
          w.surface.tile = use(t);
          // Each side gets its own fixed light, so corners stay visible: 4096, 3584, 4096 and 4608
          // for walls 0 to 3.
          set_grey(w.surface, (uint16_t)((std::abs(i - 1) + 7) * 512));
          scales(w.surface);
        }
        s.wall_count = s.wall_capacity = 4;
        b.push_back(std::move(bs));
      }

  map_state *st = map_current;
  if (!replace_sectors(b)) return 0;
  double al = ia * PI_1024, be = ib * PI_1024, ga = ic * PI_1024;
  double ca = std::cos(al), sa = std::sin(al), cb = std::cos(be), sb = std::sin(be);
  double cg = std::cos(ga), sg = std::sin(ga);
  // The file's y is the vertical axis and 1024 units make a cell: x, y, z of 8192, 4096, 2048
  // become the position (8, 14, 4).
  st->start_pos[0] = (float)(x / 1024.0);
  st->start_pos[1] = (float)(16 - z / 1024.0);
  st->start_pos[2] = (float)(y / 1024.0);
  // The three angles are combined into one frame of axes at right angles. With all of them 0 it is
  // right (1, 0, 0), down (0, 0, 1) and forward (0, -1, 0).
  const float rt[3] = {(float)(ca * cg + sa * sb * sg), (float)(ca * sg - sa * sb * cg), (float)(-sa * cb)};
  const float dn[3] = {(float)(sa * cg - ca * sb * sg), (float)(ca * sb * cg + sa * sg), (float)(ca * cb)};
  const float fw[3] = {(float)(cb * sg), (float)(-cb * cg), (float)sb};
  memcpy(st->start_right, rt, sizeof rt);
  memcpy(st->start_down, dn, sizeof dn);
  memcpy(st->start_forward, fw, sizeof fw);
  views_from_start(-1);
  st->sprite_count = 0;
  rebuild_tiles(a, largest);
  map_link_walls();
  map_relink_sprites();
  return 1;
}

// ---- QVM1 ---------------------------------------------------------------------------

// A wall capacity from a file: at least the count, and no more than a
// modest margin above it (the capacity only sizes the array).
int wall_capacity_from(int count, int64_t cap) {
  // For 4 walls a capacity from 4 to 264 is accepted, and anything else falls back to 4. A wild
  // number in the file therefore cannot cause a huge allocation.
  if (cap < count || cap > (int64_t)count * 2 + 256) return count;
  return (int)cap;
}

bool ends_with_nocase(const char *s, const char *tail) {
  size_t n = strlen(s), k = strlen(tail);
  return n >= k && strcasecmp(s + n - k, tail) == 0;
}

int load_qvm1(reader &r, const char *path) {
  r.at = 4;
  int n = r.i32();
  if (r.bad || n < 0 || (int64_t)n * 176 > r.n - 8) return 0;
  std::vector<built_sector> b((size_t)n);
  for (int i = 0; i < n; i++) {
    reader q = r.sub(176);
    map_sector &s = b[i].s;
    memset(&s, 0, sizeof s);
    s.z[0] = q.f32();
    s.z[1] = q.f32();
    s.slope[0][0] = q.f32();
    s.slope[0][1] = q.f32();
    s.slope[1][0] = q.f32();
    s.slope[1][1] = q.f32();
    s.ceiling = surface_default();
    s.floor = surface_default();
    // The colours are at fixed offsets in the record, and the bytes skipped between them are not
    // used. The planes keep tile 0 and get scale 1.
    q.at = 84;
    for (uint16_t &c : s.ceiling.colour) c = q.u16();
    q.at = 152;
    for (uint16_t &c : s.floor.colour) c = q.u16();
    q.at = 168;
    int wc = q.i32();
    int64_t cap = q.i32();
    if (q.bad || wc < 2) return 0;
    s.ceiling.u_scale = s.ceiling.v_scale = s.floor.u_scale = s.floor.v_scale = 1.0f;
    s.first_sprite = -1;
    s.keep_mark = -1;
    s.wall_count = wc;
    s.wall_capacity = wall_capacity_from(wc, cap);
  }
  // Texture placement is read only when the file name ends in this one, in any case of letters. In
  // other files of this format those bytes are ignored and the scale is 1.
  bool textured = ends_with_nocase(path, "qel_test3.map");
  for (int i = 0; i < n; i++) {
    int wc = b[i].s.wall_count;
    if ((int64_t)wc * 88 > r.n - r.at) return 0;
    b[i].walls.resize((size_t)wc);
    for (int k = 0; k < wc; k++) {
      reader q = r.sub(88);
      map_wall &w = b[i].walls[k];
      memset(&w, 0, sizeof w);
      w.x = q.f32();
      w.y = q.f32();
      w.next_offset = q.i32();
      // The two neighbour numbers need no range check, because map_link_walls sets both afresh for
      // every wall before it finishes.
      w.next_sector = q.i32();
      w.next_wall = q.i32();
      w.surface = surface_default();
      if (textured) {
        q.at = 32;
        w.surface.u_offset = q.f32();
        w.surface.v_offset = q.f32();
        w.surface.u_scale = q.f32();
        w.surface.shear_y = q.f32();
        w.surface.shear_x = q.f32();
        w.surface.v_scale = q.f32();
      } else {
        w.surface.u_scale = w.surface.v_scale = 1.0f;
      }
      q.at = 80;
      for (uint16_t &c : w.surface.colour) c = q.u16();
      w.surface.tile = 0;
      w.surface_count = 1;
      w.spare = -1;
    }
    if (r.bad || !walls_linked(b[i].walls.data(), wc)) return 0;
  }
  if (!replace_sectors(b)) return 0;
  // This loader stores no start pose and moves no views, so those stay as they were before the
  // load.
  map_current->sprite_count = 0;
  map_link_walls();
  map_relink_sprites();
  return 1;
}

// ---- QVM2 ---------------------------------------------------------------------------

void read_surface(reader &q, map_surface &f) {
  // A surface takes 48 bytes: ten fields of 4 and four colours of 2. shear_y comes before shear_x,
  // so the order of these reads must stay.
  f.tile = q.i32();
  f.kept = q.i32();
  f.flags = q.i32();
  f.tag = q.i32();
  f.u_offset = q.f32();
  f.v_offset = q.f32();
  f.u_scale = q.f32();
  f.shear_y = q.f32();
  f.shear_x = q.f32();
  f.v_scale = q.f32();
  for (uint16_t &c : f.colour) c = q.u16();
}

// Frees every sector's walls and sprite slot of the current state.
void empty_state(void) {
  // This is the way out for a load that fails after it has begun to change the state. load_qvm2
  // adds to the map in place, so by then the old map cannot be brought back.
  map_state *st = map_current;
  for (int i = 0; i < st->sector_capacity; i++) free_sector_walls(st->sectors[i]);
  st->sector_count = 0;
  st->sprite_count = 0;
  sprites_all_free(st);
  st->light_count = 0;
}

// Unlike the other loaders this one merges: sectors of the current state with a keep mark of 0 or
// more stay, and the new ones go after them. The whole file is read and checked before the first
// change.
int load_qvm2(reader &r) {
  r.at = 4;
  float start[12];
  for (float &f : start) f = r.f32();
  int n = r.i32();
  if (r.bad || n < 0 || (int64_t)n * 160 > r.n - r.at) return 0;
  std::vector<built_sector> b((size_t)n);
  for (int i = 0; i < n; i++) {
    reader q = r.sub(160);
    map_sector &s = b[i].s;
    memset(&s, 0, sizeof s);
    for (int32_t &k : s.kept) k = q.i32();
    s.z[0] = q.f32();
    s.z[1] = q.f32();
    s.slope[0][0] = q.f32();
    s.slope[0][1] = q.f32();
    s.slope[1][0] = q.f32();
    s.slope[1][1] = q.f32();
    read_surface(q, s.ceiling);
    read_surface(q, s.floor);
    q.u32();
    int wc = q.i32();
    int64_t cap = q.i32();
    q.i32();
    s.kept2 = q.i32();
    if (q.bad || wc < 2) return 0;
    s.wall_count = wc;
    s.wall_capacity = wall_capacity_from(wc, cap);
    s.first_sprite = -1;
    s.keep_mark = -1;
  }
  bool zero_offset = false;
  for (int i = 0; i < n; i++) {
    int wc = b[i].s.wall_count;
    if ((int64_t)wc * 80 > r.n - r.at) return 0;
    b[i].walls.resize((size_t)wc);
    b[i].further.resize((size_t)wc);
    for (int k = 0; k < wc; k++) {
      reader q = r.sub(80);
      map_wall &w = b[i].walls[k];
      memset(&w, 0, sizeof w);
      w.x = q.f32();
      w.y = q.f32();
      w.next_offset = q.i32();
      w.next_sector = q.i32();
      w.next_wall = q.i32();
      q.i32();
      w.spare = -1;
      w.surface_count = q.i32();
      read_surface(q, w.surface);
      if (r.bad || w.surface_count < 1) return 0;
      // An offset of 0 makes a wall its own successor. walls_linked accepts that, since the index
      // is in range, so it is noted here and put to the user once the rest of the file has passed.
      if (w.next_offset == 0) zero_offset = true;
      int64_t more = (int64_t)w.surface_count - 1;
      // The count is held against the bytes left before the resize, so a false one cannot ask for
      // more memory than the file can justify.
      if (more * 48 > r.n - r.at) return 0;
      b[i].further[k].resize((size_t)more);
      for (int64_t j = 0; j < more; j++) {
        reader f = r.sub(48);
        read_surface(f, b[i].further[k][(size_t)j]);
      }
    }
    if (r.bad || !walls_linked(b[i].walls.data(), wc)) return 0;
  }
  int t = r.i32();
  if (r.bad || t < 0 || (int64_t)t * 2 > r.n - r.at) return 0;
  std::vector<std::string> names((size_t)t);
  for (int i = 0; i < t; i++) {
    int len = r.i16();
    // A name must fit a tile record (at most 239 characters) and the file.
    if (r.bad || len < 0 || len >= TILE_NAME_MAX || !r.need(len)) return 0;
    names[i].assign((const char *)r.p + r.at, (size_t)len);
    r.at += len;
    // Cutting at the first zero byte makes the string's size agree with its C string, on which the
    // copy of size() + 1 bytes into the tile record relies.
    if (names[i].find('\0') != std::string::npos) names[i].resize(names[i].find('\0'));
  }
  int s = r.i32();
  if (r.bad || s < 0 || (int64_t)s * 128 > r.n - r.at) return 0;
  std::vector<map_sprite> sp((size_t)s);
  for (int i = 0; i < s; i++) {
    reader q = r.sub(128);
    map_sprite &p = sp[i];
    memset(&p, 0, sizeof p);
    for (float &f : p.pos) f = q.f32();
    for (float &f : p.right) f = q.f32();
    for (float &f : p.down) f = q.f32();
    for (float &f : p.forward) f = q.f32();
    for (int32_t &k : p.kept) k = q.i32();
    p.radius = q.f32();
    p.f1 = q.f32();
    p.f2 = q.f32();
    p.tile = q.i32();
    for (uint16_t &c : p.colour) c = q.u16();
    q.i32();
    p.ray_exclude = -1;
    p.tag = q.i32();
    p.kept2[0] = q.i32();
    p.kept2[1] = q.i32();
    p.flags = q.i32();
    p.sector = q.i32();
    p.next = p.prev = -1;
  }
  if (r.bad) return 0;

  // One prompt for a file whose walls are marked corrupt.
  if (zero_offset &&
      plat_message_box("Your map appears to be corrupt. Load anyway?", app_title, PLAT_MB_YESNO) !=
          PLAT_ID_YES) {
    // Answering anything but yes empties the current state. The result -1 lets a caller tell this
    // from a refused file, which gives 0.
    empty_state();
    return -1;
  }

  map_state *st = map_current;
  memcpy(st->start_pos, start, 12);
  memcpy(st->start_right, start + 3, 12);
  memcpy(st->start_down, start + 6, 12);
  memcpy(st->start_forward, start + 9, 12);
  views_from_start(-1);

  // Old sectors: those with a negative keep mark go with their sprites, the
  // others move down.
  std::vector<int> new_index((size_t)st->sector_count, -1);
  int K = 0;
  for (int i = 0; i < st->sector_count; i++) {
    map_sector &sec = st->sectors[i];
    if (sec.keep_mark < 0) {
      for (int j = 0, g = sec.first_sprite; g >= 0 && g < st->sprite_capacity && j < st->sprite_capacity; j++) {
        // The successor is read before the delete, which may change the links. The counter j ends
        // the walk even if the chain runs in a circle.
        int nx = st->sprites[g].next;
        map_delete_sprite(g);
        g = nx;
      }
      free_sector_walls(sec);
    } else {
      new_index[i] = K;
      if (K != i) {
        free_sector_walls(st->sectors[K]);
        st->sectors[K] = sec;
        // The struct copy handed the wall pointer to slot K. Clearing the old slot keeps two
        // sectors from owning, and later freeing, the same walls.
        memset(&sec, 0, sizeof sec);
      }
      K++;
    }
  }
  // The sprites left in use (of kept sectors) are packed into the slots
  // below the count, so that the new ones land in free slots.
  int S0 = 0;
  for (int i = 0; i < st->sprite_capacity; i++) {
    map_sprite p = st->sprites[i];
    if (p.sector < 0) continue;
    if (p.sector < (int)new_index.size() && new_index[p.sector] >= 0) p.sector = new_index[p.sector];
    // S0 does not run ahead of i, so packing upwards cannot overwrite a sprite that is still to be
    // read.
    st->sprites[S0++] = p;
  }
  for (int i = S0; i < st->sprite_capacity; i++) st->sprites[i].sector = -1;
  st->sprite_count = S0;
  st->sector_count = K;
  if (!reserve_sectors(K + n) || !install_sectors(b, K)) {
    empty_state();
    return 0;
  }
  st->sector_count = K + n;

  // Tiles: appended, entered in the hash by the compaction below.
  int T0 = tile_table.count;
  if (tile_table.capacity < T0 + t) {
    int cap = grown_capacity(tile_table.capacity, T0 + t - 1);
    if (cap < T0 + t) cap = T0 + t;
    tile_record *q = grow_zeroed(tile_table.records, tile_table.capacity, cap);
    if (!q) {
      empty_state();
      return 0;
    }
    tile_table.records = q;
    tile_table.capacity = cap;
  }
  for (int i = 0; i < t; i++) {
    tile_record &tr = tile_table.records[T0 + i];
    memset(&tr, 0, sizeof tr);
    memcpy(tr.name, names[i].c_str(), names[i].size() + 1);
    tr.next = -1;
  }
  tile_table.count = T0 + t;

  if (!reserve_sprites(S0 + s)) {
    empty_state();
    return 0;
  }
  // With T0 = 10 and t = 5, tile 3 becomes 13, while 7 or a negative number becomes 0. A sprite
  // with a negative tile is kept out of this below and holds its value.
  auto rebase_tile = [&](int32_t &v) { v = v >= 0 && v < t ? v + T0 : 0; };
  for (int i = 0; i < s; i++) {
    map_sprite &p = st->sprites[S0 + i];
    p = sp[i];
    // The file counts its sectors from 0, so K is added: with K = 2, sector 1 becomes 3. A
    // negative number leaves the slot free, and one past the file's sectors gets the same
    // out-of-range mark as in load_classic.
    p.sector = p.sector >= 0 && p.sector < n ? p.sector + K : (p.sector < 0 ? -1 : 0x7FFFFFFF);
    if (p.tile >= 0) rebase_tile(p.tile);
  }
  st->sprite_count = S0 + s;
  // Only the new sectors are rebased. The kept ones already hold table numbers and would be
  // shifted twice.
  for (int i = K; i < K + n; i++) {
    map_sector &sec = st->sectors[i];
    rebase_tile(sec.ceiling.tile);
    rebase_tile(sec.floor.tile);
    for (int w = 0; w < sec.wall_count; w++) rebase_tile(sec.walls[w].surface.tile);
  }
  if (s == 0)
    for (int i = 0; i < st->sector_count; i++) {
      st->sectors[i].first_sprite = -1;
      st->sectors[i].keep_mark = -1;
    }
  // The light list holds sprite indices, so it is filled only once the sprites are in their final
  // slots. It covers kept and new sprites, and lights beyond MAP_LIGHT_MAX are left out.
  for (int i = 0; i < st->sprite_count; i++) {
    map_sprite &p = st->sprites[i];
    p.ray_exclude = -1;
    if (p.sector >= 0 && (p.flags & MAP_SPRITE_LIGHT) && st->light_count < MAP_LIGHT_MAX)
      st->light_list[st->light_count++] = i;
  }
  map_link_walls();
  map_relink_sprites();
  tile_compact(1);
  return 1;
}

}  // namespace

// ---- wall linking -------------------------------------------------------------------

void map_link_walls(void) {
  // Finds the walls that share an edge and makes each name the other. Walls are hashed by their
  // end points, sorted by a second key within a bucket, and compared only where that key is equal.
  // Both keys ignore the direction of a wall, because two neighbours usually run along their edge
  // in opposite directions.
  map_state *st = map_current;
  struct ref { int sector, wall; };
  std::vector<ref> all;
  for (int s = 0; s < st->sector_count; s++)
    for (int w = 0; w < st->sectors[s].wall_count; w++) all.push_back({s, w});
  int total = (int)all.size();
  // The size is a power of two, as the mask below needs, with roughly one or two walls to a bucket
  // in larger maps: 100 walls give 64 buckets and g = 6.
  int size = 16;
  if (total > 32) {
    size = 32;
    while (2 * size < total) size *= 2;
  }
  int g = 0;
  while ((1 << g) < size) g++;
  auto end_of = [&](const ref &r, float &ex, float &ey) {
    const map_sector &s = st->sectors[r.sector];
    int n = wall_next(s, r.wall);
    // A wall ends where the next one starts. Without a next wall its own start is used, which
    // makes it a point.
    const map_wall &q = s.walls[n < 0 ? r.wall : n];
    ex = q.x;
    ey = q.y;
  };
  // Buckets as chains: each new wall goes to the head of its chain.
  std::vector<int> head((size_t)size, -1), link((size_t)total, -1);
  for (int i = 0; i < total; i++) {
    const map_wall &w = st->sectors[all[i].sector].walls[all[i].wall];
    float ex, ey;
    end_of(all[i], ex, ey);
    // Swapping the two ends gives the same sum, so both sides of an edge land in the same bucket.
    float kf = w.x * ex + w.y * ey;
    int32_t key;
    memcpy(&key, &kf, 4);
    int32_t sum = 0;
    // Folds the upper bits of the float into the low g that pick the bucket. The sum is unsigned
    // because a signed one could overflow.
    for (int sh = g; sh < 32; sh += g) sum = (int32_t)((uint32_t)sum + (uint32_t)(key >> sh));
    int bucket = (int)((uint32_t)(-(int64_t)sum) & (uint32_t)(size - 1));
    link[i] = head[bucket];
    head[bucket] = i;
  }
  struct rec { int idx; float key; };
  std::vector<rec> recs;
  for (int b = 0; b < size; b++) {
    recs.clear();
    for (int i = head[b]; i >= 0; i = link[i]) {
      map_wall &w = st->sectors[all[i].sector].walls[all[i].wall];
      float ex, ey;
      end_of(all[i], ex, ey);
      // The key is the smaller x, or the smaller y for a wall of constant x. The wall from (3, 5)
      // to (3, 2) and its reverse both get 2.
      float k = w.x < ex ? w.x : ex;
      if (w.x == ex) k = w.y < ey ? w.y : ey;
      recs.push_back({i, k});
      // Each wall starts out naming itself. Swapping these numbers between two such walls makes
      // them name each other, and one that still names itself at the end found no partner.
      w.next_sector = all[i].sector;
      w.next_wall = all[i].wall;
    }
    int n = (int)recs.size();
    // A shell sort that brings equal keys together; 7 entries are sorted with gaps 3 and 1.
    for (int gap = n / 2; gap > 0; gap /= 2)
      for (int i = gap; i < n; i++)
        for (int j = i - gap; j >= 0 && recs[j].key > recs[j + gap].key; j -= gap) std::swap(recs[j], recs[j + gap]);
    std::vector<uint8_t> gone((size_t)n, 0);
    for (int a = 0; a < n;) {
      int e = a + 1;  // a key that is no number makes a run of its own
      while (e < n && recs[e].key == recs[a].key) e++;
      // Works back from the end of the run, pairing each wall with the nearest earlier match. The
      // match is marked gone and takes no further part, so a third wall on the same edge stays
      // without a neighbour.
      for (int j = e - 1; j > a; j--) {
        if (gone[j]) continue;
        const ref &cr = all[recs[j].idx];
        const map_sector &cs = st->sectors[cr.sector];
        const map_wall &cw = cs.walls[cr.wall];
        float cex, cey;
        end_of(cr, cex, cey);
        for (int k = j - 1; k >= a; k--) {
          if (gone[k]) continue;
          const ref &kr = all[recs[k].idx];
          if (kr.sector == cr.sector) continue;
          const map_sector &ks = st->sectors[kr.sector];
          const map_wall &kw = ks.walls[kr.wall];
          float kex, key2;
          end_of(kr, kex, key2);
          // The ends are compared exactly, in the same or the opposite direction, so even a tiny
          // difference between two corners keeps the walls apart.
          bool same = (kw.x == cw.x && kw.y == cw.y && kex == cex && key2 == cey) ||
                      (kw.x == cex && kw.y == cey && kex == cw.x && key2 == cw.y);
          if (!same) continue;
          auto meets = [&](double px, double py) {
            double c1 = map_surface_height(&cs, 0, px, py), c2 = map_surface_height(&ks, 0, px, py);
            double f1 = map_surface_height(&cs, 1, px, py), f2 = map_surface_height(&ks, 1, px, py);
            // Heights grow downwards, so this asks whether the lower ceiling is still at or above
            // the higher floor. Sectors spanning 0 to 4 and 3 to 6 meet, as 3 <= 4; 0 to 2 and 3
            // to 6 do not. Meeting at one end of the edge is enough.
            return (c1 > c2 ? c1 : c2) <= (f1 < f2 ? f1 : f2);
          };
          if (!meets(cex, cey) && !meets(cw.x, cw.y)) continue;
          map_wall &A = st->sectors[cr.sector].walls[cr.wall];
          map_wall &B = st->sectors[kr.sector].walls[kr.wall];
          std::swap(A.next_sector, B.next_sector);
          std::swap(A.next_wall, B.next_wall);
          gone[k] = 1;
          break;
        }
      }
      a = e;
    }
    for (int i = 0; i < n; i++) {
      const ref &r = all[recs[i].idx];
      map_wall &w = st->sectors[r.sector].walls[r.wall];
      if (w.next_sector == r.sector && w.next_wall == r.wall) w.next_sector = w.next_wall = -1;
    }
  }
  map_changed = 1;
}

// ---- entry points -------------------------------------------------------------------

static const char *bare_name(const char *path) {
  // Stays null when the path has no separator, which tells the caller that there is no shorter
  // name left to try.
  const char *b = nullptr;
  for (const char *p = path; *p; p++)
    if (*p == '/' || *p == '\\') b = p + 1;
  return b;
}

// Loads into map_current, which the caller must have chosen. The result is 1 for a map loaded or
// an archive mounted, 0 for a file not found or refused, and -1 when the user turned down a
// corrupt map.
int map_load_file(const char *path) {
  char name[1024];
  snprintf(name, sizeof name, "%s", path);
  if (!vfs_open(name)) {
    const char *b = bare_name(path);
    if (!b) return 0;
    snprintf(name, sizeof name, "%s", b);
    if (!vfs_open(name)) return 0;
  }
  int64_t len = vfs_length();
  if (len < 4 || len > MAP_FILE_MAX) {
    // Too short for any kind of map, or larger than any map.
    vfs_close();
    if (len < 4) map_current->light_count = 0;
    return 0;
  }
  std::vector<uint8_t> data((size_t)len);
  int got = vfs_read(data.data(), (int)len);
  vfs_close();
  if (got < 4) return 0;
  // The limit is the number of bytes actually read, not the file length, so a short read counts as
  // a shorter file.
  reader r{data.data(), got, 0, false};
  uint32_t magic = r.u32();
  if (magic == 0x04034B50u || memcmp(data.data(), "Qorb", 4) == 0) {
    // An archive leaves the map state alone, its lights included, and still gives 1.
    vfs_mount(name);
    return 1;
  }
  // Cleared ahead of the loaders because load_qvm2 adds its lights to the end of the list.
  map_current->light_count = 0;
  if (magic == 7 || magic == 3262) {
    // The ART tile files lie beside the map.
    snprintf(map_folder, sizeof map_folder, "%s", name);
    char *cut = nullptr;
    for (char *p = map_folder; *p; p++)
      if (*p == '/' || *p == '\\') cut = p + 1;
    if (cut)
      *cut = 0;
    else
      map_folder[0] = 0;
    art_sizes a = read_art_sizes();
    return magic == 7 ? load_classic(r, a) : load_grid(r, a);
  }
  if (memcmp(data.data(), "QVM1", 4) == 0) return load_qvm1(r, name);
  if (memcmp(data.data(), "QVM2", 4) == 0) return load_qvm2(r);
  return 0;
}

// Loads into the first state, which stays selected afterwards. Unless the result is 1, none of the
// outputs is written.
int map_load_and_place(const char *path, int *sector, double position[3], double right[3],
                       double down[3], double forward[3]) {
  map_current = &map_states[0];
  int res = map_load_file(path);
  if (res != 1) return res;
  map_state *st = map_current;
  for (int k = 0; k < 3; k++) {
    position[k] = st->start_pos[k];
    right[k] = st->start_right[k];
    down[k] = st->start_down[k];
    forward[k] = st->start_forward[k];
  }
  // The sector is looked up from the start position, since not every format names one.
  map_find_sector(st->start_pos[0], st->start_pos[1], st->start_pos[2], sector);
  return 1;
}
