// Inflate throughput on a few MB of mixed data, against zlib on the same
// streams in the same run. Goal: at least 0.8x zlib.
#include <zlib.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "vfs/vfs.h"

static std::vector<uint8_t> mixed(size_t n, uint32_t seed) {
  static const char *words[] = {"the ", "frame ", "loop ", "compiles ", "script ", "(x,y) ", "= ",
                                "sin(", "x*t", ");\r", "for ", "i<16 ", "voxel ", "\tcolour "};
  std::vector<uint8_t> v;
  uint32_t s = seed;
  auto rnd = [&]() { return s = s * 1664525u + 1013904223u, s >> 8; };
  while (v.size() < n) {
    uint32_t kind = rnd() % 8;
    if (kind < 4) {
      for (int i = 0, k = rnd() % 200; i < k; i++)
        for (const char *w = words[rnd() % 14]; *w; w++) v.push_back((uint8_t)*w);
    } else if (kind == 4) {
      v.insert(v.end(), 20 + rnd() % 600, (uint8_t)rnd());
    } else if (kind == 5) {
      for (int i = 0, k = rnd() % 300; i < k; i++) {
        uint32_t x = i * 7 + (rnd() & 15);
        for (int b = 0; b < 4; b++) v.push_back((uint8_t)(x >> (8 * b)));
      }
    } else if (kind == 6) {  // picture-like rows: smooth gradients
      for (int i = 0, k = rnd() % 4000; i < k; i++) v.push_back((uint8_t)(i / 7 + (rnd() & 3)));
    } else {
      for (int i = 0, k = rnd() % 300; i < k; i++) v.push_back((uint8_t)rnd());
    }
  }
  v.resize(n);
  return v;
}

static double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int main(int argc, char **argv) {
  size_t size = argc > 1 ? (size_t)atol(argv[1]) << 20 : (size_t)4 << 20;
  int rounds = argc > 2 ? atoi(argv[2]) : 5;
  std::vector<uint8_t> data = mixed(size, 1);
  std::vector<uint8_t> out(size);
  double total_ours = 0, total_zlib = 0;
  for (int level : {1, 6, 9}) {
    uLongf clen = compressBound(size);
    std::vector<uint8_t> z(clen);
    compress2(z.data(), &clen, data.data(), size, level);
    double best_ours = 1e9, best_zlib = 1e9;
    for (int r = 0; r < rounds; r++) {
      double t0 = now();
      int n = inflate_zlib_buffer(z.data(), (int)clen, out.data(), (int)size);
      double t1 = now();
      if (n != (int)size || memcmp(out.data(), data.data(), size) != 0) {
        printf("inflate: wrong result (%d)\n", n);
        return 1;
      }
      uLongf dl = size;
      double t2 = now();
      int zr = uncompress(out.data(), &dl, z.data(), clen);
      double t3 = now();
      if (zr != Z_OK || dl != size) {
        printf("zlib: error %d\n", zr);
        return 1;
      }
      if (t1 - t0 < best_ours) best_ours = t1 - t0;
      if (t3 - t2 < best_zlib) best_zlib = t3 - t2;
    }
    double mb = size / 1048576.0;
    printf("level %d: %zu -> %lu bytes  ours %.1f MB/s  zlib %.1f MB/s  ratio %.2f\n", level, size,
           (unsigned long)clen, mb / best_ours, mb / best_zlib, best_zlib / best_ours);
    total_ours += best_ours;
    total_zlib += best_zlib;
  }
  printf("overall: %.2fx zlib's throughput (goal 0.80)\n", total_zlib / total_ours);
  return 0;
}
