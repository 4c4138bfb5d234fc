// GIF decoder: the first image of the file, LZW with codes of up to 12 bits,
// interlaced or not, with the logical screen's background around it.
#include "pictures/pic_local.h"

// Output cursor over the image rectangle, in the interlace pass order.
struct gif_cursor {
  int x, y, w, h;
  int pass;     // 0..3 interlaced, -1 not interlaced
  int step;     // row step of the current pass
  uint32_t *row;  // destination row, null when the row is outside
  int xa, xb;     // visible columns of the image
  int left, top;
  bool done;
};

static void gif_set_row(gif_cursor &c) {
  const pic_dest &d = pic_state.dst;
  int64_t dy = (int64_t)d.y0 + c.top + c.y;
  c.row = (dy >= 0 && dy < d.height) ? pic_row(d, (int)dy) + ((int64_t)d.x0 + c.left) : nullptr;
}

static void gif_next_row(gif_cursor &c) {
  static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
  c.x = 0;
  c.y += c.step;
  while (c.y >= c.h) {
    if (c.pass < 0 || c.pass == 3) { c.done = true; return; }
    c.pass++;
    c.y = start[c.pass];
    c.step = step[c.pass];
  }
  gif_set_row(c);
}

// Writes a run of palette indices.
static void gif_emit(gif_cursor &c, const uint8_t *s, int n) {
  const uint32_t *pal = pic_state.palette;
  for (int i = 0; i < n && !c.done; i++) {
    if (c.row && c.x >= c.xa && c.x < c.xb) c.row[c.x] = pal[s[i]];
    if (++c.x == c.w) gif_next_row(c);
  }
}

// Fills the logical screen outside the image rectangle.
static void gif_fill_background(int sw, int sh, int l, int t, int iw, int ih, uint32_t bg) {
  const pic_dest &d = pic_state.dst;
  int xa, xb, ya, yb;
  pic_clip(d.x0, sw, d.width, &xa, &xb);
  pic_clip(d.y0, sh, d.height, &ya, &yb);
  for (int y = ya; y < yb; y++) {
    uint32_t *row = pic_row(d, d.y0 + y) + d.x0;
    bool in_rows = y >= t && y < t + ih;
    for (int x = xa; x < xb; x++)
      if (!in_rows || x < l || x >= l + iw) row[x] = bg;
  }
}

int gif_decode(const uint8_t *p, int n) {
  if (n < 13) return -1;
  int sw = bytes_u16le(p + 6), sh = bytes_u16le(p + 8);
  int flags = p[10], bg_index = p[11];
  uint32_t *pal = pic_state.palette;
  int64_t pos = 13;
  bool global = flags & 0x80;
  int count = 0;
  for (int i = 0; i < 256; i++) pal[i] = 0xFF000000;
  if (global) {
    int entries = 2 << (flags & 7);
    if (pos + 3 * entries > n) return -1;
    for (int i = 0; i < entries; i++, pos += 3)
      pal[i] = 0xFF000000 | p[pos] << 16 | p[pos + 1] << 8 | p[pos + 2];
    count = entries;
  }

  // Blocks up to the first image; the last graphic control extension wins.
  int transparent = -1;
  for (;;) {
    if (pos >= n) return -1;
    int b = p[pos++];
    if (b == 0x2C) break;
    if (b != 0x21 || pos >= n) return -1;
    int label = p[pos++];
    for (;;) {
      if (pos >= n) return -1;
      int len = p[pos++];
      if (len == 0) break;
      if (pos + len > n) return -1;
      if (label == 0xF9 && len >= 4 && (p[pos] & 1)) transparent = p[pos + 3];
      pos += len;
    }
  }

  if (pos + 9 > n) return -1;
  int left = bytes_u16le(p + pos), top = bytes_u16le(p + pos + 2);
  int iw = bytes_u16le(p + pos + 4), ih = bytes_u16le(p + pos + 6);
  int iflags = p[pos + 8];
  pos += 9;
  if (iflags & 0x80) {
    int entries = 2 << (iflags & 7);
    if (pos + 3 * entries > n) return -1;
    for (int i = 0; i < entries; i++, pos += 3)
      pal[i] = 0xFF000000 | p[pos] << 16 | p[pos + 1] << 8 | p[pos + 2];
    count = entries;
  }
  for (int i = count; i < 256; i++) pal[i] = 0xFF000000;
  if (transparent >= 0) pal[transparent] &= 0x00FFFFFF;
  pic_state.palette_count = count;

  if (left != 0 || top != 0 || iw != sw || ih != sh)
    gif_fill_background(sw, sh, left, top, iw, ih, global ? pal[bg_index] : 0);
  if (iw == 0 || ih == 0) return 0;
  if (pos >= n) return 0;
  int min_size = p[pos++];
  if (min_size < 1 || min_size > 11) return -1;

  gif_cursor c;
  c.x = c.y = 0;
  c.w = iw;
  c.h = ih;
  c.left = left;
  c.top = top;
  c.pass = (iflags & 0x40) ? 0 : -1;
  c.step = (iflags & 0x40) ? 8 : 1;
  c.done = false;
  {
    // Columns are clipped relative to the image's own left edge.
    int64_t o = (int64_t)pic_state.dst.x0 + left;
    if (o > 0x7FFFFFFF) o = 0x7FFFFFFF;
    pic_clip((int)o, iw, pic_state.dst.width, &c.xa, &c.xb);
  }
  gif_set_row(c);

  // LZW dictionary: prefix code, last byte, first byte and length per code.
  static uint16_t prefix[4096];
  static uint8_t suffix[4096], first[4096];
  static uint16_t length[4096];
  static uint8_t stack[4096];
  const int clear = 1 << min_size, end = clear + 1;
  for (int i = 0; i < clear; i++) {
    prefix[i] = 0xFFFF;
    suffix[i] = first[i] = (uint8_t)i;
    length[i] = 1;
  }
  int width = min_size + 1, next = clear + 2, prev = -1;
  uint32_t bits = 0;
  int nbits = 0, block_left = 0;
  for (;;) {
    while (nbits < width) {
      if (block_left == 0) {
        if (pos >= n) return 0;
        block_left = p[pos++];
        if (block_left == 0) return 0;  // end of the image data
      }
      if (pos >= n) return 0;
      bits |= (uint32_t)p[pos++] << nbits;
      nbits += 8;
      block_left--;
    }
    int code = bits & ((1u << width) - 1);
    bits >>= width;
    nbits -= width;
    if (code == clear) {
      width = min_size + 1;
      next = clear + 2;
      prev = -1;
      continue;
    }
    if (code == end) return 0;
    if (code > next || (code == next && prev < 0) || (code >= clear && code < clear + 2))
      return -1;
    int out_code = code;
    int len;
    if (code == next) {
      // The code being defined: the previous string plus its own first byte.
      len = length[prev] + 1;
      stack[len - 1] = first[prev];
      out_code = prev;
    } else {
      len = length[code];
    }
    for (int i = length[out_code] - 1, k = out_code; i >= 0; i--) {
      stack[i] = suffix[k];
      k = prefix[k];
    }
    gif_emit(c, stack, len);
    if (c.done) return 0;
    if (prev >= 0 && next < 4096) {
      prefix[next] = (uint16_t)prev;
      suffix[next] = stack[0];
      first[next] = first[prev];
      length[next] = (uint16_t)(length[prev] + 1);
      next++;
      if (next == (1 << width) && width < 12) width++;
    }
    prev = code;
  }
}
