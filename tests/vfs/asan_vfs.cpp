// The file layer and the inflate built natively with AddressSanitizer and
// UndefinedBehaviorSanitizer (no sanitizer runs under the i386 emulation):
// damaged, truncated and random streams and archives must stay in bounds,
// and every lie of a ZIP header (sizes, offsets, counts, zip64 fields, a
// changed byte under a kept CRC-32) ends in an error or the member itself.
#include <cstdio>
#include <algorithm>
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
    std::vector<uint8_t> s = test_read_bytes(fx_path(n));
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
  std::vector<uint8_t> zip = test_read_bytes(fx_path("m.zip"));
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
      g = test_read_bytes(QP_TEST_EXE_COPY);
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

// The lies: python writes two archives (python's zipfile with a zip64 local
// header; zip -fz with its zip64 end record and central zip64 fields), then
// one copy per lie with one header field changed, listed in lies.txt with
// a label; members.txt names each member and the file of its true bytes.
static const char *lies_py = R"PY(
import os, struct, subprocess, zipfile
d = open('a.bin', 'rb').read()
truth = {'l_stored': d[:3000], 'l_deflated': d[3000:63000], 'l_z64': d[63000:103000],
         'l_fz/one.bin': d[103000:140000], 'l_fz/two.txt': b'two ' * 500}
with zipfile.ZipFile('l_py.zip', 'w') as z:
    z.writestr('l_stored', truth['l_stored'], compress_type=zipfile.ZIP_STORED)
    z.writestr('l_deflated', truth['l_deflated'], compress_type=zipfile.ZIP_DEFLATED)
    info = zipfile.ZipInfo('l_z64')
    info.compress_type = zipfile.ZIP_DEFLATED
    with z.open(info, 'w', force_zip64=True) as f:
        f.write(truth['l_z64'])
os.makedirs('l_fz', exist_ok=True)
for n in ('l_fz/one.bin', 'l_fz/two.txt'):
    open(n, 'wb').write(truth[n])
if os.path.exists('l_fz.zip'):
    os.remove('l_fz.zip')
subprocess.run(['zip', '-q', '-fz', 'l_fz.zip', 'l_fz/one.bin'], check=True)
subprocess.run(['zip', '-q', '-fz', '-0', 'l_fz.zip', 'l_fz/two.txt'], check=True)
with open('members.txt', 'w') as m:
    for i, (n, t) in enumerate(truth.items()):
        open('truth%d' % i, 'wb').write(t)
        m.write('%s\ttruth%d\n' % (n, i))

u16 = lambda b, i: struct.unpack_from('<H', b, i)[0]
u32 = lambda b, i: struct.unpack_from('<I', b, i)[0]
u64 = lambda b, i: struct.unpack_from('<Q', b, i)[0]
cases = []
def lie(label, base, pos, fmt, v):
    b = bytearray(base)
    struct.pack_into(fmt, b, pos, v % (1 << 8 * struct.calcsize(fmt)))
    cases.append((label, bytes(b)))
for arch in ('l_py.zip', 'l_fz.zip'):
    base = open(arch, 'rb').read()
    L = len(base)
    e = base.rfind(b'PK\x05\x06')
    n, cd = u16(base, e + 10), u32(base, e + 16)
    z64 = u64(base, e - 12) if base[e - 20:e - 16] == b'PK\x06\x07' else None
    if z64 is not None:
        n, cd = u64(base, z64 + 32), u64(base, z64 + 48)
    at = cd
    for k in range(n):
        nl, el, cl, lo = u16(base, at + 28), u16(base, at + 30), u16(base, at + 32), u32(base, at + 42)
        cs, us = u32(base, at + 20), u32(base, at + 24)
        tag = '%s %s ' % (arch, base[at + 46:at + 46 + nl].decode())
        for v in (0, cs - 1, cs + 1, cs + 64, L, 0x7FFFFFFF, 0xFFFFFFFF):
            lie(tag + 'size: csize %d' % v, base, at + 20, '<I', v)
        for v in (0, 1, us - 1, us + 1, us + 64, 0x7FFFFFFF, 0xFFFFFFFF):
            lie(tag + 'size: usize %d' % v, base, at + 24, '<I', v)
        for v in (0, lo + 1, lo - 1, L - 30, L - 4, 0xFFFFFFFF):
            lie(tag + 'local offset %d' % v, base, at + 42, '<I', v)
        for v in (0, nl + 1, 0xFFFF):
            lie(tag + 'name length %d' % v, base, at + 28, '<H', v)
        for v in (0, el + 4, 0xFFFF):
            lie(tag + 'extra length %d' % v, base, at + 30, '<H', v)
        lie(tag + 'comment length', base, at + 32, '<H', 0xFFFF)
        for v in (0, 8, 12, 0xFFFF):
            lie(tag + 'method %d' % v, base, at + 10, '<H', v)
        lie(tag + 'size: descriptor flag', base, at + 8, '<H', u16(base, at + 8) ^ 8)
        for v in (0, u16(base, lo + 26) + 1, 0xFFFF):
            lie(tag + 'local name length %d' % v, base, lo + 26, '<H', v)
        for v in (u16(base, lo + 28) + 64, 0xFFFF):
            lie(tag + 'local extra length %d' % v, base, lo + 28, '<H', v)
        for v in (0, 0xFFFFFFFF):
            lie(tag + 'size: local csize %d' % v, base, lo + 18, '<I', v)
            lie(tag + 'size: local usize %d' % v, base, lo + 22, '<I', v)
        x = at + 46 + nl
        while x + 4 <= at + 46 + nl + el:
            if u16(base, x) == 1:
                for v in (0, us - 1, us + 1, 1 << 32, 1 << 63):
                    lie(tag + 'size: zip64 value %d' % v, base, x + 4, '<Q', v)
                for v in (0, 4):
                    lie(tag + 'zip64 field length %d' % v, base, x + 2, '<H', v)
            x += 4 + u16(base, x + 2)
        start = lo + 30 + u16(base, lo + 26) + u16(base, lo + 28)
        for off in (0, cs // 2, cs - 1):
            b = bytearray(base)
            b[start + off] ^= 0x55
            cases.append((tag + 'data byte %d under its CRC' % off, bytes(b)))
        at += 46 + nl + el + cl
    for v in (0, 1, n + 1, 0xFFFF):
        lie(arch + ' count %d' % v, base, e + 10, '<H', v)
        lie(arch + ' count on disk %d' % v, base, e + 8, '<H', v)
    for v in (0, 0xFFFFFFFF):
        lie(arch + ' directory size %d' % v, base, e + 12, '<I', v)
    for v in (0, u32(base, e + 16) + 1, u32(base, e + 16) - 1, L, 0xFFFFFFFF):
        lie(arch + ' directory offset %d' % v, base, e + 16, '<I', v)
    for v in (5, 0xFFFF):
        lie(arch + ' comment length %d' % v, base, e + 20, '<H', v)
    if z64 is not None:
        for v in (0, z64 + 1, L, 1 << 63):
            lie(arch + ' zip64 locator %d' % v, base, e - 12, '<Q', v)
        for v in (0, 1, n + 1, 1 << 40):
            lie(arch + ' zip64 count %d' % v, base, z64 + 32, '<Q', v)
        for v in (0, cd + 1, L, 1 << 40):
            lie(arch + ' zip64 directory offset %d' % v, base, z64 + 48, '<Q', v)
    for cut in (L - 1, L - 22, e, cd + 10, L // 2):
        cases.append((arch + ' cut at %d' % cut, base[:cut]))
with open('lies.txt', 'w') as f:
    for i, (label, b) in enumerate(cases):
        open('lie%d.zip' % i, 'wb').write(b)
        f.write('lie%d.zip\t%s\n' % (i, label))
)PY";

static std::vector<std::pair<std::string, std::string>> tsv_pairs(const std::string &path) {
  std::vector<uint8_t> t = test_read_bytes(path);
  std::vector<std::pair<std::string, std::string>> v;
  std::string line;
  for (uint8_t c : t) {
    if (c != '\n') {
      line += (char)c;
      continue;
    }
    size_t tab = line.find('\t');
    if (tab != std::string::npos) v.push_back({line.substr(0, tab), line.substr(tab + 1)});
    line.clear();
  }
  return v;
}

// A member under a lie: read whole into a buffer of exactly its length, and
// in steps of 7777 bytes in order. A read that succeeds whole, or a walk
// that reaches the end without an error, gives the member itself; where the
// lie is a size the member's data stays where it was, so what a walk hands
// over before its error is the member's as far as it goes.
static void lie_member(const std::string &label, const std::string &name, const std::vector<uint8_t> &truth) {
  std::string n = "|" + name;
  bool sizes = label.find("size:") != std::string::npos;
  if (vfs_open(n.c_str()) && vfs_length() <= 1 << 22) {  // (a huge length: in steps only)
    int len = vfs_length();
    std::vector<uint8_t> buf((size_t)len);
    int r = len > 0 ? vfs_read(buf.data(), len) : 0;
    if (r >= 0 && (r != len || buf != truth)) {
      fprintf(stderr, "%s: %s read whole gives %d bytes that are not the member\n", label.c_str(), name.c_str(), r);
      failures++;
    }
  }
  vfs_close();
  if (vfs_open(n.c_str())) {
    std::vector<uint8_t> got, step(7777);
    int r;
    while ((r = vfs_read(step.data(), (int)step.size())) > 0) got.insert(got.end(), step.begin(), step.begin() + r);
    size_t k = std::min(got.size(), truth.size());
    if ((r == 0 && got != truth) || (sizes && k && memcmp(got.data(), truth.data(), k) != 0)) {
      fprintf(stderr, "%s: %s read in steps gives %zu bytes that are not the member's (last read %d)\n",
              label.c_str(), name.c_str(), got.size(), r);
      failures++;
    }
    vfs_close();
  }
}

static void header_lie_checks() {
  bool ok = fx_python(lies_py);
  CHECK(ok);
  if (!ok) return;
  std::vector<std::pair<std::string, std::string>> members = tsv_pairs(fx_path("members.txt"));
  std::vector<std::pair<std::string, std::string>> lies = tsv_pairs(fx_path("lies.txt"));
  CHECK(members.size() == 5 && lies.size() > 200);
  std::vector<std::vector<uint8_t>> truth;
  for (auto &m : members) truth.push_back(test_read_bytes(fx_path(m.second)));
  // the archives as written read as themselves
  for (const char *a : {"l_py.zip", "l_fz.zip"}) CHECK(vfs_mount(fx_path(a).c_str()) == 0);
  for (size_t i = 0; i < members.size(); i++) {
    CHECK(vfs_open(("|" + members[i].first).c_str()) != nullptr);
    std::vector<uint8_t> buf(truth[i].size());
    CHECK(vfs_read(buf.data(), (int)buf.size()) == (int)buf.size() && buf == truth[i]);
    vfs_close();
  }
  for (auto &l : lies) {
    vfs_mount(fx_path(l.first).c_str());
    for (size_t i = 0; i < members.size(); i++) lie_member(l.second, members[i].first, truth[i]);
    remove(fx_path(l.first).c_str());  // checked: its entries no longer open
  }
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
    header_lie_checks();
  }
  printf("%d passed, %d failed\n", failures ? 0 : 1, failures ? 1 : 0);
  return failures ? 1 : 0;
}
