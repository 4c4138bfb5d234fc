// The map drawing entry: depth buffer, the views of the renderers, and the
// choice between the portal renderer (unlit, or lit with shadow passes) and
// the fallback renderer for a camera in no sector.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "map/map_render.h"

int maprender_threads = 1;

// Own depth buffer for frames without one; it only grows.
static uint8_t *own_depth;
static size_t own_depth_bytes;

void maprender_fill_rows(const frame_desc &f, uint32_t value) {
  for (int y = 0; y < f.height; y++) fill32((char *)f.base + (size_t)y * f.pitch, value, f.width * 4);
}

// The depth plane of a frame (rows pitch bytes apart) far away everywhere.
static void fill_depth_rows(const frame_desc &frame, uint8_t *plane) {
  frame_desc depth = frame;
  depth.base = (uint32_t *)plane;
  maprender_fill_rows(depth, 0x7f7f7f7fu);
}

static uint32_t mxcsr_read(void) {
  uint32_t m;
  __asm__ volatile("stmxcsr %0" : "=m"(m));
  return m;
}
static void mxcsr_write(uint32_t m) { __asm__ volatile("ldmxcsr %0" : : "m"(m)); }

// The lit road: light records, the camera pass, the light passes when the
// map changed, then the lit fill and the sprites.
static void draw_lit(const view_record &view, map_state &st, map_view &mv, int camera_sector) {
  int n = 0;
  for (int i = st.light_count - 1; i >= 0; i--) {
    int sp = st.light_list[i];
    if (sp < 0 || sp >= st.sprite_capacity || st.sprites[sp].sector < 0) continue;
    const map_sprite &s = st.sprites[sp];
    int type = (s.flags >> MAP_SPRITE_LIGHT_TYPE_SHIFT) & 7;
    int cone = (s.flags >> MAP_SPRITE_CONE_SHIFT) & 1023;
    if (type >= 1 && type <= 6 && cone == 0) continue;
    if (n >= MAP_LIGHT_MAX) break;
    map_light &l = maprender_lights[n++];
    memcpy(l.pos, s.pos, sizeof l.pos);
    const float *dir = type <= 2 ? s.down : type <= 4 ? s.forward : s.right;
    float sign = (type == 2 || type == 4 || type == 6) ? -1.0f : 1.0f;
    for (int k = 0; k < 3; k++) l.dir[k] = type == 0 ? 0.0f : dir[k] * sign;
    l.sector = s.sector;
    l.colour[0] = s.colour[3] / 8192.0f;
    l.colour[1] = s.colour[2] / 8192.0f;
    l.colour[2] = s.colour[1] / 8192.0f;
    l.cone_cos = type == 0 ? -1.0f : (float)std::cos(cone * M_PI / 1024.0);
    l.flags = 1;
  }
  maprender_light_count = n;
  for (int k = 0; k < 3; k++) voxel_light_list.ambient[k] = map_ambient[k];
  maprender_pass = MAPRENDER_PASS_CAMERA;
  maprender_traverse(&view, &st, &mv, camera_sector);
  view_record camera = maprender_view;
  maprender_pass = MAPRENDER_PASS_LIGHT;
  if (map_changed) {
    map_changed = 0;
    maprender_reset_light_buffers(-1);
    for (int i = 0; i < n; i++) {
      maprender_light_index = i;
      view_record lv = view;
      memcpy(lv.pos, maprender_lights[i].pos, sizeof lv.pos);
      maprender_traverse(&lv, &st, &mv, maprender_lights[i].sector);
    }
    maprender_set_view(&camera);
  }
  if (maprender_poly_count > 0)
    parallel_for(maprender_lit_worker, 0, maprender_poly_count, maprender_threads);
  maprender_draw_sprites();
  voxel_light_list.count = -1;
}

void map_draw(const frame_desc *frame, int depth_offset, int camera_sector, const double *pos,
              const double *right, const double *down, const double *forward, double hx, double hy,
              double hz) {
  // The renderer works in round-to-nearest without flush-to-zero; the
  // caller's control and status word comes back exactly as it was.
  uint32_t caller_mxcsr = mxcsr_read();
  mxcsr_write(0x1F80);
  render_lock();
  map_state &st = *map_current;
  map_view &mv = *map_current_view();
  int previous_sector = mv.camera_sector;
  bool fallback = camera_sector < 0;

  uint8_t *plane = (uint8_t *)frame->base + depth_offset;
  if (depth_offset != 0) {
    if (previous_sector < 0 || fallback) fill_depth_rows(*frame, plane);
  } else {
    size_t need = (size_t)frame->pitch * (size_t)frame->height + 256;
    bool fresh = false;
    if (!own_depth || own_depth_bytes < need) {
      free(own_depth);
      own_depth = (uint8_t *)malloc(need);
      own_depth_bytes = own_depth ? need : 0;
      fresh = true;
    }
    if (!own_depth) {
      render_unlock();
      mxcsr_write(caller_mxcsr);
      return;
    }
    // The plane starts inside the buffer, 128 bytes past a multiple of 256
    // from the frame, so a pixel and its depth never share a cache set.
    plane = own_depth + (((uintptr_t)frame->base + 128 - (uintptr_t)own_depth) & 255);
    // A new buffer holds no depths yet: it starts far away everywhere.
    if (fresh || fallback || (st.light_count < 1 && previous_sector < 0)) fill_depth_rows(*frame, plane);
  }

  view_record view;
  memset(&view, 0, sizeof view);
  view.frame = *frame;
  view.depth = *frame;
  view.depth.base = (uint32_t *)plane;
  for (int k = 0; k < 3; k++) {
    view.pos[k] = (float)pos[k];
    view.right[k] = (float)right[k];
    view.down[k] = (float)down[k];
    view.forward[k] = (float)forward[k];
  }
  view.hx = (float)hx, view.hy = (float)hy, view.hz = (float)hz;

  // The rasteriser draws what the map hands it in camera space.
  view_record raster = view;
  memset(raster.pos, 0, sizeof raster.pos + sizeof raster.right + sizeof raster.down + sizeof raster.forward);
  raster.right[0] = raster.down[1] = raster.forward[2] = 1.0f;
  polyraster_load_view_record(&raster);
  int plane_offset = (int)(intptr_t)(plane - (uint8_t *)frame->base);
  static const double zero[3] = {0, 0, 0}, ex[3] = {1, 0, 0}, ey[3] = {0, 1, 0}, ez[3] = {0, 0, 1};
  sphere_set_view((int)map_cpu_features, frame, plane_offset, zero, ex, ey, ez, hx, hy, hz);
  qrt_set_view(frame, plane_offset, zero, ex, ey, ez, (float)hx, (float)hy, (float)hz);

  for (int k = 0; k < 3; k++) {
    mv.pos[k] = view.pos[k];
    mv.right[k] = view.right[k];
    mv.down[k] = view.down[k];
    mv.forward[k] = view.forward[k];
  }
  mv.camera_sector = camera_sector;
  mv.hx = view.hx, mv.hy = view.hy, mv.hz = view.hz;
  mv.mode = 3;
  mv.refl_factor = 0;
  maprender_map_view = &mv;

  voxel_light_list.count = -1;
  if (fallback) {
    maprender_visited_valid = 0;
    static const float ip[3] = {0, 0, 0}, ir[3] = {1, 0, 0}, id[3] = {0, 1, 0}, ifw[3] = {0, 0, 1};
    view_record identity = view;
    memcpy(identity.pos, ip, sizeof ip);
    memcpy(identity.right, ir, sizeof ir);
    memcpy(identity.down, id, sizeof id);
    memcpy(identity.forward, ifw, sizeof ifw);
    draw_map_polygons(&identity, &mv, 0);
  } else if (st.light_count < 1) {
    maprender_light_count = 0;
    maprender_pass = MAPRENDER_PASS_CAMERA;
    maprender_traverse(&view, &st, &mv, camera_sector);
    if (maprender_poly_count > 0)
      parallel_for(maprender_unlit_worker, 0, maprender_poly_count, maprender_threads);
    maprender_draw_sprites();
  } else {
    draw_lit(view, st, mv, camera_sector);
  }

  render_unlock();
  mxcsr_write(caller_mxcsr);
}

void maprender_draw_sprites(void) {
  if (!maprender_visited_valid) return;
  // The map lights for the voxel models of this pass, in camera space.
  voxel_light_list.count = maprender_light_count > 0 ? maprender_light_count : -1;
  for (int i = 0; i < maprender_light_count && i < VOXEL_MAX_LIGHTS; i++) {
    voxel_light &v = voxel_light_list.lights[i];
    const map_light &l = maprender_lights[i];
    v.sector = l.sector;
    for (int k = 0; k < 3; k++) v.pos[k] = maprender_light_cam_pos[i][k], v.colour[k] = l.colour[k];
    v.flag = l.flags & 1;
  }
  for (int k = 0; k < 3; k++) voxel_light_list.ambient[k] = map_ambient[k];
  map_state &st = *map_current;
  int ns = std::min(st.sector_count, (int)maprender_visited.size());
  for (int si = ns - 1; si >= 0; si--) {
    if (!maprender_visited[(size_t)si]) continue;
    int guard = st.sprite_capacity;
    for (int p = st.sectors[si].first_sprite; p >= 0 && p < st.sprite_capacity && guard-- > 0;
         p = st.sprites[p].next) {
      const map_sprite &sp = st.sprites[p];
      if (sp.sector != si) break;
      if (!(sp.flags & MAP_SPRITE_INVISIBLE)) draw_map_sprite(&maprender_view, &sp);
    }
  }
  voxel_light_list.count = -1;
}

void map_render_free(void) {
  maprender_release();
  for (map_light &l : maprender_lights) {
    std::vector<uint8_t>().swap(l.visited);
    std::vector<int>().swap(l.heads);
    std::vector<light_surface>().swap(l.surfaces);
    std::vector<float>().swap(l.points);
    l.surface_count = l.point_count = 0;
  }
  free(own_depth);
  own_depth = nullptr;
  own_depth_bytes = 0;
}
