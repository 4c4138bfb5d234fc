// render: the renderers below the built-ins and the map engine: the
// parallel_for worker pool, the polygon rasteriser with its span fillers,
// monotone chains and height relief, the texture store, the sphere and cone
// renderer, and the voxel-model cache, loader and renderer.
//
// Every renderer draws into a 32-bit frame and the float depth buffer beside
// it (camera-space forward distance z, smaller is nearer). Each keeps one
// module-level view. Calls from several threads are safe: every entry point
// takes the render lock (render_lock, recursive), so polygons are drawn one
// at a time, each filled in parallel on the worker pool. A caller that needs
// several calls to stay together (a view swapped in, polygons drawn, the view
// restored) holds the lock around them. Callers whose threads can be
// suspended at a safe point (the graph threads) call only from inside their
// busy section, so a suspended thread never holds the lock.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- shared records --------------------------------------------------------

// A frame or a depth buffer: 32-bit 0xAARRGGBB pixels (or floats).
struct frame_desc {
  uint32_t *base;
  int pitch;  // bytes per row
  int width;
  int height;
};

// The rasteriser's current view; the map engine copies whole records in and
// out (render_view_get / polyraster_load_view_record).
struct view_record {
  frame_desc frame;
  int carried0[3];  // carried with the record, not read by the rasteriser
  frame_desc depth; // base = frame base + depth offset, same shape as frame
  int carried1[3];
  float pos[3], right[3], down[3], forward[3];
  float hx, hy;  // projection centre in pixels, relative to the first pixel
  float hz;      // focal length in pixels
};

// A texture: power-of-two rows of 0xAARRGGBB texels, one guard row (a copy of
// row 0) and one more texel after the last row.
struct texture_desc {
  uint32_t *pixels;
  int pitch;   // bytes per row, 4 x width for every texture the system builds
  int width;   // only the highest set bit counts
  int height;
  int word;    // 1 in the map engine's tile descriptors; not read here
  float scale; // relief height scale: 1.0 for loads and the gl path
  int flags;   // tile kinds of the map engine; not read here
};

// One vertex of a polygon: camera space (screen pixels with
// POLYRASTER_SCREEN_VERTICES), texture coordinates (1.0 = a whole texture),
// and the index of the next vertex of its contour ring.
struct poly_vertex {
  float x, y, z;
  float u, v;
  int next;
};

// Screen-space plane equations of one polygon: value(x, y) = a*x + b*y + c.
// W = 1/z, U/W = column and V/W = row in 16.16 fixed point.
struct texture_gradients {
  float dwdx, dudx, dvdx;
  float dwdy, dudy, dvdy;
  float w0, u0, v0;
};

enum {
  POLYRASTER_BILINEAR = 0x1,
  POLYRASTER_RELIEF = 0x2,
  POLYRASTER_RELIEF_RIM = 0x4,
  POLYRASTER_CULL_FRONT = 0x8,
  POLYRASTER_NO_CULL = 0x10,
  POLYRASTER_ALPHA_TEST = 0x20,
  POLYRASTER_ALPHA_INVERT = 0x40,
  POLYRASTER_MAP_POINTS = 0x80,
  POLYRASTER_NO_DEPTH_TEST = 0x100,
  POLYRASTER_MAP_GRADIENTS = 0x200,
  POLYRASTER_SCREEN_VERTICES = 0x400,
  POLYRASTER_RELIEF_INVERT = 0x800,
};

// The lock every renderer entry point takes (recursive).
void render_lock(void);
void render_unlock(void);

// ---- parallel_for worker pool ------------------------------------------------

// Calls job(i) once for every first <= i < last on the calling thread and
// nthreads - 1 pool workers (nthreads clamped to 64), in no fixed order, and
// returns when all calls have returned. nthreads <= 1 runs the indices in
// order on the calling thread. While another call uses the pool (another
// thread, or a job calling parallel_for) the call runs on its own thread
// alone, so calls never overlap on the pool.
void parallel_for(void (*job)(int), int first, int last, int nthreads);
// Workers created so far (0..63); they never go away.
int parallel_for_worker_count(void);

// ---- polygon rasteriser --------------------------------------------------------

enum { SPAN_TABLE_SIZE = 16384, RELIEF_ROW_MARKS = 1536, RECIP_TABLE_SIZE = 3584 };

// The processor count (1..64): the thread count of every parallel_for the
// rasteriser starts. The map engine reads it too.
extern int raster_cpu_count;
extern float recip_table[RECIP_TABLE_SIZE];              // [i] = 1/i
extern int64_t recip_fixed_table[RECIP_TABLE_SIZE];      // floor(65535/i) * 65537
extern int relief_row_marks[RELIEF_ROW_MARKS];           // all -1

// Counts the processors (only while raster_cpu_count is 0) and fills the
// tables; at start-up before any polygon is drawn.
void polyraster_init_tables(void);

// The view: frame, depth offset in bytes (depth of the pixel at p is at
// p + offset), camera and projection. set_view converts the doubles.
void polyraster_set_view(const frame_desc *frame, int depth_offset, const double pos[3],
                         const double right[3], const double down[3], const double forward[3],
                         float hx, float hy, float hz);
void polyraster_load_view(const frame_desc *frame, int depth_offset, const float pos[3],
                          const float right[3], const float down[3], const float forward[3],
                          float hx, float hy, float hz);
// The whole current view record, out and back in (the map engine).
void render_view_get(view_record *out);
void polyraster_load_view_record(const view_record *v);

// Draws one polygon (rings through next; count vertices, not modified).
// colour: 0x00RRGGBB modulation, 128 per channel leaves the texel as it is.
// mapping: null, nine floats of texture_gradients (POLYRASTER_MAP_GRADIENTS)
// or three world points (POLYRASTER_MAP_POINTS). The relief path draws when
// POLYRASTER_RELIEF is set and relief is not 0.
void polyraster_draw_polygon(const texture_desc *tex, const poly_vertex *verts, int count,
                             uint32_t colour, float relief, const float *mapping, int flags);
// The plain textured path (relief not read).
void polyraster_draw_textured(const texture_desc *tex, const poly_vertex *verts, int count,
                              uint32_t colour, float relief, const float *mapping, int flags);

// Monotone chains of a projected polygon (x, y in pixels; rings through
// next): fills out (room for count entries) with edge indices, 0x80000000 on
// the edges of downward chains, 0x40000000 on the last edge of each chain;
// returns the number of entries (0 for fewer than 3 vertices or no height).
enum { CHAIN_DOWN = (int)0x80000000u, CHAIN_LAST = 0x40000000, CHAIN_INDEX = 0x3FFFFFFF };
int poly_monotone_chains(const poly_vertex *verts, int count, int *out);

// ---- texture store ------------------------------------------------------------

// Loads a picture file (through the file layer) into a new power-of-two
// texture with its guard row; tex->pixels is null on any failure, else a
// malloc block the caller frees. flags: 1 flips bit 31 of every texel, 2
// inverts the alpha byte.
void texture_load_file(const char *path, texture_desc *tex, float scale, int flags);
// Area-weighted enlargement of src into dst (pixels, pitch, width, height of
// both; dst may be src's own buffer with larger power-of-two sizes).
void texture_resample_pow2(const texture_desc *src, const texture_desc *dst);
// Copies row 0 and one texel after it below the last row; returns pitch + 4.
int texture_copy_guard_row(const texture_desc *tex);

// ---- spheres and cones --------------------------------------------------------------

// The view of the sphere and cone renderer (its own copy).
void sphere_set_view(int cpu_flags, const frame_desc *frame, int depth_offset, const double pos[3],
                     const double right[3], const double down[3], const double forward[3],
                     double hx, double hy, double hz);
// A shaded sphere of radius |r| at the world point (x, y, z); colour
// 0x00RRGGBB, k the shading strength (the built-ins pass 38.4).
void sphere_draw(double x, double y, double z, double r, int colour, double k);
// The cone between two end spheres with its caps. flags: 1, 2 no cap at the
// first, second end; 4, 8 a flat cap there (as a negative radius does); 16
// the ends are the cone's end circles, not its end spheres.
void cone_draw(double x0, double y0, double z0, double r0, double x1, double y1, double z1,
               double r1, int colour, double k, int flags);

// ---- voxel models ------------------------------------------------------------------

#pragma pack(push, 1)
struct qrt_header {
  char magic[4];  // "Qrtm"; a mip level holds its allocation size here
  int32_t xsiz, ysiz, zsiz;
  float xpiv, ypiv, zpiv;
  int32_t numvoxs;
};
struct qrt_voxel {
  uint8_t b, g, r, reserved;
  uint16_t z;
  uint8_t faces;   // bit 0 lower x, 1 higher x, 2 lower y, 3 higher y, 4 lower z, 5 higher z
  uint8_t normal;  // 0..254 into the normal table, 255 no direction
};
#pragma pack(pop)
static_assert(sizeof(qrt_header) == 32 && sizeof(qrt_voxel) == 8, "QRT file records");

// One level of a model: voxels ordered by x, then y, then along the column.
struct qrt_model {
  qrt_header header;
  qrt_model *next;    // the half-size level, null at the last
  qrt_voxel *voxels;
  uint32_t *xlen;     // voxels per x slice
  uint16_t *ylen;     // voxels per (x, y) column, x major
  void *block;        // the top level's data block; null for mip levels
};

// The model cached for path (each path is read once; a file that is no
// valid model is remembered as null), null when the file cannot be opened
// (tried again next time), is no valid model (wrong magic, sizes or counts
// that disagree with its length) or memory runs out.
qrt_model *qrt_cache_load(const char *path);
// Builds and links the level below model; null when it has one already, a
// halved size would be 1 or less, or memory runs out.
qrt_model *qrt_build_mip(qrt_model *model);
void qrt_free_model(qrt_model *model);
void qrt_cache_clear(void);

// The lights the map renderer hands to qrt_draw while it draws (count -1:
// none, the fixed light direction shades). The first of each colour and
// ambient triple acts on blue, the second on green, the third on red.
enum { VOXEL_MAX_LIGHTS = 256 };
struct voxel_light {
  int sector;
  float pos[3];
  float colour[3];
  int flag;
};
struct voxel_light_list_t {
  int count;
  float ambient[3];
  voxel_light lights[VOXEL_MAX_LIGHTS];
};
extern voxel_light_list_t voxel_light_list;

// The normal table and processor flags; forgets the cached paths (the
// models stay allocated until qrt_cache_clear) and the map lights.
void qrt_init_normals(int cpu_flags);
void qrt_set_view(const frame_desc *frame, int depth_offset, const double pos[3],
                  const double right[3], const double down[3], const double forward[3], float hx,
                  float hy, float hz);
// Draws the model with its pivot at (px, py, pz); (xx, xy, xz) is one model
// step along x, (zx, zy, zz) along z, (yx, yy, yz) along y. tint 0x00RRGGBB
// (128 full strength), light the strength of the fixed light (48).
void qrt_draw(const qrt_model *model, double px, double py, double pz, double xx, double xy,
              double xz, double zx, double zy, double zz, double yx, double yy, double yz, int tint,
              double light);
