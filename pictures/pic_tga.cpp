// TGA decoder: colour-mapped, true-colour and grey pictures (grey of 16 bits
// a pixel is grey and alpha), plain or run-length encoded, in any of the
// four row and column orders.
#include "pictures/pic_local.h"

// The colour map of a colour-mapped picture, decoded.
static uint32_t tga_map[65536];

// Decodes a value of 1 to 4 bytes.
static inline uint32_t tga_value(const uint8_t *s, int bytes) {
  switch (bytes) {
    case 1: return 0xFF000000u + s[0] * 0x010101u;
    case 2: {
      uint32_t v = bytes_u16le(s);
      return 0xFF000000u | ((v >> 10) & 31) << 19 | ((v >> 5) & 31) << 11 | (v & 31) << 3;
    }
    case 3: return 0xFF000000u | s[2] << 16 | s[1] << 8 | s[0];
    default: return bytes_u32le(s);
  }
}

int tga_decode(const uint8_t *p, int n) {
  if (!tga_header_ok(p, n)) return -1;
  int id_len = p[0], map_type = p[1], type = p[2];
  int map_first = bytes_u16le(p + 3), map_len = bytes_u16le(p + 5), map_bits = p[7];
  int w = bytes_u16le(p + 12), h = bytes_u16le(p + 14);
  int bpp = p[16] / 8, desc = p[17];
  if (w <= 0 || h <= 0) return -1;
  bool mapped = (type == 1 || type == 9);
  int64_t pos = 18 + id_len;
  int map_bytes = (map_bits + 7) / 8;
  if (map_type == 1) {
    if (map_bytes < 1 || map_bytes > 4) return -1;
    if (pos + (int64_t)map_len * map_bytes > n) return -1;
    if (mapped) {
      for (int i = 0; i < map_len; i++) tga_map[i] = tga_value(p + pos + i * map_bytes, map_bytes);
    }
    pos += (int64_t)map_len * map_bytes;
  } else if (mapped) {
    return -1;  // an index without a colour map
  }
  if (mapped && bpp > 2) return -1;
  if (pos > n) return -1;
  if (pic_outside(w, h)) return 0;

  const pic_dest &d = pic_state.dst;
  bool rle = type >= 9;
  bool top_down = desc & 0x20, right_left = desc & 0x10;
  int xa, xb;
  pic_clip(d.x0, w, d.width, &xa, &xb);

  // Pixels in file order; the packet state carries across rows.
  // A grey pixel of two bytes is grey then alpha, as grey-and-alpha
  // pictures are written; other sizes decode as the colour of that size.
  bool grey_alpha = (type == 3 || type == 11) && bpp == 2;
  auto read_value = [&](int64_t at) -> uint32_t {
    if (grey_alpha) return (uint32_t)p[at + 1] << 24 | p[at] * 0x010101u;
    if (!mapped) return tga_value(p + at, bpp);
    int idx = (bpp == 1 ? p[at] : (int)bytes_u16le(p + at)) - map_first;
    return (idx >= 0 && idx < map_len) ? tga_map[idx] : 0xFF000000u;
  };
  int run = 0;          // values left in the current packet
  bool repeat = false;  // the packet repeats one value
  uint32_t value = 0;
  for (int row = 0; row < h; row++) {
    int y = top_down ? row : h - 1 - row;
    int64_t dy = (int64_t)d.y0 + y;
    uint32_t *out = (dy >= 0 && dy < d.height) ? pic_row(d, (int)dy) + d.x0 : nullptr;
    if (!rle) {
      if (pos + (int64_t)w * bpp > n) return 0;  // truncated: the rows so far stay
      if (out) {
        for (int px = xa; px < xb; px++)
          out[px] = read_value(pos + (int64_t)(right_left ? w - 1 - px : px) * bpp);
      }
      pos += (int64_t)w * bpp;
      continue;
    }
    for (int x = 0; x < w; x++) {
      if (run == 0) {
        if (pos >= n) return 0;
        int hdr = p[pos++];
        run = (hdr & 127) + 1;
        repeat = hdr & 128;
        if (repeat) {
          if (pos + bpp > n) return 0;
          value = read_value(pos);
          pos += bpp;
        }
      }
      uint32_t c;
      if (repeat) {
        c = value;
      } else {
        if (pos + bpp > n) return 0;
        c = read_value(pos);
        pos += bpp;
      }
      run--;
      int px = right_left ? w - 1 - x : x;
      if (out && px >= xa && px < xb) out[px] = c;
    }
  }
  return 0;
}
