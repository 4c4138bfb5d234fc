// Map files made by the tests: writers for the classic tile map, the grid
// map, QVM1 and QVM2, ART tile files and palette.dat, and the small maps the
// tests use (a box room, two linked squares, a grid with an empty column).
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Byte buffer that the map, TGA and ART writers below append to. Numbers go out lowest byte first,
// whatever the host's own order, and there is no padding, so a record's layout is exactly the
// order of the calls.
struct bytes {
  std::vector<uint8_t> b;
  void u8(int v) { b.push_back((uint8_t)v); }
  // Keeps the low 16 bits only: -1 becomes FF FF, and a count above 65535 wraps without notice.
  void i16(int v) { u8(v & 255), u8((v >> 8) & 255); }
  // Takes 64 bits so that a signed int and the unsigned bit pattern from f32 both arrive with
  // their value unchanged; the low four bytes are written.
  void i32(int64_t v) {
    for (int k = 0; k < 4; k++) u8((int)((v >> (8 * k)) & 255));
  }
  void f32(float f) {
    uint32_t v;
    memcpy(&v, &f, 4);
    i32(v);
  }
  // Writes neither a length nor a closing zero, and stops at the first zero byte in s; a format
  // that needs a length has to put it first.
  void text(const char *s) { b.insert(b.end(), s, s + strlen(s)); }
  void zeros(int n) { b.insert(b.end(), (size_t)n, 0); }
  size_t size() const { return b.size(); }
};

// A folder of its own under the tests' temporary folder.
inline std::string map_test_dir(const char *name) {
  // An empty variable counts as unset. The process id in the name keeps test programs running at
  // the same time out of each other's files.
  const char *base = getenv("QP_TEST_TMP");
  std::string d = std::string(base && *base ? base : "/tmp") + "/map_" + name + "_" + std::to_string(getpid());
  std::string cmd = "mkdir -p '" + d + "'";
  // If the folder can't be made, the tests share /tmp itself rather than stop here.
  if (system(cmd.c_str()) != 0) return "/tmp";
  return d;
}

inline bool write_file(const std::string &path, const std::vector<uint8_t> &b) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  // An empty vector succeeds and leaves an empty file, which a map truncated to nothing relies on.
  bool ok = fwrite(b.data(), 1, b.size(), f) == b.size();
  // Closing comes first in the expression so that the file is closed after a short write too; its
  // result counts because buffered bytes may fail to reach the disk only then.
  return fclose(f) == 0 && ok;
}

// ---- classic tile map (version 7) -------------------------------------------------

struct classic_plane { int z = 0, stat = 0, tile = 0, slope = 0, shade = 0, upan = 0, vpan = 0; };
struct classic_wall {
  int x = 0, y = 0, point2 = 0, nextsector = -1, stat = 0, tile = 0, shade = 0;
  int urep = 8, vrep = 8, upan = 0, vpan = 0;
};
struct classic_sector {
  classic_plane ceil, floor;
  std::vector<classic_wall> walls;  // point2 is the index among all walls of the file
  // 0x7FFFFFFF means "write the real count". It is used instead of -1 or 0 because those are
  // themselves counts a test may want to plant.
  int wall_count_override = 0x7FFFFFFF;
};
struct classic_sprite {
  int x = 0, y = 0, z = 0, stat = 0, tile = 0, shade = 0, xrep = 64, yrep = 64, sector = 0, angle = 0;
};
struct classic_map {
  int x = 0, y = 0, z = 0, angle = 0, sector = 0;
  std::vector<classic_sector> sectors;
  std::vector<classic_sprite> sprites;
  int sector_count_override = 0x7FFFFFFF, sprite_count_override = 0x7FFFFFFF;

  // Header, sectors, wall count, walls, sprite count, sprites. An override changes only the number
  // written, never the records that follow, so the file then claims more or fewer records than it
  // holds.
  std::vector<uint8_t> bytes_of() const {
    bytes o;
    o.i32(7);
    o.i32(x), o.i32(y), o.i32(z);
    o.i16(angle), o.i16(sector);
    o.i16(sector_count_override != 0x7FFFFFFF ? sector_count_override : (int)sectors.size());
    // Runs over the real wall lists, not the overridden counts, so a false count in one sector
    // leaves the first-wall index of the later ones right.
    int first = 0;
    for (const classic_sector &s : sectors) {
      // A sector record is 40 bytes: 16 up to the two stats, 8 for each plane, then zeros to fill.
      size_t at = o.size();
      o.i16(first);
      o.i16(s.wall_count_override != 0x7FFFFFFF ? s.wall_count_override : (int)s.walls.size());
      o.i32(s.ceil.z), o.i32(s.floor.z);
      o.i16(s.ceil.stat), o.i16(s.floor.stat);
      for (const classic_plane *p : {&s.ceil, &s.floor}) {
        o.i16(p->tile), o.i16(p->slope), o.u8(p->shade), o.u8(0), o.u8(p->upan), o.u8(p->vpan);
      }
      while (o.size() < at + 40) o.u8(0);
      first += (int)s.walls.size();
    }
    o.i16(first);
    for (const classic_sector &s : sectors)
      for (const classic_wall &w : s.walls) {
        // A wall record is 32 bytes, the last 6 of them zero. The 16-bit field between point2 and
        // nextsector is written as 0 even when nextsector is set.
        o.i32(w.x), o.i32(w.y), o.i16(w.point2), o.i16(0), o.i16(w.nextsector), o.i16(w.stat);
        o.i16(w.tile), o.i16(0), o.u8(w.shade), o.u8(0), o.u8(w.urep), o.u8(w.vrep), o.u8(w.upan),
            o.u8(w.vpan);
        o.zeros(6);
      }
    o.i16(sprite_count_override != 0x7FFFFFFF ? sprite_count_override : (int)sprites.size());
    for (const classic_sprite &p : sprites) {
      // A sprite record is 44 bytes, with the gaps between the fields and the last 14 bytes zero.
      o.i32(p.x), o.i32(p.y), o.i32(p.z), o.i16(p.stat), o.i16(p.tile), o.u8(p.shade), o.zeros(3);
      o.u8(p.xrep), o.u8(p.yrep), o.zeros(2), o.i16(p.sector), o.zeros(2), o.i16(p.angle);
      o.zeros(14);
    }
    return o.b;
  }
};

// A square sector of classic units (x, y / 512), its walls counter-clockwise
// from (x0, y0); first: index of its first wall among all walls.
inline classic_sector classic_square(int x0, int y0, int side, int first, int cz, int fz) {
  classic_sector s;
  s.ceil.z = cz;
  s.floor.z = fz;
  const int px[4] = {x0, x0 + side, x0 + side, x0}, py[4] = {y0, y0, y0 + side, y0 + side};
  for (int i = 0; i < 4; i++) {
    classic_wall w;
    w.x = px[i];
    w.y = py[i];
    // An index into the whole file's walls, closing the loop at the fourth: with first = 4 the
    // walls point to 5, 6, 7 and 4. A wrong first ties the square to another sector's walls.
    w.point2 = first + (i + 1) % 4;
    s.walls.push_back(w);
  }
  return s;
}

// ---- QVM1 / QVM2 ---------------------------------------------------------------------

struct q_surface {
  int tile = 0, kept = 0, flags = 0, tag = 0;
  float upan = 0, vpan = 0, uscale = 1, sheary = 0, shearx = 0, vscale = 1;
  uint16_t colour[4] = {4096, 4096, 4096, 4096};
  // Writes 48 bytes: four integers, six floats, four 16-bit colours. Only the QVM2 writer uses it;
  // QVM1 picks out single fields.
  void put(bytes &o) const {
    o.i32(tile), o.i32(kept), o.i32(flags), o.i32(tag);
    o.f32(upan), o.f32(vpan), o.f32(uscale), o.f32(sheary), o.f32(shearx), o.f32(vscale);
    for (uint16_t c : colour) o.i16(c);
  }
};
struct q_wall {
  float x = 0, y = 0;
  // next is an offset from this wall to the next in its loop, not an index. surface_count is
  // written as it stands, so a well-formed QVM2 wall needs it to be 1 + further.size(); three
  // surfaces take two entries in further.
  int next = 1, surface_count = 1;
  q_surface surf;
  std::vector<q_surface> further;
};
struct q_sector {
  float z[2] = {0, 8};
  float slope[2][2] = {{0, 0}, {0, 0}};
  q_surface ceil, floor;
  std::vector<q_wall> walls;
  // wall_cap is the second wall number in the sector record; while negative it repeats the count
  // written, an overridden one included.
  int wall_count_override = 0x7FFFFFFF, wall_cap = -1;
  int kept[4] = {1, 2, 3, 4};
};
struct q_sprite {
  float pos[3] = {0, 0, 0}, right[3] = {0.5f, 0, 0}, down[3] = {0, 0, 0.5f}, forward[3] = {0, -0.5f, 0};
  float radius = 0;
  int tile = -1, tag = 0, flags = 0, sector = 0;
  uint16_t colour[4] = {4096, 4096, 4096, 4096};
};
struct qvm_map {
  float start[12] = {0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, 0};
  std::vector<q_sector> sectors;
  std::vector<std::string> tiles;
  std::vector<q_sprite> sprites;
  // When not negative, replaces the length before every tile name, while the names are still
  // written in full.
  int tile_len_override = -1;

  // All sector records come first, then all walls in sector order, so a reader can find a sector's
  // walls only by adding up the counts before it.
  std::vector<uint8_t> qvm2() const {
    bytes o;
    o.text("QVM2");
    for (float f : start) o.f32(f);
    o.i32((int)sectors.size());
    for (const q_sector &s : sectors) {
      for (int k : s.kept) o.i32(k);
      o.f32(s.z[0]), o.f32(s.z[1]);
      o.f32(s.slope[0][0]), o.f32(s.slope[0][1]), o.f32(s.slope[1][0]), o.f32(s.slope[1][1]);
      s.ceil.put(o);
      s.floor.put(o);
      o.i32(0);
      int wc = s.wall_count_override != 0x7FFFFFFF ? s.wall_count_override : (int)s.walls.size();
      // Completes a sector record of 160 bytes.
      o.i32(wc), o.i32(s.wall_cap >= 0 ? s.wall_cap : wc), o.i32(0), o.i32(77), o.i32(5);
    }
    for (const q_sector &s : sectors)
      for (const q_wall &w : s.walls) {
        // A wall takes 80 bytes plus 48 for each further surface, so walls have no fixed stride in
        // this format.
        o.f32(w.x), o.f32(w.y), o.i32(w.next), o.i32(-1), o.i32(-1), o.i32(0), o.i32(w.surface_count);
        w.surf.put(o);
        o.i32(0);
        for (const q_surface &f : w.further) f.put(o);
      }
    o.i32((int)tiles.size());
    for (const std::string &t : tiles) {
      o.i16(tile_len_override >= 0 ? tile_len_override : (int)t.size());
      o.text(t.c_str());
    }
    o.i32((int)sprites.size());
    for (const q_sprite &p : sprites) {
      for (float f : p.pos) o.f32(f);
      for (float f : p.right) o.f32(f);
      for (float f : p.down) o.f32(f);
      for (float f : p.forward) o.f32(f);
      o.zeros(24);
      o.f32(p.radius), o.f32(1), o.f32(1);
      o.i32(p.tile);
      for (uint16_t c : p.colour) o.i16(c);
      // Completes a sprite record of 128 bytes.
      o.i32(5), o.i32(p.tag), o.zeros(8), o.i32(p.flags), o.i32(p.sector), o.i32(-1), o.i32(-1);
    }
    return o.b;
  }

  // The older layout carries less: start, tiles, sprites, tags and further surfaces are not
  // written, so a map saved both ways loses them here. Sector records are 176 bytes and wall
  // records 88, the unused stretches filled with zeros up to fixed offsets.
  std::vector<uint8_t> qvm1() const {
    bytes o;
    o.text("QVM1");
    o.i32((int)sectors.size());
    for (const q_sector &s : sectors) {
      size_t at = o.size();
      o.f32(s.z[0]), o.f32(s.z[1]);
      o.f32(s.slope[0][0]), o.f32(s.slope[0][1]), o.f32(s.slope[1][0]), o.f32(s.slope[1][1]);
      while (o.size() < at + 84) o.u8(0);
      for (uint16_t c : s.ceil.colour) o.i16(c);
      while (o.size() < at + 152) o.u8(0);
      for (uint16_t c : s.floor.colour) o.i16(c);
      while (o.size() < at + 168) o.u8(0);
      int wc = s.wall_count_override != 0x7FFFFFFF ? s.wall_count_override : (int)s.walls.size();
      o.i32(wc), o.i32(s.wall_cap >= 0 ? s.wall_cap : wc);
    }
    for (const q_sector &s : sectors)
      for (const q_wall &w : s.walls) {
        size_t at = o.size();
        o.f32(w.x), o.f32(w.y), o.i32(w.next), o.i32(-1), o.i32(-1);
        while (o.size() < at + 32) o.u8(0);
        o.f32(w.surf.upan), o.f32(w.surf.vpan), o.f32(w.surf.uscale), o.f32(w.surf.sheary),
            o.f32(w.surf.shearx), o.f32(w.surf.vscale);
        while (o.size() < at + 80) o.u8(0);
        for (uint16_t c : w.surf.colour) o.i16(c);
      }
    return o.b;
  }
};

// Adds a closed loop of four walls through the four corners.
inline void q_add_loop4(q_sector &s, const float px[4], const float py[4]) {
  for (int i = 0; i < 4; i++) {
    q_wall w;
    w.x = px[i];
    w.y = py[i];
    // Offsets 1, 1, 1, -3 close the loop wherever it lands in the list: a second loop at walls 4
    // to 7 ends with 7 - 3 = 4.
    w.next = i < 3 ? 1 : -3;
    s.walls.push_back(w);
  }
}

// A rectangle sector of a float map, walls counter-clockwise from (x0, y0).
inline q_sector q_rect(float x0, float y0, float x1, float y1, float ceil_z, float floor_z) {
  q_sector s;
  // z grows downward, so the ceiling has the smaller value.
  s.z[0] = ceil_z;
  s.z[1] = floor_z;
  const float px[4] = {x0, x1, x1, x0}, py[4] = {y0, y0, y1, y1};
  q_add_loop4(s, px, py);
  return s;
}

// Adds a pillar to a sector: a solid rectangle, its loop running the other
// way round from the outer loop's.
inline void q_add_pillar(q_sector &s, float x0, float y0, float x1, float y1) {
  const float px[4] = {x0, x0, x1, x1}, py[4] = {y0, y1, y1, y0};
  q_add_loop4(s, px, py);
}

// The box room: one 16 x 16 sector from (0, 0), ceiling at z 0, floor at
// z 8, a blocking sphere sprite (radius 1) at (12, 8, 4) and a picture
// sprite at (4, 8, 4).
inline qvm_map box_room() {
  // Callers change the sprites by position: 0 is the ball, 1 the picture, which keeps tile -1,
  // radius 0 and flags 0.
  qvm_map m;
  m.start[0] = 8, m.start[1] = 8, m.start[2] = 4;
  m.sectors.push_back(q_rect(0, 0, 16, 16, 0, 8));
  q_sprite ball;
  ball.pos[0] = 12, ball.pos[1] = 8, ball.pos[2] = 4;
  ball.radius = 1;
  ball.flags = 1;
  m.sprites.push_back(ball);
  q_sprite pic;
  pic.pos[0] = 4, pic.pos[1] = 8, pic.pos[2] = 4;
  m.sprites.push_back(pic);
  return m;
}

// ---- grid map -----------------------------------------------------------------------------

struct grid_map {
  int x = 0, y = 0, z = 0, a = 0, b = 0, c = 0;
  // -1 opens a cell. The containment test maps its z to v and its y to m = 15 - y, so y = 2 is m =
  // 13.
  int16_t cell[6][16][16][16];  // [array][x][v][m]
  grid_map() {
    for (auto &k : cell)
      for (auto &xx : k)
        for (auto &v : xx)
          for (int16_t &m : v) m = 1;  // solid, tile 1
  }
  // Always 28 + 6 * 4096 * 2 = 49180 bytes, m running fastest.
  std::vector<uint8_t> bytes_of() const {
    bytes o;
    o.i32(3262);
    o.i32(x), o.i32(y), o.i32(z), o.i32(a), o.i32(b), o.i32(c);
    for (int k = 0; k < 6; k++)
      for (int xx = 0; xx < 16; xx++)
        for (int v = 0; v < 16; v++)
          for (int m = 0; m < 16; m++) o.i16(cell[k][xx][v][m]);
    return o.b;
  }
};

// ---- pictures ------------------------------------------------------------------------------

// A TGA picture (32 bits, top row first) of w x h texels 0x00RRGGBB.
inline std::vector<uint8_t> tga_picture(int w, int h, const std::vector<uint32_t> &texels) {
  // The header is 18 bytes; 0x28 sets the top-row-first bit and 8 alpha bits. texels must hold w *
  // h values, as the count isn't checked.
  bytes o;
  o.u8(0), o.u8(0), o.u8(2);
  o.zeros(5);
  o.i16(0), o.i16(0), o.i16(w), o.i16(h);
  o.u8(32), o.u8(0x28);
  for (uint32_t t : texels) o.u8(t & 255), o.u8((t >> 8) & 255), o.u8((t >> 16) & 255), o.u8(255);
  return o.b;
}

// ---- ART tile files and palette.dat ----------------------------------------------------

struct art_tile { int w, h; uint8_t fill; bool pixels = true; };
inline std::vector<uint8_t> art_file(int first, const std::vector<art_tile> &tiles, int version = 1) {
  bytes o;
  int n = (int)tiles.size();
  // The last number is inclusive: two tiles from 5 give 5 and 6.
  o.i32(version), o.i32(n), o.i32(first), o.i32(first + n - 1);
  for (const art_tile &t : tiles) o.i16(t.w);
  for (const art_tile &t : tiles) o.i16(t.h);
  // Four zero bytes per tile stand between the heights and the texels.
  for (int i = 0; i < n; i++) o.i32(0);
  // Texels go column by column, each value telling its place: fill 1, column 2, row 3 gives 1 + 32
  // + 3 = 36. Values wrap at 256, so column 16 repeats column 0. A tile of size 0 adds nothing.
  for (const art_tile &t : tiles)
    for (int j = 0; j < (t.pixels ? t.w : 0); j++)
      for (int k = 0; k < t.h; k++) o.u8((t.fill + j * 16 + k) & 255);  // column j, row k
  return o.b;
}
