// voxel: the solid of the 3D modes. The script is sampled on a grid of
// voxels in three ordered stages per x slice (solid bits and colours; surface
// cells with their open faces and a sub-voxel surface distance; a normal per
// surface cell from its neighbourhood), run on the application's graph pool,
// and the surface cells are drawn far to near through the 3D camera.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- the grid -------------------------------------------------------------------
// Cells (x, y, z) with x in 0..vx+1, y in 0..vy+1, z in 0..vz+1: a border of
// one cell on every side, never solid. Column (x, y) has index x * (vy + 2) + y,
// cell (x, y, z) index column * (vz + 2) + z.
//   colour_cells:  low 24 bits the colour 0xRRGGBB of a solid cell, top byte
//                  the open-face mask of a surface cell (0 for other solid cells);
//   surface_cells: top byte the surface distance of a surface cell, then the
//                  normal's z, y and x bytes (component * 127 + 128);
//   solid_bits, surface_bits: one bit per cell, `words` words per column; bit
//                  z & 31 of word column * words + (z >> 5).
// Open-face mask: bit 0 the x-1 neighbour is not solid, 1 x+1, 2 y-1, 3 y+1,
// 4 z-1, 5 z+1.
// Sizes are kept to 2..512 wherever they come from (the settings file, F7):
// at 1 the spacing 2 / (m - 1) divides by zero, and 514^3 cells of 4 bytes
// still fit in 31 bits, so no product of sizes overflows.
enum { VOXEL_SIZE_MIN = 2, VOXEL_SIZE_MAX = 512 };
inline int voxel_size_clamp(int v) {
  return v < VOXEL_SIZE_MIN ? VOXEL_SIZE_MIN : v > VOXEL_SIZE_MAX ? VOXEL_SIZE_MAX : v;
}
struct voxel_grid_t {
  volatile int32_t vx;  // 0 while the pool stops: every stage drops its work
  int32_t vy, vz;
  int32_t column;       // vz + 2 cells per column
  int32_t words;        // (vz + 33) >> 5 words per bit column
  int32_t* colour_cells;
  int32_t* surface_cells;
  uint32_t* solid_bits;
  uint32_t* surface_bits;
  size_t capacity;      // bytes of each cell grid
  size_t bit_capacity;  // words of each bit array
  int32_t layout[3];    // the sizes the tables were built for
  double spacing;       // 2 / (m - 1), m the largest size: the longest axis spans -1..1
  double extent[3];     // vx / m, vy / m, vz / m
  float face_offset[64][3];         // outward direction of a mask's open faces, one voxel long
  int32_t neighbour_cell_offset[27];    // dx outermost, dz innermost, each -1..1
  int32_t neighbour_column_offset[27];  // the same as word offsets (dz as a shift)
};
extern voxel_grid_t voxel_grid;

// The storage and tables for a grid of vx * vy * vz voxels (each size kept to
// VOXEL_SIZE_MIN..VOXEL_SIZE_MAX). Storage only grows. Returns 1 when it had
// to grow (the caller restarts the computation), 0 when it was big enough,
// -1 when it could not be had (the grid then has no storage: vx = 0).
int voxel_grid_prepare(int vx, int vy, int vz);
void voxel_grid_free(void);
// The world position of cell (x, y, z).
void voxel_cell_position(int x, int y, int z, double out[3]);

// ---- the pipeline ---------------------------------------------------------------
// Where the slice functions find the compiled script and the graph time of
// mode (x,y,z,t,&r,&g,&b): the application's.
struct voxel_host_t {
  void* const volatile* entry;
  const volatile double* time;
};
extern voxel_host_t voxel_host;

// The two calls the graph pool makes of every row function (the 1D and 2D
// rows of the application, the slices here) around its stop, outside the
// indices: ROW_POOL_STOP before its threads end, ROW_POOL_ENDED once they
// have.
enum { ROW_POOL_STOP = -1, ROW_POOL_ENDED = -2 };

// Stage 1: index i samples slice x = i + 1. x87 forms (a NaN result is solid,
// each column written in one busy section) and SSE2 forms (NaN is not solid,
// each cell stored as it is found). ROW_POOL_STOP mutes the stores and marks
// the grid stopping (vx = 0), ROW_POOL_ENDED undoes that.
void row_3d_xyzrgb(int32_t i);
void row_3d_xyztrgb(int32_t i);
void row_3d_xyzrgb_sse2(int32_t i);
void row_3d_xyztrgb_sse2(int32_t i);
// Stage 2 on slice x = i: surface bits, open-face masks, surface distances.
void voxel_surface_stage(int32_t i);
// Stage 3 on slice x = i - 1: the normals.
void voxel_normal_stage(int32_t i);
// The pipeline runs over indices 0 .. voxel_pipeline_end() - 1.
int voxel_pipeline_end(void);

// ---- the display ----------------------------------------------------------------
// The camera in the graph's world units (pos) and its unit axes; the eye of a
// stereo pair (-1 mono, 0 even, 1 odd) with the shifts of the eyes.
struct voxel_view_t {
  float pos[3], right[3], down[3], forward[3];
  int eye;
  double sepoff;  // eye separation in world units
  double pixoff;  // eye separation in screen pixels
  int lighting;   // faces lit by the normals, else a fixed change per face
};
// Draws the surface cells into frame_target, through script_view's
// projection (its hx is shifted per eye and put back as an integer).
void voxel_grid_draw(const voxel_view_t* v);
// The same picture, pixel for pixel, drawn by several threads in two
// phases. voxel_draw_begin (the caller's thread) sets up the view and cuts
// the walk into plan->parts parts and the frame into plan->bands bands of
// rows, for `threads` threads; 0 when it will not (one thread, or nothing to
// draw, or no memory): voxel_grid_draw then draws. Next voxel_draw_part for
// every part (any thread, in any order: each keeps its faces), then, once
// every part is done, voxel_draw_band for every band (any thread, in any
// order: each fills its rows). voxel_draw_end(drawn) follows on the
// caller's thread: with drawn 0 (the phases did not run), or when a part
// could not keep its faces, it draws the whole picture itself; then it puts
// hx back. The grid, the frame and the view stay as they are meanwhile.
struct voxel_draw_plan { int parts, bands; };
int voxel_draw_begin(const voxel_view_t* v, int threads, voxel_draw_plan* plan);
void voxel_draw_part(int32_t part);
void voxel_draw_band(int32_t band);
void voxel_draw_end(int drawn);
// The colour a face of a cell is drawn with (face 0..5 as the mask bits).
uint32_t voxel_face_colour(uint32_t colour_cell, uint32_t surface_cell, int face, int lighting,
                           const float light[3]);
