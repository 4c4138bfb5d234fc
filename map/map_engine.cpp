// Map engine set-up and release.
#include "map/map.h"
#include "platform/platform.h"

#include <cstdlib>

uint32_t map_cpu_flags;
int map_tile_count;
static uint32_t crc_table[256];
static void* tile_table;

void map_engine_init(void) {
  map_cpu_flags = cpu_feature_flags;
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    crc_table[i] = c;
  }
  // Tile 0 is always there (the sky picture is loaded with the first map).
  if (!tile_table) tile_table = calloc(1, 64);
  map_tile_count = tile_table ? 1 : 0;
}

void map_engine_free(void) {
  free(tile_table);
  tile_table = nullptr;
  map_tile_count = 0;
}

uint32_t map_crc32(const void* data, int n) {
  const uint8_t* p = (const uint8_t*)data;
  uint32_t c = 0xFFFFFFFFu;
  for (int i = 0; i < n; i++) c = crc_table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}
