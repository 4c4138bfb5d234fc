// The fallback map renderer: used when the camera lies in no sector. It walks
// sectors from the camera's (or all of them), draws their planes and wall
// pieces through the depth-tested rasteriser, and reaches further sectors
// through openings that still show a pixel in the depth buffer.
#include <cmath>

#include "map/map_render.h"

using namespace mapi;

// Sector list and visited marks, sized by the sector count (they only grow).
static std::vector<int> sector_list;
static std::vector<uint8_t> sector_seen;

// A wall piece's quad (its top at p0 and p1, then its bottom at p1 and p0)
// with texture coordinates, clipped where its bottom crosses its top. s runs
// from 0 at p0 to len at p1; u = u offset + u scale s + shear x (z - z_a),
// v = v offset + v scale (z - z_ref) + shear y s. Returns the vertex count in
// out (camera space).
static int textured_quad(const wall_quad &q, const map_surface &s, double len, double z_a, double z_ref,
                         poly_vertex out[4]) {
  poly_vertex v[4];
  const double ss[4] = {0, len, len, 0};
  for (int i = 0; i < 4; i++) {
    v[i].x = (float)q.x[i], v[i].y = (float)q.y[i], v[i].z = (float)q.z[i];
    v[i].u = (float)(s.u_offset + s.u_scale * ss[i] + s.shear_x * (q.z[i] - z_a));
    v[i].v = (float)(s.v_offset + s.v_scale * (q.z[i] - z_ref) + s.shear_y * ss[i]);
  }
  int n = clip_quad_plane(v, out);
  for (int i = 0; i < n; i++) world_to_camera(&out[i].x, &out[i].y, &out[i].z);
  return n;
}

void draw_map_polygons(const view_record *view, map_view *mv, int) {
  maprender_map_view = mv;
  map_state &st = *map_current;
  int ns = st.sector_count;
  double cx = mv->pos[0], cy = mv->pos[1], cz = mv->pos[2];
  int found = mv->camera_sector;
  map_find_sector(mv->pos[0], mv->pos[1], mv->pos[2], &found);
  if ((int)sector_list.size() < ns + 1) sector_list.resize((size_t)ns + 1);
  sector_seen.assign((size_t)ns + 1, 0);
  int count = 0;
  if (found >= 0 && found < ns) {
    sector_list[count++] = found;
    sector_seen[found] = 1;
  } else {
    maprender_fill_rows(view->frame, 0);
    for (int i = 0; i < ns; i++) sector_list[count++] = i, sector_seen[i] = 1;
  }
  map_wall_ref nb[256];
  for (int li = 0; li < count; li++) {
    int si = sector_list[li];
    const map_sector &S = st.sectors[si];
    if (!S.walls || S.wall_count < 1) continue;
    if (map_surface_height(&S, 0, cx, cy) <= cz) draw_sector_plane(view, &S, 0, map_colour_word(S.ceiling.colour));
    if (map_surface_height(&S, 1, cx, cy) > cz) draw_sector_plane(view, &S, 1, map_colour_word(S.floor.colour));
    for (int wi = 0; wi < S.wall_count; wi++) {
      const map_wall &w0 = S.walls[wi];
      int wn = mapi::wall_next(S, wi);
      if (wn < 0) continue;
      const map_wall &w1 = S.walls[wn];
      double dx = w1.x - w0.x, dy = w1.y - w0.y;
      if (dx * (cy - w0.y) - dy * (cx - w0.x) < 0) continue;
      double len = std::sqrt(dx * dx + dy * dy);
      const map_surface &surf = w0.surface;
      uint32_t colour = map_colour_word(surf.colour);
      tile_record *tile = maprender_tile(surf.tile);
      int k = walls_at_segment(si, wi, nb, 256);
      wall_quad own = wall_piece_quad({&S, &S, 0, 1}, w0.x, w0.y, w1.x, w1.y);
      bool one_way = (surf.flags & MAP_SURF_1WAY) != 0;
      bool sky = ((surf.flags >> MAP_SURF_SKY_SHIFT) & 1) != 0;
      bool rel = (surf.flags & MAP_SURF_RELALIGN) != 0;
      // Solid piece j is piece 2j of the cut; the opening above it, of the
      // sector N_{j-1} behind, piece 2j - 1.
      for (int j = 0; j <= k; j++) {
        if (j > 0) {
          int nsi = nb[j - 1].sector;
          if (!sector_seen[nsi] || one_way) {
            if (dist2_point_segment(cx, cy, w0.x, w0.y, w1.x, w1.y) <= 1.0001e-6) {
              if (!sector_seen[nsi]) sector_list[count++] = nsi, sector_seen[nsi] = 1;
            } else {
              // The opening, held within the own span where it lies beyond it
              // at both ends.
              wall_quad o = wall_piece_quad(wall_piece_bounds(st, S, nb, k, 2 * j - 1), w0.x, w0.y, w1.x, w1.y);
              if (o.z[0] < own.z[0] && o.z[1] < own.z[1]) o.z[0] = own.z[0], o.z[1] = own.z[1];
              if (o.z[3] > own.z[3] && o.z[2] > own.z[2]) o.z[3] = own.z[3], o.z[2] = own.z[2];
              double z_ref = rel ? st.sectors[nsi].z[0] : S.z[0];
              poly_vertex out[4];
              int n = textured_quad(o, surf, len, o.z[3], z_ref, out);
              if (n >= 3) {
                if (!sector_seen[nsi] && polygon_visible_test(view, out, n))
                  sector_list[count++] = nsi, sector_seen[nsi] = 1;
                if (one_way) map_polygon_hook(view, out, n, tile, colour, nullptr, POLYRASTER_ALPHA_INVERT);
              }
            }
          }
        }
        double z_ref = S.z[0];
        if (rel) {
          if (k == 0)
            z_ref = S.z[1];
          else
            z_ref = st.sectors[nb[j == 0 ? 0 : j - 1].sector].z[0];
        }
        wall_quad q = wall_piece_quad(wall_piece_bounds(st, S, nb, k, 2 * j), w0.x, w0.y, w1.x, w1.y);
        poly_vertex out[4];
        int n = textured_quad(q, surf, len, q.z[0], z_ref, out);
        if (n < 3) continue;
        if (sky)
          draw_sky_polygon(view, out, n, tile, colour, &surf, 0);
        else
          map_polygon_hook(view, out, n, tile, colour, nullptr, 0);
      }
    }
  }
  // Sprites of every sector reached, from the highest sector down.
  for (int si = ns - 1; si >= 0; si--) {
    if (!sector_seen[si]) continue;
    int guard = st.sprite_capacity;
    for (int p = st.sectors[si].first_sprite; p >= 0 && p < st.sprite_capacity && guard-- > 0;
         p = st.sprites[p].next) {
      const map_sprite &sp = st.sprites[p];
      if (sp.sector != si) break;
      if (!(sp.flags & MAP_SPRITE_INVISIBLE)) draw_map_sprite(view, &sp);
    }
  }
}
