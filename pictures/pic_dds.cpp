// DDS decoder: the top mipmap level of an uncompressed 32-bit ARGB surface
// or of a DXT1 to DXT5 compressed one.
#include "pictures/pic_local.h"

// 65536 * 255 / alpha, to undo premultiplied alpha (DXT2, DXT4).
static uint32_t dds_unpremul[256];

// Divides by multiplying with a rounded-down 65536 / divisor, so callers add a little to v first:
// for three times 248, 744 * 0x5555 >> 16 would give 247, while 745 gives 248.
static inline uint32_t dds_div(uint32_t v, uint32_t mul) { return (v * mul) >> 16; }

// The four colours of a block's colour part.
static void dds_colours(const uint8_t *b, bool dxt1, uint32_t out[4]) {
  uint32_t c0 = bytes_u16le(b), c1 = bytes_u16le(b + 2);
  uint32_t r[4], g[4], bl[4], a3 = 0xFF;
  r[0] = (c0 >> 8) & 0xF8; g[0] = (c0 >> 3) & 0xFC; bl[0] = (c0 & 0x1F) << 3;
  r[1] = (c1 >> 8) & 0xF8; g[1] = (c1 >> 3) & 0xFC; bl[1] = (c1 & 0x1F) << 3;
  // In DXT1 the order of the two stored colours picks the mode: c0 <= c1 means one midpoint colour
  // and a transparent black. The other kinds always use the four-colour form.
  if (dxt1 && c0 <= c1) {
    r[2] = (r[0] + r[1]) / 2; g[2] = (g[0] + g[1]) / 2; bl[2] = (bl[0] + bl[1]) / 2;
    r[3] = g[3] = bl[3] = 0;
    a3 = 0;
  } else {
    r[2] = dds_div(2 * r[0] + r[1] + 1, 0x5555);
    g[2] = dds_div(2 * g[0] + g[1] + 1, 0x5555);
    bl[2] = dds_div(2 * bl[0] + bl[1] + 1, 0x5555);
    r[3] = dds_div(r[0] + 2 * r[1] + 1, 0x5555);
    g[3] = dds_div(g[0] + 2 * g[1] + 1, 0x5555);
    bl[3] = dds_div(bl[0] + 2 * bl[1] + 1, 0x5555);
  }
  for (int i = 0; i < 4; i++) out[i] = 0xFF000000 | r[i] << 16 | g[i] << 8 | bl[i];
  out[3] = (out[3] & 0xFFFFFF) | a3 << 24;
}

// The 16 alpha values of a DXT4/DXT5 alpha part.
static void dds_alpha_interp(const uint8_t *b, uint8_t out[16]) {
  uint32_t a[8];
  a[0] = b[0];
  a[1] = b[1];
  // The order of the end values picks the mode here too: six steps between them, or four steps
  // plus fixed 0 and 255. For 255 and 0, a[2] is (1530 + 3) * 0x2492 >> 16 = 218.
  if (a[0] > a[1]) {
    for (int i = 2; i < 8; i++) a[i] = dds_div((8 - i) * a[0] + (i - 1) * a[1] + 3, 0x2492);
  } else {
    for (int i = 2; i < 6; i++) a[i] = dds_div((6 - i) * a[0] + (i - 1) * a[1] + 2, 0x3333);
    a[6] = 0;
    a[7] = 255;
  }
  uint64_t bits = 0;
  // Six bytes form one 48-bit little-endian number holding 3 bits per pixel, the first pixel
  // lowest.
  for (int i = 0; i < 6; i++) bits |= (uint64_t)b[2 + i] << (8 * i);
  for (int i = 0; i < 16; i++) out[i] = (uint8_t)a[(bits >> (3 * i)) & 7];
}

int dds_decode(const uint8_t *p, int n) {
  if (n < 128 || memcmp(p, "DDS ", 4) != 0 || bytes_u32le(p + 4) != 124) return -1;
  int32_t h = bytes_i32le(p + 12), w = bytes_i32le(p + 16);
  uint32_t flags = bytes_u32le(p + 80);
  if (w <= 0 || h <= 0) return -1;
  const pic_dest &d = pic_state.dst;
  int xa, xb, ya, yb;
  pic_clip(d.x0, w, d.width, &xa, &xb);
  pic_clip(d.y0, h, d.height, &ya, &yb);

  if (flags & 0x40) {
    // Only this channel layout is taken, because the rows are copied unconverted into the
    // destination.
    if (bytes_u32le(p + 88) != 32 || bytes_u32le(p + 92) != 0xFF0000 || bytes_u32le(p + 96) != 0xFF00 ||
        bytes_u32le(p + 100) != 0xFF || bytes_u32le(p + 104) != 0xFF000000)
      return -1;
    if (xa >= xb || ya >= yb) return 0;
    for (int y = ya; y < yb; y++) {
      int64_t at = 128 + ((int64_t)y * w + xa) * 4;
      int64_t bytes = (int64_t)(xb - xa) * 4;
      if (at + bytes > n) break;  // truncated: the rows so far stay
      memcpy(pic_row(d, d.y0 + y) + d.x0 + xa, p + at, (size_t)bytes);
    }
    return 0;
  }
  if (!(flags & 0x4)) return -1;
  const uint8_t *cc = p + 84;
  if (cc[0] != 'D' || cc[1] != 'X' || cc[2] != 'T' || cc[3] < '1' || cc[3] > '5') return -1;
  int kind = cc[3] - '0';
  int block_bytes = kind == 1 ? 8 : 16;
  if (xa >= xb || ya >= yb) return 0;
  // Entry 1 is nonzero once the table is built, so it serves as the built mark.
  if (!dds_unpremul[1])
    for (int a = 1; a < 256; a++) dds_unpremul[a] = 65536 * 255 / a;

  // A partly used block is stored whole: a width of 5 takes 2 blocks per row.
  int64_t bw = ((int64_t)w + 3) / 4;
  for (int by = ya / 4; by <= (yb - 1) / 4; by++) {
    for (int bx = xa / 4; bx <= (xb - 1) / 4; bx++) {
      int64_t at = 128 + (by * bw + bx) * block_bytes;
      // Blocks are visited in rising file order, so all later ones would be cut off too; those
      // already drawn stay.
      if (at + block_bytes > n) return 0;  // truncated
      const uint8_t *b = p + at;
      uint32_t col[4];
      uint8_t alpha[16];
      bool has_alpha = kind > 1;
      if (kind == 2 || kind == 3) {
        // Multiplying by 0x11 spreads 4 bits over the full range: 15 becomes 255, 8 becomes 136.
        // The low half of a byte comes first.
        for (int i = 0; i < 16; i++) alpha[i] = (uint8_t)(((b[i >> 1] >> (4 * (i & 1))) & 15) * 0x11);
      } else if (kind >= 4) {
        dds_alpha_interp(b, alpha);
      }
      dds_colours(b + block_bytes - 8, kind == 1, col);
      uint32_t idx = bytes_u32le(b + block_bytes - 4);
      for (int i = 0; i < 16; i++) {
        int x = bx * 4 + (i & 3), y = by * 4 + (i >> 2);
        uint32_t c = col[(idx >> (2 * i)) & 3];
        if (has_alpha) {
          uint32_t a = alpha[i];
          // Alpha 0 has no usable divisor, so its colour stays as stored. With alpha 128 a stored
          // 64 becomes 64 * 130560 >> 16 = 127.
          if ((kind == 2 || kind == 4) && a) {
            uint32_t m = dds_unpremul[a], r = ((c >> 16) & 255) * m >> 16,
                     g = ((c >> 8) & 255) * m >> 16, bl = (c & 255) * m >> 16;
            // A colour larger than its alpha would exceed 255 and spill into the next channel
            // without this limit.
            c = (r > 255 ? 255 : r) << 16 | (g > 255 ? 255 : g) << 8 | (bl > 255 ? 255 : bl);
          }
          c = (c & 0xFFFFFF) | a << 24;
        }
        // Blocks on the clip edge are decoded whole, and their pixels outside the visible area are
        // dropped here.
        if (x < xa || x >= xb || y < ya || y >= yb) continue;
        pic_row(d, d.y0 + y)[d.x0 + x] = c;
      }
    }
  }
  return 0;
}
