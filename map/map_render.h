// Internal records of the map renderer shared by its files: the current
// map view and working view, the tile hook, the polygon list of the portal
// renderer, the light records and the ring store of the clipper.
#pragma once
#include <cstdint>
#include <vector>

#include "map/map_local.h"
#include "render/render.h"

// ---- surfaces through the polygon rasteriser ----------------------------------------------

// The map view a draw reads (camera, projection, filtering).
extern map_view *maprender_map_view;
// 1029 normally; 1028 while a ceiling is drawn (its ring runs the other way).
extern int maprender_winding;

// Colour word of a surface or sprite: top byte the high byte of the first
// multiplier, then red, green and blue, each min(255, multiplier >> 5).
uint32_t map_colour_word(const uint16_t colour[4]);

void world_to_camera(float *x, float *y, float *z);
void world_to_camera_d(double *x, double *y, double *z);
void dir_to_camera_d(double *x, double *y, double *z);
// Next fields hold offsets (+1, or back to the contour's first vertex).
void draw_tile_polygon(const view_record *view, poly_vertex *ring, int count, tile_record *tile,
                       uint32_t colour, const float *mapping, int flags);
int polygon_visible_test(const view_record *view, const poly_vertex *ring, int count);
void draw_sky_polygon(const view_record *view, poly_vertex *ring, int count, tile_record *tile,
                      uint32_t colour, const map_surface *surface, int flags);
void draw_sector_plane(const view_record *view, const map_sector *sector, int plane, uint32_t colour);
void draw_plane_polygon(const view_record *view, const map_sector *sector, int plane, uint32_t colour);
int clip_quad_plane(const poly_vertex quad[4], poly_vertex out[4]);
void draw_map_sprite(const view_record *view, const map_sprite *sprite);
// Every row of a frame (or a depth plane described as one) set to value.
void maprender_fill_rows(const frame_desc &f, uint32_t value);
// The tile record of a tile number (tile 0 for a number outside the table),
// loaded.
tile_record *maprender_tile(int tile);

// ---- fallback renderer -------------------------------------------------------------------

void draw_map_polygons(const view_record *view, map_view *mv, int unused);

// ---- portal renderer --------------------------------------------------------------------

enum { MAPRENDER_PASS_CAMERA = 2, MAPRENDER_PASS_LIGHT = 4 };
extern int maprender_pass;
extern view_record maprender_view;  // the working view of the pass workers
extern int maprender_threads;

struct map_polygon {
  int first_point;
  int sector;
  int surface;   // -2 ceiling, -1 floor, else the wall's index
  int piece;
  int seam;      // 0, or 1 + the hemisphere of a polygon that reaches the seam
                 // between the two: it keeps only its side (maprender_seam)
  uint32_t colour;
  int sky;
  tile_record *tile;
  float grad[9];  // wx ux vx wy uy vy wc uc vc
  float normal[3];
};
struct screen_point { float x, y; };

// A camera pass that needs a second hemisphere (a view pitched or rolled
// past the vertical) splits the screen at the line where the plane through
// the eye across the heading meets it: f(x, y) = A x + B y + C, the
// levelled depth of the ray through the screen point, f >= 0 in the first
// hemisphere, f < 0 in the second. Each hemisphere's region stops a hair
// short of that line, so the polygons that reach it get a flange across it
// and the fillers keep only their own side: every pixel of the seam is
// filled exactly once.
extern double maprender_seam[3];

extern std::vector<map_polygon> maprender_polys;  // count + 1 entries
extern int maprender_poly_count;
extern std::vector<screen_point> maprender_points;
// Camera pass result: visited sectors (one byte per sector here).
extern std::vector<uint8_t> maprender_visited;
extern int maprender_visited_valid;

void maprender_traverse(const view_record *view, map_state *state, map_view *mv, int start_sector);
void maprender_texture_gradients(const double P[3], const double U[3], const double V[3],
                                 const double fallback_normal[3], int tex_w, int tex_h,
                                 float out[9]);
void maprender_unlit_worker(int i);
void maprender_lit_worker(int i);
void maprender_set_view(const view_record *v);
void maprender_draw_sprites(void);
void maprender_reset_light_buffers(int light);
void maprender_reset_all_light_buffers(void);
void maprender_release(void);

// ---- lights -------------------------------------------------------------------------------

// half: the light pass's hemisphere that saw it (0: y below the light's,
// 1: above; the seam between them is the plane through the light across y).
struct light_surface { int first_point, sector, surface, piece, next, half; };

struct map_light {
  float pos[3];
  float dir[3];
  int sector;
  float colour[3];  // blue, green, red
  float cone_cos;   // -1: all directions
  int flags;        // bit 0: casts shadows
  double seam_y;    // the light pass's plane between its hemispheres (y)
  // Light-pass data, kept between draws.
  std::vector<uint8_t> visited;
  std::vector<int> heads;  // 1024 buckets once made
  std::vector<light_surface> surfaces;  // count + 1 records
  int surface_count;
  std::vector<float> points;  // x, y, z triples
  int point_count;
};

enum { MAPRENDER_LIGHT_BUCKETS = 1024 };
extern map_light maprender_lights[MAP_LIGHT_MAX];
extern int maprender_light_count;
extern int maprender_light_index;
extern int maprender_light_max_points;
// Per light, in camera space, prepared by the camera pass for the lit workers.
extern float maprender_light_cam_pos[MAP_LIGHT_MAX][3];
extern float maprender_light_cam_dir[MAP_LIGHT_MAX][3];
extern float maprender_ambient[4];

inline int light_bucket(int sector, int surface, int piece) {
  return ((sector + piece * 4) * 16 + surface) & (MAPRENDER_LIGHT_BUCKETS - 1);
}
