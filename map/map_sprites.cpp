// One map sprite: a flat picture that may turn towards the viewer, a voxel
// model, or a shaded sphere.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "map/map_render.h"

static bool names_model(const char *name) {
  size_t n = strlen(name);
  return n >= 5 && strcasecmp(name + n - 4, ".QRT") == 0;
}

static double len3(const float v[3]) { return std::sqrt((double)v[0] * v[0] + (double)v[1] * v[1] + (double)v[2] * v[2]); }

// Spheres and voxel models go to the sphere and voxel-model renderers, whose
// views map_draw sets to the frame with an identity camera.
static void sprite_sphere(double x, double y, double z, double radius, uint32_t colour) {
  world_to_camera_d(&x, &y, &z);
  sphere_draw(x, y, z, radius, (int)(colour & 0xFFFFFF), 38.4);
}

// 1 when the model was drawn (0: no model by that name).
static int sprite_model(const char *name, const map_sprite *sp, uint32_t colour) {
  const qrt_model *m = qrt_cache_load(name);
  if (!m) return 0;
  int big = std::max(m->header.xsiz, std::max(m->header.ysiz, m->header.zsiz));
  if (big <= 0) return 1;  // an empty model draws nothing
  double p[3] = {sp->pos[0], sp->pos[1], sp->pos[2]}, ax[3][3];
  world_to_camera_d(&p[0], &p[1], &p[2]);
  const float *src[3] = {sp->right, sp->down, sp->forward};
  const double scale[3] = {2.0 / big, 2.0 / big, -2.0 / big};
  for (int a = 0; a < 3; a++) {
    for (int k = 0; k < 3; k++) ax[a][k] = src[a][k] * scale[a];
    dir_to_camera_d(&ax[a][0], &ax[a][1], &ax[a][2]);
  }
  // Right gives the model's x steps, down its z steps, forward its y steps.
  qrt_draw(m, p[0], p[1], p[2], ax[0][0], ax[0][1], ax[0][2], ax[1][0], ax[1][1], ax[1][2], ax[2][0],
           ax[2][1], ax[2][2], (int)(colour & 0xFFFFFF), 48.0);
  return 1;
}

void draw_map_sprite(const view_record *view, const map_sprite *sp) {
  uint32_t colour = map_colour_word(sp->colour);
  if (sp->tile < 0 || sp->tile >= tile_table.count) {
    sprite_sphere(sp->pos[0], sp->pos[1], sp->pos[2], sp->radius, colour);
    return;
  }
  tile_record *tile = &tile_table.records[sp->tile];
  if (names_model(tile->name)) {
    double r2 = len3(sp->right), d2 = len3(sp->down), f2 = len3(sp->forward);
    double mean = std::sqrt((r2 * r2 + d2 * d2 + f2 * f2) / 3.0);
    if (!sprite_model(tile->name, sp, colour))
      sprite_sphere(sp->pos[0], sp->pos[1], sp->pos[2], mean, colour);
    return;
  }
  // A picture: the axes by the facing.
  const map_view &v = *maprender_map_view;
  float r[3], d[3];
  int facing = sp->flags & MAP_SPRITE_FACING;
  double lr = len3(sp->right), ld = len3(sp->down);
  for (int k = 0; k < 3; k++) {
    r[k] = sp->right[k];
    d[k] = sp->down[k];
    if (facing == 0x10 || facing == 0x20) r[k] = (float)(v.right[k] * lr);
    if (facing == 0x20) d[k] = (float)(v.down[k] * ld);
  }
  poly_vertex c[4];
  const float su[4] = {-1, 1, 1, -1}, sd[4] = {-1, -1, 1, 1};
  const float tu[4] = {0, 1, 1, 0}, tv[4] = {0, 0, 1, 1};
  for (int i = 0; i < 4; i++) {
    c[i].x = sp->pos[0] + su[i] * r[0] + sd[i] * d[0];
    c[i].y = sp->pos[1] + su[i] * r[1] + sd[i] * d[1];
    c[i].z = sp->pos[2] + su[i] * r[2] + sd[i] * d[2];
    world_to_camera(&c[i].x, &c[i].y, &c[i].z);
    // 1 % nearer at the same screen place: a sprite on a wall wins the
    // depth test; the texture coordinates stay inside the tile.
    c[i].x *= 0.99f, c[i].y *= 0.99f, c[i].z *= 0.99f;
    c[i].u = tu[i] * 0.99f, c[i].v = tv[i] * 0.99f;
    c[i].next = i < 3 ? 1 : -3;
  }
  int flags = POLYRASTER_ALPHA_INVERT | POLYRASTER_NO_CULL;
  if (sp->flags & MAP_SPRITE_1WAY) {
    flags = POLYRASTER_ALPHA_INVERT;
    if (sp->flags & MAP_SPRITE_FLIPPED) std::swap(c[0], c[2]), c[0].next = 1, c[2].next = 1;
  }
  map_polygon_hook(view, c, 4, tile, colour, nullptr, flags);
}
