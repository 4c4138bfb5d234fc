// QRT voxel-model files made for tests: the header, the voxels ordered by
// x, then y, then z, and the per-slice and per-column counts; and the
// surface of a solid box as such a model.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

struct voxel { int x, y, z; uint8_t b, g, r, faces, normal; };

// A QRT file of the given size and voxels (sorted here by x, y, z).
inline std::vector<uint8_t> qrt_file(int xs, int ys, int zs, std::vector<voxel> v) {
  std::sort(v.begin(), v.end(), [](const voxel &a, const voxel &b) {
    return a.x != b.x ? a.x < b.x : a.y != b.y ? a.y < b.y : a.z < b.z;
  });
  std::vector<uint8_t> f = {'Q', 'r', 't', 'm'};
  auto p32 = [&](uint32_t x) {
    for (int i = 0; i < 4; i++) f.push_back((uint8_t)(x >> (8 * i)));
  };
  auto pf = [&](float x) {
    uint32_t b;
    memcpy(&b, &x, 4);
    p32(b);
  };
  p32((uint32_t)xs), p32((uint32_t)ys), p32((uint32_t)zs);
  pf(xs / 2.0f), pf(ys / 2.0f), pf(zs / 2.0f);
  p32((uint32_t)v.size());
  for (auto &e : v) {
    f.insert(f.end(), {e.b, e.g, e.r, 128, (uint8_t)e.z, (uint8_t)(e.z >> 8), e.faces, e.normal});
  }
  for (int x = 0; x < xs; x++) {
    uint32_t n = 0;
    for (auto &e : v) n += e.x == x;
    p32(n);
  }
  for (int x = 0; x < xs; x++)
    for (int y = 0; y < ys; y++) {
      uint32_t n = 0;
      for (auto &e : v) n += e.x == x && e.y == y;
      f.push_back((uint8_t)n), f.push_back((uint8_t)(n >> 8));
    }
  return f;
}

// The surface of a solid box: every voxel with a face open to the outside,
// its faces byte naming exactly those faces.
inline std::vector<voxel> box_surface(int xs, int ys, int zs) {
  std::vector<voxel> v;
  for (int x = 0; x < xs; x++)
    for (int y = 0; y < ys; y++)
      for (int z = 0; z < zs; z++) {
        int f = (x == 0 ? 1 : 0) | (x == xs - 1 ? 2 : 0) | (y == 0 ? 4 : 0) | (y == ys - 1 ? 8 : 0) |
                (z == 0 ? 16 : 0) | (z == zs - 1 ? 32 : 0);
        if (f) v.push_back({x, y, z, 40, 160, 220, (uint8_t)f, 255});
      }
  return v;
}
