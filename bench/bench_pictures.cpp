// Decode speed of the picture library against libpng and libjpeg-turbo on
// the same files in the same run: a large PNG and a large baseline and
// progressive JPEG, made here from a synthetic photo-like picture by those
// libraries' own encoders (or given on the command line).
// Each line gives the median of several rounds and the ratio peer time /
// our time from the same run (goal for JPEG: >= 0.8 against libjpeg-turbo's
// defaults); under emulation (qemu-i386) the ratio is only a hint. Every
// decode timed must succeed and give a picture; the synthetic PNG must give
// exactly libpng's.
//   ninja -C build bench && scripts/run-i386 build/bench/bench_pictures [file ...]
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
// jpeglib.h needs stdio.h before it.
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/bench_check.h"
#include "pictures/pictures.h"

static double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// Median time of a few runs of f (rounds alternate between the decoders of
// one file, so that both see the same load).
template <class F>
static double median_of(int runs, F f) {
  std::vector<double> t;
  for (int i = 0; i < runs; i++) {
    double t0 = now();
    f();
    t.push_back(now() - t0);
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}
enum { ROUNDS = 7 };

// A smooth picture with texture and a little noise, as photographs have.
static std::vector<uint8_t> synthetic_rgb(int w, int h) {
  std::vector<uint8_t> px((size_t)w * h * 3);
  uint32_t seed = 1;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      seed = seed * 1103515245u + 12345u;
      int n = (int)(seed >> 27) - 16;
      double a = sin(x / 37.0 + y / 53.0), b = sin(x * (double)y / 90000.0), c = cos(y / 21.0 - x / 97.0);
      int v[3] = {(int)(128 + 70 * a + 30 * b) + n / 2, (int)(120 + 50 * c + 40 * a * b) + n / 3,
                  (int)(110 + 60 * b - 30 * c) + n / 2};
      for (int k = 0; k < 3; k++) px[((size_t)y * w + x) * 3 + k] = (uint8_t)(v[k] < 0 ? 0 : v[k] > 255 ? 255 : v[k]);
    }
  return px;
}

static std::vector<uint8_t> encode_png(const std::vector<uint8_t> &rgb, int w, int h) {
  png_image img;
  memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&img, nullptr, &size, 0, rgb.data(), 0, nullptr);
  std::vector<uint8_t> out(size);
  png_image_write_to_memory(&img, out.data(), &size, 0, rgb.data(), 0, nullptr);
  out.resize(size);
  return out;
}

static std::vector<uint8_t> encode_jpeg(const std::vector<uint8_t> &rgb, int w, int h, bool progressive) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char *buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = (JSAMPROW)&rgb[(size_t)c.next_scanline * w * 3];
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> out(buf, buf + size);
  free(buf);
  return out;
}

static void libpng_decode(const std::vector<uint8_t> &f, std::vector<uint32_t> &out) {
  png_image img;
  memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  png_image_begin_read_from_memory(&img, f.data(), f.size());
  img.format = PNG_FORMAT_BGRA;
  out.resize((size_t)img.width * img.height);
  png_image_finish_read(&img, nullptr, out.data(), 0, nullptr);
}

// fast: libjpeg-turbo's fast transform and replicated chroma, the choices
// this library makes; otherwise its defaults.
static void libjpeg_decode(const std::vector<uint8_t> &f, std::vector<uint32_t> &out, bool fast) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, f.data(), f.size());
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_EXT_BGRA;
  if (fast) {
    d.dct_method = JDCT_IFAST;
    d.do_fancy_upsampling = FALSE;
  }
  jpeg_start_decompress(&d);
  out.resize((size_t)d.output_width * d.output_height);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = (JSAMPROW)&out[(size_t)d.output_scanline * d.output_width];
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
}

// Set while the pictures made here are timed (not files given by name).
static bool synthetic;

// A timing stands only when the decode made the picture.
static void require(bool ok, const char *name, const char *what) {
  if (!ok) printf("%s: ", name);
  bench_require(ok, what);
}

static double ours(const std::vector<uint8_t> &f, std::vector<uint32_t> &out, const char *name) {
  int w, h;
  if (pic_probe_size(f.data(), (int)f.size(), &w, &h) < 0) return -1;
  out.assign((size_t)w * h, 0);
  int failed = 0;
  double t = median_of(ROUNDS, [&] { failed += pic_decode(f.data(), (int)f.size(), out.data(), w * 4, w, h, 0, 0) < 0; });
  require(!failed, name, "the picture library refused the file");
  // A picture, not a blank buffer: more than one colour.
  bool varied = false;
  for (size_t i = 1; i < out.size() && !varied; i++) varied = out[i] != out[0];
  require(varied, name, "the decoded picture is blank");
  return t;
}

static void report(const char *name, const std::vector<uint8_t> &f, bool png) {
  std::vector<uint32_t> a, b;
  double t_ours = ours(f, a, name);
  if (t_ours < 0) {
    printf("%s: not a picture\n", name);
    return;
  }
  double mp = a.size() / 1e6;
  printf("%-22s %6.2f MP %8zu bytes  pictures %7.1f ms\n", name, mp, f.size(), t_ours * 1e3);
  // Largest channel difference from the library's own decode.
  auto worst = [&]() {
    int m = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
      for (int s = 0; s < 32; s += 8) {
        int d = abs((int)((a[i] >> s) & 255) - (int)((b[i] >> s) & 255));
        if (d > m) m = d;
      }
    return a.size() == b.size() ? m : 256;
  };
  if (png) {
    double t = median_of(ROUNDS, [&] { libpng_decode(f, b); });
    int d = worst();
    printf("%-22s %32s libpng   %7.1f ms   ratio %.2f (libpng / pictures; pixels differ by <= %d)\n", "", "", t * 1e3,
           t / t_ours, d);
    // The synthetic 8-bit RGB picture has one right answer; a given file may
    // ask for conversions (16 bits, gamma) in which the two may part.
    if (synthetic) require(d == 0, name, "a lossless picture decoded differently from libpng");
  } else {
    double t = median_of(ROUNDS, [&] { libjpeg_decode(f, b, false); });
    printf("%-22s %32s libjpeg-turbo %6.1f ms  ratio %.2f (its defaults / pictures; pixels differ by <= %d)\n", "", "",
           t * 1e3, t / t_ours, worst());
    double tf = median_of(ROUNDS, [&] { libjpeg_decode(f, b, true); });
    printf("%-22s %32s  fast IDCT, replicated chroma %6.1f ms  ratio %.2f (pixels differ by <= %d)\n", "", "",
           tf * 1e3, tf / t_ours, worst());
  }
}

int main(int argc, char **argv) {
  if (argc > 1) {
    for (int i = 1; i < argc; i++) {
      FILE *fp = fopen(argv[i], "rb");
      if (!fp) continue;
      std::vector<uint8_t> f;
      uint8_t buf[65536];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, fp)) > 0) f.insert(f.end(), buf, buf + n);
      fclose(fp);
      bool png = f.size() > 1 && f[0] == 0x89;
      report(argv[i], f, png);
    }
    return 0;
  }
  const int w = 2048, h = 1536;
  std::vector<uint8_t> rgb = synthetic_rgb(w, h);
  synthetic = true;
  report("PNG RGB 2048x1536", encode_png(rgb, w, h), true);
  report("JPEG baseline 4:2:0", encode_jpeg(rgb, w, h, false), false);
  report("JPEG progressive 4:2:0", encode_jpeg(rgb, w, h, true), false);
  return 0;
}
