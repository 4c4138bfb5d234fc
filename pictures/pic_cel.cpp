// CEL decoder: 8-bit cel pictures with a 256-entry palette of 6-bit values.
#include "pictures/pic_local.h"

int cel_decode(const uint8_t *p, int n) {
  if (n < 12 || p[0] != 0x19 || p[1] != 0x91 || p[10] != 8 || p[11] != 0) return -1;
  int w = bytes_u16le(p + 2), h = bytes_u16le(p + 4);
  if (w == 0 || h == 0) return -1;
  if (n < 800) return 0;  // no palette and no pixels: nothing to draw
  uint32_t *pal = pic_state.palette;
  const uint8_t *e = p + 32;
  for (int i = 0; i < 256; i++, e += 3)
    pal[i] = 0xFF000000 | (e[0] & 63) << 18 | (e[1] & 63) << 10 | (e[2] & 63) << 2;
  pic_state.palette_count = 256;

  const pic_dest &d = pic_state.dst;
  int xa, xb, ya, yb;
  pic_clip(d.x0, w, d.width, &xa, &xb);
  pic_clip(d.y0, h, d.height, &ya, &yb);
  for (int y = ya; y < yb; y++) {
    int64_t at = 800 + (int64_t)y * w;
    if (at + xb > n) break;  // truncated: the rows so far stay
    const uint8_t *s = p + at;
    uint32_t *out = pic_row(d, d.y0 + y) + d.x0;
    for (int x = xa; x < xb; x++) out[x] = pal[s[x]];
  }
  return 0;
}
