// bytes: the rules on raw bytes that the formats share: the CRC-32 and the
// little- and big-endian reads and writes of unaligned integers. It sits at
// the bottom beside platform and uses nothing, so every reader and writer of
// a format (archives, pictures, sounds, maps, datagrams, standalone programs,
// screenshots, BMPs, machine code) takes the same ones.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- CRC-32 ---------------------------------------------------------------------
// The CRC-32 of ZIP, PNG and zlib (one reflected polynomial, bytes_crc.cpp; the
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

// ---- Byte order -------------------------------------------------------------------
// Reads of an unaligned integer at p; the caller has checked the bounds. The
// 16-bit reads give their value as a 32-bit one, as the formats' arithmetic
// takes it.
static inline uint32_t bytes_u16le(const uint8_t *p) { return p[0] | (uint32_t)p[1] << 8; }
static inline uint32_t bytes_u32le(const uint8_t *p) {
  return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static inline uint64_t bytes_u64le(const uint8_t *p) {
  return bytes_u32le(p) | (uint64_t)bytes_u32le(p + 4) << 32;
}
static inline int16_t bytes_i16le(const uint8_t *p) { return (int16_t)bytes_u16le(p); }
static inline int32_t bytes_i32le(const uint8_t *p) { return (int32_t)bytes_u32le(p); }
static inline uint32_t bytes_u16be(const uint8_t *p) { return (uint32_t)p[0] << 8 | p[1]; }
static inline uint32_t bytes_u32be(const uint8_t *p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// Writes of the low 16 or 32 bits of v at p.
static inline void bytes_put16le(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
static inline void bytes_put32le(uint8_t *p, uint32_t v) {
  bytes_put16le(p, v);
  bytes_put16le(p + 2, v >> 16);
}
static inline void bytes_put32be(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)(v >> 24);
  p[1] = (uint8_t)(v >> 16);
  p[2] = (uint8_t)(v >> 8);
  p[3] = (uint8_t)v;
}
