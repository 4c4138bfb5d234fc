// The CRC-32 (reflected polynomial 0xEDB88320) of ZIP members, PNG chunks,
// datagrams, map values and names. ZIP members are checked as they are read,
// so the check runs beside inflate on every byte: processors with carry-less
// multiplication fold 64 bytes a step with it; the others, and the last
// bytes of a run, go through eight tables.
#include <cstring>

#include <immintrin.h>

#include "bytes/bytes.h"

// Eight tables, so that eight bytes are folded in per step: table 0 is the
// byte-wise table, table k the effect of a byte followed by k zero bytes.
struct crc_tables {
  uint32_t t[8][256];
};
static constexpr crc_tables make_crc_tables() {
  crc_tables c{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t v = i;
    for (int k = 0; k < 8; k++) v = v & 1 ? 0xEDB88320u ^ (v >> 1) : v >> 1;
    c.t[0][i] = v;
  }
  for (int k = 1; k < 8; k++)
    for (int i = 0; i < 256; i++) c.t[k][i] = (c.t[k - 1][i] >> 8) ^ c.t[0][c.t[k - 1][i] & 255];
  return c;
}
static constexpr crc_tables crc = make_crc_tables();

// The register c (the CRC before its final inversion) over data[0..n).
static uint32_t crc_by_tables(uint32_t c, const uint8_t *p, size_t n) {
  for (; n >= 8; p += 8, n -= 8) {
    uint32_t a, b;
    memcpy(&a, p, 4);  // little-endian, as on i386
    memcpy(&b, p + 4, 4);
    a ^= c;
    c = crc.t[7][a & 255] ^ crc.t[6][(a >> 8) & 255] ^ crc.t[5][(a >> 16) & 255] ^
        crc.t[4][a >> 24] ^ crc.t[3][b & 255] ^ crc.t[2][(b >> 8) & 255] ^
        crc.t[1][(b >> 16) & 255] ^ crc.t[0][b >> 24];
  }
  for (; n; p++, n--) c = crc.t[0][(c ^ *p) & 255] ^ (c >> 8);
  return c;
}

#define CLMUL_FN __attribute__((target("pclmul,sse2")))

static inline CLMUL_FN __m128i load(const uint8_t *q) { return _mm_loadu_si128((const __m128i *)q); }

// a folded forward by the distance whose two constants k holds, added to b
static inline CLMUL_FN __m128i fold(__m128i a, __m128i k, __m128i b) {
  __m128i lo = _mm_clmulepi64_si128(a, k, 0x00), hi = _mm_clmulepi64_si128(a, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), b);
}

// The register c over n bytes, n a multiple of 16 and at least 64, by
// carry-less multiplication: four 128-bit lanes are folded forward 512 bits
// at a time, then into one lane, which is reduced to 64 and then, by Barrett
// reduction, to 32 bits. The constants are x^k mod P, bit-reflected and
// shifted left by one: k1 = x^(512+32), k2 = x^(512-32), k3 = x^(128+32),
// k4 = x^(128-32), k5 = x^64; P' is the polynomial and mu = x^64 / P.
static CLMUL_FN uint32_t crc_by_clmul(uint32_t c, const uint8_t *p, size_t n) {
  const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596LL, 0x154442bd4LL);
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);
  const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124LL);
  const __m128i poly = _mm_set_epi64x(0x1f7011641LL, 0x1db710641LL);
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128((int)c));
  __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
  for (p += 64, n -= 64; n >= 64; p += 64, n -= 64) {
    x1 = fold(x1, k1k2, load(p));
    x2 = fold(x2, k1k2, load(p + 16));
    x3 = fold(x3, k1k2, load(p + 32));
    x4 = fold(x4, k1k2, load(p + 48));
  }
  x1 = fold(fold(fold(x1, k3k4, x2), k3k4, x3), k3k4, x4);
  for (; n >= 16; p += 16, n -= 16) x1 = fold(x1, k3k4, load(p));
  // 128 bits to 64: the low half times k4 added to the high half, then the
  // low 32 bits of that times k5 added to the rest.
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00));
  // Barrett reduction: the quotient by mu, times P, cancels all but 32 bits.
  __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
  q = _mm_clmulepi64_si128(_mm_and_si128(q, low32), poly, 0x00);
  return (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(_mm_xor_si128(x1, q), 4));
}

// The processor's answer through the compiler's own probe: this library sits
// beside the platform layer, not above it, and uses nothing (its native test
// builds compile it alone).
static const bool have_clmul = __builtin_cpu_supports("pclmul");

// The register c over data[0..n), the fast way where asked.
static uint32_t crc_register(uint32_t c, const uint8_t *p, size_t n, int fast) {
  if (fast && n >= 64) {
    size_t m = n & ~(size_t)15;
    c = crc_by_clmul(c, p, m);
    p += m, n -= m;
  }
  return crc_by_tables(c, p, n);
}

uint32_t bytes_crc32_with(uint32_t crc, const void *data, size_t n, int fast) {
  return ~crc_register(~crc, (const uint8_t *)data, n, fast);
}

uint32_t bytes_crc32(uint32_t crc, const void *data, size_t n) {
  return ~crc_register(~crc, (const uint8_t *)data, n, have_clmul);
}

uint32_t bytes_crc32_register(uint32_t reg, const void *data, size_t n) {
  return crc_register(reg, (const uint8_t *)data, n, have_clmul);
}
