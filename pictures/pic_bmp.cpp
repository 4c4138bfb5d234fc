// BMP decoder: core and info headers, 1, 4, 8, 16, 24 and 32 bits per pixel,
// uncompressed or with bit-field masks, stored bottom-up or top-down.
#include "pictures/pic_local.h"

// One colour channel of a bit-field pixel: shift down to the channel's
// lowest bit, then up or down so its top bit lands on bit 7 of the byte.
struct bmp_channel {
  uint32_t mask;
  int shift, bits;
};

static bmp_channel bmp_make_channel(uint32_t mask) {
  bmp_channel c = {mask, 0, 0};
  // A zero mask leaves shift and bits at 0, so bmp_get returns 0 for that channel; the search
  // below needs at least one set bit to stop. Mask 0x03E0 gives shift 5 and bits 5.
  if (!mask) return c;
  while (!((mask >> c.shift) & 1)) c.shift++;
  while (c.shift + c.bits < 32 && ((mask >> (c.shift + c.bits)) & 1)) c.bits++;
  return c;
}

static inline uint32_t bmp_get(const bmp_channel &c, uint32_t v) {
  uint32_t x = (v & c.mask) >> c.shift;
  if (c.bits >= 8) return (x >> (c.bits - 8)) & 0xFF;
  // Narrow channels fill the low bits with zeros: a 5-bit 31 becomes 248, not 255.
  return (x << (8 - c.bits)) & 0xFF;
}

int bmp_decode(const uint8_t *p, int n) {
  if (n < 26) return -1;
  // Offsets and sizes are kept in 64 bits so that the sums and products made from file values do
  // not overflow.
  int64_t data_off = bytes_i32le(p + 10);
  int64_t hsize = bytes_i32le(p + 14);
  int64_t w, h;
  int planes, bits, comp = 0, entry;
  if (hsize == 12) {
    w = bytes_u16le(p + 18);
    h = bytes_u16le(p + 20);
    planes = bytes_u16le(p + 22);
    bits = bytes_u16le(p + 24);
    entry = 3;
  } else {
    if (hsize < 16 || n < 30) return -1;
    w = bytes_i32le(p + 18);
    h = bytes_i32le(p + 22);
    planes = bytes_u16le(p + 26);
    bits = bytes_u16le(p + 28);
    // A header shorter than 20 bytes has no compression field, so comp stays 0.
    if (hsize >= 20) {
      if (n < 34) return -1;
      comp = bytes_i32le(p + 30);
    }
    entry = 4;
  }
  if (planes != 1 || w < 1 || h == 0) return -1;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return -1;
  if (comp != 0 && comp != 3) return -1;
  if (comp == 3 && bits != 16 && bits != 32) return -1;
  bool top_down = h < 0;
  // In 64 bits even a height of -2147483648 can be negated; the result then fails the check below.
  if (h < 0) h = -h;
  if (w > 0x7FFFFFFF || h > 0x7FFFFFFF) return -1;

  uint32_t *pal = pic_state.palette;
  bmp_channel ch[3];
  if (bits <= 8) {
    // The palette size comes from the gap between the headers and the pixel data, cut at the end
    // of the file: a 40-byte header with pixels at 1078 gives (1078 - 54) / 4 = 256 entries.
    int64_t pal_start = 14 + hsize, end = data_off < n ? data_off : n;
    int64_t count = pal_start < end ? (end - pal_start) / entry : 0;
    if (count > 256) count = 256;
    // Pixels whose index has no stored entry come out opaque black.
    for (int i = 0; i < 256; i++) pal[i] = 0xFF000000;
    for (int i = 0; i < count; i++) {
      const uint8_t *e = p + pal_start + i * entry;
      pal[i] = 0xFF000000 | e[2] << 16 | e[1] << 8 | e[0];
    }
    pic_state.palette_count = (int)count;
  } else if (comp == 3) {
    if (n < 66) return -1;
    for (int i = 0; i < 3; i++) ch[i] = bmp_make_channel(bytes_u32le(p + 54 + 4 * i));
  } else if (bits == 16) {
    ch[0] = bmp_make_channel(0x7C00);
    ch[1] = bmp_make_channel(0x03E0);
    ch[2] = bmp_make_channel(0x001F);
  } else {
    ch[0] = bmp_make_channel(0xFF0000);
    ch[1] = bmp_make_channel(0x00FF00);
    ch[2] = bmp_make_channel(0x0000FF);
  }
  if (pic_outside((int)w, (int)h)) return 0;

  const pic_dest &d = pic_state.dst;
  // Rows are padded to whole 4-byte units: 5 pixels of 24 bits take 15 bytes and are stored in 16.
  int64_t stride = (bits * w + 31) / 32 * 4;
  int xa, xb, ya, yb;
  pic_clip(d.x0, (int)w, d.width, &xa, &xb);
  pic_clip(d.y0, (int)h, d.height, &ya, &yb);
  for (int y = ya; y < yb; y++) {
    // Row y of the picture (from the top) is stored row number r.
    int64_t r = top_down ? y : h - 1 - y;
    // Such a row cannot lie in the file, and skipping it here keeps r * stride from overflowing 64
    // bits.
    if (r != 0 && stride > n) continue;
    int64_t at = data_off + r * stride;
    // Rows that lie (partly) outside the file are left as they are.
    if (data_off < 0 || at + (bits * (int64_t)xb + 7) / 8 > n) continue;
    const uint8_t *s = p + at;
    uint32_t *out = pic_row(d, d.y0 + y) + d.x0;
    switch (bits) {
      case 1:
        // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted down by 5.
        for (int x = xa; x < xb; x++) out[x] = pal[(s[x >> 3] >> (7 - (x & 7))) & 1];
        break;
      case 4:
        for (int x = xa; x < xb; x++) out[x] = pal[(s[x >> 1] >> ((x & 1) ? 0 : 4)) & 15];
        break;
      case 8:
        for (int x = xa; x < xb; x++) out[x] = pal[s[x]];
        break;
      case 24:
        for (int x = xa; x < xb; x++)
          out[x] = 0xFF000000 | s[3 * x + 2] << 16 | s[3 * x + 1] << 8 | s[3 * x];
        break;
      case 16:
        for (int x = xa; x < xb; x++) {
          uint32_t v = bytes_u16le(s + 2 * x);
          out[x] = 0xFF000000 | bmp_get(ch[0], v) << 16 | bmp_get(ch[1], v) << 8 | bmp_get(ch[2], v);
        }
        break;
      default:
        if (comp == 0) {
          // The fourth byte is ignored without masks, and every pixel is made opaque.
          for (int x = xa; x < xb; x++) out[x] = 0xFF000000 | (bytes_u32le(s + 4 * x) & 0xFFFFFF);
        } else {
          for (int x = xa; x < xb; x++) {
            uint32_t v = bytes_u32le(s + 4 * x);
            out[x] = 0xFF000000 | bmp_get(ch[0], v) << 16 | bmp_get(ch[1], v) << 8 | bmp_get(ch[2], v);
          }
        }
        break;
    }
  }
  return 0;
}
