// Grid storage and the tables the stages share: spacing and extents, the
// outward offsets of the open-face masks, the 27-neighbour offsets.
#include "voxel/voxel.h"
#include "voxel/voxel_local.h"

#include <cstdlib>
#include <cstring>

// Cells 1 to vx, vy and vz hold the solid; index 0 and the one past the end are an empty border,
// so neighbour lookups need no bounds checks.
voxel_grid_t voxel_grid;
voxel_host_t voxel_host;

static int clamp_size(int v) { return voxel_size_clamp(v); }

void voxel_grid_free(void) {
  voxel_grid_t& g = voxel_grid;
  free(g.colour_cells);
  free(g.surface_cells);
  free(g.solid_bits);
  free(g.surface_bits);
  // Zeroing the pointers and capacities makes a repeated call harmless and the next prepare
  // allocate afresh.
  memset(&g, 0, sizeof g);
  voxel_draw_free();
}

static void build_tables(voxel_grid_t& g) {
  int m = g.vx > g.vy ? g.vx : g.vy;
  if (g.vz > m) m = g.vz;
  // The longest axis runs from -1 to 1: with m = 5 the spacing is 0.5, so cell 1 sits at -1 and
  // cell 5 at 1.
  g.spacing = 2.0 / (m - 1);
  g.extent[0] = (double)g.vx / m;
  g.extent[1] = (double)g.vy / m;
  g.extent[2] = (double)g.vz / m;
  for (int k = 0; k < 64; k++) {
    // Opposite open faces cancel: mask 1 gives -spacing in x, mask 2 +spacing, mask 3 zero.
    g.face_offset[k][0] = (float)(g.spacing * (((k >> 1) & 1) - (k & 1)));
    g.face_offset[k][1] = (float)(g.spacing * (((k >> 3) & 1) - ((k >> 2) & 1)));
    g.face_offset[k][2] = (float)(g.spacing * (((k >> 5) & 1) - ((k >> 4) & 1)));
  }
  int ny = g.vy + 2, nz = g.column;
  for (int dx = -1; dx <= 1; dx++)
    for (int dy = -1; dy <= 1; dy++)
      for (int dz = -1; dz <= 1; dz++) {
        // cell_normal decodes e in this same order; e = 13 is the cell itself, with both offsets
        // 0.
        int e = (dx + 1) * 9 + (dy + 1) * 3 + (dz + 1);
        g.neighbour_cell_offset[e] = dx * ny * nz + dy * nz + dz;
        g.neighbour_column_offset[e] = dx * g.words * ny + dy * g.words;
      }
}

int voxel_grid_prepare(int vx, int vy, int vz) {
  voxel_grid_t& g = voxel_grid;
  vx = clamp_size(vx), vy = clamp_size(vy), vz = clamp_size(vz);
  // At most 514^3 cells: every product below fits in 31 bits.
  size_t cells = (size_t)(vx + 2) * (vy + 2) * (vz + 2);
  // Rounds vz + 2 bits up to whole words: vz = 30 needs one, vz = 31 two.
  size_t words = (size_t)((vz + 33) >> 5) * (vx + 2) * (vy + 2);
  int grew = 0;
  if (!g.colour_cells || g.capacity < cells * 4 || g.bit_capacity < words) {
    int32_t* c = (int32_t*)realloc(g.colour_cells, cells * 4);
    // Stored at once because realloc may have released the old block; on a later failure
    // voxel_grid_free then frees valid pointers.
    if (c) g.colour_cells = c;
    int32_t* s = c ? (int32_t*)realloc(g.surface_cells, cells * 4) : nullptr;
    if (s) g.surface_cells = s;
    uint32_t* b1 = s ? (uint32_t*)realloc(g.solid_bits, words * 4) : nullptr;
    if (b1) g.solid_bits = b1;
    uint32_t* b2 = b1 ? (uint32_t*)realloc(g.surface_bits, words * 4) : nullptr;
    if (b2) g.surface_bits = b2;
    if (!b2) {
      voxel_grid_free();
      return -1;
    }
    g.capacity = cells * 4;
    g.bit_capacity = words;
    grew = 1;
  }
  g.vx = vx, g.vy = vy, g.vz = vz;
  g.column = vz + 2;
  g.words = (vz + 33) >> 5;
  // Compared with layout, not vx, since a pool stop sets vx to 0.
  if (grew || g.layout[0] != vx || g.layout[1] != vy || g.layout[2] != vz) {
    // A new layout: no solid from the old one may show through.
    g.layout[0] = vx, g.layout[1] = vy, g.layout[2] = vz;
    // The slice functions clear only inner columns, so border bits rely on this.
    memset(g.solid_bits, 0, words * 4);
    memset(g.surface_bits, 0, words * 4);
    build_tables(g);
  }
  return grew;
}

// Normals of slice x are computed at index x + 1, making vx + 1 the last useful index.
int voxel_pipeline_end(void) { return voxel_grid.vx + 2; }

void voxel_cell_position(int x, int y, int z, double out[3]) {
  const voxel_grid_t& g = voxel_grid;
  out[0] = (x - 1) * g.spacing - g.extent[0];
  out[1] = (y - 1) * g.spacing - g.extent[1];
  out[2] = (z - 1) * g.spacing - g.extent[2];
}
