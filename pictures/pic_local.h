// Internal state and helpers shared by the picture decoders.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "bytes/bytes.h"

// The destination of the current call.
struct pic_dest {
  uint8_t *base;
  ptrdiff_t pitch;  // bytes
  int width, height;
  int x0, y0;       // where picture pixel (0, 0) goes
};

// State shared by all decoders: one picture is decoded at a time.
struct pic_state_t {
  uint32_t palette[256];
  int palette_count;
  pic_dest dst;
};
extern pic_state_t pic_state;

// Pointer to destination row y (which must lie inside the destination).
static inline uint32_t *pic_row(const pic_dest &d, int y) {
  return (uint32_t *)(d.base + (ptrdiff_t)y * d.pitch);
}

// The part [*a, *b) of a run of n picture columns (or rows) placed at
// offset o that falls inside 0..size-1; empty when *a >= *b.
static inline void pic_clip(int o, int n, int size, int *a, int *b) {
  int64_t lo = o < 0 ? -(int64_t)o : 0;
  int64_t hi = (int64_t)size - o;
  if (hi > n) hi = n;
  if (lo > n) lo = n;
  if (hi < lo) hi = lo;
  *a = (int)lo;
  *b = (int)hi;
}

// True when a picture of w x h pixels at the current offsets covers no
// destination pixel.
static inline bool pic_outside(int w, int h) {
  int a, b, c, e;
  pic_clip(pic_state.dst.x0, w, pic_state.dst.width, &a, &b);
  pic_clip(pic_state.dst.y0, h, pic_state.dst.height, &c, &e);
  return a >= b || c >= e;
}

// Writes picture pixel (x, y) when it lies inside the destination.
static inline void pic_put(int x, int y, uint32_t c) {
  const pic_dest &d = pic_state.dst;
  int64_t dx = (int64_t)d.x0 + x, dy = (int64_t)d.y0 + y;
  if (dx < 0 || dy < 0 || dx >= d.width || dy >= d.height) return;
  pic_row(d, (int)dy)[dx] = c;
}

// The decoders, selected by pic_decode; each gets the whole file image.
int png_decode(const uint8_t *data, int length);
int jpeg_decode(const uint8_t *data, int length);
int gif_decode(const uint8_t *data, int length);
int tga_decode(const uint8_t *data, int length);
int bmp_decode(const uint8_t *data, int length);
int pcx_decode(const uint8_t *data, int length);
int dds_decode(const uint8_t *data, int length);
int cel_decode(const uint8_t *data, int length);

// Header test shared by the probe and the dispatcher.
bool tga_header_ok(const uint8_t *data, int length);

// The JPEG decoder's SSE2 loops (pic_jpeg_idct.cpp): the inverse DCT of one
// block of 64 dequantised coefficients (natural order) into 8 x 8 samples;
// a row of pixels from 8-bit Y, Cb and Cr samples, x .. xe-1 of out, chroma
// at full (half 0) or half width; the same for any sampling (each plane's
// own shift); and a grey row.
void jpeg_idct_block(const int16_t *blk, uint8_t *out, int stride);
void jpeg_ycc_row(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, int half, uint32_t *out, int x, int xe);
void jpeg_ycc_row_any(const uint8_t *y, int ys, const uint8_t *cb, int bs, const uint8_t *cr, int rs,
                      uint32_t *out, int x, int xe);
void jpeg_grey_row(const uint8_t *y, uint32_t *out, int x, int xe);
