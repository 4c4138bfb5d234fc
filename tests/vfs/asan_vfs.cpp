// The file layer and the inflate built natively with AddressSanitizer and
// UndefinedBehaviorSanitizer (no sanitizer runs under the i386 emulation):
// damaged, truncated and random streams and archives must stay in bounds.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "tests/vfs/fixture.h"
#include "vfs/vfs.h"

static int failures;
#define CHECK(c)                                                \
  do {                                                          \
    if (!(c)) {                                                 \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #c); \
      failures++;                                               \
    }                                                           \
  } while (0)

static uint32_t seed = 12345;
static uint32_t rnd() { return seed = seed * 1103515245u + 12345u, seed >> 8; }

struct chunks {
  const std::vector<uint8_t> *s;
  size_t at;
};
static int more(void *u, const uint8_t **data) {
  chunks *c = (chunks *)u;
  if (c->at >= c->s->size()) return 0;
  size_t n = std::min<size_t>(1 + rnd() % 40, c->s->size() - c->at);
  *data = c->s->data() + c->at;
  c->at += n;
  return (int)n;
}
static int sink(void *, const uint8_t *, int n) { return n < 0; }

static void inflate_checks(const std::vector<uint8_t> &data) {
  const char *names[] = {"a_stored.raw", "a_fixed.raw", "a_dyn.raw", "a_huff.raw"};
  std::vector<uint8_t> out(data.size() + 100);
  for (const char *n : names) {
    std::vector<uint8_t> s = fx_read(fx_path(n));
    CHECK(!s.empty());
    int r = inflate_raw_buffer(s.data(), (int)s.size(), out.data(), (int)out.size());
    CHECK(r == (int)data.size() && memcmp(out.data(), data.data(), data.size()) == 0);
    for (size_t len = 0; len < s.size(); len += 1 + rnd() % 300) {
      std::vector<uint8_t> cut(s.begin(), s.begin() + len);  // exact-size copy
      CHECK(inflate_raw_buffer(cut.data(), (int)cut.size(), out.data(), (int)out.size()) == -1);
    }
    for (int i = 0; i < 400; i++) {
      std::vector<uint8_t> bad(s.begin(), s.begin() + std::min<size_t>(s.size(), 1 + rnd() % 8000));
      for (int k = 0, m = 1 + rnd() % 10; k < m; k++)
        bad[rnd() % std::min<size_t>(bad.size(), i & 1 ? bad.size() : 600)] ^= (uint8_t)(1 << (rnd() % 8));
      inflate_raw_buffer(bad.data(), (int)bad.size(), out.data(), (int)out.size());
      chunks c = {&bad, 0};
      inflate_stream(nullptr, 0, more, &c, 0, sink, nullptr);
    }
  }
  for (int i = 0; i < 2000; i++) {
    std::vector<uint8_t> noise(1 + rnd() % 2000);
    for (auto &b : noise) b = (uint8_t)rnd();
    if (i & 1) noise[0] = (uint8_t)(noise[0] & ~6) | 4;  // dynamic blocks
    inflate_raw_buffer(noise.data(), (int)noise.size(), out.data(), (int)out.size());
  }
}

static void read_all_members(const char **names, int n) {
  for (int i = 0; i < n; i++) {
    if (!vfs_open(names[i])) continue;
    int len = vfs_length();
    std::vector<uint8_t> buf(len > 0 ? std::min(len, 1 << 20) : 1);
    vfs_read(buf.data(), (int)buf.size());
    vfs_seek(len / 2, 0);
    vfs_read(buf.data(), 100 < (int)buf.size() ? 100 : (int)buf.size());
    vfs_seek(0, 0);
    while (vfs_read(buf.data(), 7777) > 0) {
    }
    vfs_close();
  }
}

static void archive_checks() {
  std::vector<uint8_t> zip = fx_read(fx_path("m.zip"));
  CHECK(!zip.empty());
  const char *names[] = {"m_stored", "m_deflated", "m_big", "m_dd", "|m_stored"};
  CHECK(vfs_mount(fx_path("m.zip").c_str()) == 0);
  read_all_members(names, 5);
  for (int i = 0; i < 600; i++) {
    std::vector<uint8_t> bad = zip;
    for (int k = 0, m = 1 + rnd() % 6; k < m; k++) {
      size_t at = i % 3 == 0 ? bad.size() - 1 - rnd() % std::min<size_t>(bad.size(), 300)
                             : rnd() % bad.size();
      bad[at] = (uint8_t)rnd();
    }
    if (i % 7 == 0) bad.resize(rnd() % bad.size());
    std::string p = fx_path("bad" + std::to_string(i % 4) + ".zip");
    fx_write(p, bad);
    vfs_mount(p.c_str());
    read_all_members(names, 4);
  }
  // group archives and program blocks with random directories
  for (int i = 0; i < 300; i++) {
    std::vector<uint8_t> g;
    if (i & 1) {
      const char *m = "QorbPlinketh";
      g.assign(m, m + 12);
    } else {
      g = fx_read(QP_TEST_EXE_COPY);
    }
    size_t base = g.size();
    for (int k = 0, m = 8 + rnd() % 200; k < m; k++) g.push_back((uint8_t)(rnd() % 5 ? rnd() % 64 : rnd()));
    g[base] = (uint8_t)(rnd() % 8);
    std::string p = fx_path("rnd" + std::to_string(i % 4));
    fx_write(p, g);
    vfs_mount(p.c_str());
  }
  vfs_find_first("*");
  char out[1024];
  int listed = 0;
  while (vfs_find_next(out, sizeof out) && listed < 100000) listed++;
  CHECK(listed > 0);
}

// A listing whose pattern matches nothing on disk: no names to sort.
static void empty_listing_checks() {
  char out[64];
  vfs_find_first("no_such_name_*.none");
  int listed = 0;
  while (vfs_find_next(out, sizeof out) && listed < 100000) listed++;
  CHECK(listed == 0);
}

int main() {
  empty_listing_checks();
  std::vector<uint8_t> data = fx_mixed(150000, 5);
  fx_write(fx_path("a.bin"), data);
  bool ok = fx_python(R"PY(
import zlib, zipfile, io
d = open('a.bin', 'rb').read()
def raw(level, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
    return c.compress(d) + c.flush()
open('a_stored.raw', 'wb').write(raw(0))
open('a_fixed.raw', 'wb').write(raw(6, zlib.Z_FIXED))
open('a_dyn.raw', 'wb').write(raw(9))
open('a_huff.raw', 'wb').write(raw(6, zlib.Z_HUFFMAN_ONLY))
class Pipe(io.RawIOBase):
    def __init__(self): self.b = bytearray()
    def writable(self): return True
    def write(self, x): self.b += x; return len(x)
p = Pipe()
with zipfile.ZipFile(p, 'w') as z:
    z.writestr('m_stored', b'stored member', compress_type=zipfile.ZIP_STORED)
    z.writestr('m_deflated', d[:5000], compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('m_big', d, compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('m_dd', d[:3000], compress_type=zipfile.ZIP_DEFLATED)
open('m.zip', 'wb').write(bytes(p.b))
)PY");
  CHECK(ok);
  if (ok) {
    inflate_checks(data);
    archive_checks();
  }
  printf("%d passed, %d failed\n", failures ? 0 : 1, failures ? 1 : 0);
  return failures ? 1 : 0;
}
