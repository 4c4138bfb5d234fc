// Hit counting into the picture, Count and CountHD, and the two grey-scale
// BMP writers.
#include "tqifs/tqifs.h"
#include "bytes/bytes.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static inline void count_add(int32_t &c, int colour) {
  uint32_t s = (uint32_t)c + (uint32_t)colour;   // saturate, never wrap
  c = s > (uint32_t)INT32_MAX ? INT32_MAX : (int32_t)s;
}

void tqifs_PlotPoint(int32_t x, int32_t y, int colour) {
  if (x < 0 || x > TQIFS_W - 1 || y < 0 || y > TQIFS_H - 1) return;
  FrmTqifs &F = tqifs_form;
  uint8_t &b = F.pic_row0[y * F.pic_stride + x];
  b = (uint8_t)tqifs_MinL(b + colour, 255);
  count_add(tqifs_Count[y * TQIFS_W + x], colour);
}

void tqifs_PlotHiRes(int32_t x, int32_t y, int colour) {
  if (x < 0 || x > TQIFS_HD_W - 1 || y < 0 || y > TQIFS_HD_H - 1) return;
  count_add(tqifs_CountHD[y * TQIFS_HD_W + x], colour);
}

// ---- BMP -------------------------------------------------------------------------------

void tqifs_build_bmp(uint8_t *out, const int32_t *sums, int w, int h, int32_t divisor) {
  uint32_t pixels = (uint32_t)w * (uint32_t)h;
  memset(out, 0, TQIFS_BMP_HEADER);
  out[0] = 'B';
  out[1] = 'M';
  bytes_put32le(out + 2, TQIFS_BMP_HEADER + pixels);
  bytes_put32le(out + 10, TQIFS_BMP_HEADER);
  bytes_put32le(out + 14, 40);
  bytes_put32le(out + 18, (uint32_t)w);
  bytes_put32le(out + 22, (uint32_t)h);
  bytes_put16le(out + 26, 1);
  bytes_put16le(out + 28, 8);
  bytes_put32le(out + 34, pixels);
  bytes_put32le(out + 46, 256);
  bytes_put32le(out + 50, 256);
  for (int i = 0; i < 256; i++) {
    uint8_t *e = out + 54 + 4 * i;
    e[0] = e[1] = e[2] = (uint8_t)i;
  }
  // A divisor below 1 (no "h" line, or 0 on it) shows the sums undivided.
  int32_t d = divisor < 1 ? 1 : divisor;
  uint8_t *px = out + TQIFS_BMP_HEADER;
  for (uint32_t k = 0; k < pixels; k++) px[k] = (uint8_t)tqifs_MinL(sums[k] / d, 255);
}

static int tqifs_write_bmp(const char *name, const int32_t *sums, int w, int h) {
  size_t size = TQIFS_BMP_HEADER + (size_t)w * h;
  uint8_t *buf = (uint8_t *)malloc(size);
  // Beside the program; a file of that name in another case is the one
  // written over, as the scene is the one read.
  char path[4400];
  plat_win8_file_path(tqifs_form.folder[0] ? tqifs_form.folder : ".", name, path, sizeof path);
  if (!buf) {
    char msg[4500];
    snprintf(msg, sizeof msg, "Cannot write %s: out of memory", path);
    plat_win8_message("TQ IFS 1.1", msg);
    return -1;
  }
  tqifs_build_bmp(buf, sums, w, h, tqifs_form.divisor);
  // The picture replaces an old one only when it is whole on the disk, and
  // a close signal that comes meanwhile ends the program after the write,
  // leaving no temporary file.
  plat_close_defer_begin();
  plat_replace_file out;
  FILE *f = plat_replace_begin(&out, path, PLAT_REPLACE_MODE_DEFAULT);
  bool ok = f && fwrite(buf, 1, size, f) == size;
  // The reason of the call that failed: the helper's for its own steps
  // ("Not a regular file" for a FIFO of that name), the write's errno.
  const char *why = f ? strerror(errno) : plat_error_text(out.error);
  if (!ok) plat_replace_abort(&out);
  else if (plat_replace_commit(&out) != 0) { ok = false; why = plat_error_text(out.error); }
  plat_close_defer_end();
  free(buf);
  if (!ok) {
    char msg[4500];
    snprintf(msg, sizeof msg, "Cannot write %s: %s", path, why);
    plat_win8_message("TQ IFS 1.1", msg);
    return -1;
  }
  return 0;
}

int tqifs_SaveBmp(void) { return tqifs_write_bmp("TQIFS.BMP", tqifs_Count, TQIFS_W, TQIFS_H); }

int tqifs_SaveHiResBmp(void) {
  return tqifs_write_bmp("TQIFSHD.BMP", tqifs_CountHD, TQIFS_HD_W, TQIFS_HD_H);
}
