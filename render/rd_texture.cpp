// The texture store: pictures made into power-of-two textures with a guard
// row, the area-weighted enlargement to power-of-two sizes and the guard row
// itself.
#include <cstdlib>
#include <cstring>

#include "pictures/pictures.h"
#include "render/rd_local.h"
#include "vfs/vfs.h"

using rd::log2_floor;

// Needs (height + 1) * pitch + 4 bytes at tex->pixels. The copy runs one texel past row 0, so with
// height 1 source and destination overlap by 4 bytes, hence memmove.
int texture_copy_guard_row(const texture_desc *tex) {
  int n = tex->pitch + 4;
  memmove((char *)tex->pixels + (size_t)tex->height * tex->pitch, tex->pixels, (size_t)n);
  return n;
}

// Doubles from 1, so 3 gives 4 and 4 stays 4. The cap at 1 << 30 keeps the shift from overflowing.
static int pow2_at_least(int v) {
  int p = 1;
  while (p < v && p < (1 << 30)) p <<= 1;
  return p;
}

// Each target pixel spans sw units across source pixels dw units wide, and likewise down. Target
// sizes must be powers of two, since the shifts stand in for division.
void texture_resample_pow2(const texture_desc *src, const texture_desc *dst) {
  const int sw = src->width, sh = src->height, dw = dst->width, dh = dst->height;
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  const int lw = log2_floor((uint32_t)dw), lh = log2_floor((uint32_t)dh);
  const char *sp = (const char *)src->pixels;
  char *dp = (char *)dst->pixels;
  // Running from the last pixel to the first allows in-place enlargement at equal pitch: source
  // pixels still to be read with nonzero weight are not yet overwritten.
  for (int y = dh - 1; y >= 0; y--) {
    const int r = (int)(((int64_t)y * sh) >> lh);
    const int fy = (int)(((int64_t)(y + 1) * sh) % dh);
    const bool by = fy < sh;
    for (int x = dw - 1; x >= 0; x--) {
      const int c = (int)(((int64_t)x * sw) >> lw);
      // fx is the part of the span past the last source pixel boundary; below sw, the span touches
      // two pixels. With sw 3 and dw 4, x = 1 gives c = 0 and fx = 2: weights 1 and 2 over 3.
      const int fx = (int)(((int64_t)(x + 1) * sw) % dw);
      const bool bx = fx < sw;
      const uint8_t *p = (const uint8_t *)(sp + (size_t)r * src->pitch + 4 * (size_t)c);
      uint8_t outb[4];
      for (int k = 0; k < 4; k++) {
        // Weighted sum over at most two pixels per axis, divided by the total
        // weight, rounded down.
        uint64_t top = p[k], weight = 1;
        // In the last column fx is 0, so the pixel beyond the row is read with zero weight and
        // must be readable memory.
        if (bx) top = (uint64_t)p[k] * (uint32_t)(sw - fx) + (uint64_t)p[4 + k] * (uint32_t)fx;
        if (bx) weight = (uint64_t)sw;
        uint64_t sum = top;
        if (by) {
          const uint8_t *q = p + src->pitch;
          uint64_t bottom = q[k];
          if (bx)
            bottom = (uint64_t)q[k] * (uint32_t)(sw - fx) + (uint64_t)q[4 + k] * (uint32_t)fx;
          sum = top * (uint32_t)(sh - fy) + bottom * (uint32_t)fy;
          weight *= (uint64_t)sh;
        }
        outb[k] = (uint8_t)(sum / weight);
      }
      memcpy(dp + (size_t)y * dst->pitch + 4 * (size_t)x, outb, 4);
    }
  }
}

void texture_load_file(const char *path, texture_desc *tex, float scale, int flags) {
  tex->pixels = nullptr;
  tex->flags = 0;
  if (!path || !vfs_open(path)) return;
  int len = vfs_length();
  if (len < 0) len = 0;
  uint8_t *file = (uint8_t *)malloc((size_t)len + 4);
  if (!file) {
    vfs_close();
    return;
  }
  int got = vfs_read(file, len);
  vfs_close();
  if (got < 0) got = 0;
  int w = 0, h = 0;
  if (pic_probe_size(file, got, &w, &h) < 0 || w <= 0 || h <= 0 ||
      (int64_t)w * h > 0x1FFFFFF) {
    free(file);
    return;
  }
  int W2 = w <= 1 ? 1 : pow2_at_least(w), H2 = h <= 1 ? 1 : pow2_at_least(h);
  int pitch = 4 * W2;
  uint32_t *pix = (uint32_t *)malloc((size_t)(H2 + 1) * pitch + 4);
  if (!pix) {
    free(file);
    return;
  }
  // Zeroes the spare row and texel too, which the resampler reads at zero weight.
  memset(pix, 0, (size_t)(H2 + 1) * pitch + 4);
  // Decoding at the final pitch puts the picture in the top left corner, ready to be enlarged in
  // place.
  int rc = pic_decode(file, got, pix, pitch, W2, H2, 0, 0);
  free(file);
  if (rc < 0) {
    free(pix);
    return;
  }
  tex->pixels = pix;
  tex->pitch = pitch;
  if (w != W2 || h != H2) {
    texture_desc s = {pix, pitch, w, h, 0, 1.0f, 0};
    texture_desc d = {pix, pitch, W2, H2, 0, 1.0f, 0};
    texture_resample_pow2(&s, &d);
  }
  tex->width = W2;
  tex->height = H2;
  if (flags & 3) {
    // Both flags together give 0x7F000000, turning alpha 0x80 into 0xFF.
    uint32_t mask = ((flags & 1) ? 0x80000000u : 0) ^ ((flags & 2) ? 0xFF000000u : 0);
    for (int y = 0; y < H2; y++)
      for (int x = 0; x < W2; x++) pix[(size_t)y * W2 + x] ^= mask;
  }
  // Comes after resampling and the mask so that the guard row matches the final row 0.
  texture_copy_guard_row(tex);
  tex->scale = scale;
}
