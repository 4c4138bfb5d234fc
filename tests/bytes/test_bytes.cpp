// The CRC-32 against zlib's crc32 and against its bit-by-bit definition, by
// both of its ways (the tables, and carry-less multiplication where the
// processor has it), whole and split across calls.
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
