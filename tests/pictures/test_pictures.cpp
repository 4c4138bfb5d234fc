// Picture library: every format against pictures made and decoded by
// independent tools (fixtures/make-fixtures.sh), the output contract
// (offsets, clipping, pitch), refusals, hand-made edge cases, and reads and
// writes that stay inside the data and the destination.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "pictures/pictures.h"
#include "tests/pictures/pic_test_util.h"

static const std::string kDir = "fixtures";
static const uint32_t kFill = 0x5A1234A5;

static int32_t pic_i32(const std::vector<uint8_t> &f, size_t o) {
  return (int32_t)(f[o] | f[o + 1] << 8 | f[o + 2] << 16 | (uint32_t)f[o + 3] << 24);
}
static void put32(std::vector<uint8_t> &f, size_t o, uint32_t v) {
  for (int i = 0; i < 4; i++) f[o + i] = (uint8_t)(v >> (8 * i));
}

// A buffer whose end touches an inaccessible page: reading or writing one
// byte past it faults, also under emulation.
struct guarded {
  uint8_t *base = nullptr, *data = nullptr;
  size_t map = 0;
  guarded(size_t n) {
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    size_t body = (n + page - 1) / page * page;
    map = body + page;
    base = (uint8_t *)mmap(nullptr, map, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    mprotect(base + body, page, PROT_NONE);
    data = base + body - n;
  }
  ~guarded() { munmap(base, map); }
};

static int decode_guarded(const std::vector<uint8_t> &file, size_t n, uint32_t *dest, int pitch, int w, int h,
                          int x, int y) {
  guarded g(n ? n : 1);
  memcpy(g.data, file.data(), n);
  return pic_decode(g.data, (int)n, dest, pitch, w, h, x, y);
}

// Decodes a whole file into a destination of its probed size.
static bool decode_file(const std::vector<uint8_t> &f, pt_image &out, int *rc = nullptr) {
  int w, h;
  if (pic_probe_size(f.data(), (int)f.size(), &w, &h) != 0) return false;
  out.w = w;
  out.h = h;
  out.px.assign((size_t)w * h, kFill);
  int r = pic_decode(f.data(), (int)f.size(), out.px.data(), w * 4, w, h, 0, 0);
  if (rc) *rc = r;
  return true;
}

class Fixture : public ::testing::TestWithParam<pt_case> {};

TEST_P(Fixture, MatchesTheEncodersOwnDecode) {
  const pt_case &c = GetParam();
  std::vector<uint8_t> f = pt_read_file(kDir + "/" + c.file);
  pt_image ref, got;
  ASSERT_FALSE(f.empty()) << c.file;
  ASSERT_TRUE(pt_read_ref(kDir, c, ref)) << c.ref;
  int rc = -2;
  ASSERT_TRUE(decode_file(f, got, &rc)) << c.file << " not recognised";
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(got.w, ref.w);
  ASSERT_EQ(got.h, ref.h);
  int worst = 0, bad = -1;
  for (size_t i = 0; i < ref.px.size(); i++) {
    int d = pt_diff(got.px[i], ref.px[i]);
    if (d > worst) worst = d, bad = (int)i;
  }
  EXPECT_LE(worst, c.tolerance) << c.file << ": pixel " << bad % ref.w << "," << bad / ref.w << " is "
                                << std::hex << (bad >= 0 ? got.px[bad] : 0) << ", expected "
                                << (bad >= 0 ? ref.px[bad] : 0);
}

// Offsets and clipping: the picture lands shifted, cut at every edge of a
// destination with a wider pitch, and nothing outside the destination or
// outside the picture's area is touched.
TEST_P(Fixture, OffsetsClipAndLeaveTheRestAlone) {
  const pt_case &c = GetParam();
  std::vector<uint8_t> f = pt_read_file(kDir + "/" + c.file);
  pt_image full;
  ASSERT_TRUE(decode_file(f, full));
  const int offsets[][2] = {{-7, -5}, {13, 9}, {-40, 20}, {30, -30}, {0, 0}};
  for (auto &o : offsets) {
    const int dw = 50, dh = 33, pitch_px = 64;
    std::vector<uint32_t> dest((size_t)pitch_px * dh, kFill);
    ASSERT_EQ(pic_decode(f.data(), (int)f.size(), dest.data(), pitch_px * 4, dw, dh, o[0], o[1]), 0);
    for (int y = 0; y < dh; y++)
      for (int x = 0; x < pitch_px; x++) {
        int px = x - o[0], py = y - o[1];
        uint32_t want = kFill;
        if (x < dw && px >= 0 && py >= 0 && px < full.w && py < full.h) want = full.px[(size_t)py * full.w + px];
        ASSERT_EQ(dest[(size_t)y * pitch_px + x], want)
            << c.file << " offset " << o[0] << "," << o[1] << " at " << x << "," << y;
      }
  }
  // Wholly outside: 0 and nothing written.
  std::vector<uint32_t> dest(16 * 16, kFill);
  EXPECT_EQ(pic_decode(f.data(), (int)f.size(), dest.data(), 64, 16, 16, 16, 0), 0);
  EXPECT_EQ(pic_decode(f.data(), (int)f.size(), dest.data(), 64, 16, 16, -full.w, 3), 0);
  for (uint32_t v : dest) ASSERT_EQ(v, kFill);
}

// Every prefix of the file (in steps) and corrupted copies decode without a
// read past the data or a write past the destination (both guard pages).
TEST_P(Fixture, TruncatedAndCorruptStayInBounds) {
  const pt_case &c = GetParam();
  std::vector<uint8_t> f = pt_read_file(kDir + "/" + c.file);
  pt_image full;
  ASSERT_TRUE(decode_file(f, full));
  guarded dst((size_t)full.w * full.h * 4);
  uint32_t *dest = (uint32_t *)dst.data;
  size_t step = f.size() / 150 + 1;
  for (size_t n = 0; n < f.size(); n += (n < 64 ? 1 : step)) {
    int r = decode_guarded(f, n, dest, full.w * 4, full.w, full.h, 0, 0);
    ASSERT_TRUE(r == 0 || r == -1) << n;
  }
  uint32_t seed = 1234;
  for (int k = 0; k < 60; k++) {
    std::vector<uint8_t> bad = f;
    int flips = 1 + pt_rand(seed) % 8;
    for (int i = 0; i < flips; i++) bad[pt_rand(seed) % bad.size()] ^= (uint8_t)(1 + pt_rand(seed) % 255);
    int r = decode_guarded(bad, bad.size(), dest, full.w * 4, full.w, full.h, 0, 0);
    ASSERT_TRUE(r == 0 || r == -1);
  }
}

INSTANTIATE_TEST_SUITE_P(All, Fixture, ::testing::ValuesIn(pt_cases(kDir)),
                         [](const ::testing::TestParamInfo<pt_case> &i) {
                           std::string s = i.param.file;
                           for (char &ch : s)
                             if (!isalnum((unsigned char)ch)) ch = '_';
                           return s;
                         });

TEST(Fixtures, AreAllThere) { EXPECT_GE(pt_cases(kDir).size(), 40u); }

static pt_image decode_named(const char *name) {
  pt_image img;
  std::vector<uint8_t> f = pt_read_file(kDir + "/" + name);
  EXPECT_TRUE(decode_file(f, img)) << name;
  return img;
}

// Progressive and restart-marker forms hold the same coefficients as the
// baseline picture, so they decode to exactly the same pixels.
TEST(Jpeg, ProgressiveAndRestartFormsDecodeAlike) {
  const char *pairs[][2] = {{"jpeg_prog_1x1.jpg", "jpeg_base_1x1.jpg"}, {"jpeg_prog_2x1.jpg", "jpeg_base_2x1.jpg"},
                            {"jpeg_prog_2x2.jpg", "jpeg_base_2x2.jpg"}, {"jpeg_prog_1x2.jpg", "jpeg_base_1x2.jpg"},
                            {"jpeg_prog_4x1.jpg", "jpeg_base_4x1.jpg"}, {"jpeg_restart.jpg", "jpeg_base_2x2.jpg"},
                            {"jpeg_restart_prog.jpg", "jpeg_base_2x2.jpg"},
                            {"jpeg_noninterleaved.jpg", "jpeg_base_2x2.jpg"},
                            {"jpeg_grey_prog.jpg", "jpeg_grey.jpg"}};
  for (auto &p : pairs) {
    pt_image a = decode_named(p[0]), b = decode_named(p[1]);
    ASSERT_EQ(a.px.size(), b.px.size());
    EXPECT_TRUE(a.px == b.px) << p[0] << " vs " << p[1];
  }
}

TEST(Jpeg, GreyGivesEqualChannels) {
  pt_image g = decode_named("jpeg_grey.jpg");
  ASSERT_FALSE(g.px.empty());
  for (uint32_t v : g.px) {
    ASSERT_EQ(v >> 24, 0xFFu);
    ASSERT_EQ((v >> 16) & 255, v & 255);
    ASSERT_EQ((v >> 8) & 255, v & 255);
  }
}

TEST(Jpeg, GarbageAfterTheStartWritesNothing) {
  std::vector<uint8_t> f = {0xFF, 0xD8};
  uint32_t s = 7;
  for (int i = 0; i < 300; i++) f.push_back((uint8_t)pt_rand(s));
  std::vector<uint32_t> dest(64, kFill);
  EXPECT_EQ(pic_decode(f.data(), (int)f.size(), dest.data(), 32, 8, 8, 0, 0), 0);
  for (uint32_t v : dest) EXPECT_EQ(v, kFill);
}

// Minimal JPEG headers around a frame of the given size and kind.
static std::vector<uint8_t> jpeg_header(int sof, int w, int h, int ncomp, int ss, int se) {
  std::vector<uint8_t> f = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
  for (int i = 0; i < 64; i++) f.push_back(1);
  // DC table 0 and AC table 0: one code of length 1 for symbol 0.
  const uint8_t dht[] = {0xFF, 0xC4, 0, 20, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  f.insert(f.end(), dht, dht + sizeof dht);
  const uint8_t dht2[] = {0xFF, 0xC4, 0, 20, 0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  f.insert(f.end(), dht2, dht2 + sizeof dht2);
  f.insert(f.end(), {0xFF, (uint8_t)sof, 0, (uint8_t)(8 + 3 * ncomp), 8, (uint8_t)(h >> 8), (uint8_t)h,
                     (uint8_t)(w >> 8), (uint8_t)w, (uint8_t)ncomp});
  for (int i = 0; i < ncomp; i++) f.insert(f.end(), {(uint8_t)(i + 1), (uint8_t)(i ? 0x11 : 0x22), 0});
  f.insert(f.end(), {0xFF, 0xDA, 0, (uint8_t)(6 + 2 * ncomp), (uint8_t)ncomp});
  for (int i = 0; i < ncomp; i++) f.insert(f.end(), {(uint8_t)(i + 1), 0});
  f.insert(f.end(), {(uint8_t)ss, (uint8_t)se, 0});
  for (int i = 0; i < 64; i++) f.push_back(0);
  f.insert(f.end(), {0xFF, 0xD9});
  return f;
}

// The coefficient buffer of a 65535 x 65535 progressive picture needs more
// than 2^32 bytes; the size is refused instead of wrapping to a small one.
TEST(Jpeg, HugeProgressiveCoefficientBufferIsRefused) {
  std::vector<uint8_t> f = jpeg_header(0xC2, 65535, 65535, 3, 0, 0);
  uint32_t px = kFill;
  EXPECT_EQ(pic_decode(f.data(), (int)f.size(), &px, 4, 1, 1, 0, 0), -1);
  // 12000 x 12000 (about 2^29 coefficient bytes per colour plane) also
  // exceeds 2^31 in all.
  f = jpeg_header(0xC2, 30000, 30000, 3, 0, 0);
  EXPECT_EQ(pic_decode(f.data(), (int)f.size(), &px, 4, 1, 1, 0, 0), -1);
  // A small one of the same kind decodes.
  f = jpeg_header(0xC2, 16, 16, 3, 0, 0);
  EXPECT_EQ(pic_decode(f.data(), (int)f.size(), &px, 4, 1, 1, 0, 0), 0);
}

TEST(Jpeg, UnsupportedKindsAreRefused) {
  uint32_t px = kFill;
  std::vector<uint8_t> f = jpeg_header(0xC9, 16, 16, 3, 0, 63);  // arithmetic coding
  EXPECT_EQ(pic_decode(f.data(), (int)f.size(), &px, 4, 1, 1, 0, 0), -1);
  f = jpeg_header(0xC0, 16, 16, 4, 0, 63);  // CMYK
  EXPECT_EQ(pic_decode(f.data(), (int)f.size(), &px, 4, 1, 1, 0, 0), -1);
  f = jpeg_header(0xC0, 16, 16, 2, 0, 63);
  EXPECT_EQ(pic_decode(f.data(), (int)f.size(), &px, 4, 1, 1, 0, 0), -1);
  EXPECT_EQ(px, kFill);
}

TEST(Probe, SizesOfEveryFormat) {
  for (const pt_case &c : pt_cases(kDir)) {
    std::vector<uint8_t> f = pt_read_file(kDir + "/" + c.file);
    int w = -1, h = -1;
    EXPECT_EQ(pic_probe_size(f.data(), (int)f.size(), &w, &h), 0) << c.file;
    EXPECT_EQ(w, 70) << c.file;
    EXPECT_EQ(h, 46) << c.file;
  }
  std::vector<uint8_t> f = pt_read_file(kDir + "/bmp_24.bmp");
  int w = -1, h = -1;
  EXPECT_EQ(pic_probe_size(f.data(), 15, &w, &h), -1);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  const uint8_t junk[32] = {'X', 'Y'};
  EXPECT_EQ(pic_probe_size(junk, 32, &w, &h), -1);
  EXPECT_EQ(w | h, 0);
  uint32_t px;
  EXPECT_EQ(pic_decode(junk, 32, &px, 4, 1, 1, 0, 0), -1);
}

// A BMP stored top-down probes with its positive height and, decoded into a
// destination of the probed size, gives the same picture as bottom-up.
TEST(Bmp, TopDownLoadsTheRightWayUp) {
  std::vector<uint8_t> f = pt_read_file(kDir + "/bmp_topdown.bmp");
  ASSERT_LT(pic_i32(f, 22), 0);
  int w, h;
  ASSERT_EQ(pic_probe_size(f.data(), (int)f.size(), &w, &h), 0);
  EXPECT_EQ(w, 70);
  EXPECT_EQ(h, 46);
  pt_image a = decode_named("bmp_topdown.bmp"), b = decode_named("bmp_24.bmp");
  EXPECT_TRUE(a.px == b.px);
}
