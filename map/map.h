// map: the sector map engine. What start-up and shutdown call: the engine's
// set-up (processor features, CRC-32 table, tile table with tile 0) and its
// release. Loading, collision and the renderer come later.
#pragma once
#include <cstdint>

void map_engine_init(void);
void map_engine_free(void);
// The CRC-32 (reflected 0xEDB88320) of the engine's table.
uint32_t map_crc32(const void* data, int n);
extern uint32_t map_cpu_flags;
extern int map_tile_count;
