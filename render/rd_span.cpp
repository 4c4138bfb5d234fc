// The span fillers: one horizontal span of the span table per call,
// perspective-correct in runs of 8 pixels, with depth test, alpha test and
// colour modulation. The options are template parameters: every combination
// is its own compiled loop, so the per-pixel loop tests no flags, and the
// rasteriser picks the instance for each polygon before its batches start.
#include <emmintrin.h>

#include "render/rd_local.h"

using namespace rd;

namespace {

enum { ALPHA_NONE, ALPHA_SKIP_CLEAR, ALPHA_SKIP_SET };

// Point sampling and modulation: per channel ((t*256) * ((m*257) >> 7)) >> 16,
// saturated.
static inline uint32_t sample_nearest(uint32_t u, uint32_t v) {
  const uint32_t *row =
      poly.tex_base + (((v >> 16) & (uint32_t)poly.row_mask) << (poly.pitch_log2 - 2));
  return row[(u >> 16) & (uint32_t)poly.col_mask];
}
static inline uint32_t modulate_nearest(uint32_t t, __m128i mul) {
  __m128i x = _mm_unpacklo_epi8(_mm_setzero_si128(), _mm_cvtsi32_si128((int)t));  // t*256
  x = _mm_mulhi_epu16(x, mul);
  return (uint32_t)_mm_cvtsi128_si32(_mm_packus_epi16(x, x));
}

// Bilinear: four texels, 6 bits of u's fraction and 15 of v's; the result
// carries 5 fraction bits and is modulated by (m*257) >> 4.
static inline uint32_t sample_bilinear(uint32_t u, uint32_t v, const int mul[4]) {
  const uint32_t c = (u >> 16) & (uint32_t)poly.col_mask, c1 = (c + 1) & (uint32_t)poly.col_mask;
  const uint32_t *row =
      poly.tex_base + (((v >> 16) & (uint32_t)poly.row_mask) << (poly.pitch_log2 - 2));
  const uint32_t *below = row + (poly.tex_pitch >> 2);  // the guard row serves the last row
  const uint32_t t00 = row[c], t01 = row[c1], t10 = below[c], t11 = below[c1];
  const int fu = (int)((u >> 10) & 63), fv = (int)((v >> 1) & 0x7FFF);
  uint32_t out = 0;
  for (int k = 0; k < 32; k += 8) {
    int a = (int)((t00 >> k) & 255), b = (int)((t01 >> k) & 255);
    int p = (int)((t10 >> k) & 255), q = (int)((t11 >> k) & 255);
    int top = 64 * a + (b - a) * fu;
    int bottom = 64 * p + (q - p) * fu;
    int r = ((top + 1) >> 1) + (((bottom - top) * fv) >> 16);
    int m = (r * mul[k >> 3]) >> 16;
    out |= (uint32_t)(m > 255 ? 255 : m < 0 ? 0 : m) << k;
  }
  return out;
}

template <bool DEPTH, int ALPHA, bool BILINEAR>
void fill_span(int i) {
  const span_entry s = span_table[i];
  int n = s.x1 - s.x0;
  if (n <= 0) return;
  const texture_gradients &g = poly.g;
  uint32_t *px = (uint32_t *)((char *)poly.frame_base + (intptr_t)s.y * poly.frame_pitch) + s.x0;
  const intptr_t depth_offset = poly.depth_offset;

  // Per-channel multipliers of the modulation word.
  const uint32_t mw = poly.modulate;
  __m128i mul_n = _mm_setzero_si128();
  int mul_b[4];
  {
    int16_t m[8] = {};
    for (int k = 0; k < 4; k++) {
      int c = (int)((mw >> (8 * k)) & 255);
      m[k] = (int16_t)((c * 257) >> 7);
      mul_b[k] = (c * 257) >> 4;
    }
    mul_n = _mm_loadu_si128((const __m128i *)m);
  }

  const float fx = s.x0, fy = s.y;
  float W = g.dwdx * fx + g.dwdy * fy + g.w0;
  float U = g.dudx * fx + g.dudy * fy + g.u0;
  float V = g.dvdx * fx + g.dvdy * fy + g.v0;
  float z = 1.0f / W;
  uint32_t u = (uint32_t)trunc_i(U * z), v = (uint32_t)trunc_i(V * z);

  auto pixels = [&](int m, int32_t du, int32_t dv, float dz) {
    for (int k = 0; k < m; k++, px++) {
      float *dp = (float *)((char *)px + depth_offset);
      bool draw = true;
      if (DEPTH) draw = BILINEAR ? (z < *dp) : (z <= *dp);
      if (draw) {
        uint32_t out;
        if (BILINEAR) {
          out = sample_bilinear(u, v, mul_b);
          if (ALPHA == ALPHA_SKIP_CLEAR) draw = (out & 0x80000000u) != 0;
          if (ALPHA == ALPHA_SKIP_SET) draw = (out & 0x80000000u) == 0;
        } else {
          uint32_t t = sample_nearest(u, v);
          if (ALPHA == ALPHA_SKIP_CLEAR) draw = (t & 0x80000000u) != 0;
          if (ALPHA == ALPHA_SKIP_SET) draw = (t & 0x80000000u) == 0;
          out = modulate_nearest(t, mul_n);
        }
        if (draw) {
          *dp = z;
          *px = out;
        }
      }
      u += (uint32_t)du;
      v += (uint32_t)dv;
      z += dz;
    }
  };

  // A plane that recedes along the span starts with the odd run, so the runs
  // of 8 end exactly on its last pixel.
  int r = n & 7;
  if (r && ((W < 0) != (poly.dwdx8 < 0))) {
    float We = W + (float)r * g.dwdx, Ue = U + (float)r * g.dudx, Ve = V + (float)r * g.dvdx;
    float ze = 1.0f / We;
    uint32_t ue = (uint32_t)trunc_i(Ue * ze), ve = (uint32_t)trunc_i(Ve * ze);
    int64_t f = 65536 / r;
    int32_t du = (int32_t)(((int64_t)(int32_t)(ue - u) * f) >> 16);
    int32_t dv = (int32_t)(((int64_t)(int32_t)(ve - v) * f) >> 16);
    pixels(r, du, dv, (ze - z) * recip_table[r]);
    W = We, U = Ue, V = Ve;
    u = ue, v = ve, z = ze;
    n -= r;
  }
  while (n > 0) {
    float We = W + poly.dwdx8, Ue = U + poly.dudx8, Ve = V + poly.dvdx8;
    float ze = 1.0f / We;
    uint32_t ue = (uint32_t)trunc_i(Ue * ze), ve = (uint32_t)trunc_i(Ve * ze);
    int32_t du = (int32_t)(ue - u) >> 3, dv = (int32_t)(ve - v) >> 3;
    int m = n < 8 ? n : 8;
    pixels(m, du, dv, (ze - z) * 0.125f);
    W = We, U = Ue, V = Ve;
    u = ue, v = ve, z = ze;
    n -= m;
  }
}

template <bool DEPTH, bool BILINEAR>
span_filler pick_alpha(int flags) {
  if (flags & POLYRASTER_ALPHA_INVERT) return fill_span<DEPTH, ALPHA_SKIP_SET, BILINEAR>;
  if (flags & POLYRASTER_ALPHA_TEST) return fill_span<DEPTH, ALPHA_SKIP_CLEAR, BILINEAR>;
  return fill_span<DEPTH, ALPHA_NONE, BILINEAR>;
}

}  // namespace

span_filler rd::span_filler_select(int flags) {
  bool depth = !(flags & POLYRASTER_NO_DEPTH_TEST);
  if (flags & POLYRASTER_BILINEAR)
    return depth ? pick_alpha<true, true>(flags) : pick_alpha<false, true>(flags);
  return depth ? pick_alpha<true, false>(flags) : pick_alpha<false, false>(flags);
}
