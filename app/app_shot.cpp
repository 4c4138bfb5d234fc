// PNG screenshots without a compression library: the image data is a zlib
// stream of stored deflate blocks, one per row, with Adler-32 and CRC-32
// computed as the bytes go out. Files are "QUIX%04d.png" in the current
// folder; a name that exists is never overwritten (the file is created
// exclusively), and a file that cannot be made or written is reported with
// its name and the reason of the call that failed, and not left behind.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "app/app.h"
#include "bytes/bytes.h"
#include "ide/ide.h"

int32_t png_screenshot_counter;
char png_last_name[32];

// The IDAT chunk's CRC register (inverted once the chunk ends) and the zlib
// stream's Adler-32 sums, both run over the bytes as they go out.
static uint32_t png_crc;
static uint32_t adler_a, adler_b;
// The reason of the first write that failed (0 while none has).
static int png_error;

static bool put(FILE* f, const void* p, size_t n) {
  if (!png_error && fwrite(p, 1, n, f) != n) png_error = errno ? errno : EIO;
  return !png_error;
}

static void put_run(FILE* f, const uint8_t* p, size_t n) {
  put(f, p, n);
  png_crc = bytes_crc32_register(png_crc, p, n);
}

static void adler_add(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; i++) {
    adler_a = (adler_a + p[i]) % 65521;
    adler_b = (adler_b + adler_a) % 65521;
  }
}

// Signature, IHDR, then one IDAT chunk: the zlib header, a stored block per
// row (BFINAL on the last, LEN, NLEN, the filter byte 0 and the row's RGB
// bytes), the Adler-32; then IEND. The IDAT length, unknown until the end,
// is written back into its place.
static int write_stream(FILE* f, const png_frame_desc* fr) {
  int w = fr->width, h = fr->height;
  uint8_t head[37] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  bytes_put32be(head + 16, (uint32_t)w);
  bytes_put32be(head + 20, (uint32_t)h);
  head[24] = 8;
  head[25] = 2;
  uint32_t c = bytes_crc32(0, head + 12, 17);
  bytes_put32be(head + 29, c);
  if (!put(f, head, 37)) return -1;
  png_crc = 0xFFFFFFFF;
  adler_a = 1;
  adler_b = 0;
  const uint8_t idat_start[6] = {'I', 'D', 'A', 'T', 0x78, 0x01};
  put_run(f, idat_start, 6);
  const uint32_t len = 3u * (uint32_t)w + 1;
  std::vector<uint8_t> block(5 + len);
  bytes_put16le(&block[1], (uint16_t)len);
  bytes_put16le(&block[3], (uint16_t)~len);
  block[5] = 0;
  for (int y = 0; y < h; y++) {
    block[0] = y == h - 1 ? 1 : 0;
    const uint32_t* row = (const uint32_t*)((const char*)fr->base + (intptr_t)y * fr->pitch);
    uint8_t* rgb = &block[6];
    for (int x = 0; x < w; x++, rgb += 3) {
      rgb[0] = (uint8_t)(row[x] >> 16);
      rgb[1] = (uint8_t)(row[x] >> 8);
      rgb[2] = (uint8_t)row[x];
    }
    adler_add(&block[5], len);
    put_run(f, block.data(), block.size());
  }
  uint8_t adler[4];
  bytes_put32be(adler, adler_b << 16 | adler_a);
  put_run(f, adler, 4);
  uint32_t chunk_crc = png_crc ^ 0xFFFFFFFF;
  uint8_t tail[16] = {0, 0, 0, 0, 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  bytes_put32be(tail, chunk_crc);
  if (!put(f, tail, 16)) return -1;
  long end = ftell(f);
  if (end < 57 || fseek(f, 33, SEEK_SET) != 0) {
    png_error = errno ? errno : EIO;
    return -1;
  }
  uint32_t idat = (uint32_t)(end - 57);
  uint8_t l[4];
  bytes_put32be(l, idat);
  if (!put(f, l, 4)) return -1;
  if (ferror(f)) png_error = EIO;
  return png_error ? -1 : 0;
}

// A frame the format can hold: at least one pixel, and a row of 3 bytes per
// pixel plus the filter byte that fits one stored block (LEN is 16 bits).
static int valid_frame(const png_frame_desc* fr) {
  return fr && fr->base && fr->width > 0 && fr->width <= 21844 && fr->height > 0;
}

// Writes to a descriptor created for this file alone; the file is removed
// again when anything fails. 0, or the reason of the call that failed.
static int write_fd(int fd, const char* path, const png_frame_desc* fr) {
  png_error = 0;
  FILE* f = fdopen(fd, "wb");
  if (!f) {
    png_error = errno;
    close(fd);
  } else {
    write_stream(f, fr);
    if (fclose(f) != 0 && !png_error) png_error = errno ? errno : EIO;
  }
  if (png_error) unlink(path);
  return png_error;
}

int png_write_file(const char* path, const png_frame_desc* fr) {
  if (!valid_frame(fr)) return -1;
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return -1;
  return write_fd(fd, path, fr) ? -1 : 0;
}

// A screenshot that could not be made, in the box of the other files that
// could not be written: the file in full (the current folder's), and why.
static void screenshot_failed(const char* name, int error) {
  std::string full;
  int ignored;
  if (!path_full_name(name, &full, &ignored)) full = name;
  ide_file_error_box("Error writing file!", full.c_str(), strerror(error));
}

int png_write_screenshot(const png_frame_desc* fr) {
  if (!valid_frame(fr)) {  // nothing to save: no name is used up
    plat_message_box("Screenshot not saved: there is no picture to save", app_title, PLAT_MB_OK);
    return -1;
  }
  char name[32];
  int fd = -1;
  // The first free name; O_EXCL makes "free" hold at the moment of creation,
  // and a link left under that name is never followed.
  for (int tries = 0; tries < 100000; tries++) {
    snprintf(name, sizeof name, "QUIX%04d.png", (int)png_screenshot_counter);
    png_screenshot_counter++;
    fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) {
    screenshot_failed(name, errno);
    return -1;
  }
  if (int error = write_fd(fd, name, fr)) {
    screenshot_failed(name, error);
    return -1;
  }
  snprintf(png_last_name, sizeof png_last_name, "%s", name);
  plat_beep(1);
  return 0;
}
