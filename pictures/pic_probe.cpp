// Size probe and the dispatcher that picks a decoder by the first bytes.
#include "pictures/pictures.h"
#include "pictures/pic_local.h"

pic_state_t pic_state;

// TGA data has no leading signature, so plausible field values stand in for one: a known type,
// whole-byte pixels of 8 to 32 bits, and the top two descriptor bits clear.
bool tga_header_ok(const uint8_t *p, int n) {
  if (n < 19) return false;
  if (p[1] > 1) return false;
  int type = p[2];
  if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11) return false;
  int bpp = p[16];
  if (bpp == 0 || bpp > 32 || (bpp & 7)) return false;
  return p[17] < 64;
}

static bool is_cel(const uint8_t *p, int n) {
  return n >= 12 && p[0] == 0x19 && p[1] == 0x91 && p[10] == 8 && p[11] == 0;
}
// Read little-endian, the word matches the file bytes 0A 05 01 08.
static bool is_pcx(const uint8_t *p, int n) { return n >= 4 && bytes_u32le(p) == 0x0801050A; }
static bool is_dds(const uint8_t *p, int n) {
  return n >= 8 && memcmp(p, "DDS ", 4) == 0 && bytes_u32le(p + 4) == 124;
}

// PNG: walk the chunks for IHDR.
static void probe_png(const uint8_t *p, int n, int64_t *w, int64_t *h) {
  int64_t pos = 8;
  // Keeps 16 bytes readable at pos: length, type, width and height.
  while (pos < (int64_t)n - 16) {
    uint32_t len = bytes_u32be(p + pos);
    if (memcmp(p + pos + 4, "IHDR", 4) == 0) {
      *w = bytes_u32be(p + pos + 8);
      *h = bytes_u32be(p + pos + 12);
      return;
    }
    // The 12 covers length, type and checksum: a 13-byte chunk at 8 leads to 33.
    pos += (int64_t)len + 12;
  }
}

// JPEG: walk the markers for the first SOF0, SOF1 or SOF2 segment.
static void probe_jpeg(const uint8_t *p, int n, int64_t *w, int64_t *h) {
  int64_t i = 2;
  while (i < (int64_t)n - 8) {
    // Steps one byte at a time over fill bytes, so the last 0xFF before the marker code is the one
    // used.
    if (p[i] != 0xFF || p[i + 1] == 0xFF) { i++; continue; }
    int m = p[i + 1];
    if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
      *h = bytes_u16be(p + i + 5);
      *w = bytes_u16be(p + i + 7);
      return;
    }
    // These codes carry no length field.
    if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD8)) { i += 2; continue; }
    // The stored length counts its own two bytes but not the marker.
    i += 2 + bytes_u16be(p + i + 2);
  }
}

int pic_probe_size(const void *data, int length, int *width, int *height) {
  const uint8_t *p = (const uint8_t *)data;
  int n = length;
  int64_t w = 0, h = 0;
  *width = 0;
  *height = 0;
  if (!p || n < 16) return -1;
  if (p[0] == 0x89 && p[1] == 'P') {
    if (memcmp(p, "\x89PNG\r\n\x1a\n", 8) == 0) probe_png(p, n, &w, &h);
  } else if (p[0] == 0xFF && p[1] == 0xD8) {
    probe_jpeg(p, n, &w, &h);
  } else if (memcmp(p, "GIF", 3) == 0) {
    w = bytes_u16le(p + 6);
    h = bytes_u16le(p + 8);
  } else if (is_cel(p, n)) {
    w = bytes_u16le(p + 2);
    h = bytes_u16le(p + 4);
  } else if (p[0] == 'B' && p[1] == 'M') {
    // The info header's size, when the file is long enough to hold it.
    int32_t hs = n >= 18 ? bytes_i32le(p + 14) : 0;
    if (hs == 12) {
      if (n >= 24 && bytes_u16le(p + 22) == 1) {
        w = bytes_u16le(p + 18);
        h = bytes_u16le(p + 20);
      }
    } else if (n >= 28 && bytes_u16le(p + 26) == 1) {
      w = bytes_i32le(p + 18);
      h = bytes_i32le(p + 22);
      // A negative height marks rows stored top-down; the picture is as
      // tall as its magnitude, and bmp_decode puts it the right way up.
      if (h < 0) h = -h;
    }
  } else if (is_pcx(p, n)) {
    // The corners are inclusive: 0 to 319 gives 320.
    w = (int64_t)bytes_i16le(p + 8) - bytes_i16le(p + 4) + 1;
    h = (int64_t)bytes_i16le(p + 10) - bytes_i16le(p + 6) + 1;
  } else if (is_dds(p, n)) {
    if (n >= 20) {  // height and width follow the magic and the header size
      w = bytes_i32le(p + 16);
      h = bytes_i32le(p + 12);
    }
  } else if (tga_header_ok(p, n)) {
    w = bytes_u16le(p + 12);
    h = bytes_u16le(p + 14);
  }
  // Unrecognised or cut-off headers arrive here with w and h still 0. A 32768 x 16384 picture is
  // one pixel over the limit.
  if (w <= 0 || h <= 0 || w * h > PIC_MAX_PIXELS) return -1;
  *width = (int)w;
  *height = (int)h;
  return 0;
}

int pic_decode(const void *data, int length, uint32_t *dest, int pitch,
               int dest_width, int dest_height, int x_offset, int y_offset) {
  const uint8_t *p = (const uint8_t *)data;
  int n = length;
  if (!p || n < 2) return -1;
  pic_dest &d = pic_state.dst;
  d.base = (uint8_t *)dest;
  d.pitch = pitch;
  // A null dest or empty size becomes a 0 x 0 destination, which pic_outside reports as uncovered;
  // the PNG and PCX decoders still load the palette before that test.
  d.width = dest && dest_width > 0 && dest_height > 0 ? dest_width : 0;
  d.height = d.width ? dest_height : 0;
  d.x0 = x_offset;
  d.y0 = y_offset;
  if (p[0] == 0x89 && p[1] == 'P') return png_decode(p, n);
  if (p[0] == 0xFF && p[1] == 0xD8) return jpeg_decode(p, n);
  if (n >= 3 && memcmp(p, "GIF", 3) == 0) return gif_decode(p, n);
  if (is_cel(p, n)) return cel_decode(p, n);
  if (p[0] == 'B' && p[1] == 'M') return bmp_decode(p, n);
  if (is_pcx(p, n)) return pcx_decode(p, n);
  if (is_dds(p, n)) return dds_decode(p, n);
  if (tga_header_ok(p, n)) return tga_decode(p, n);
  return -1;
}
