// JPEG decoder: baseline, extended sequential and progressive Huffman JPEG
// with 8-bit samples, one (grey) or three (YCbCr) components and sampling
// factors of 1, 2 or 4.
//
// A picture whose first scan is a full sequential scan of every component is
// decoded straight into the destination, one MCU at a time. Any other
// picture (progressive, or sequential with one scan per component) collects
// its coefficients in a buffer over all scans and is converted at the end.
#include <math.h>
#include <stdlib.h>

#include "pictures/pic_local.h"

// Samples leave the inverse DCT as (sample - 128) << JPEG_FRAC.
#define JPEG_FRAC 16
// The quantisation tables carry 2^13 times the transform's scale factors:
// the transform's gain of 8 makes that 2^16 in the output.
#define JPEG_QSCALE 8192.0

struct jpeg_huff {
  uint16_t fast[1024];  // (length << 8) | symbol for codes of up to 10 bits; 0 none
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
  int32_t quant[4][64];  // natural order, prescaled
  jpeg_huff huff[8];     // DC 0..3, AC 4..7
  int restart;
  int eobrun;
  int16_t *coef_mem;
  // One MCU of samples per component: up to 4 x 4 blocks of 8 x 8.
  int32_t plane[3][32 * 32];
  int xa, xb, ya, yb;  // visible picture rectangle
};
static jpeg_state_t js;

// Natural index of zigzag position k (and 15 guard entries for corrupt runs).
static const uint8_t jpeg_dezig[64 + 16] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33,
    40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54,
    47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

// Conversion tables: clamp of a 10-bit sample index (value v taken modulo
// 1024 as -512..511 gives clamp(v + 128)), pre-shifted per channel, and the
// chroma contributions per quarter step of chroma.
static uint32_t jt_red[1024], jt_green[1024], jt_blue[1024], jt_grey[1024];
static int32_t jt_rcr[2048], jt_gcr[2048], jt_gcb[2048], jt_bcb[2048];
static bool jt_ready;

static void jpeg_init_tables() {
  if (jt_ready) return;
  for (int i = 0; i < 1024; i++) {
    int v = (i < 512 ? i : i - 1024) + 128;
    uint32_t c = v < 0 ? 0 : v > 255 ? 255 : v;
    jt_red[i] = 0xFF000000 | c << 16;
    jt_green[i] = c << 8;
    jt_blue[i] = c;
    jt_grey[i] = 0xFF000000 | c * 0x010101;
  }
  const double f = 1 << JPEG_FRAC, half = f / 2;
  for (int i = 0; i < 2048; i++) {
    double c = (i - 1024) / 4.0;
    jt_rcr[i] = (int32_t)lrint(1.40200 * c * f + half);
    jt_gcr[i] = (int32_t)lrint(-0.71414 * c * f + half);
    jt_gcb[i] = (int32_t)lrint(-0.34414 * c * f);
    jt_bcb[i] = (int32_t)lrint(1.77200 * c * f + half);
  }
  jt_ready = true;
}

static inline int jpeg_cq(int32_t c) { return (((c + (1 << (JPEG_FRAC - 3))) >> (JPEG_FRAC - 2)) + 1024) & 2047; }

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

static inline int jpeg_decode_sym(jpeg_bits &b, const jpeg_huff &t) {
  if (b.n < 16) jpeg_fill(b);
  uint32_t e = t.fast[b.buf >> 22];
  if (e) {
    int l = e >> 8;
    b.buf <<= l;
    b.n -= l;
    return e & 255;
  }
  uint32_t v = b.buf >> 16;
  for (int l = 11; l <= 16; l++) {
    int32_t c = v >> (16 - l);
    if (c < t.maxcode[l]) {
      int idx = c + t.delta[l];
      b.buf <<= l;
      b.n -= l;
      return (idx >= 0 && idx < t.count) ? t.symbols[idx] : 0;
    }
  }
  b.buf <<= 16;
  b.n -= 16;
  return 0;
}

static inline int jpeg_bits_get(jpeg_bits &b, int k) {
  if (k == 0) return 0;
  if (b.n < k) jpeg_fill(b);
  uint32_t v = b.buf >> (32 - k);
  b.buf <<= k;
  b.n -= k;
  return (int)v;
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

// ---- Block decoding (coefficients in zigzag order) ----

// A sequential block, or the first scan of a progressive band.
static void jpeg_block_first(jpeg_bits &b, int16_t *zz, jpeg_comp &c, int ss, int se, int al) {
  if (ss == 0) {
    int t = jpeg_decode_sym(b, js.huff[c.td]) & 15;
    int diff = jpeg_extend(jpeg_bits_get(b, t), t);
    c.dc_pred += diff;
    zz[0] = (int16_t)(c.dc_pred * (1 << al));
    if (se == 0) return;
    ss = 1;
  }
  if (js.eobrun > 0) { js.eobrun--; return; }
  const jpeg_huff &ac = js.huff[4 + c.ta];
  for (int k = ss; k <= se;) {
    int rs = jpeg_decode_sym(b, ac);
    int r = rs >> 4, s = rs & 15;
    if (s == 0) {
      if (r < 15) {
        js.eobrun = (1 << r) - 1 + jpeg_bits_get(b, r);
        return;
      }
      k += 16;
      continue;
    }
    k += r;
    if (k > 63) return;
    zz[k++] = (int16_t)(jpeg_extend(jpeg_bits_get(b, s), s) * (1 << al));
  }
}

static void jpeg_block_dc_refine(jpeg_bits &b, int16_t *zz, int al) {
  if (jpeg_bits_get(b, 1)) zz[0] |= (int16_t)(1 << al);
}

static void jpeg_block_ac_refine(jpeg_bits &b, int16_t *zz, jpeg_comp &c, int ss, int se, int al) {
  int bit = 1 << al;
  if (js.eobrun > 0) {
    js.eobrun--;
    for (int k = ss; k <= se; k++) {
      int16_t &v = zz[k];
      if (v != 0 && jpeg_bits_get(b, 1) && (v & bit) == 0) v += v > 0 ? bit : -bit;
    }
    return;
  }
  const jpeg_huff &ac = js.huff[4 + c.ta];
  int k = ss;
  do {
    int rs = jpeg_decode_sym(b, ac);
    int r = rs >> 4, s = rs & 15;
    if (s == 0) {
      if (r < 15) {
        js.eobrun = (1 << r) - 1 + jpeg_bits_get(b, r);
        r = 64;  // the rest of the band only takes correction bits
      }
    } else {
      s = jpeg_bits_get(b, 1) ? bit : -bit;
    }
    while (k <= se) {
      int16_t &v = zz[k++];
      if (v != 0) {
        if (jpeg_bits_get(b, 1) && (v & bit) == 0) v += v > 0 ? bit : -bit;
      } else {
        if (r == 0) {
          if (s) v = (int16_t)s;
          break;
        }
        r--;
      }
    }
  } while (k <= se);
}

// ---- Inverse DCT (Arai-Agui-Nakajima) ----

#define JM(x, c) ((int32_t)(((int64_t)(x) * (c)) >> 16))
#define J_1_414 92682   // sqrt(2)
#define J_1_847 121095  // 1.847759065
#define J_1_082 70936   // 1.082392200
#define J_2_613 171254  // 2.613125930

#define JPEG_IDCT_1D(i0, i1, i2, i3, i4, i5, i6, i7, o0, o1, o2, o3, o4, o5, o6, o7) \
  {                                                                                   \
    int32_t t10 = i0 + i4, t11 = i0 - i4, t13 = i2 + i6;                              \
    int32_t t12 = JM(i2 - i6, J_1_414) - t13;                                         \
    int32_t e0 = t10 + t13, e3 = t10 - t13, e1 = t11 + t12, e2 = t11 - t12;           \
    int32_t z13 = i5 + i3, z10 = i5 - i3, z11 = i1 + i7, z12 = i1 - i7;               \
    int32_t t7 = z11 + z13;                                                           \
    int32_t u11 = JM(z11 - z13, J_1_414);                                             \
    int32_t z5 = JM(z10 + z12, J_1_847);                                              \
    int32_t u10 = JM(z12, J_1_082) - z5;                                              \
    int32_t u12 = z5 - JM(z10, J_2_613);                                              \
    int32_t t6 = u12 - t7, t5 = u11 - t6, t4 = u10 + t5;                              \
    o0 = e0 + t7; o7 = e0 - t7; o1 = e1 + t6; o6 = e1 - t6;                           \
    o2 = e2 + t5; o5 = e2 - t5; o4 = e3 + t4; o3 = e3 - t4;                           \
  }

// blk: 64 prescaled coefficients in natural order (cleared on return);
// rows: bit r set when coefficient row r has a non-zero entry.
static void jpeg_idct8x8(int32_t *blk, unsigned rows, int32_t *out, int stride) {
  int32_t ws[64];
  for (int r = 0; r < 8; r++) {
    int32_t *s = blk + 8 * r, *w = ws + 8 * r;
    if (!(rows >> r & 1)) {
      memset(w, 0, 32);
      continue;
    }
    if ((s[1] | s[2] | s[3] | s[4] | s[5] | s[6] | s[7]) == 0) {
      w[0] = w[1] = w[2] = w[3] = w[4] = w[5] = w[6] = w[7] = s[0];
    } else {
      JPEG_IDCT_1D(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7],
                   w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
    }
    memset(s, 0, 32);
  }
  // Each component's samples are limited to 0..255 (here -128..127) before
  // colour conversion, as decoders conventionally do.
  const int32_t lo = -128 << JPEG_FRAC, hi = (127 << JPEG_FRAC) + ((1 << JPEG_FRAC) - 1);
  for (int x = 0; x < 8; x++) {
    int32_t *w = ws + x;
    int32_t *o = out + x;
    int32_t v[8];
    JPEG_IDCT_1D(w[0], w[8], w[16], w[24], w[32], w[40], w[48], w[56],
                 v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    for (int k = 0; k < 8; k++) {
      int32_t s = v[k] < lo ? lo : v[k];
      o[k * stride] = s > hi ? hi : s;
    }
  }
}

// Dequantises a zigzag block into natural order, transforms it into the
// component's MCU plane at block (bx, by) and clears the zigzag block.
static void jpeg_block_out(int16_t *zz, int last, const int32_t *q, int32_t *plane, int stride,
                           bool clear) {
  int32_t blk[64];
  memset(blk, 0, sizeof blk);
  unsigned rows = 1;
  for (int k = 0; k <= last; k++) {
    int v = zz[k];
    if (!v) continue;
    int nat = jpeg_dezig[k];
    blk[nat] = v * q[nat];
    rows |= 1u << (nat >> 3);
    if (clear) zz[k] = 0;
  }
  jpeg_idct8x8(blk, rows, plane, stride);
}

// ---- Colour conversion of one MCU ----

static void jpeg_convert_mcu(int mx, int my) {
  const pic_dest &d = pic_state.dst;
  int pw = 8 * js.hmax, ph = 8 * js.vmax;
  int px0 = mx * pw, py0 = my * ph;
  int xa = px0 > js.xa ? px0 : js.xa, xb = px0 + pw < js.xb ? px0 + pw : js.xb;
  int ya = py0 > js.ya ? py0 : js.ya, yb = py0 + ph < js.yb ? py0 + ph : js.yb;
  if (xa >= xb || ya >= yb) return;
  if (js.ncomp == 1) {
    for (int y = ya; y < yb; y++) {
      const int32_t *s = js.plane[0] + (y - py0) * 8 - px0;
      uint32_t *out = pic_row(d, d.y0 + y) + d.x0;
      for (int x = xa; x < xb; x++)
        out[x] = jt_grey[((uint32_t)s[x] + (1u << (JPEG_FRAC - 1))) >> JPEG_FRAC & 1023];
    }
    return;
  }
  const jpeg_comp &cy = js.comp[0], &cb = js.comp[1], &cr = js.comp[2];
  int sy = cy.h * 8, sb = cb.h * 8, sr = cr.h * 8;
  for (int y = ya; y < yb; y++) {
    int ry = y - py0;
    const int32_t *py = js.plane[0] + (ry >> cy.vs) * sy;
    const int32_t *pb = js.plane[1] + (ry >> cb.vs) * sb;
    const int32_t *pr = js.plane[2] + (ry >> cr.vs) * sr;
    uint32_t *out = pic_row(d, d.y0 + y) + d.x0 + px0;
    int x = xa - px0, xe = xb - px0;
    if (cy.hs == 0 && cb.hs == cr.hs && cb.hs <= 1) {
      int hs = cb.hs;
      for (; x < xe; x++) {
        int32_t Y = py[x], B = pb[x >> hs], R = pr[x >> hs];
        int ib = jpeg_cq(B), ir = jpeg_cq(R);
        out[x] = jt_red[(uint32_t)(Y + jt_rcr[ir]) >> JPEG_FRAC & 1023] |
                 jt_green[(uint32_t)(Y + jt_gcb[ib] + jt_gcr[ir]) >> JPEG_FRAC & 1023] |
                 jt_blue[(uint32_t)(Y + jt_bcb[ib]) >> JPEG_FRAC & 1023];
      }
    } else {
      for (; x < xe; x++) {
        int32_t Y = py[x >> cy.hs], B = pb[x >> cb.hs], R = pr[x >> cr.hs];
        int ib = jpeg_cq(B), ir = jpeg_cq(R);
        out[x] = jt_red[(uint32_t)(Y + jt_rcr[ir]) >> JPEG_FRAC & 1023] |
                 jt_green[(uint32_t)(Y + jt_gcb[ib] + jt_gcr[ir]) >> JPEG_FRAC & 1023] |
                 jt_blue[(uint32_t)(Y + jt_bcb[ib]) >> JPEG_FRAC & 1023];
      }
    }
  }
}

// ---- Markers ----

static int jpeg_sof(const uint8_t *s, int len) {
  if (js.ncomp) return -1;  // a second frame
  if (len < 6) return -1;
  js.height = pic_u16be(s + 1);
  js.width = pic_u16be(s + 3);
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
  static const double a[8] = {1.0, 1.387039845, 1.306562965, 1.175875602,
                              1.0, 0.785694958, 0.541196100, 0.275899379};
  int pos = 0;
  while (pos < len) {
    int pq = s[pos] >> 4, tq = s[pos] & 15;
    if (pq > 1 || tq > 3) return -1;
    int bytes = pq ? 128 : 64;
    if (pos + 1 + bytes > len) return -1;
    for (int k = 0; k < 64; k++) {
      int q = pq ? (int)pic_u16be(s + pos + 1 + 2 * k) : s[pos + 1 + k];
      int nat = jpeg_dezig[k];
      js.quant[tq][nat] = (int32_t)lrint(q * a[nat >> 3] * a[nat & 7] * JPEG_QSCALE);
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
  int16_t zz[64];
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
        int stride = c.h * 8;
        for (int by = 0; by < c.v; by++)
          for (int bx = 0; bx < c.h; bx++) {
            js.eobrun = 0;
            jpeg_block_first(b, zz, c, 0, 63, 0);
            jpeg_block_out(zz, 63, js.quant[c.tq], js.plane[ci] + by * 8 * stride + bx * 8, stride,
                           true);
          }
      }
      if (jpeg_overrun(b)) return;
      jpeg_convert_mcu(mx, my);
    }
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
  for (int my = my0; my <= my1; my++)
    for (int mx = mx0; mx <= mx1; mx++) {
      for (int ci = 0; ci < js.ncomp; ci++) {
        jpeg_comp &c = js.comp[ci];
        int stride = c.h * 8;
        for (int by = 0; by < c.v; by++)
          for (int bx = 0; bx < c.h; bx++) {
            int16_t *zz = c.coef + ((int64_t)(my * c.v + by) * c.bw + mx * c.h + bx) * 64;
            jpeg_block_out(zz, 63, js.quant[c.tq], js.plane[ci] + by * 8 * stride + bx * 8, stride,
                           false);
          }
      }
      jpeg_convert_mcu(mx, my);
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
  jpeg_init_tables();
  js.ncomp = 0;
  js.width = js.height = 0;
  js.restart = 0;
  js.coef_mem = nullptr;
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
    int seg = pic_u16be(p + pos + 2);
    if (seg < 2) break;  // not a segment: the data ends here
    if (pos + 2 + seg > n) break;  // truncated segment: the data ends here
    const uint8_t *s = p + pos + 4;
    int len = seg - 2;
    int r = 0;
    switch (m) {
      case 0xC0: case 0xC1: case 0xC2: r = jpeg_sof(s, len); break;
      case 0xC4: r = jpeg_dht(s, len); break;
      case 0xDB: r = jpeg_dqt(s, len); break;
      case 0xDD: if (len >= 2) js.restart = pic_u16be(s); break;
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
  return result;
}
