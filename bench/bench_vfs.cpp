// Inflate throughput on a few MB of mixed data, against zlib on the same
// streams in the same run (goal: at least 0.8x zlib); then a 24 MiB deflated
// ZIP member read through vfs_read, against `unzip -p` of the same member in
// the same run (goal: at least twice as fast), for mixed data and for text.
#include <zlib.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "bench/bench_check.h"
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

static void put16(std::vector<uint8_t> &v, uint32_t x) { v.push_back((uint8_t)x), v.push_back((uint8_t)(x >> 8)); }
static void put32(std::vector<uint8_t> &v, uint32_t x) { put16(v, x & 0xFFFF), put16(v, x >> 16); }

// The data as one deflated member (zlib level 6, zip's default) of a ZIP
// archive in a temporary file; its path, or "" when it cannot be written.
static std::string zip_archive(const std::vector<uint8_t> &data) {
  z_stream zs;
  memset(&zs, 0, sizeof zs);
  deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> raw(deflateBound(&zs, data.size()));
  zs.next_in = (Bytef *)data.data(), zs.avail_in = (uInt)data.size();
  zs.next_out = raw.data(), zs.avail_out = (uInt)raw.size();
  deflate(&zs, Z_FINISH);
  raw.resize(zs.total_out);
  deflateEnd(&zs);
  uint32_t crc = (uint32_t)crc32(0, data.data(), (uInt)data.size());
  const char name[] = "bench.bin";
  std::vector<uint8_t> z;
  put32(z, 0x04034B50), put16(z, 20), put16(z, 0), put16(z, 8), put32(z, 0), put32(z, crc);
  put32(z, (uint32_t)raw.size()), put32(z, (uint32_t)data.size()), put16(z, 9), put16(z, 0);
  z.insert(z.end(), name, name + 9);
  z.insert(z.end(), raw.begin(), raw.end());
  uint32_t cd = (uint32_t)z.size();
  put32(z, 0x02014B50), put16(z, 20), put16(z, 20), put16(z, 0), put16(z, 8), put32(z, 0), put32(z, crc);
  put32(z, (uint32_t)raw.size()), put32(z, (uint32_t)data.size()), put16(z, 9);
  put16(z, 0), put16(z, 0), put16(z, 0), put16(z, 0), put32(z, 0), put32(z, 0);
  z.insert(z.end(), name, name + 9);
  uint32_t cdsize = (uint32_t)z.size() - cd;
  put32(z, 0x06054B50), put16(z, 0), put16(z, 0), put16(z, 1), put16(z, 1), put32(z, cdsize), put32(z, cd), put16(z, 0);
  char path[] = "/tmp/bench_vfsXXXXXX";
  int fd = mkstemp(path);
  FILE *f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  bool ok = f && fwrite(z.data(), 1, z.size(), f) == z.size();
  if (f) fclose(f);
  if (!ok) return "";
  return path;
}

// The member read through the file layer in 4 KB steps (64 KB input blocks,
// 16 KB pieces, copies out, the CRC-32 checked at its end), best of `rounds`,
// against `unzip -p` of the same member (to /dev/null; its exit status 0
// says that it decoded the member with a matching CRC), best of `rounds`, in
// the same run. Goal: vfs_read at least twice as fast.
static int zip_member_read(const char *what, const std::vector<uint8_t> &data, int rounds) {
  std::string path = zip_archive(data);
  bench_require(!path.empty(), "the archive is written");
  bench_require(vfs_mount(path.c_str()) == 0, "the archive mounts");
  std::vector<uint8_t> out(data.size());
  double best = 1e9;
  for (int r = 0; r < rounds; r++) {
    bench_require(vfs_open("|bench.bin") != nullptr, "the member opens");
    double t0 = now();
    size_t at = 0;
    int n;
    while ((n = vfs_read(out.data() + at, 4096)) > 0) at += (size_t)n;
    double t1 = now();
    vfs_close();
    bench_require(n == 0 && at == data.size() && memcmp(out.data(), data.data(), at) == 0,
                  "vfs_read gives the member whole, its CRC-32 checked");
    if (t1 - t0 < best) best = t1 - t0;
  }
  double mb = data.size() / 1048576.0;
  printf("%.0f MiB member of %s through vfs_read in 4 KB steps: %.1f MB/s\n", mb, what, mb / best);
  std::string cmd = "unzip -p '" + path + "' bench.bin > /dev/null 2>&1";
  double best_unzip = 1e9;
  bool have_unzip = system("unzip -v > /dev/null 2>&1") == 0;
  for (int r = 0; have_unzip && r < rounds; r++) {
    double t0 = now();
    int rc = system(cmd.c_str());
    double t1 = now();
    bench_require(rc == 0, "unzip -p decodes the member with a matching CRC-32");
    if (t1 - t0 < best_unzip) best_unzip = t1 - t0;
  }
  remove(path.c_str());
  if (!have_unzip) {
    printf("unzip -p: not installed, no comparison (apt-get install unzip)\n");
    return 0;
  }
  printf("the same member through unzip -p: %.1f MB/s; vfs_read %.2fx unzip -p (goal 2.00)\n",
         mb / best_unzip, best_unzip / best);
  return 0;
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
  // members of the mixed data above and of text lines (which deflate to a
  // fourteenth: the decoder's share is smaller, the CRC-32's larger)
  std::vector<uint8_t> text;
  for (int i = 0; text.size() < (size_t)24 << 20; i++) {
    char line[64];
    int n = snprintf(line, sizeof line, "line %d of the deflated member\r\n", i);
    text.insert(text.end(), line, line + n);
  }
  text.resize((size_t)24 << 20);
  return zip_member_read("mixed data", mixed((size_t)24 << 20, 2), rounds) ||
                 zip_member_read("text lines", text, rounds)
             ? 1
             : 0;
}
