// map: the sector map engine. A map is a set of sectors bounded by loops of
// walls, each with a sloped ceiling and floor plane, sprites linked into the
// sectors that hold them, light sprites, and tile textures named by string.
// Two map states exist; scripts switch and copy between them. This header
// holds the records every map part shares, the engine's start-up and release,
// the loaders, the tile table, the geometry queries and edits, line of sight,
// sphere collision and the map built-ins.
//
// Conventions: coordinates are floats with z pointing down (a ceiling has a
// smaller z than its floor); colour multipliers are 16-bit, 4096 meaning 1.0;
// sector, wall and sprite numbers are indices, -1 meaning none; hit objects
// are a wall's index, a sprite's number + 0x40000000, -1 floor, -2 ceiling.
//
// Nothing here is locked: the built-ins run on the script thread that calls
// them, one at a time.
#pragma once
#include <cstdint>

// ---- records ------------------------------------------------------------------

// A ceiling, floor or wall surface (48 bytes, the QVM2 image layout).
struct map_surface {
  int32_t tile;      // index into the tile table
  int32_t kept;      // not read by the engine (a QVM2 file restores it)
  int32_t flags;     // MAP_SURF_* bits; bits 16-17 the sky mode
  int32_t tag;       // free for scripts
  float u_offset;    // MAP_PANX
  float v_offset;    // MAP_PANY
  float u_scale;     // MAP_SCALEX
  float shear_y;     // MAP_SHEARY term
  float shear_x;     // MAP_SHEARX term
  float v_scale;     // MAP_SCALEY
  uint16_t colour[4];  // 4096, then red, green and blue multipliers
};

enum {
  MAP_SURF_BLOCK = 1,        // blocking
  MAP_SURF_RELALIGN = 4,     // texture aligned to the wall
  MAP_SURF_1WAY = 0x20,      // one-way
  MAP_SURF_SKY_SHIFT = 16,   // sky mode: 0 none, 1 parallax, 2 sky box
};

// A wall: the segment from its start point to the start point of the next
// wall of its loop. Walls of a sector are stored loop after loop, the outer
// boundary first.
struct map_wall {
  float x, y;
  int32_t next_offset;   // next wall = this index + offset; the last wall of a
                         // loop holds a negative offset back to its first
  int32_t next_sector;   // the sector on the other side (-1 none)
  int32_t next_wall;     // the matching wall there (-1 none)
  int32_t spare;         // -1 from every loader
  int32_t surface_count; // 1, or more in a QVM2 file
  map_surface surface;
  map_surface *further;  // surface_count - 1 records owned by this wall, or null
};

struct map_sector {
  int32_t kept[4];
  float z[2];            // ceiling, floor height at the first wall point
  float slope[2][2];     // (gx, gy) of the ceiling, then of the floor
  map_surface ceiling, floor;
  map_wall *walls;
  int32_t wall_count, wall_capacity;
  int32_t first_sprite;  // head of the sector's sprite list (-1 none)
  int32_t kept2;
  int32_t keep_mark;     // -1 after every load; QVM2 loads delete negative ones
};

enum {
  MAP_SPRITE_BLOCK = 1,
  MAP_SPRITE_FLIPPED = 4,
  MAP_SPRITE_FACING = 0x30,   // 0x10: right axis faces the view; 0x20: both
  MAP_SPRITE_1WAY = 0x40,
  MAP_SPRITE_LIGHT = 0x10000,
  MAP_SPRITE_LIGHT_TYPE_SHIFT = 17,  // bits 17-19, 0..6
  MAP_SPRITE_CONE_SHIFT = 20,        // bits 20-29, 1024 = 1.0
  MAP_SPRITE_INVISIBLE = (int32_t)0x80000000,
};

struct map_sprite {
  float pos[3];
  float right[3], down[3], forward[3];  // axes; their lengths carry the size
  int32_t kept[6];
  float radius;          // above 0: collides as a sphere
  float f1, f2;          // both 1.0 at creation
  int32_t tile;          // -1 none
  uint16_t colour[4];
  int32_t ray_exclude;   // -1 normally; the ray trace ignores a sprite at 0 or more
  int32_t tag;
  int32_t kept2[2];
  int32_t flags;         // MAP_SPRITE_* bits
  int32_t sector;        // -1: the slot is free
  int32_t next;          // next in the sector's list, or in the free list
  int32_t prev;          // previous in the sector's list (-1 at the head)
};

// View record of a state; the renderer writes its camera fields at every draw.
struct map_view {
  int32_t kept0[3];
  float hx, hy, hz;      // screen centre and focal length
  float one[2];
  float pos[3], right[3], down[3], forward[3];
  int32_t kept1[12];
  float refl_point[3];
  float refl_one;
  float q[4];
  float refl_zero;
  float refl_normal[3];
  float eighth, zero2;
  float refl_factor;     // a point p becomes p - ((p - point).normal) factor normal
  float f24;
  int32_t kept2;
  int32_t camera_sector;
  int32_t zero3;
  int32_t filtering;     // 0 nearest, 1 bilinear
  int32_t mode;          // 3
};

enum { MAP_LIGHT_MAX = 256, MAP_VIEWS = 4 };

struct map_state {
  float start_pos[3], start_right[3], start_down[3], start_forward[3];
  int32_t sector_count, sector_capacity;
  map_sector *sectors;
  int32_t sprite_count, sprite_capacity;
  map_sprite *sprites;
  int32_t free_head;
  int32_t light_list[MAP_LIGHT_MAX];
  int32_t light_count;
  map_view views[MAP_VIEWS];
};

// Start-up: processor features, tile table with tile 0, both
// states empty, the views at their start values (centred on the display,
// texture filtering from the picinterp setting), and the map built-ins put
// into the host table (host_table_provide). The application calls it after
// the settings are read and before the host table is counted. 0 on success, -1 when an allocation fails (the
// engine is then released again and no map built-in is provided).
int map_engine_init(void);
// Frees the tiles, both states' arrays; selects the first state, counts 0.
void map_engine_free(void);
// Copies one whole state into the other; the destination keeps arrays of
// its own (walls and their further surfaces included).
void map_copy_state(map_state *dst, const map_state *src);

// ---- loading -------------------------------------------------------------------------

// Loads a classic tile map, a grid map, QVM1 or QVM2 into map_current, or
// mounts a ZIP or group archive. 1 loaded or mounted; 0 when the file does
// not open, is of no known kind or is corrupt (a bad map is refused whole,
// before anything changes: the map loaded before stays); -1 when the user
// refused a corrupt QVM2 file (the state is emptied then).
int map_load_file(const char *path);
// Selects the first state, loads, and on success copies the start view out
// and finds the start sector from *sector as hint. Returns map_load_file's
// result; the outputs are touched only when it is 1.
int map_load_and_place(const char *path, int *sector, double position[3], double right[3],
                       double down[3], double forward[3]);
// Sets the next-sector and next-wall fields of every wall; marks map_changed.
void map_link_walls(void);

// ---- tiles ------------------------------------------------------------------------------

enum { TILE_NAME_MAX = 240, TILE_BUCKETS = 1024 };

struct tile_record {
  char name[TILE_NAME_MAX];  // file name, or ART file name '|' tile number
  uint32_t *pixels;          // null until loaded; the fallback is not owned
  int pitch, width, height;  // powers of two once loaded
  int ival;
  float scale;
  int flags;
  uint32_t hash;             // CRC of the name (a remap target while compacting)
  int next;                  // next record of the bucket (-1 ends)
};

struct tile_table_t {
  tile_record *records;
  int count, capacity;
  int buckets[TILE_BUCKETS];
};

// The number of the tile with that name, added when missing; -1 for a name
// that does not fit a record (240 characters or more) or when memory runs out.
int tile_find_or_add(const char *name);
// Loads a tile's texture on first use: a tile of an ART file here, a picture
// through the picture hook; a tile that cannot be read gets the 64x64 black
// fallback texture.
void tile_load(tile_record *tile);
// Gives a surface or a sprite a tile by name. index < 0: the ceiling (even)
// or floor (odd) of the sector; 0 <= index < 0x40000000: a wall of the
// sector; with 0x40000000 set: the sprite in the low 30 bits. -1 for a bad
// sector, wall, sprite or name; the tile number for a surface; the name's
// length - 4 for a sprite.
int map_set_tile_name(int sector, int index, const char *name);
// flags 1: merges tiles of equal name; then packs the table and rebuilds the
// hash. Every tile number of both states follows. Returns the new count.
int tile_compact(int flags);
// Rewrites every tile number of both states through the records' remap
// targets (the hash fields while compacting).
void tile_remap_indices(void);
// Empties the tile table (pixels freed, hash emptied, count 0).
void tile_table_clear(void);

// ---- geometry ---------------------------------------------------------------------------

struct map_wall_ref { int wall, sector; };

double map_surface_height(const map_sector *sector, int plane, double x, double y);
double dist2_point_segment(double px, double py, double ax, double ay, double bx, double by);
int wall_prev_in_loop(const map_sector *sector, int wall);
int walls_at_vertex(int sector, int wall, map_wall_ref *list, int room);
int walls_at_segment(int sector, int wall, map_wall_ref *list, int room);
void rotate_orientation(double a1, double a2, double a3, float right[3], float down[3],
                        float forward[3]);
// Fills n bytes with the 32-bit value (n a multiple of 4; a tail of 4 bytes
// gets one value).
void fill32(void *destination, uint32_t value, int byte_count);
void map_move_vertex(map_state *state, int sector, int wall, float x, float y);
int point_in_sector(double x, double y, const map_wall *walls, int wall_count);
// Finds the sector holding (x, y, z) (z > 1e30: heights ignored) from the
// hint in *sector; stores the result or -1.
void map_find_sector(float x, float y, float z, int *sector);
int map_insert_sprite(int sector, float x, float y, float z);
void map_delete_sprite(int sprite);
void map_sprite_set_sector(int sprite, int sector);
void map_relink_sprites(void);
// 1 when the sprite number names a slot in use.
int map_sprite_valid(int sprite);
// Removes every occurrence of a sprite from the light list; the count removed.
int map_light_list_remove(int sprite);

// ---- line of sight and collision -----------------------------------------------------------

int map_trace_ray(const float start[3], const float direction[3], float limit, int sector,
                  int *hit_sector, int *hit_object, float end[3]);

int map_clip_move(int *sector, double position[3], const double motion[3], double radius,
                  int slide, int *hit_sector, int *hit_object);

// ---- drawing ------------------------------------------------------------------------------------

struct frame_desc;
struct view_record;
struct poly_vertex;

// Draws the current state into the frame from the camera (position and axes
// as three doubles each; hx, hy the projection centre, hz the focal length).
// depth_offset: bytes from a pixel to its float depth, 0 when the frame has
// none (the renderer's own buffer is used). camera_sector: the camera's
// sector, -1 for none (the fallback renderer draws then). The caller's
// MXCSR is kept bit for bit.
void map_draw(const frame_desc *frame, int depth_offset, int camera_sector, const double *pos,
              const double *right, const double *down, const double *forward, double hx, double hy,
              double hz);
// The renderer's stores and own depth buffer (map_engine_free calls it).
void map_render_free(void);

// ---- built-ins (the host table's map entries) -----------------------------------------------

double map_bi_load7(const char *file, double *sect, double *x, double *y, double *z,
                    double *hang, double *vang);
double map_bi_load8(const char *file, double *sect, double *x, double *y, double *z,
                    double *hang, double *vang, double *tilt);
double map_bi_move(double *sect, double *x, double *y, double *z, double dx, double dy,
                   double dz, double radius, double slide, double *hitsect, double *hitobj);
double map_bi_coll(double *sect, double *x, double *y, double *z, double dx, double dy,
                   double dz, double radius, double slide, double *hitsect, double *hitobj);
double map_bi_canc(double sect, double x, double y, double z, double sprite);
double map_bi_draw1(double unused);
double map_bi_draw6(double x, double y, double z, double hang, double vang, double tilt);
double map_bi_copystate(double dst, double src);
double map_bi_setstate(double n);
double map_bi_getsect2(double sect, double code);
double map_bi_getsect4(double sect, double code, double *a, double *b);
double map_bi_getsect5(double sect, double code, double *a, double *b, double *c);
double map_bi_setsect3(double sect, double code, double v);
double map_bi_setsect4(double sect, double code, double a, double b);
double map_bi_setsect5(double sect, double code, double r, double g, double b);
double map_bi_setsectf(double sect, double code, const char *file);
double map_bi_getwall3(double sect, double wall, double code);
double map_bi_getwall5(double sect, double wall, double code, double *a, double *b);
double map_bi_getwall6(double sect, double wall, double code, double *a, double *b, double *c);
double map_bi_setwall4(double sect, double wall, double code, double v);
double map_bi_setwall5(double sect, double wall, double code, double a, double b);
double map_bi_setwall6(double sect, double wall, double code, double r, double g, double b);
double map_bi_setwallf(double sect, double wall, double code, const char *file);
double map_bi_getspri2(double sprite, double code);
double map_bi_getspri4(double sprite, double code, double *a, double *b);
double map_bi_getspri5(double sprite, double code, double *a, double *b, double *c);
double map_bi_getspri6(double sprite, double code, double *a, double *b, double *c, double *d);
double map_bi_setspri3(double sprite, double code, double v);
double map_bi_setspri4(double sprite, double code, double a, double b);
double map_bi_setspri5(double sprite, double code, double a, double b, double c);
double map_bi_setspri6(double sprite, double code, double s, double x, double y, double z);
double map_bi_setsprif(double sprite, double code, const char *file);
double map_bi_insspri(double sect, double x, double y, double z);
double map_bi_delspri(double sprite);
double map_bi_setlight(double code, double v);

// Puts (or with provide 0 takes back) every map built-in into the host table.
void map_builtins_provide(int provide);
