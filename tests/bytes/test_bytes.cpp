// The CRC-32 against zlib's crc32 and against its bit-by-bit definition, by
// both of its ways (the tables, and carry-less multiplication where the
// processor has it), whole and split across calls; the byte-order reads and
// writes against memcpy, in the processor's order and swapped.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bytes/bytes.h"
#ifdef QP_HAVE_ZLIB
#include <zlib.h>
#endif

// The definition: the register inverted, then one bit at a time.
static uint32_t crc_bitwise(uint32_t c, const uint8_t *p, size_t n) {
  c = ~c;
  for (size_t i = 0; i < n; i++) {
    c ^= p[i];
    for (int k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

// The independent reference: zlib where it is installed, else the definition.
static uint32_t crc_reference(const uint8_t *p, size_t n) {
#ifdef QP_HAVE_ZLIB
  return (uint32_t)crc32(0, p, (uInt)n);
#else
  return crc_bitwise(0, p, n);
#endif
}

static std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (uint8_t &b : v) b = (uint8_t)((seed = seed * 1664525u + 1013904223u) >> 24);
  return v;
}

static const bool clmul = __builtin_cpu_supports("pclmul");

// Every length up to a few folding steps, at every alignment, continued from
// a value; and the standard check value of "123456789".
TEST(Bytes, Crc32AgreesWithItsDefinition) {
  std::vector<uint8_t> d = random_bytes(700, 5);
  int wrong = 0;
  for (size_t at = 0; at < 16; at++)
    for (size_t n = 0; at + n <= 600; n++) {
      uint32_t want = crc_bitwise(0x9E3779B9u, d.data() + at, n);
      wrong += bytes_crc32_with(0x9E3779B9u, d.data() + at, n, 0) != want;
      if (clmul) wrong += bytes_crc32_with(0x9E3779B9u, d.data() + at, n, 1) != want;
      wrong += bytes_crc32(0x9E3779B9u, d.data() + at, n) != want;
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(bytes_crc32(0, (const uint8_t *)"123456789", 9), 0xCBF43926u);
}

// The lengths around the fast way's steps (16-byte lanes, 64-byte folds) at
// unaligned starts, whole, through the bare register, and split across two
// calls at every cut.
TEST(Bytes, Crc32AgreesWithZlibWholeAndSplit) {
  const size_t lengths[] = {0, 1, 7, 8, 63, 64, 65, 4099};
  std::vector<uint8_t> d = random_bytes(4099 + 16, 11);
  for (size_t n : lengths)
    for (size_t at : {0, 1, 3, 8, 13}) {
      const uint8_t *p = d.data() + at;
      uint32_t want = crc_reference(p, n);
      EXPECT_EQ(bytes_crc32(0, p, n), want) << n << " at " << at;
      EXPECT_EQ(bytes_crc32_with(0, p, n, 0), want) << n << " at " << at;
      if (clmul) {
        EXPECT_EQ(bytes_crc32_with(0, p, n, 1), want) << n << " at " << at;
      }
      EXPECT_EQ(~bytes_crc32_register(0xFFFFFFFFu, p, n), want) << n << " at " << at;
      int wrong = 0;
      for (size_t cut = 0; cut <= n; cut++) {
        wrong += bytes_crc32(bytes_crc32(0, p, cut), p + cut, n - cut) != want;
        wrong += ~bytes_crc32_register(bytes_crc32_register(0xFFFFFFFFu, p, cut), p + cut, n - cut) != want;
      }
      EXPECT_EQ(wrong, 0) << n << " at " << at;
    }
}

// On this little-endian processor memcpy gives the little-endian value and
// its byte swap the big-endian one, at every alignment; the writes put the
// bytes that memcpy of that value puts.
TEST(Bytes, ByteOrderAgreesWithMemcpy) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
  std::vector<uint8_t> d = random_bytes(4096 + 16, 23);
  int wrong = 0;
  for (size_t at = 0; at + 8 <= d.size(); at++) {
    const uint8_t *p = d.data() + at;
    uint16_t v16;
    uint32_t v32;
    uint64_t v64;
    memcpy(&v16, p, 2);
    memcpy(&v32, p, 4);
    memcpy(&v64, p, 8);
    wrong += bytes_u16le(p) != v16;
    wrong += bytes_u32le(p) != v32;
    wrong += bytes_u64le(p) != v64;
    wrong += bytes_i16le(p) != (int16_t)v16;
    wrong += bytes_i32le(p) != (int32_t)v32;
    wrong += bytes_u16be(p) != __builtin_bswap16(v16);
    wrong += bytes_u32be(p) != __builtin_bswap32(v32);
    uint8_t out[4], want[4];
    bytes_put16le(out, v32);
    memcpy(want, &v16, 2);
    wrong += memcmp(out, want, 2) != 0;
    bytes_put32le(out, v32);
    wrong += memcmp(out, p, 4) != 0;
    bytes_put32be(out, v32);
    uint32_t swapped = __builtin_bswap32(v32);
    memcpy(want, &swapped, 4);
    wrong += memcmp(out, want, 4) != 0;
  }
  EXPECT_EQ(wrong, 0);
  const uint8_t high[4] = {0xFF, 0xFE, 0x80, 0x81};
  EXPECT_EQ(bytes_i16le(high), -257);  // 0xFEFF
  EXPECT_EQ(bytes_i32le(high), (int32_t)0x8180FEFFu);
  EXPECT_EQ(bytes_u16be(high), 0xFFFEu);
  EXPECT_EQ(bytes_u32be(high), 0xFFFE8081u);
}
