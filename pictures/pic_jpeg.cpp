// JPEG decoder: baseline, extended sequential and progressive Huffman JPEG
// with 8-bit samples, one (grey) or three (YCbCr) components and sampling
// factors of 1, 2 or 4.
//
// A picture whose first scan is a full sequential scan of every component is
// decoded straight into the destination, one MCU at a time. Any other
// picture (progressive, or sequential with one scan per component) collects
// its coefficients in a buffer over all scans and is converted at the end.
#include <stdlib.h>

#include "pictures/pic_local.h"

#include <emmintrin.h>

struct jpeg_huff {
  uint16_t fast[1024];  // (length << 8) | symbol for codes of up to 10 bits; 0 none
  // AC tables: a code and its value bits together within 10 bits, for a
  // value of -128..127: (value << 8) | (run << 4) | total length; 0 none.
  int16_t fast_ac[1024];
  uint8_t symbols[256];
  int32_t maxcode[18];  // codes of length l are below maxcode[l]
  int32_t delta[18];    // symbol index = code + delta[l]
  int count;
};

struct jpeg_comp {
  int id, h, v, tq;
  int hs, vs;        // log2 of largest factor / own factor
  int td, ta;        // tables of the current scan
  int dc_pred;
  int bw, bh;        // blocks per row and column in the coefficient buffer
  int real_bw, real_bh;  // blocks that hold picture data (non-interleaved scans)
  int16_t *coef;
};

struct jpeg_bits {
  const uint8_t *p, *end;
  uint32_t buf;  // left-aligned
  int n;         // valid bits in buf
  int pad;       // zero bytes fed past the data or at a marker
  bool marker;
};

struct jpeg_state_t {
  int width, height, ncomp;
  int hmax, vmax, mcux, mcuy;
  jpeg_comp comp[3];
  // Natural order, each held to 32767: a product that the limit changes
  // would not fit 16 bits either way, so the clamped products are the same.
  alignas(16) int16_t quant[4][64];
  jpeg_huff huff[8];     // DC 0..3, AC 4..7
  int restart;
  int eobrun;
  int16_t *coef_mem;
  // One row of MCUs of samples per component: the component's blocks of
  // that row side by side, `strip_stride` bytes per sample row.
  uint8_t *strip[3];
  int strip_stride[3];
  int xa, xb, ya, yb;  // visible picture rectangle
};
static jpeg_state_t js;

// Natural index of zigzag position k (and 15 guard entries for corrupt runs).
static constexpr uint8_t jpeg_dezig[64 + 16] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33,
    40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54,
    47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

// Zigzag position + 1 of each natural index.
struct jpeg_zig_table {
  alignas(16) uint8_t v[64];
};
static constexpr jpeg_zig_table jpeg_make_zig_plus1() {
  jpeg_zig_table t{};
  for (int k = 0; k < 64; k++) t.v[jpeg_dezig[k]] = (uint8_t)(k + 1);
  return t;
}
alignas(16) static constexpr jpeg_zig_table jpeg_zig_plus1 = jpeg_make_zig_plus1();

// ---- Huffman tables and the bit reader ----

static int jpeg_build_huff(jpeg_huff &t, const uint8_t counts[16], const uint8_t *syms) {
  memset(t.fast, 0, sizeof t.fast);
  int k = 0;
  uint32_t code = 0;
  for (int l = 1; l <= 16; l++) {
    t.delta[l] = k - (int)code;
    for (int i = 0; i < counts[l - 1]; i++, k++, code++) {
      if (code >= (1u << l)) return -1;  // over-subscribed
      t.symbols[k] = syms[k];
      if (l <= 10) {
        int first = code << (10 - l), cnt = 1 << (10 - l);
        for (int j = 0; j < cnt; j++) t.fast[first + j] = (uint16_t)(l << 8 | syms[k]);
      }
    }
    t.maxcode[l] = code;
    code <<= 1;
  }
  t.count = k;
  // The combined lookahead: every 10-bit window that starts with a code of
  // length l whose value bits s also fit (l + s <= 10).
  memset(t.fast_ac, 0, sizeof t.fast_ac);
  for (int i = 0; i < 1024; i++) {
    uint16_t e = t.fast[i];
    if (!e) continue;
    int l = e >> 8, rs = e & 255, r = rs >> 4, sz = rs & 15;
    if (sz == 0 || l + sz > 10) continue;
    int bits = (i >> (10 - l - sz)) & ((1 << sz) - 1);
    int v = bits < (1 << (sz - 1)) ? bits - (1 << sz) + 1 : bits;
    if (v < -128 || v > 127) continue;
    t.fast_ac[i] = (int16_t)(v * 256 + (r << 4) + l + sz);
  }
  return 0;
}

static void jpeg_fill(jpeg_bits &b) {
  while (b.n <= 24) {
    uint32_t c = 0;
    if (!b.marker && b.p < b.end) {
      c = *b.p;
      if (c == 0xFF) {
        if (b.p + 1 < b.end && b.p[1] == 0) {
          b.p += 2;
        } else {
          b.marker = true;  // stays at the marker's 0xFF
          c = 0;
          b.pad++;
        }
      } else {
        b.p++;
      }
    } else {
      b.pad++;
    }
    b.buf |= c << (24 - b.n);
    b.n += 8;
  }
}

// True once bits beyond the real data were consumed.
static inline bool jpeg_overrun(const jpeg_bits &b) { return b.pad * 8 > b.n; }

// The bit buffer of one block's decoding, kept in locals (registers) and
// written back to the stream only around a refill and at the end: the
// refill is out of line, and a buffer that lives in the stream's record
// would go through memory at every code.
struct jpeg_reader {
  jpeg_bits &b;
  uint32_t buf;
  int n;
};

static inline jpeg_reader jpeg_reader_of(jpeg_bits &b) { return {b, b.buf, b.n}; }
static inline void jpeg_reader_done(jpeg_reader &r) {
  r.b.buf = r.buf;
  r.b.n = r.n;
}

// At least k (up to 25) bits in the buffer. Most refills are done here: the
// next four bytes are there and none is 0xFF, and the whole bytes that fit
// are taken at once. (The bits of a byte that only partly fits are put in
// below the counted ones; the next refill puts the same bits there again.)
static inline void jpeg_need(jpeg_reader &r, int k) {
  if (r.n >= k) return;
  const uint8_t *p = r.b.p;
  if (!r.b.marker && r.b.end - p >= 4) {
    uint32_t w = bytes_u32be(p);
    uint32_t v = ~w;
    if (((v - 0x01010101u) & ~v & 0x80808080u) == 0) {  // no byte is 0xFF
      int bytes = (32 - r.n) >> 3;
      r.buf |= w >> r.n;
      r.b.p = p + bytes;
      r.n += 8 * bytes;
      return;
    }
  }
  r.b.buf = r.buf;
  r.b.n = r.n;
  jpeg_fill(r.b);
  r.buf = r.b.buf;
  r.n = r.b.n;
}

static inline void jpeg_skip(jpeg_reader &r, int l) {
  r.buf <<= l;
  r.n -= l;
}

static inline int jpeg_decode_sym(jpeg_reader &r, const jpeg_huff &t) {
  jpeg_need(r, 16);
  uint32_t e = t.fast[r.buf >> 22];
  if (e) {
    jpeg_skip(r, (int)(e >> 8));
    return e & 255;
  }
  uint32_t v = r.buf >> 16;
  for (int l = 11; l <= 16; l++) {
    int32_t c = v >> (16 - l);
    if (c < t.maxcode[l]) {
      int idx = c + t.delta[l];
      jpeg_skip(r, l);
      return (idx >= 0 && idx < t.count) ? t.symbols[idx] : 0;
    }
  }
  jpeg_skip(r, 16);
  return 0;
}

static inline int jpeg_bits_get(jpeg_reader &r, int k) {
  if (k == 0) return 0;
  jpeg_need(r, k);
  uint32_t v = r.buf >> (32 - k);
  jpeg_skip(r, k);
  return (int)v;
}

static inline int jpeg_bit(jpeg_reader &r) {
  jpeg_need(r, 1);
  int v = (int)(r.buf >> 31);
  jpeg_skip(r, 1);
  return v;
}

static inline int jpeg_extend(int v, int s) {
  return s == 0 ? 0 : v < (1 << (s - 1)) ? v - (1 << s) + 1 : v;
}

// Skips to the expected restart marker and empties the bit buffer.
static void jpeg_restart(jpeg_bits &b) {
  b.buf = 0;
  b.n = 0;
  b.pad = 0;
  b.marker = false;
  const uint8_t *p = b.p;
  while (p + 1 < b.end) {
    if (p[0] == 0xFF && p[1] >= 0xD0 && p[1] <= 0xD7) { b.p = p + 2; return; }
    if (p[0] == 0xFF && p[1] != 0 && p[1] != 0xFF) { b.p = p; b.marker = true; return; }
    p++;
  }
  b.p = b.end;
}

// ---- Block decoding (coefficients stored in natural order) ----

// The AC coefficients k .. se of a band (values times 2^al) into zz; returns
// the end-of-band run that ended it (further blocks without coefficients),
// or 0.
static inline int jpeg_ac_band(jpeg_reader &r, int16_t *zz, const jpeg_huff &ac, int k, int se, int al) {
  while (k <= se) {
    jpeg_need(r, 16);
    int f = ac.fast_ac[r.buf >> 22];
    if (f) {
      // Run, value and both lengths from one lookup.
      k += (f >> 4) & 15;
      jpeg_skip(r, f & 15);
      if (k > 63) break;
      zz[jpeg_dezig[k++]] = (int16_t)((f >> 8) * (1 << al));
      continue;
    }
    int rs = jpeg_decode_sym(r, ac);
    int run = rs >> 4, s = rs & 15;
    if (s == 0) {
      if (run < 15) return (1 << run) - 1 + jpeg_bits_get(r, run);
      k += 16;
      continue;
    }
    k += run;
    if (k > 63) break;
    zz[jpeg_dezig[k++]] = (int16_t)(jpeg_extend(jpeg_bits_get(r, s), s) * (1 << al));
  }
  return 0;
}

// A block of a full sequential scan (the direct path): DC and the 63 AC
// coefficients; an end-of-band code ends the block.
static void jpeg_block_seq(jpeg_bits &b, int16_t *zz, jpeg_comp &c) {
  jpeg_reader r = jpeg_reader_of(b);
  int t = jpeg_decode_sym(r, js.huff[c.td]) & 15;
  c.dc_pred += jpeg_extend(jpeg_bits_get(r, t), t);
  zz[0] = (int16_t)c.dc_pred;
  jpeg_ac_band(r, zz, js.huff[4 + c.ta], 1, 63, 0);
  jpeg_reader_done(r);
}

// The first scan of a progressive band (or a sequential scan of one
// component): values scaled by 2^al, end-of-band runs across blocks.
static void jpeg_block_first(jpeg_bits &b, int16_t *zz, jpeg_comp &c, int ss, int se, int al) {
  jpeg_reader r = jpeg_reader_of(b);
  if (ss == 0) {
    int t = jpeg_decode_sym(r, js.huff[c.td]) & 15;
    c.dc_pred += jpeg_extend(jpeg_bits_get(r, t), t);
    zz[0] = (int16_t)(c.dc_pred * (1 << al));
    ss = 1;
  }
  if (ss <= se) {
    if (js.eobrun > 0) js.eobrun--;
    else js.eobrun = jpeg_ac_band(r, zz, js.huff[4 + c.ta], ss, se, al);
  }
  jpeg_reader_done(r);
}

static void jpeg_block_dc_refine(jpeg_bits &b, int16_t *zz, int al) {
  jpeg_reader r = jpeg_reader_of(b);
  if (jpeg_bit(r)) zz[0] |= (int16_t)(1 << al);
  jpeg_reader_done(r);
}

// The highest zigzag position of a block (natural order) that holds a
// non-zero coefficient, -1 for none: the positions past it take no
// correction bits, so a refinement need not walk them.
static int jpeg_last_nonzero(const int16_t *zz) {
  const __m128i zero = _mm_setzero_si128();
  __m128i top = zero;
  for (int i = 0; i < 4; i++) {
    __m128i a = _mm_loadu_si128((const __m128i *)(zz + 16 * i));
    __m128i b = _mm_loadu_si128((const __m128i *)(zz + 16 * i + 8));
    __m128i is_zero = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
    __m128i pos = _mm_load_si128((const __m128i *)(jpeg_zig_plus1.v + 16 * i));
    top = _mm_max_epu8(top, _mm_andnot_si128(is_zero, pos));
  }
  top = _mm_max_epu8(top, _mm_srli_si128(top, 8));
  top = _mm_max_epu8(top, _mm_srli_si128(top, 4));
  top = _mm_max_epu8(top, _mm_srli_si128(top, 2));
  top = _mm_max_epu8(top, _mm_srli_si128(top, 1));
  return (_mm_cvtsi128_si32(top) & 255) - 1;
}

static void jpeg_block_ac_refine(jpeg_bits &b, int16_t *zz, jpeg_comp &c, int ss, int se, int al) {
  jpeg_reader r = jpeg_reader_of(b);
  int bit = 1 << al;
  // Past `last` every coefficient is zero, and stays so until a new one is
  // placed (always at or before the position being decoded).
  int last = jpeg_last_nonzero(zz);
  if (js.eobrun > 0) {
    js.eobrun--;
    int end = se < last ? se : last;
    for (int k = ss; k <= end; k++) {
      int16_t &v = zz[jpeg_dezig[k]];
      if (v != 0 && jpeg_bit(r) && (v & bit) == 0) v += v > 0 ? bit : -bit;
    }
    jpeg_reader_done(r);
    return;
  }
  const jpeg_huff &ac = js.huff[4 + c.ta];
  int k = ss;
  do {
    int rs = jpeg_decode_sym(r, ac);
    int run = rs >> 4, s = rs & 15;
    if (s == 0) {
      if (run < 15) {
        // End of band: the rest of it only takes correction bits.
        js.eobrun = (1 << run) - 1 + jpeg_bits_get(r, run);
        int end = se < last ? se : last;
        for (; k <= end; k++) {
          int16_t &v = zz[jpeg_dezig[k]];
          if (v != 0 && jpeg_bit(r) && (v & bit) == 0) v += v > 0 ? bit : -bit;
        }
        break;
      }
    } else {
      s = jpeg_bit(r) ? bit : -bit;
    }
    while (k <= se) {
      int16_t &v = zz[jpeg_dezig[k++]];
      if (v != 0) {
        if (jpeg_bit(r) && (v & bit) == 0) v += v > 0 ? bit : -bit;
      } else {
        if (run == 0) {
          if (s) v = (int16_t)s;
          break;
        }
        run--;
      }
    }
  } while (k <= se);
  jpeg_reader_done(r);
}

// ---- Inverse DCT and colour conversion of one MCU ----

// Dequantises a block of coefficients (natural order, as the scans store
// them), transforms it into the component's MCU plane (8-bit samples) and,
// with clear, empties the block. Products are held to 16 bits (valid data
// stays far inside). A block with only its DC coefficient is one flat
// value, the one the full transform gives.
static void jpeg_block_out(int16_t *zz, const int16_t *q, uint8_t *plane, int stride, bool clear) {
  alignas(16) int16_t blk[64];
  __m128i any_ac = _mm_setzero_si128();
  for (int r = 0; r < 8; r++) {
    __m128i c = _mm_loadu_si128((const __m128i *)(zz + 8 * r));
    __m128i k = _mm_load_si128((const __m128i *)(q + 8 * r));
    __m128i lo = _mm_mullo_epi16(c, k), hi = _mm_mulhi_epi16(c, k);
    __m128i v = _mm_packs_epi32(_mm_unpacklo_epi16(lo, hi), _mm_unpackhi_epi16(lo, hi));
    _mm_store_si128((__m128i *)(blk + 8 * r), v);
    any_ac = _mm_or_si128(any_ac, r ? c : _mm_srli_si128(c, 2));
    if (clear) _mm_storeu_si128((__m128i *)(zz + 8 * r), _mm_setzero_si128());
  }
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(any_ac, _mm_setzero_si128())) == 0xFFFF) {
    int32_t dc = blk[0] * 4;  // the columns' pass keeps two fractional bits, in 16 bits
    dc = dc < -32768 ? -32768 : dc > 32767 ? 32767 : dc;
    int v = ((dc + 16) >> 5) + 128;
    uint64_t row = 0x0101010101010101ull * (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
    for (int r = 0; r < 8; r++) memcpy(plane + r * stride, &row, 8);
    return;
  }
  jpeg_idct_block(blk, plane, stride);
}

// Converts the picture rows of MCU row my, columns xa .. x_end - 1 (the
// MCUs decoded so far), from the strips into the destination.
static void jpeg_convert_strip(int my, int x_end) {
  const pic_dest &d = pic_state.dst;
  int ph = 8 * js.vmax, py0 = my * ph;
  int ya = py0 > js.ya ? py0 : js.ya, yb = py0 + ph < js.yb ? py0 + ph : js.yb;
  int xa = js.xa, xb = x_end < js.xb ? x_end : js.xb;
  if (xa >= xb || ya >= yb) return;
  if (js.ncomp == 1) {
    for (int y = ya; y < yb; y++)
      jpeg_grey_row(js.strip[0] + (y - py0) * js.strip_stride[0], pic_row(d, d.y0 + y) + d.x0, xa, xb);
    return;
  }
  const jpeg_comp &cy = js.comp[0], &cb = js.comp[1], &cr = js.comp[2];
  // Chroma at the luma's width or half of it: the vector path, which
  // replicates each half-width sample for two pixels.
  bool simple = cy.hs == 0 && cb.hs == cr.hs && cb.hs <= 1;
  for (int y = ya; y < yb; y++) {
    int ry = y - py0;
    const uint8_t *py = js.strip[0] + (ry >> cy.vs) * js.strip_stride[0];
    const uint8_t *pb = js.strip[1] + (ry >> cb.vs) * js.strip_stride[1];
    const uint8_t *pr = js.strip[2] + (ry >> cr.vs) * js.strip_stride[2];
    uint32_t *out = pic_row(d, d.y0 + y) + d.x0;
    if (simple) jpeg_ycc_row(py, pb, pr, cb.hs, out, xa, xb);
    else jpeg_ycc_row_any(py, cy.hs, pb, cb.hs, pr, cr.hs, out, xa, xb);
  }
}

// The strip position of block (bx, by) of MCU mx in component c.
static inline uint8_t *jpeg_strip_at(int ci, int mx, int bx, int by) {
  const jpeg_comp &c = js.comp[ci];
  return js.strip[ci] + by * 8 * js.strip_stride[ci] + (mx * c.h + bx) * 8;
}

static int jpeg_alloc_strips() {
  for (int i = 0; i < js.ncomp; i++) {
    js.strip_stride[i] = js.mcux * js.comp[i].h * 8;
    js.strip[i] = (uint8_t *)malloc((size_t)js.strip_stride[i] * js.comp[i].v * 8);
    if (!js.strip[i]) return -1;
  }
  return 0;
}

// ---- Markers ----

static int jpeg_sof(const uint8_t *s, int len) {
  if (js.ncomp) return -1;  // a second frame
  if (len < 6) return -1;
  js.height = bytes_u16be(s + 1);
  js.width = bytes_u16be(s + 3);
  int nc = s[5];
  if ((nc != 1 && nc != 3) || len < 6 + 3 * nc) return -1;
  js.hmax = js.vmax = 1;
  int blocks = 0;
  for (int i = 0; i < nc; i++) {
    jpeg_comp &c = js.comp[i];
    memset(&c, 0, sizeof c);
    c.id = s[6 + 3 * i];
    c.h = s[7 + 3 * i] >> 4;
    c.v = s[7 + 3 * i] & 15;
    c.tq = s[8 + 3 * i];
    if (c.h != 1 && c.h != 2 && c.h != 4) return -1;
    if (c.v != 1 && c.v != 2 && c.v != 4) return -1;
    if (c.tq > 3) return -1;
    if (nc == 1) c.h = c.v = 1;
    if (c.h > js.hmax) js.hmax = c.h;
    if (c.v > js.vmax) js.vmax = c.v;
    blocks += c.h * c.v;
  }
  if (blocks > 10) return -1;
  js.ncomp = nc;
  js.mcux = (js.width + 8 * js.hmax - 1) / (8 * js.hmax);
  js.mcuy = (js.height + 8 * js.vmax - 1) / (8 * js.vmax);
  for (int i = 0; i < nc; i++) {
    jpeg_comp &c = js.comp[i];
    c.hs = c.h == js.hmax ? 0 : c.h * 2 == js.hmax ? 1 : 2;
    c.vs = c.v == js.vmax ? 0 : c.v * 2 == js.vmax ? 1 : 2;
    c.bw = js.mcux * c.h;
    c.bh = js.mcuy * c.v;
    int cw = (js.width * c.h + js.hmax - 1) / js.hmax;
    int ch = (js.height * c.v + js.vmax - 1) / js.vmax;
    c.real_bw = (cw + 7) / 8;
    c.real_bh = (ch + 7) / 8;
  }
  return 0;
}

static int jpeg_dht(const uint8_t *s, int len) {
  int pos = 0;
  while (pos < len) {
    if (pos + 17 > len) return -1;
    int tc = s[pos] >> 4, th = s[pos] & 15;
    if (tc > 1 || th > 3) return -1;
    const uint8_t *counts = s + pos + 1;
    int total = 0;
    for (int i = 0; i < 16; i++) total += counts[i];
    if (total > 256 || pos + 17 + total > len) return -1;
    if (jpeg_build_huff(js.huff[tc * 4 + th], counts, s + pos + 17) < 0) return -1;
    pos += 17 + total;
  }
  return 0;
}

static int jpeg_dqt(const uint8_t *s, int len) {
  int pos = 0;
  while (pos < len) {
    int pq = s[pos] >> 4, tq = s[pos] & 15;
    if (pq > 1 || tq > 3) return -1;
    int bytes = pq ? 128 : 64;
    if (pos + 1 + bytes > len) return -1;
    for (int k = 0; k < 64; k++) {
      int q = pq ? (int)bytes_u16be(s + pos + 1 + 2 * k) : s[pos + 1 + k];
      js.quant[tq][jpeg_dezig[k]] = (int16_t)(q > 32767 ? 32767 : q);
    }
    pos += 1 + bytes;
  }
  return 0;
}

// ---- Scans ----

struct jpeg_scan {
  int n;
  jpeg_comp *c[4];
  int ss, se, ah, al;
};

// Decodes one scan's entropy-coded data starting at b.p.
static void jpeg_scan_direct(jpeg_bits &b, const jpeg_scan &sc) {
  int todo = js.restart;
  alignas(16) int16_t zz[64];
  memset(zz, 0, sizeof zz);
  for (int my = 0; my < js.mcuy; my++) {
    for (int mx = 0; mx < js.mcux; mx++) {
      if (js.restart) {
        if (todo == 0) {
          jpeg_restart(b);
          for (int i = 0; i < sc.n; i++) sc.c[i]->dc_pred = 0;
          todo = js.restart;
        }
        todo--;
      }
      for (int i = 0; i < sc.n; i++) {
        jpeg_comp &c = *sc.c[i];
        int ci = (int)(&c - js.comp);
        for (int by = 0; by < c.v; by++)
          for (int bx = 0; bx < c.h; bx++) {
            jpeg_block_seq(b, zz, c);
            jpeg_block_out(zz, js.quant[c.tq], jpeg_strip_at(ci, mx, bx, by), js.strip_stride[ci], true);
          }
      }
      if (jpeg_overrun(b)) {
        // Truncated data: the MCUs before this one are shown.
        jpeg_convert_strip(my, mx * 8 * js.hmax);
        return;
      }
    }
    jpeg_convert_strip(my, js.xb);
  }
}

static void jpeg_scan_buffered(jpeg_bits &b, const jpeg_scan &sc) {
  int todo = js.restart;
  js.eobrun = 0;
  auto do_block = [&](jpeg_comp &c, int bx, int by) {
    int16_t *zz = c.coef + ((int64_t)by * c.bw + bx) * 64;
    if (sc.ah == 0) {
      jpeg_block_first(b, zz, c, sc.ss, sc.se, sc.al);
    } else if (sc.ss == 0) {
      jpeg_block_dc_refine(b, zz, sc.al);
    } else {
      jpeg_block_ac_refine(b, zz, c, sc.ss, sc.se, sc.al);
    }
  };
  auto restart = [&]() -> bool {
    if (!js.restart) return true;
    if (todo == 0) {
      jpeg_restart(b);
      for (int i = 0; i < sc.n; i++) sc.c[i]->dc_pred = 0;
      js.eobrun = 0;
      todo = js.restart;
    }
    todo--;
    return true;
  };
  if (sc.n == 1) {
    // Non-interleaved: the component's own blocks, row by row.
    jpeg_comp &c = *sc.c[0];
    for (int by = 0; by < c.real_bh; by++)
      for (int bx = 0; bx < c.real_bw; bx++) {
        restart();
        do_block(c, bx, by);
        if (jpeg_overrun(b)) return;
      }
    return;
  }
  for (int my = 0; my < js.mcuy; my++)
    for (int mx = 0; mx < js.mcux; mx++) {
      restart();
      for (int i = 0; i < sc.n; i++) {
        jpeg_comp &c = *sc.c[i];
        for (int by = 0; by < c.v; by++)
          for (int bx = 0; bx < c.h; bx++) do_block(c, mx * c.h + bx, my * c.v + by);
      }
      if (jpeg_overrun(b)) return;
    }
}

// Converts the collected coefficients of every MCU.
static void jpeg_finish_buffered() {
  int pw = 8 * js.hmax, ph = 8 * js.vmax;
  int mx0 = js.xa / pw, mx1 = (js.xb - 1) / pw, my0 = js.ya / ph, my1 = (js.yb - 1) / ph;
  for (int my = my0; my <= my1; my++) {
    for (int mx = mx0; mx <= mx1; mx++)
      for (int ci = 0; ci < js.ncomp; ci++) {
        jpeg_comp &c = js.comp[ci];
        for (int by = 0; by < c.v; by++)
          for (int bx = 0; bx < c.h; bx++) {
            int16_t *zz = c.coef + ((int64_t)(my * c.v + by) * c.bw + mx * c.h + bx) * 64;
            jpeg_block_out(zz, js.quant[c.tq], jpeg_strip_at(ci, mx, bx, by), js.strip_stride[ci], false);
          }
      }
    jpeg_convert_strip(my, js.xb);
  }
}

static int jpeg_alloc_coef() {
  int64_t total = 0;
  for (int i = 0; i < js.ncomp; i++) total += (int64_t)js.comp[i].bw * js.comp[i].bh * 64;
  if (total * 2 > 0x7FFFFFFF) return -1;  // would not fit a 32-bit size
  js.coef_mem = (int16_t *)calloc((size_t)total, 2);
  if (!js.coef_mem) return -1;
  int16_t *p = js.coef_mem;
  for (int i = 0; i < js.ncomp; i++) {
    js.comp[i].coef = p;
    p += (int64_t)js.comp[i].bw * js.comp[i].bh * 64;
  }
  return 0;
}

// Returns 1 when the decode is complete, 0 to go on walking, -1 on failure.
static int jpeg_sos(const uint8_t *s, int len, const uint8_t *data_end, const uint8_t **next) {
  if (!js.ncomp || js.width <= 0 || js.height <= 0) return -1;
  if (len < 1) return -1;
  jpeg_scan sc;
  sc.n = s[0];
  if (sc.n < 1 || sc.n > 4 || len < 4 + 2 * sc.n) return -1;
  for (int i = 0; i < sc.n; i++) {
    int id = s[1 + 2 * i], t = s[2 + 2 * i];
    jpeg_comp *c = nullptr;
    for (int k = 0; k < js.ncomp; k++)
      if (js.comp[k].id == id) c = &js.comp[k];
    if (!c || (t >> 4) > 3 || (t & 15) > 3) return -1;
    for (int k = 0; k < i; k++)
      if (sc.c[k] == c) return -1;
    c->td = t >> 4;
    c->ta = t & 15;
    c->dc_pred = 0;
    sc.c[i] = c;
  }
  sc.ss = s[1 + 2 * sc.n];
  sc.se = s[2 + 2 * sc.n];
  sc.ah = s[3 + 2 * sc.n] >> 4;
  sc.al = s[3 + 2 * sc.n] & 15;

  const pic_dest &d = pic_state.dst;
  pic_clip(d.x0, js.width, d.width, &js.xa, &js.xb);
  pic_clip(d.y0, js.height, d.height, &js.ya, &js.yb);
  if (js.xa >= js.xb || js.ya >= js.yb) return 1;

  jpeg_bits b = {s + len, data_end, 0, 0, 0, false};
  bool full = sc.ss == 0 && sc.se == 63 && sc.ah == 0 && sc.al == 0;
  if (!js.strip[0] && jpeg_alloc_strips() < 0) return -1;
  if (!js.coef_mem && full && sc.n == js.ncomp) {
    jpeg_scan_direct(b, sc);
    return 1;
  }
  if (!js.coef_mem && jpeg_alloc_coef() < 0) return -1;
  // Invalid progressive parameters: the scan is skipped.
  bool ok = sc.se <= 63 && sc.ss <= sc.se && sc.al <= 13 &&
            (full || (sc.ss == 0 ? sc.se == 0 : sc.n == 1));
  if (ok) jpeg_scan_buffered(b, sc);
  *next = b.p;
  return 0;
}

int jpeg_decode(const uint8_t *p, int n) {
  if (n < 2 || p[0] != 0xFF || p[1] != 0xD8) return -1;
  js.ncomp = 0;
  js.width = js.height = 0;
  js.restart = 0;
  js.coef_mem = nullptr;
  js.strip[0] = js.strip[1] = js.strip[2] = nullptr;
  int result = 0;
  int64_t pos = 2;
  while (pos < n) {
    if (p[pos] != 0xFF) { pos++; continue; }
    if (pos + 1 >= n) break;
    int m = p[pos + 1];
    if (m == 0xFF) { pos++; continue; }
    if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD8)) { pos += 2; continue; }
    if (m == 0xD9) break;  // end of picture
    if (pos + 4 > n) break;
    int seg = bytes_u16be(p + pos + 2);
    if (seg < 2) break;  // not a segment: the data ends here
    if (pos + 2 + seg > n) break;  // truncated segment: the data ends here
    const uint8_t *s = p + pos + 4;
    int len = seg - 2;
    int r = 0;
    switch (m) {
      case 0xC0: case 0xC1: case 0xC2: r = jpeg_sof(s, len); break;
      case 0xC4: r = jpeg_dht(s, len); break;
      case 0xDB: r = jpeg_dqt(s, len); break;
      case 0xDD: if (len >= 2) js.restart = bytes_u16be(s); break;
      case 0xDA: {
        const uint8_t *next = s + len;
        r = jpeg_sos(s, len, p + n, &next);
        if (r == 1) goto done;
        if (r == 0) pos = next - p;
        if (r < 0) break;
        continue;
      }
      default: break;
    }
    if (r < 0) { result = -1; break; }
    pos += 2 + seg;
  }
  if (result == 0 && js.coef_mem) jpeg_finish_buffered();
done:
  free(js.coef_mem);
  js.coef_mem = nullptr;
  for (uint8_t *&p : js.strip) {
    free(p);
    p = nullptr;
  }
  return result;
}
