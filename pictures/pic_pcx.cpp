// PCX decoder: version 5, run-length encoded, 8 bits per plane, one plane
// with the 256-colour palette at the end of the file, three planes R, G, B,
// or four planes R, G, B, A. Other plane counts are refused.
#include "pictures/pic_local.h"

int pcx_decode(const uint8_t *p, int n) {
  if (n < 128 || bytes_u32le(p) != 0x0801050A) return -1;
  int64_t w = (int64_t)bytes_i16le(p + 8) - bytes_i16le(p + 4) + 1;
  int64_t h = (int64_t)bytes_i16le(p + 10) - bytes_i16le(p + 6) + 1;
  if (w <= 0 || h <= 0) return -1;
  int planes = p[65];
  int bpl = bytes_i16le(p + 66);
  if (planes != 1 && planes != 3 && planes != 4) return -1;
  if (bpl < w) return -1;  // a line shorter than the picture leaves columns without data
  int64_t end = n;
  uint32_t *pal = pic_state.palette;
  if (planes == 1) {
    if (n < 128 + 768) return -1;  // no room for the palette
    const uint8_t *e = p + n - 768;
    for (int i = 0; i < 256; i++, e += 3) pal[i] = 0xFF000000 | e[0] << 16 | e[1] << 8 | e[2];
    pic_state.palette_count = 256;
    end = n - 768;
  }
  if (pic_outside((int)w, (int)h)) return 0;

  const pic_dest &d = pic_state.dst;
  int xa, xb, ya, yb;
  pic_clip(d.x0, (int)w, d.width, &xa, &xb);
  pic_clip(d.y0, (int)h, d.height, &ya, &yb);
  if (planes == 3) {
    for (int y = ya; y < yb; y++) {
      uint32_t *out = pic_row(d, d.y0 + y) + d.x0;
      for (int x = xa; x < xb; x++) out[x] |= 0xFF000000;
    }
  }

  int64_t pos = 128;
  int count = 0, value = 0;
  for (int y = 0; y < yb; y++) {
    uint32_t *out = y >= ya ? pic_row(d, d.y0 + y) + d.x0 : nullptr;
    for (int plane = 0; plane < planes; plane++) {
      // The planes go to red (bits 16..23), green, blue and alpha.
      static const int plane_shift[4] = {16, 8, 0, 24};
      int shift = planes == 1 ? -1 : plane_shift[plane];
      for (int x = 0; x < bpl; x++) {
        if (count == 0) {
          if (pos >= end) return 0;
          int b = p[pos++];
          if (b >= 0xC0) {
            count = b & 0x3F;
            if (pos >= end) return 0;
            value = p[pos++];
            if (count == 0) { x--; continue; }
          } else {
            count = 1;
            value = b;
          }
        }
        count--;
        if (!out || x < xa || x >= xb) continue;
        if (shift < 0) out[x] = pal[value];
        else out[x] = (out[x] & ~(0xFFu << shift)) | (uint32_t)value << shift;
      }
    }
  }
  return 0;
}
