// PNG decoder: depths 1, 2, 4 and 8 of every colour type, palettes and tRNS,
// Adam7 interlace. The IDAT data is inflated by the file layer's decoder and
// handed over in pieces, which are cut into rows, unfiltered and converted
// straight into the destination.
#include "pictures/pic_local.h"
#include "vfs/vfs.h"

enum { PNG_MAX_ROW = 65536 };  // a row and its filter byte

struct png_state_t {
  // header
  int width, height, depth, type, interlace;
  int channels, bpp;  // bytes per complete pixel for the filters (1 below depth 8)
  uint32_t transparent;  // colour type 2: the colour that gets alpha 0; 0 none
  // current pass
  int pass;            // 0..6 (interlaced) or 0
  int xs, ys, dx, dy;  // pass geometry
  int ppr, rows;       // pixels per row and rows of the pass
  int row_bytes;       // without the filter byte
  int first, last;     // visible pixels of a row [first, last)
  int row;             // row of the pass being assembled
  int fill;            // bytes of the current row (with its filter byte) so far
  bool done, bad;
  // chunk walk for the inflate input
  const uint8_t *data;
  int length;
  int64_t next_chunk;
  uint8_t cur[PNG_MAX_ROW + 8], prev[PNG_MAX_ROW + 8];
};
static png_state_t ps;

static const int png_adam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                    {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

static int png_bytes_for(int pixels) {
  if (ps.depth == 8) return pixels * ps.channels;
  return (int)(((int64_t)pixels * ps.depth + 7) / 8);
}

// Starts pass p or a later one with pixels; sets done when none is left.
static void png_begin_pass(int p) {
  const pic_dest &d = pic_state.dst;
  for (; p < (ps.interlace ? 7 : 1); p++) {
    if (ps.interlace) {
      ps.xs = png_adam7[p][0], ps.ys = png_adam7[p][1], ps.dx = png_adam7[p][2], ps.dy = png_adam7[p][3];
    } else {
      ps.xs = ps.ys = 0, ps.dx = ps.dy = 1;
    }
    if (ps.xs >= ps.width || ps.ys >= ps.height) continue;
    ps.pass = p;
    ps.ppr = (ps.width - ps.xs + ps.dx - 1) / ps.dx;
    ps.rows = (ps.height - ps.ys + ps.dy - 1) / ps.dy;
    ps.row_bytes = png_bytes_for(ps.ppr);
    memset(ps.prev, 0, (size_t)ps.row_bytes + 1);
    // Visible pixels: destination column x0 + xs + i * dx within 0..width-1.
    int64_t c0 = (int64_t)d.x0 + ps.xs;
    int64_t first = c0 >= 0 ? 0 : (-c0 + ps.dx - 1) / ps.dx;
    int64_t last = (int64_t)d.width - c0 <= 0 ? 0 : ((int64_t)d.width - c0 + ps.dx - 1) / ps.dx;
    if (last > ps.ppr) last = ps.ppr;
    if (first > last) first = last;
    ps.first = (int)first;
    ps.last = (int)last;
    ps.row = 0;
    ps.fill = 0;
    return;
  }
  ps.done = true;
}

static inline int png_paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes the filter of the row in cur[1..row_bytes]; false for a bad type.
static bool png_unfilter(uint8_t *cur, const uint8_t *prev, int n, int bpp) {
  int f = cur[0];
  cur++;
  prev++;
  switch (f) {
    case 0: return true;
    case 1:
      for (int i = bpp; i < n; i++) cur[i] = (uint8_t)(cur[i] + cur[i - bpp]);
      return true;
    case 2:
      for (int i = 0; i < n; i++) cur[i] = (uint8_t)(cur[i] + prev[i]);
      return true;
    case 3:
      for (int i = 0; i < bpp && i < n; i++) cur[i] = (uint8_t)(cur[i] + (prev[i] >> 1));
      for (int i = bpp; i < n; i++) cur[i] = (uint8_t)(cur[i] + ((cur[i - bpp] + prev[i]) >> 1));
      return true;
    case 4:
      for (int i = 0; i < bpp && i < n; i++) cur[i] = (uint8_t)(cur[i] + prev[i]);
      for (int i = bpp; i < n; i++)
        cur[i] = (uint8_t)(cur[i] + png_paeth(cur[i - bpp], prev[i], prev[i - bpp]));
      return true;
    default: return false;
  }
}

// Converts the visible pixels of the finished row into destination row out.
static void png_convert_row(const uint8_t *s, uint32_t *out) {
  const uint32_t *pal = pic_state.palette;
  int a = ps.first, b = ps.last, dx = ps.dx;
  out += (int64_t)pic_state.dst.x0 + ps.xs;  // column of pass pixel 0
  switch (ps.type) {
    case 0:
    case 3:
      if (ps.depth == 8) {
        for (int i = a; i < b; i++) out[i * dx] = pal[s[i]];
      } else {
        int dp = ps.depth, mask = (1 << dp) - 1;
        for (int i = a; i < b; i++) {
          int bit = i * dp;
          out[i * dx] = pal[(s[bit >> 3] >> (8 - dp - (bit & 7))) & mask];
        }
      }
      break;
    case 2:
      for (int i = a; i < b; i++) {
        const uint8_t *p = s + 3 * i;
        uint32_t c = 0xFF000000 | p[0] << 16 | p[1] << 8 | p[2];
        out[i * dx] = c == ps.transparent ? c & 0xFFFFFF : c;
      }
      break;
    case 4:
      for (int i = a; i < b; i++) out[i * dx] = (uint32_t)s[2 * i + 1] << 24 | s[2 * i] * 0x010101u;
      break;
    default:
      for (int i = a; i < b; i++) {
        const uint8_t *p = s + 4 * i;
        out[i * dx] = (uint32_t)p[3] << 24 | p[0] << 16 | p[1] << 8 | p[2];
      }
      break;
  }
}

// A row of the current pass is complete in cur.
static void png_finish_row() {
  const pic_dest &d = pic_state.dst;
  int64_t dy = (int64_t)d.y0 + ps.ys + (int64_t)ps.row * ps.dy;
  if (dy >= d.height) {
    // This row and the rest of the pass lie below the destination: the
    // final pass ends the decode, an earlier one only its own rows.
    if (ps.pass == (ps.interlace ? 6 : 0)) { ps.done = true; return; }
  } else {
    if (!png_unfilter(ps.cur, ps.prev, ps.row_bytes, ps.bpp)) { ps.bad = true; return; }
    if (dy >= 0 && ps.first < ps.last) png_convert_row(ps.cur + 1, pic_row(d, (int)dy));
    memcpy(ps.prev, ps.cur, (size_t)ps.row_bytes + 1);
  }
  ps.fill = 0;
  if (++ps.row == ps.rows) png_begin_pass(ps.pass + 1);
}

// Rows of one piece of inflated data; nonzero stops the inflate.
static int png_piece(void *, const uint8_t *data, int n) {
  while (n > 0 && !ps.done && !ps.bad) {
    int need = ps.row_bytes + 1 - ps.fill;
    int take = n < need ? n : need;
    memcpy(ps.cur + ps.fill, data, (size_t)take);
    ps.fill += take;
    data += take;
    n -= take;
    if (ps.fill == ps.row_bytes + 1) png_finish_row();
  }
  return ps.done || ps.bad;
}

// Data of the next IDAT chunk (empty ones skipped); 0 after the last.
static int png_more(void *, const uint8_t **out) {
  for (;;) {
    int64_t pos = ps.next_chunk;
    if (pos + 8 > ps.length) return 0;
    uint32_t len = bytes_u32be(ps.data + pos);
    if (memcmp(ps.data + pos + 4, "IDAT", 4) != 0) return 0;
    ps.next_chunk = pos + 12 + (int64_t)len;
    int64_t avail = ps.length - (pos + 8);
    if (avail > len) avail = len;
    if (avail <= 0) {
      if (len == 0) continue;
      return 0;
    }
    *out = ps.data + pos + 8;
    return (int)avail;
  }
}

int png_decode(const uint8_t *p, int n) {
  if (n < 8 || memcmp(p, "\x89PNG\r\n\x1a\n", 8) != 0) return -1;
  uint32_t *pal = pic_state.palette;
  int64_t pos = 8;
  bool have_header = false;
  int pal_count = 0;
  ps.transparent = 0;
  for (;;) {
    if (pos + 8 > n) return -1;  // no IDAT before the end
    uint32_t len = bytes_u32be(p + pos);
    const uint8_t *type = p + pos + 4, *c = p + pos + 8;
    int64_t end = pos + 12 + (int64_t)len;
    if (memcmp(type, "IDAT", 4) == 0) break;
    if (pos + 8 + (int64_t)len > n) return -1;
    if (memcmp(type, "IHDR", 4) == 0) {
      if (have_header || len < 13) return -1;
      uint32_t w = bytes_u32be(c), h = bytes_u32be(c + 4);
      ps.depth = c[8];
      ps.type = c[9];
      ps.interlace = c[12];
      if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return -1;
      if (ps.depth != 1 && ps.depth != 2 && ps.depth != 4 && ps.depth != 8) return -1;
      if (ps.type != 0 && ps.type != 2 && ps.type != 3 && ps.type != 4 && ps.type != 6) return -1;
      if (ps.type != 0 && ps.type != 3 && ps.depth != 8) return -1;
      if (c[10] != 0 || c[11] != 0 || ps.interlace > 1) return -1;
      ps.width = (int)w;
      ps.height = (int)h;
      have_header = true;
      if (ps.type == 0 || ps.type == 4) {
        int entries = 1 << ps.depth, step = 255 / (entries - 1);
        for (int i = 0; i < entries; i++) pal[i] = 0xFF000000 + (uint32_t)(i * step) * 0x010101u;
        pal_count = entries;
      }
    } else if (!have_header) {
      return -1;  // a chunk before IHDR
    } else if (memcmp(type, "PLTE", 4) == 0 && ps.type == 3) {
      pal_count = (int)(len / 3 > 256 ? 256 : len / 3);
      for (int i = 0; i < pal_count; i++) pal[i] = 0xFF000000 | c[3 * i] << 16 | c[3 * i + 1] << 8 | c[3 * i + 2];
    } else if (memcmp(type, "tRNS", 4) == 0) {
      if (ps.type == 3) {
        for (uint32_t i = 0; i < len && (int)i < pal_count; i++) pal[i] = (pal[i] & 0xFFFFFF) | (uint32_t)c[i] << 24;
      } else if (ps.type == 0 && len >= 2) {
        pal[c[1] & ((1 << ps.depth) - 1)] &= 0xFFFFFF;
      } else if (ps.type == 2 && len >= 6) {
        ps.transparent = 0xFF000000 | c[1] << 16 | c[3] << 8 | c[5];
      }
    }
    pos = end;
  }
  if (!have_header) return -1;
  for (int i = pal_count; i < 256; i++) pal[i] = 0xFF000000;  // undefined entries
  pic_state.palette_count = pal_count;

  ps.channels = ps.type == 2 ? 3 : ps.type == 4 ? 2 : ps.type == 6 ? 4 : 1;
  ps.bpp = ps.depth == 8 ? ps.channels : 1;
  int64_t full_row = ps.depth == 8 ? (int64_t)ps.width * ps.channels : ((int64_t)ps.width * ps.depth + 7) / 8;
  if (full_row + 1 > PNG_MAX_ROW) return -1;
  if (pic_outside(ps.width, ps.height)) return 0;

  ps.done = ps.bad = false;
  png_begin_pass(0);
  ps.data = p;
  ps.length = n;
  ps.next_chunk = pos;
  const uint8_t *first = nullptr;
  int first_n = png_more(nullptr, &first);
  if (first_n <= 0) return -1;
  int r = inflate_stream(first, first_n, png_more, nullptr, 1, png_piece, nullptr);
  if (ps.bad) return -1;
  if (ps.done) return 0;
  return r < 0 ? -1 : 0;
}
