// bytes: the rules on raw bytes that the formats share: the CRC-32. It sits
// at the bottom beside platform and uses nothing, so every reader and writer
// of a format (archives, maps, datagrams, standalone programs, screenshots)
// takes the same one.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- CRC-32 ---------------------------------------------------------------------
// The CRC-32 of ZIP, PNG and zlib (reflected polynomial 0xEDB88320, the
// register inverted before and after): continues crc, which starts at 0,
// over data[0..n), so a run split across calls gives the same value.
uint32_t bytes_crc32(uint32_t crc, const void *data, size_t n);
// The bare register over data[0..n), inverted neither before nor after:
// bytes_crc32(c, d, n) == ~bytes_crc32_register(~c, d, n). For the values
// that start the register at 0xFFFFFFFF (or 0) and keep it as it stands.
uint32_t bytes_crc32_register(uint32_t reg, const void *data, size_t n);
// bytes_crc32 by the tables alone (fast 0) or with carry-less multiplication
// (fast 1, only where the processor has it); bytes_crc32 takes the fast way
// where it can.
uint32_t bytes_crc32_with(uint32_t crc, const void *data, size_t n, int fast);

