// The map built-ins scripts call: loading, moves and collision, line of
// sight, drawing, the two states, sector, wall and sprite properties by
// code, tiles by file name, sprite insertion and deletion, and lights.
// Integers (numbers, codes, multipliers) are converted with the x87
// rounding in force, which the active compiler sets.
#include <cmath>

#include "builtins/builtins.h"
#include "map/map_local.h"
#include "platform/platform.h"
#include "render/render.h"
#include "settings/settings.h"

using namespace mapi;

namespace {

constexpr double PI = 3.14159265358979323846;

// Property indices: a code >> 1.
enum {
  // The order of these values matters. sprite_get and sprite_set turn a property into an array
  // index by subtraction, as in k - P_RX, so each X, Y, Z run must stay consecutive, and so must
  // P_GRADX and P_GRADY. map_bi_coll also indexes host_consts.map_sel with the first five. For
  // sectors the low bit that the shift drops picks the plane, 0 for ceiling and 1 for floor: P_Z
  // is 7, so code 14 is the ceiling height and 15 the floor height.
  P_NONE, P_CEIL, P_FLOR, P_WALL, P_SPRI, P_X, P_Y, P_Z, P_XY, P_XYZ, P_SXYZ,
  P_RX, P_RY, P_RZ, P_RXYZ, P_DX, P_DY, P_DZ, P_DXYZ, P_FX, P_FY, P_FZ, P_FXYZ,
  P_GRADX, P_GRADY, P_GRADXY, P_HANG, P_VANG, P_TILT, P_HVANG, P_HVTANG,
  P_PANX, P_PANY, P_PANXY, P_SCALEX, P_SCALEY, P_SCALEXY, P_SHEARX, P_SHEARY, P_SHEARXY,
  P_RED, P_GREEN, P_BLUE, P_RGB, P_FAT, P_N, P_P, P_OPPS, P_OPPW, P_TILE, P_FILE,
  P_FLAGS, P_TAG, P_SECT, P_HEADSPRI,
  P_AMBIENT = 260, P_SHADOW, P_BLOCK, P_RELALIGN, P_1WAY, P_PARALLAX, P_LIGHT, P_SPOTWID,
  P_INVISIBLE,
};

inline int rnd(double v) { return plat_x87_round(v); }

// Turns a multiplier into 4.12 fixed point, where 1.0 is stored as 4096 and 0.5 as 2048. The range
// is tested on the double before rounding, so a huge value never reaches the integer conversion:
// 20.0 gives 81920 and is stored as 65535, which reads back as just under 16.
uint16_t colour_from(double v) {
  double s = v * 4096.0;
  if (!(s > 0)) return 0;  // negative, and no number at all
  if (s >= 65535.0) return 65535;
  int c = rnd(s);
  return (uint16_t)(c < 0 ? 0 : (c > 65535 ? 65535 : c));
}
double colour_of(uint16_t c) { return c / 4096.0; }

// Writes the tile only when the rounded number is an entry of tile_table. Otherwise the old tile
// stays, and since surface_set and sprite_set ignore the result, the script is not told.
bool tile_settable(double v, int32_t &tile) {
  int t = rnd(v);
  if (t < 0 || t >= tile_table.count) return false;
  tile = t;
  return true;
}

// Any nonzero value sets the bit, so 0.25 and -1 both count as on; nothing is rounded here.
void set_bit(int32_t &flags, int32_t bit, double v) {
  if (v != 0)
    flags |= bit;
  else
    flags &= ~bit;
}

map_sector *sector_of(double sect) {
  int s = rnd(sect);
  return sector_ok(s) ? &map_current->sectors[s] : nullptr;
}

// Looks up a wall by sector and index within that sector. The sector has to be checked first
// because wall_ok needs a real sector to test against. si and wi are written only on success, so
// callers may read them only after a non-null result.
map_wall *wall_of(double sect, double wall, int *si = nullptr, int *wi = nullptr) {
  int s = rnd(sect);
  if (!sector_ok(s)) return nullptr;
  int w = rnd(wall);
  if (!wall_ok(map_current->sectors[s], w)) return nullptr;
  if (si) *si = s;
  if (wi) *wi = w;
  return &map_current->sectors[s].walls[w];
}

// Gives null for a number map_sprite_valid refuses, and fills ip only on success.
map_sprite *sprite_of(double sprite, int *ip = nullptr) {
  int i = rnd(sprite);
  if (!map_sprite_valid(i)) return nullptr;
  if (ip) *ip = i;
  return &map_current->sprites[i];
}

// ---- surfaces (sector planes and walls) --------------------------------------------

// One value of a surface property; false for a code without one.
bool surface_get(const map_surface &f, int k, double &out) {
  switch (k) {
    case P_PANX: out = f.u_offset; return true;
    case P_PANY: out = f.v_offset; return true;
    case P_SCALEX: out = f.u_scale; return true;
    case P_SCALEY: out = f.v_scale; return true;
    case P_SHEARX: out = f.shear_x; return true;
    case P_SHEARY: out = f.shear_y; return true;
    case P_RED: out = colour_of(f.colour[1]); return true;
    case P_GREEN: out = colour_of(f.colour[2]); return true;
    case P_BLUE: out = colour_of(f.colour[3]); return true;
    case P_TILE: out = f.tile; return true;
    case P_FLAGS: out = f.flags; return true;
    case P_TAG: out = f.tag; return true;
    case P_BLOCK: out = f.flags & 1; return true;
    // The shifts here mirror the masks in surface_set: 4 is bit 2, 0x20 is bit 5 and 0x30000 is
    // the two bits from 16 up. Change both together.
    case P_RELALIGN: out = (f.flags >> 2) & 1; return true;
    case P_1WAY: out = (f.flags >> 5) & 1; return true;
    case P_PARALLAX: out = (f.flags >> 16) & 3; return true;
    default: return false;
  }
}

// Returns whether the code names a single-valued surface property, not whether the value was
// accepted. The cases that raise map_changed are whole-flag writes, one-way and parallax.
bool surface_set(map_surface &f, int k, double v) {
  switch (k) {
    case P_PANX: f.u_offset = (float)v; return true;
    case P_PANY: f.v_offset = (float)v; return true;
    case P_SCALEX: f.u_scale = (float)v; return true;
    case P_SCALEY: f.v_scale = (float)v; return true;
    case P_SHEARX: f.shear_x = (float)v; return true;
    case P_SHEARY: f.shear_y = (float)v; return true;
    case P_RED: f.colour[1] = colour_from(v); return true;
    case P_GREEN: f.colour[2] = colour_from(v); return true;
    case P_BLUE: f.colour[3] = colour_from(v); return true;
    case P_TILE: tile_settable(v, f.tile); return true;
    // Replaces the whole word, so the block, align, one-way and parallax bits are overwritten too.
    case P_FLAGS: f.flags = rnd(v); map_changed = 1; return true;
    case P_TAG: f.tag = rnd(v); return true;
    case P_BLOCK: set_bit(f.flags, 1, v); return true;
    case P_RELALIGN: set_bit(f.flags, 4, v); return true;
    case P_1WAY: set_bit(f.flags, 0x20, v); map_changed = 1; return true;
    case P_PARALLAX:
      // Clears the two-bit field before inserting the new value, which wraps modulo 4: 2 stores
      // 0x20000, and 5 stores the same as 1.
      f.flags = (f.flags & ~0x30000) | ((rnd(v) & 3) << 16);
      map_changed = 1;
      return true;
    default: return false;
  }
}

// Pairs counterpart of surface_get. For an unknown code a and b keep what the caller had in them.
bool surface_get2(const map_surface &f, int k, double *a, double *b) {
  switch (k) {
    case P_PANXY: *a = f.u_offset, *b = f.v_offset; return true;
    case P_SCALEXY: *a = f.u_scale, *b = f.v_scale; return true;
    case P_SHEARXY: *a = f.shear_x, *b = f.shear_y; return true;
    default: return false;
  }
}

bool surface_set2(map_surface &f, int k, double a, double b) {
  switch (k) {
    case P_PANXY: f.u_offset = (float)a, f.v_offset = (float)b; return true;
    case P_SCALEXY: f.u_scale = (float)a, f.v_scale = (float)b; return true;
    case P_SHEARXY: f.shear_x = (float)a, f.shear_y = (float)b; return true;
    default: return false;
  }
}

// ---- sprites ---------------------------------------------------------------------------

double rms_length(const map_sprite &p) {
  double q = 0;
  for (int k = 0; k < 3; k++)
    q += (double)p.right[k] * p.right[k] + (double)p.down[k] * p.down[k] + (double)p.forward[k] * p.forward[k];
  return std::sqrt(q / 3.0);
}

// Recovers heading, pitch and tilt from the axes, as the counterpart of sprite_orient. Its rest
// pose, forward (0,-1,0), gives atan2(-1, 0) + PI/2 = 0 for the heading, and the other two come
// out zero as well. Heading and pitch use ratios within one vector, so size cancels; tilt mixes
// right and down, so it is exact only while those two have equal length.
void sprite_angles(const map_sprite &p, double &h, double &v, double &t) {
  const float *f = p.forward;
  h = std::atan2((double)f[1], (double)f[0]) + PI / 2;
  v = -std::atan2((double)f[2], std::sqrt((double)f[0] * f[0] + (double)f[1] * f[1]));
  t = -std::atan2(-(double)p.right[2], (double)p.down[2]);
}

// Rebuilds the axes from the rest pose instead of turning the present ones, so errors do not build
// up over repeated calls. The size is measured before the axes are overwritten and multiplied back
// in afterwards. All three axes therefore end up equally long, even if they were stretched
// differently before.
void sprite_orient(map_sprite &p, double h, double v, double t) {
  double g = rms_length(p);
  const float r[3] = {1, 0, 0}, d[3] = {0, 0, 1}, f[3] = {0, -1, 0};
  memcpy(p.right, r, sizeof r);
  memcpy(p.down, d, sizeof d);
  memcpy(p.forward, f, sizeof f);
  rotate_orientation(-t, -v, h, p.right, p.down, p.forward);
  for (int k = 0; k < 3; k++) {
    p.right[k] = (float)(p.right[k] * g);
    p.down[k] = (float)(p.down[k] * g);
    p.forward[k] = (float)(p.forward[k] * g);
  }
}

// Call after writing pos. The search starts from the sprite's present sector, and the sector is
// changed through map_sprite_set_sector only when the result differs. A light that moves raises
// map_changed even if it stays in the same sector.
void sprite_relink(int i) {
  map_sprite &p = map_current->sprites[i];
  int s = p.sector;
  map_find_sector(p.pos[0], p.pos[1], p.pos[2], &s);
  if (s != p.sector) map_sprite_set_sector(i, s);
  if (p.flags & MAP_SPRITE_LIGHT) map_changed = 1;
}

// Zero means the sprite is no light, so stored types are shifted up by one: bits 0 to 5 read as 1
// to 6, and both 6 and 7 read as 7.
double light_type_of(const map_sprite &p) {
  if (!(p.flags & MAP_SPRITE_LIGHT)) return 0;
  int b = (p.flags >> MAP_SPRITE_LIGHT_TYPE_SHIFT) & 7;
  return b >= 6 ? 7 : b + 1;
}

bool sprite_get(const map_sprite &p, int k, double &out) {
  double h, v, t;
  switch (k) {
    case P_X: out = p.pos[0]; return true;
    case P_Y: out = p.pos[1]; return true;
    case P_Z: out = p.pos[2]; return true;
    case P_RX: case P_RY: case P_RZ: out = p.right[k - P_RX]; return true;
    case P_DX: case P_DY: case P_DZ: out = p.down[k - P_DX]; return true;
    case P_FX: case P_FY: case P_FZ: out = p.forward[k - P_FX]; return true;
    case P_HANG: case P_VANG: case P_TILT:
      sprite_angles(p, h, v, t);
      out = k == P_HANG ? h : (k == P_VANG ? v : t);
      return true;
    case P_RED: out = colour_of(p.colour[1]); return true;
    case P_GREEN: out = colour_of(p.colour[2]); return true;
    case P_BLUE: out = colour_of(p.colour[3]); return true;
    case P_FAT: out = p.radius; return true;
    case P_N: out = p.next; return true;
    case P_TILE: out = p.tile; return true;
    case P_FLAGS: out = p.flags; return true;
    case P_TAG: out = p.tag; return true;
    case P_SECT: out = p.sector; return true;
    case P_BLOCK: out = p.flags & 1; return true;
    case P_1WAY: out = (p.flags >> 6) & 1; return true;
    case P_LIGHT: out = light_type_of(p); return true;
    // The cone width is a 10-bit fraction of 1024: a stored 512 reads as 0.5, and the largest
    // value, 1023, as about 0.999.
    case P_SPOTWID: out = ((p.flags >> MAP_SPRITE_CONE_SHIFT) & 1023) / 1024.0; return true;
    // The flags are signed, so shifting bit 31 down gives -1 when it is set; the mask turns that
    // into 1.
    case P_INVISIBLE: out = (p.flags >> 31) & 1; return true;
    default: return false;
  }
}

// Keeps the light flag and the state's light_list in step. The early return matters: switching on
// a sprite that is already a light would otherwise add it to the list a second time. The capacity
// test keeps the append inside the array.
void light_flag_change(int i, bool on) {
  map_state *st = map_current;
  map_sprite &p = st->sprites[i];
  if (((p.flags & MAP_SPRITE_LIGHT) != 0) == on) return;
  p.flags ^= MAP_SPRITE_LIGHT;
  map_changed = 1;
  if (on) {
    if (st->light_count < MAP_LIGHT_MAX) st->light_list[st->light_count++] = i;
  } else {
    map_light_list_remove(i);
  }
}

// Expects an index already checked by the caller. Codes without a case, such as P_SECT and P_N,
// can be read through sprite_get but are silently ignored here.
void sprite_set(int i, int k, double v) {
  map_sprite &p = map_current->sprites[i];
  double h, pv, t;
  switch (k) {
    case P_X: case P_Y: case P_Z:
      p.pos[k - P_X] = (float)v;
      sprite_relink(i);
      break;
    case P_RX: case P_RY: case P_RZ: p.right[k - P_RX] = (float)v; break;
    case P_DX: case P_DY: case P_DZ: p.down[k - P_DX] = (float)v; break;
    case P_FX: case P_FY: case P_FZ: p.forward[k - P_FX] = (float)v; break;
    case P_HANG: case P_VANG: case P_TILT:
      // A single angle cannot be written on its own, because only the axes are stored. All three
      // are read back, one is replaced, and the axes are rebuilt from the set.
      sprite_angles(p, h, pv, t);
      if (k == P_HANG) h = v;
      if (k == P_VANG) pv = v;
      if (k == P_TILT) t = v;
      sprite_orient(p, h, pv, t);
      break;
    case P_FAT: {
      // Scales the axes so that their rms length becomes v, keeping their directions and
      // proportions: from size 2 to 3 the factor is 1.5. A sprite with zero axes gets factor 0
      // instead of a division by zero and stays flat, though its radius is still stored.
      double g = rms_length(p), f = g != 0 ? v / g : 0;
      for (int c = 0; c < 3; c++) {
        p.right[c] = (float)(p.right[c] * f);
        p.down[c] = (float)(p.down[c] * f);
        p.forward[c] = (float)(p.forward[c] * f);
      }
      p.radius = (float)v;
      break;
    }
    case P_RED: p.colour[1] = colour_from(v); break;
    case P_GREEN: p.colour[2] = colour_from(v); break;
    case P_BLUE: p.colour[3] = colour_from(v); break;
    case P_TILE: tile_settable(v, p.tile); break;
    case P_FLAGS:
      p.flags = rnd(v);
      map_changed = 1;
      break;
    case P_TAG: p.tag = rnd(v); break;
    case P_BLOCK: set_bit(p.flags, 1, v); break;
    case P_1WAY: set_bit(p.flags, 0x40, v); break;
    case P_INVISIBLE: set_bit(p.flags, MAP_SPRITE_INVISIBLE, v); break;
    case P_LIGHT:
      if (v != 0) {
        // Inverse of light_type_of: 1 to 7 are stored as 0 to 6, and values outside are clamped,
        // so 9 is stored as 6. With v at zero the type bits are left alone, and only the light
        // flag is cleared below.
        double c = v - 1 < 0 ? 0 : (v - 1 > 6 ? 6 : v - 1);
        p.flags = (p.flags & ~(7 << MAP_SPRITE_LIGHT_TYPE_SHIFT)) | (rnd(c) << MAP_SPRITE_LIGHT_TYPE_SHIFT);
      }
      light_flag_change(i, v != 0);
      break;
    case P_SPOTWID: {
      // Clamped to the 10-bit field, so 1.0 becomes 1023 and cannot spill into neighbouring bits.
      double c = v * 1024 < 0 ? 0 : (v * 1024 > 1023 ? 1023 : v * 1024);
      // A NaN passes both comparisons above unchanged; this test catches it before it is rounded.
      if (!(c >= 0)) c = 0;
      p.flags = (p.flags & ~(1023 << MAP_SPRITE_CONE_SHIFT)) | (rnd(c) << MAP_SPRITE_CONE_SHIFT);
      map_changed = 1;
      break;
    }
    default: break;
  }
}

// For walls and sprites the low bit has no meaning, so codes 14 and 15 both give P_Z. The sector
// functions keep that bit and split the code themselves.
int code_of(double code) { return rnd(code) >> 1; }

// mapmove and mapcoll share the move.
int do_move(double *sect, double *x, double *y, double *z, double dx, double dy, double dz, double radius,
            double slide, int &hs, int &ho) {
  // Sector and position go in and come back through the same pointers. They are written back
  // whether or not something was hit, so the caller's variables hold wherever map_clip_move left
  // the mover.
  int s = rnd(*sect);
  double pos[3] = {*x, *y, *z}, m[3] = {dx, dy, dz};
  int hit = map_clip_move(&s, pos, m, radius, slide != 0, &hs, &ho);
  *sect = s;
  *x = pos[0];
  *y = pos[1];
  *z = pos[2];
  return hit;
}

// Loads a map and fills the start position only when the result is 1. A result of 0 returns at
// once with the arguments untouched; other results skip the placement but still refresh the sector
// count and light list. tilt may be null, which map_bi_load7 uses.
double load(const char *file, double *sect, double *x, double *y, double *z, double *hang, double *vang,
            double *tilt) {
  int s = map_camera_sector;
  double p[3], r[3], d[3], f[3];
  int res = map_load_and_place(file, &s, p, r, d, f);
  // Fetched after the load, so that it refers to the state that is current once loading has
  // finished.
  map_state *st = map_current;
  if (res == 1) {
    *sect = s;
    *x = p[0];
    *y = p[1];
    *z = p[2];
    *hang = std::atan2(-r[0], r[1]);
    *vang = std::atan2(f[2], std::sqrt(f[0] * f[0] + f[1] * f[1]));
    if (tilt) *tilt = 0;
  }
  if (res == 0) return 0;
  host_vars.mapnumsects = st->sector_count;
  // The light list is rebuilt from the sprite flags, as it holds indices into the sprite array.
  // Slots with a negative sector are skipped, and the scan stops at the array's capacity or when
  // the list is full.
  st->light_count = 0;
  for (int i = 0; i < st->sprite_count && i < st->sprite_capacity && st->light_count < MAP_LIGHT_MAX; i++)
    if ((st->sprites[i].flags & MAP_SPRITE_LIGHT) && st->sprites[i].sector >= 0)
      st->light_list[st->light_count++] = i;
  map_changed = 1;
  return res;
}

// Builds an orthonormal basis. All angles zero give right (0,1,0), down (0,0,1) and forward
// (1,0,0). A heading of PI/2 turns forward to (0,1,0), and a positive v raises forward's z. load
// reads heading and pitch back by the same convention; sprite headings run PI/2 ahead of it.
void camera_from_angles(double h, double v, double t, double r[3], double d[3], double f[3]) {
  double ch = std::cos(h), sh = std::sin(h), cv = std::cos(v), sv = std::sin(v), ct = std::cos(t),
         st = std::sin(t);
  r[0] = -ch * st * sv - sh * ct;
  r[1] = ch * ct - sh * st * sv;
  r[2] = cv * st;
  d[0] = sh * st - ch * ct * sv;
  d[1] = -sh * ct * sv - ch * st;
  d[2] = cv * ct;
  f[0] = ch * cv;
  f[1] = sh * cv;
  f[2] = sv;
}

// Finds the camera's sector and draws the map into the script view's window
// and depth buffer.
void draw_from(const double pos[3], const double r[3], const double d[3], const double f[3]) {
  // The search starts from the sector of the previous draw and updates it in place; load also uses
  // that value as its starting sector.
  map_find_sector((float)pos[0], (float)pos[1], (float)pos[2], &map_camera_sector);
  maprender_threads = app_settings.usenumcpu;
  // Origin and size come from the script view, but the pitch is the frame's, since the window's
  // rows lie inside the larger frame.
  frame_desc window = {script_view.origin, frame_target.pitch, script_view.width, script_view.height};
  // Nothing is drawn while drawing is muted (a timed run) or without a window.
  if (!window.base || window.width <= 0 || window.height <= 0 || frame_target.height <= 0) {
    // The view still learns the camera's sector when no pixels are drawn.
    map_view &v = *map_current_view();
    v.camera_sector = map_camera_sector;
    return;
  }
  map_draw(&window, frame_target.depth_offset, map_camera_sector, pos, r, d, f, script_view.hx,
           script_view.hy, script_view.hz);
}

}  // namespace

// ---- the built-ins -----------------------------------------------------------------------

double map_bi_load7(const char *file, double *sect, double *x, double *y, double *z, double *hang,
                    double *vang) {
  // Works on a copy of the heading, so the script's variable changes only when a start position
  // was given.
  double h = *hang;
  double res = load(file, sect, x, y, z, &h, vang, nullptr);
  if (res == 1) {
    // Shifts the heading by a quarter turn to the convention sprite_angles uses, then wraps it
    // back to at most PI: 3PI/4 becomes 5PI/4 and ends as -3PI/4.
    h += PI / 2;
    if (h > PI) h -= 2 * PI;
    *hang = h;
  }
  return res;
}

double map_bi_load8(const char *file, double *sect, double *x, double *y, double *z, double *hang,
                    double *vang, double *tilt) {
  return load(file, sect, x, y, z, hang, vang, tilt);
}

// Hands back the raw object number from the move; map_bi_coll decodes the same number into a kind
// and an index.
double map_bi_move(double *sect, double *x, double *y, double *z, double dx, double dy, double dz,
                   double radius, double slide, double *hitsect, double *hitobj) {
  int hs, ho;
  int hit = do_move(sect, x, y, z, dx, dy, dz, radius, slide, hs, ho);
  *hitsect = hs;
  *hitobj = ho;
  return hit;
}

double map_bi_coll(double *sect, double *x, double *y, double *z, double dx, double dy, double dz,
                   double radius, double slide, double *hitsect, double *hitobj) {
  int hs, ho;
  int hit = do_move(sect, x, y, z, dx, dy, dz, radius, slide, hs, ho);
  *hitsect = hs;
  const double *codes = host_consts.map_sel;
  if (!hit) {
    *hitobj = -1;
    return codes[P_NONE];
  }
  // The two negative values must be tested before the sprite bit, because -1 and -2 also have bit
  // 30 set in two's complement and would be taken for sprites.
  if (ho == -2) {
    *hitobj = -2;
    return codes[P_CEIL];
  }
  if (ho == -1) {
    *hitobj = -1;
    return codes[P_FLOR];
  }
  // Bit 30 marks a sprite and the bits below it are its index, so 0x40000005 is sprite 5. What is
  // left after this test is a plain wall index.
  if (ho & 0x40000000) {
    *hitobj = ho & 0x3FFFFFFF;
    return codes[P_SPRI];
  }
  *hitobj = ho;
  return codes[P_WALL];
}

// Returns 1 when the ray from the point to the sprite's position meets nothing, and 0 when it is
// blocked or the sprite is not valid.
double map_bi_canc(double sect, double x, double y, double z, double sprite) {
  int i;
  map_sprite *p = sprite_of(sprite, &i);
  if (!p) return 0;
  float s[3] = {(float)x, (float)y, (float)z};
  float d[3] = {p->pos[0] - s[0], p->pos[1] - s[1], p->pos[2] - s[2]}, e[3];
  int hs, ho;
  // Set just for this trace, so that the target itself does not count as the obstacle, and put
  // back to -1 straight after. A return added between the two would leave the sprite excluded.
  p->ray_exclude = 0;
  int hit = map_trace_ray(s, d, 1.0f, rnd(sect), &hs, &ho, e);
  map_current->sprites[i].ray_exclude = -1;
  return hit ? 0 : 1;
}

double map_bi_draw1(double) {
  builtin_host.gate_enter();
  double p[3] = {script_camera.pos.x, script_camera.pos.y, script_camera.pos.z};
  double r[3] = {script_camera.right.x, script_camera.right.y, script_camera.right.z};
  double d[3] = {script_camera.down.x, script_camera.down.y, script_camera.down.z};
  double f[3] = {script_camera.forward.x, script_camera.forward.y, script_camera.forward.z};
  draw_from(p, r, d, f);
  builtin_host.gate_leave();
  return 0;
}

double map_bi_draw6(double x, double y, double z, double hang, double vang, double tilt) {
  builtin_host.gate_enter();
  double p[3] = {x, y, z}, r[3], d[3], f[3];
  camera_from_angles(hang, vang, tilt, r, d, f);
  draw_from(p, r, d, f);
  builtin_host.gate_leave();
  // The basis computed for the draw is passed on as the script camera, after the gate has been
  // left.
  bi_setcam12(x, y, z, r[0], r[1], r[2], d[0], d[1], d[2], f[0], f[1], f[2]);
  script_camera.map_style = 1;
  return 0;
}

// Accepts 0 to 1 or 1 to 0 only; copying a state onto itself is refused with -1 like any other
// number.
double map_bi_copystate(double dst, double src) {
  int a = rnd(dst), b = rnd(src);
  if (a == 1 && b == 0)
    map_copy_state(&map_states[1], &map_states[0]);
  else if (a == 0 && b == 1)
    map_copy_state(&map_states[0], &map_states[1]);
  else
    return -1;
  return 0;
}

// Redirects map_current, so later calls here read and write the chosen state, including its own
// light list. No map data is copied.
double map_bi_setstate(double n) {
  int i = rnd(n);
  if (i != 0 && i != 1) return -1;
  map_current = &map_states[i];
  return 0;
}

double map_bi_getsect2(double sect, double code) {
  map_sector *s = sector_of(sect);
  if (!s) return -1;
  // Code 15 splits into k = 7 and p = 1, the floor's z. The same p indexes z and slope, where 0 is
  // the ceiling. An unknown property reads as 0, while a bad sector gives -1.
  int c = rnd(code), k = c >> 1, p = c & 1;
  map_surface &f = p ? s->floor : s->ceiling;
  double out;
  switch (k) {
    case P_Z: return s->z[p];
    case P_GRADX: return s->slope[p][0];
    case P_GRADY: return s->slope[p][1];
    case P_N: return s->wall_count;
    case P_HEADSPRI: return s->first_sprite;
    default: return surface_get(f, k, out) ? out : 0;
  }
}

double map_bi_getsect4(double sect, double code, double *a, double *b) {
  map_sector *s = sector_of(sect);
  if (!s) return -1;
  int c = rnd(code), k = c >> 1, p = c & 1;
  // For this code a and b are inputs: the x and y at which the sloped plane's height is wanted.
  // The height is the return value and neither is written.
  if (k == P_Z) return map_surface_height(s, p, *a, *b);
  if (k == P_GRADXY) {
    *a = s->slope[p][0];
    *b = s->slope[p][1];
    return 0;
  }
  surface_get2(p ? s->floor : s->ceiling, k, a, b);
  return 0;
}

double map_bi_getsect5(double sect, double code, double *a, double *b, double *c3) {
  map_sector *s = sector_of(sect);
  if (!s) return -1;
  int c = rnd(code);
  if ((c >> 1) == P_RGB) {
    const map_surface &f = (c & 1) ? s->floor : s->ceiling;
    *a = colour_of(f.colour[1]);
    *b = colour_of(f.colour[2]);
    *c3 = colour_of(f.colour[3]);
  }
  return 0;
}

double map_bi_setsect3(double sect, double code, double v) {
  map_sector *s = sector_of(sect);
  if (!s) return -1;
  int c = rnd(code), k = c >> 1, p = c & 1;
  // Narrowed first, because the stored values are floats: comparing 0.1 as a double with its
  // stored float would differ every time and raise map_changed for nothing.
  float fv = (float)v;
  switch (k) {
    case P_Z:
      if (s->z[p] != fv) s->z[p] = fv, map_changed = 1;
      return 0;
    case P_GRADX: case P_GRADY:
      if (s->slope[p][k - P_GRADX] != fv) s->slope[p][k - P_GRADX] = fv, map_changed = 1;
      return 0;
    default:
      return surface_set(p ? s->floor : s->ceiling, k, v) ? 0 : -1;
  }
}

double map_bi_setsect4(double sect, double code, double a, double b) {
  map_sector *s = sector_of(sect);
  if (!s) return -1;
  int c = rnd(code), k = c >> 1, p = c & 1;
  if (k == P_GRADXY) {
    float fa = (float)a, fb = (float)b;
    // Compared before the stores below, which would otherwise hide the change.
    if (s->slope[p][0] != fa || s->slope[p][1] != fb) map_changed = 1;
    s->slope[p][0] = fa;
    s->slope[p][1] = fb;
    return 0;
  }
  return surface_set2(p ? s->floor : s->ceiling, k, a, b) ? 0 : -1;
}

double map_bi_setsect5(double sect, double code, double r, double g, double b) {
  map_sector *s = sector_of(sect);
  if (!s) return -1;
  int c = rnd(code);
  if ((c >> 1) != P_RGB) return -1;
  map_surface &f = (c & 1) ? s->floor : s->ceiling;
  f.colour[1] = colour_from(r);
  f.colour[2] = colour_from(g);
  f.colour[3] = colour_from(b);
  return 0;
}

double map_bi_setsectf(double sect, double code, const char *file) {
  int s = rnd(sect), c = rnd(code);
  if (!sector_ok(s) || (c >> 1) != P_FILE) return -1;
  // Planes are named by negative surface numbers, -1 for floor and -2 for ceiling, as in the
  // object numbers map_bi_coll decodes. Walls use their own index, from 0 up.
  return map_set_tile_name(s, (c & 1) ? -1 : -2, file) < 0 ? -1 : 0;
}

double map_bi_getwall3(double sect, double wall, double code) {
  int si, wi;
  map_wall *w = wall_of(sect, wall, &si, &wi);
  if (!w) return -1;
  const map_sector &s = map_current->sectors[si];
  int k = code_of(code);
  double out;
  switch (k) {
    case P_X: return w->x;
    case P_Y: return w->y;
    // The link is stored relative to the wall, so wall 4 with an offset of 1 gives 5. The previous
    // wall has no field and is looked up along the loop.
    case P_N: return wi + w->next_offset;
    case P_P: return wall_prev_in_loop(&s, wi);
    case P_OPPS: return w->next_sector;
    case P_OPPW: return w->next_wall;
    default: return surface_get(w->surface, k, out) ? out : 0;
  }
}

double map_bi_getwall5(double sect, double wall, double code, double *a, double *b) {
  map_wall *w = wall_of(sect, wall);
  if (!w) return -1;
  int k = code_of(code);
  if (k == P_XY) {
    *a = w->x;
    *b = w->y;
    return 0;
  }
  surface_get2(w->surface, k, a, b);
  return 0;
}

double map_bi_getwall6(double sect, double wall, double code, double *a, double *b, double *c) {
  map_wall *w = wall_of(sect, wall);
  if (!w) return -1;
  if (code_of(code) == P_RGB) {
    *a = colour_of(w->surface.colour[1]);
    *b = colour_of(w->surface.colour[2]);
    *c = colour_of(w->surface.colour[3]);
  }
  return 0;
}

double map_bi_setwall4(double sect, double wall, double code, double v) {
  int si, wi;
  map_wall *w = wall_of(sect, wall, &si, &wi);
  if (!w) return -1;
  int k = code_of(code);
  // Coordinates go through map_move_vertex instead of being written to this wall alone, with the
  // other coordinate passed unchanged. Unlike map_bi_setsect3, a code nothing handles still
  // returns 0.
  if (k == P_X) map_move_vertex(map_current, si, wi, (float)v, w->y);
  else if (k == P_Y) map_move_vertex(map_current, si, wi, w->x, (float)v);
  else surface_set(w->surface, k, v);
  return 0;
}

double map_bi_setwall5(double sect, double wall, double code, double a, double b) {
  int si, wi;
  map_wall *w = wall_of(sect, wall, &si, &wi);
  if (!w) return -1;
  int k = code_of(code);
  if (k == P_XY) map_move_vertex(map_current, si, wi, (float)a, (float)b);
  else surface_set2(w->surface, k, a, b);
  return 0;
}

double map_bi_setwall6(double sect, double wall, double code, double r, double g, double b) {
  map_wall *w = wall_of(sect, wall);
  if (!w) return -1;
  if (code_of(code) == P_RGB) {
    w->surface.colour[1] = colour_from(r);
    w->surface.colour[2] = colour_from(g);
    w->surface.colour[3] = colour_from(b);
  }
  return 0;
}

double map_bi_setwallf(double sect, double wall, double code, const char *file) {
  int si, wi;
  if (!wall_of(sect, wall, &si, &wi) || code_of(code) != P_FILE) return -1;
  return map_set_tile_name(si, wi, file) < 0 ? -1 : 0;
}

double map_bi_getspri2(double sprite, double code) {
  map_sprite *p = sprite_of(sprite);
  double out;
  // A bad sprite and an unknown code both give -1, which is also a possible property value.
  if (!p || !sprite_get(*p, code_of(code), out)) return -1;
  return out;
}

double map_bi_getspri4(double sprite, double code, double *a, double *b) {
  map_sprite *p = sprite_of(sprite);
  if (!p) return -1;
  int k = code_of(code);
  double h, v, t;
  if (k == P_XY) {
    *a = p->pos[0];
    *b = p->pos[1];
  } else if (k == P_HVANG) {
    sprite_angles(*p, h, v, t);
    *a = h;
    *b = v;
  } else {
    return -1;
  }
  return 0;
}

double map_bi_getspri5(double sprite, double code, double *a, double *b, double *c) {
  map_sprite *p = sprite_of(sprite);
  if (!p) return -1;
  const float *src;
  switch (code_of(code)) {
    case P_XYZ: src = p->pos; break;
    case P_RXYZ: src = p->right; break;
    case P_DXYZ: src = p->down; break;
    case P_FXYZ: src = p->forward; break;
    // The script's variables are passed by reference, so the angles land in them directly and the
    // copy from src is skipped.
    case P_HVTANG: sprite_angles(*p, *a, *b, *c); return 0;
    case P_RGB:
      *a = colour_of(p->colour[1]);
      *b = colour_of(p->colour[2]);
      *c = colour_of(p->colour[3]);
      return 0;
    default: return -1;
  }
  *a = src[0];
  *b = src[1];
  *c = src[2];
  return 0;
}

double map_bi_getspri6(double sprite, double code, double *a, double *b, double *c, double *d) {
  map_sprite *p = sprite_of(sprite);
  if (!p || code_of(code) != P_SXYZ) return -1;
  *a = p->sector;
  *b = p->pos[0];
  *c = p->pos[1];
  *d = p->pos[2];
  return 0;
}

double map_bi_setspri3(double sprite, double code, double v) {
  int i;
  if (!sprite_of(sprite, &i)) return -1;
  // Success means only that the sprite exists; a code sprite_set ignores also returns 0.
  sprite_set(i, code_of(code), v);
  return 0;
}

double map_bi_setspri4(double sprite, double code, double a, double b) {
  int i;
  map_sprite *p = sprite_of(sprite, &i);
  if (!p) return -1;
  int k = code_of(code);
  if (k == P_XY) {
    p->pos[0] = (float)a;
    p->pos[1] = (float)b;
    sprite_relink(i);
  } else if (k == P_HVANG) {
    // Tilt is not kept: setting heading and pitch together levels the sprite.
    sprite_orient(*p, a, b, 0);
  }
  return 0;
}

double map_bi_setspri5(double sprite, double code, double a, double b, double c) {
  int i;
  map_sprite *p = sprite_of(sprite, &i);
  if (!p) return -1;
  float *dst = nullptr;
  switch (code_of(code)) {
    case P_XYZ:
      // All three coordinates are stored before the one relink, so the sector search sees the
      // final point. Setting them one at a time would search at each point in between.
      p->pos[0] = (float)a, p->pos[1] = (float)b, p->pos[2] = (float)c;
      sprite_relink(i);
      return 0;
    case P_RXYZ: dst = p->right; break;
    case P_DXYZ: dst = p->down; break;
    case P_FXYZ: dst = p->forward; break;
    case P_HVTANG: sprite_orient(*p, a, b, c); return 0;
    case P_RGB:
      p->colour[1] = colour_from(a);
      p->colour[2] = colour_from(b);
      p->colour[3] = colour_from(c);
      return 0;
    default: return 0;
  }
  // The axis is stored as given, with no normalising and no change to radius, so its length also
  // alters the size rms_length reports.
  dst[0] = (float)a, dst[1] = (float)b, dst[2] = (float)c;
  return 0;
}

double map_bi_setspri6(double sprite, double code, double s, double x, double y, double z) {
  int i;
  map_sprite *p = sprite_of(sprite, &i);
  if (!p) return -1;
  if (code_of(code) != P_SXYZ) return 0;
  p->pos[0] = (float)x, p->pos[1] = (float)y, p->pos[2] = (float)z;
  int sn = rnd(s);
  // The sector comes from the caller and is not searched for. If it is not a valid one, the sprite
  // still moves but keeps its old sector.
  if (sn != p->sector && sector_ok(sn)) map_sprite_set_sector(i, sn);
  if (p->flags & MAP_SPRITE_LIGHT) map_changed = 1;
  return 0;
}

double map_bi_setsprif(double sprite, double code, const char *file) {
  int i;
  map_sprite *p = sprite_of(sprite, &i);
  // The length limit leaves room for the terminating zero within TILE_NAME_MAX.
  if (!p || code_of(code) != P_FILE || strlen(file) >= TILE_NAME_MAX) return -1;
  // Bit 30 marks the number as a sprite, the same encoding map_bi_coll takes apart.
  map_set_tile_name(p->sector, i | 0x40000000, file);
  return 0;
}

double map_bi_insspri(double sect, double x, double y, double z) {
  int s = rnd(sect);
  if (!sector_ok(s) || map_current->sprite_count >= 4096) return -1;
  int i = map_insert_sprite(s, (float)x, (float)y, (float)z);
  if (i < 0) return -1;
  // The caller's sector serves as the place to insert and as the start of the search; the sprite
  // is moved over only if the point proves to lie in another valid sector.
  int f = s;
  map_find_sector((float)x, (float)y, (float)z, &f);
  if (f != s && sector_ok(f)) map_sprite_set_sector(i, f);
  return i;
}

double map_bi_delspri(double sprite) {
  int i = rnd(sprite);
  // Negative numbers are refused like those past the array.
  if (i < 0 || i >= map_current->sprite_capacity) return -1;
  // Taken off the light list before deletion, so the list does not keep an index to a removed
  // sprite. map_changed is raised only if it was listed.
  if (map_light_list_remove(i)) map_changed = 1;
  map_delete_sprite(i);
  return 0;
}

double map_bi_setlight(double code, double v) {
  map_state *st = map_current;
  switch (code_of(code)) {
    case P_SPRI: {
      int i = rnd(v);
      if (!map_sprite_valid(i) || st->light_count >= MAP_LIGHT_MAX) return -1;
      st->sprites[i].flags |= MAP_SPRITE_LIGHT;
      st->light_list[st->light_count++] = i;
      map_changed = 1;  // the shadows of the new light are built at the next draw
      return 0;
    }
    case P_AMBIENT:
      map_ambient[0] = map_ambient[1] = map_ambient[2] = (float)v;
      return 0;
    case P_SHADOW: {
      // Reduced to 0 or 1 so that the comparison with the stored value works: going from 1 to 5 is
      // no change. Negative values count as off.
      int on = v > 0 ? 1 : 0;
      if (on != map_shadows) map_changed = 1;  // shadows are rebuilt when they come back
      map_shadows = on;
      return 0;
    }
    default: return 0;
  }
}

// Registers the built-ins, or with provide at zero passes null for each signature to withdraw
// them. In a signature an empty slot is a double, & a pointer to double and $ a string, so
// MAPDRAW() still takes one double. The functions are stored as void pointers, so the compiler
// cannot check them: a signature must be kept in line with its parameter list by hand.
void map_builtins_provide(int provide) {
  struct entry { const char *sig; void *fn; };
#define E(s, f) {s, host_fn(&f)}
  static const entry list[] = {
      E("MAPLOAD($,&,&,&,&,&,&)", map_bi_load7), E("MAPLOAD($,&,&,&,&,&,&,&)", map_bi_load8),
      E("MAPMOVE(&,&,&,&,,,,,,&,&)", map_bi_move), E("MAPCOLL(&,&,&,&,,,,,,&,&)", map_bi_coll),
      E("MAPCANC(,,,,)", map_bi_canc), E("MAPDRAW()", map_bi_draw1), E("MAPDRAW(,,,,,)", map_bi_draw6),
      E("MAPCOPYSTATE(,)", map_bi_copystate), E("MAPSETSTATE()", map_bi_setstate),
      E("MAPGETSECT(,)", map_bi_getsect2), E("MAPGETSECT(,,&,&)", map_bi_getsect4),
      E("MAPGETSECT(,,&,&,&)", map_bi_getsect5), E("MAPSETSECT(,,)", map_bi_setsect3),
      E("MAPSETSECT(,,,)", map_bi_setsect4), E("MAPSETSECT(,,,,)", map_bi_setsect5),
      E("MAPSETSECTF(,,$)", map_bi_setsectf), E("MAPGETWALL(,,)", map_bi_getwall3),
      E("MAPGETWALL(,,,&,&)", map_bi_getwall5), E("MAPGETWALL(,,,&,&,&)", map_bi_getwall6),
      E("MAPSETWALL(,,,)", map_bi_setwall4), E("MAPSETWALL(,,,,)", map_bi_setwall5),
      E("MAPSETWALL(,,,,,)", map_bi_setwall6), E("MAPSETWALLF(,,,$)", map_bi_setwallf),
      E("MAPGETSPRI(,)", map_bi_getspri2), E("MAPGETSPRI(,,&,&)", map_bi_getspri4),
      E("MAPGETSPRI(,,&,&,&)", map_bi_getspri5), E("MAPGETSPRI(,,&,&,&,&)", map_bi_getspri6),
      E("MAPSETSPRI(,,)", map_bi_setspri3), E("MAPSETSPRI(,,,)", map_bi_setspri4),
      E("MAPSETSPRI(,,,,)", map_bi_setspri5), E("MAPSETSPRI(,,,,,)", map_bi_setspri6),
      E("MAPSETSPRIF(,,$)", map_bi_setsprif), E("MAPINSSPRI(,,,)", map_bi_insspri),
      E("MAPDELSPRI()", map_bi_delspri), E("MAPSETLIGHT(,)", map_bi_setlight),
  };
#undef E
  for (const entry &e : list) host_table_provide(e.sig, provide ? e.fn : nullptr);
}
