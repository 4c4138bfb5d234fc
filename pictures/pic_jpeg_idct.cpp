// The JPEG decoder's inner loops in SSE2: the integer inverse DCT of one
// block into 8-bit samples, and the conversion of one row of Y, Cb and Cr
// samples (chroma at full or half width) to 0xAARRGGBB pixels.
//
// The transform is the Loeffler-Ligtenberg-Moschytz factorisation with
// 13-bit constants, the columns first with two extra bits of precision, then
// the rows: every product is a 16 x 16 -> 32 bit multiply-add, every sum
// 32 bits, so the samples are exactly those of the usual integer decoders.
#include "pictures/pic_local.h"

#include <emmintrin.h>

namespace {

enum : int {
  F0298 = 2446, F0390 = 3196, F0541 = 4433, F0765 = 6270, F0899 = 7373, F1175 = 9633,
  F1501 = 12299, F1847 = 15137, F1961 = 16069, F2053 = 16819, F2562 = 20995, F3072 = 25172,
};

// (a, b) repeated: multiplied with interleaved (x, y) lanes by madd, x*a + y*b.
inline __m128i pair(int a, int b) {
  return _mm_set_epi16((short)b, (short)a, (short)b, (short)a, (short)b, (short)a, (short)b, (short)a);
}

struct wide { __m128i lo, hi; };

inline wide madd(__m128i x, __m128i y, __m128i k) {
  return {_mm_madd_epi16(_mm_unpacklo_epi16(x, y), k), _mm_madd_epi16(_mm_unpackhi_epi16(x, y), k)};
}
inline wide add(wide a, wide b) { return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)}; }
inline wide sub(wide a, wide b) { return {_mm_sub_epi32(a.lo, b.lo), _mm_sub_epi32(a.hi, b.hi)}; }

// (v + bias) >> SHIFT, back to 16 bits with saturation.
template <int SHIFT>
inline __m128i descale(wide v, __m128i bias) {
  return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(v.lo, bias), SHIFT),
                         _mm_srai_epi32(_mm_add_epi32(v.hi, bias), SHIFT));
}

// One 1-D transform over the eight vectors (one per frequency), lane by lane.
template <int SHIFT>
inline void idct_1d(__m128i v[8], __m128i bias) {
  // Even part.
  wide t3 = madd(v[2], v[6], pair(F0541 + F0765, F0541));
  wide t2 = madd(v[2], v[6], pair(F0541, F0541 - F1847));
  wide t0 = madd(v[0], v[4], pair(8192, 8192));
  wide t1 = madd(v[0], v[4], pair(8192, -8192));
  wide t10 = add(t0, t3), t13 = sub(t0, t3), t11 = add(t1, t2), t12 = sub(t1, t2);
  // Odd part.
  __m128i z3 = _mm_add_epi16(v[7], v[3]), z4 = _mm_add_epi16(v[5], v[1]);
  wide z3p = madd(z3, z4, pair(F1175 - F1961, F1175));
  wide z4p = madd(z3, z4, pair(F1175, F1175 - F0390));
  wide o0 = add(madd(v[7], v[1], pair(F0298 - F0899, -F0899)), z3p);
  wide o3 = add(madd(v[7], v[1], pair(-F0899, F1501 - F0899)), z4p);
  wide o1 = add(madd(v[5], v[3], pair(F2053 - F2562, -F2562)), z4p);
  wide o2 = add(madd(v[5], v[3], pair(-F2562, F3072 - F2562)), z3p);
  v[0] = descale<SHIFT>(add(t10, o3), bias);
  v[7] = descale<SHIFT>(sub(t10, o3), bias);
  v[1] = descale<SHIFT>(add(t11, o2), bias);
  v[6] = descale<SHIFT>(sub(t11, o2), bias);
  v[2] = descale<SHIFT>(add(t12, o1), bias);
  v[5] = descale<SHIFT>(sub(t12, o1), bias);
  v[3] = descale<SHIFT>(add(t13, o0), bias);
  v[4] = descale<SHIFT>(sub(t13, o0), bias);
}

inline void transpose(__m128i v[8]) {
  __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpackhi_epi16(v[0], v[1]);
  __m128i a2 = _mm_unpacklo_epi16(v[2], v[3]), a3 = _mm_unpackhi_epi16(v[2], v[3]);
  __m128i a4 = _mm_unpacklo_epi16(v[4], v[5]), a5 = _mm_unpackhi_epi16(v[4], v[5]);
  __m128i a6 = _mm_unpacklo_epi16(v[6], v[7]), a7 = _mm_unpackhi_epi16(v[6], v[7]);
  __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  v[0] = _mm_unpacklo_epi64(b0, b4);
  v[1] = _mm_unpackhi_epi64(b0, b4);
  v[2] = _mm_unpacklo_epi64(b1, b5);
  v[3] = _mm_unpackhi_epi64(b1, b5);
  v[4] = _mm_unpacklo_epi64(b2, b6);
  v[5] = _mm_unpackhi_epi64(b2, b6);
  v[6] = _mm_unpacklo_epi64(b3, b7);
  v[7] = _mm_unpackhi_epi64(b3, b7);
}

}  // namespace

void jpeg_idct_block(const int16_t *blk, uint8_t *out, int stride) {
  __m128i v[8];
  for (int r = 0; r < 8; r++) v[r] = _mm_loadu_si128((const __m128i *)(blk + 8 * r));
  // Columns: the result keeps two fractional bits (13 - 2 = 11 shifted out).
  idct_1d<11>(v, _mm_set1_epi32(1 << 10));
  transpose(v);
  // Rows: 13 + 2 + 3 bits shifted out with rounding; the level shift of 128
  // rides in the bias, and the packs below clamp to 0..255.
  idct_1d<18>(v, _mm_set1_epi32((1 << 17) + (128 << 18)));
  transpose(v);
  for (int r = 0; r < 8; r += 2) {
    __m128i b = _mm_packus_epi16(v[r], v[r + 1]);
    _mm_storel_epi64((__m128i *)(out + r * stride), b);
    _mm_storel_epi64((__m128i *)(out + (r + 1) * stride), _mm_srli_si128(b, 8));
  }
}

// ---- colour conversion ------------------------------------------------------

// R = Y + 1.402 Cr, G = Y - 0.34414 Cb - 0.71414 Cr, B = Y + 1.772 Cb with
// chroma centred on 128, in 14-bit fixed point rounded to nearest.
enum : int { K_RCR = 22970, K_GCB = -5638, K_GCR = -11700, K_BCB = 29032, K_HALF = 8192 };

static inline int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

static inline uint32_t ycc_pixel(int y, int cb, int cr) {
  cb -= 128;
  cr -= 128;
  int r = y + ((cr * K_RCR + K_HALF) >> 14);
  int g = y + ((cb * K_GCB + cr * K_GCR + K_HALF) >> 14);
  int b = y + ((cb * K_BCB + K_HALF) >> 14);
  return 0xFF000000u | (uint32_t)clamp255(r) << 16 | (uint32_t)clamp255(g) << 8 | (uint32_t)clamp255(b);
}

// Eight pixels from eight Y and eight chroma samples (16-bit lanes).
static inline void ycc_8(__m128i y16, __m128i cb16, __m128i cr16, uint32_t *out) {
  const __m128i c128 = _mm_set1_epi16(128), one = _mm_set1_epi16(1), half = _mm_set1_epi32(K_HALF);
  cb16 = _mm_sub_epi16(cb16, c128);
  cr16 = _mm_sub_epi16(cr16, c128);
  // cr*K_RCR + K_HALF as cr*K_RCR + 1*K_HALF.
  wide rr = madd(cr16, one, pair(K_RCR, K_HALF));
  wide bb = madd(cb16, one, pair(K_BCB, K_HALF));
  wide gg = madd(cb16, cr16, pair(K_GCB, K_GCR));
  __m128i r = _mm_packs_epi32(_mm_srai_epi32(rr.lo, 14), _mm_srai_epi32(rr.hi, 14));
  __m128i b = _mm_packs_epi32(_mm_srai_epi32(bb.lo, 14), _mm_srai_epi32(bb.hi, 14));
  __m128i g = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(gg.lo, half), 14),
                              _mm_srai_epi32(_mm_add_epi32(gg.hi, half), 14));
  r = _mm_packus_epi16(_mm_adds_epi16(y16, r), _mm_setzero_si128());
  g = _mm_packus_epi16(_mm_adds_epi16(y16, g), _mm_setzero_si128());
  b = _mm_packus_epi16(_mm_adds_epi16(y16, b), _mm_setzero_si128());
  __m128i bg = _mm_unpacklo_epi8(b, g), ra = _mm_unpacklo_epi8(r, _mm_set1_epi8((char)0xFF));
  _mm_storeu_si128((__m128i *)out, _mm_unpacklo_epi16(bg, ra));
  _mm_storeu_si128((__m128i *)(out + 4), _mm_unpackhi_epi16(bg, ra));
}

void jpeg_ycc_row(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, int half, uint32_t *out, int x,
                  int xe) {
  const __m128i zero = _mm_setzero_si128();
  for (; x < xe && (x & 15); x++) out[x] = ycc_pixel(y[x], cb[x >> half], cr[x >> half]);
  for (; x + 16 <= xe; x += 16) {
    __m128i y8 = _mm_loadu_si128((const __m128i *)(y + x));
    __m128i b8, r8;
    if (half) {
      // Eight chroma samples, each for two pixels.
      b8 = _mm_loadl_epi64((const __m128i *)(cb + (x >> 1)));
      r8 = _mm_loadl_epi64((const __m128i *)(cr + (x >> 1)));
      b8 = _mm_unpacklo_epi8(b8, b8);
      r8 = _mm_unpacklo_epi8(r8, r8);
    } else {
      b8 = _mm_loadu_si128((const __m128i *)(cb + x));
      r8 = _mm_loadu_si128((const __m128i *)(cr + x));
    }
    ycc_8(_mm_unpacklo_epi8(y8, zero), _mm_unpacklo_epi8(b8, zero), _mm_unpacklo_epi8(r8, zero), out + x);
    ycc_8(_mm_unpackhi_epi8(y8, zero), _mm_unpackhi_epi8(b8, zero), _mm_unpackhi_epi8(r8, zero), out + x + 8);
  }
  for (; x < xe; x++) out[x] = ycc_pixel(y[x], cb[x >> half], cr[x >> half]);
}

void jpeg_ycc_row_any(const uint8_t *y, int ys, const uint8_t *cb, int bs, const uint8_t *cr, int rs,
                      uint32_t *out, int x, int xe) {
  for (; x < xe; x++) out[x] = ycc_pixel(y[x >> ys], cb[x >> bs], cr[x >> rs]);
}

void jpeg_grey_row(const uint8_t *y, uint32_t *out, int x, int xe) {
  for (; x < xe && (x & 7); x++) out[x] = 0xFF000000u | y[x] * 0x010101u;
  const __m128i alpha = _mm_set1_epi32((int)0xFF000000);
  for (; x + 8 <= xe; x += 8) {
    __m128i g = _mm_loadl_epi64((const __m128i *)(y + x));
    __m128i gg = _mm_unpacklo_epi8(g, g);
    __m128i lo = _mm_unpacklo_epi16(gg, gg), hi = _mm_unpackhi_epi16(gg, gg);
    // Each lane now holds its sample four times; the top byte becomes 0xFF.
    const __m128i low24 = _mm_set1_epi32(0x00FFFFFF);
    _mm_storeu_si128((__m128i *)(out + x), _mm_or_si128(_mm_and_si128(lo, low24), alpha));
    _mm_storeu_si128((__m128i *)(out + x + 4), _mm_or_si128(_mm_and_si128(hi, low24), alpha));
  }
  for (; x < xe; x++) out[x] = 0xFF000000u | y[x] * 0x010101u;
}
