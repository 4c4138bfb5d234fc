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
  std::vector<uint8_t> f = test_read_bytes(kDir + "/" + c.file);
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
  std::vector<uint8_t> f = test_read_bytes(kDir + "/" + c.file);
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

// Every prefix of the file (in steps) and corrupted copies decode, into a
// destination of w x h pixels, without a read past the data or a write past
// the destination (both guard pages).
static void expect_stays_in_bounds(const std::vector<uint8_t> &f, int w, int h) {
  guarded dst((size_t)w * h * 4);
  uint32_t *dest = (uint32_t *)dst.data;
  size_t step = f.size() / 150 + 1;
  for (size_t n = 0; n < f.size(); n += (n < 64 ? 1 : step)) {
    int r = decode_guarded(f, n, dest, w * 4, w, h, 0, 0);
    ASSERT_TRUE(r == 0 || r == -1) << n;
  }
  uint32_t seed = 1234;
  for (int k = 0; k < 60; k++) {
    std::vector<uint8_t> bad = f;
    int flips = 1 + pt_rand(seed) % 8;
    for (int i = 0; i < flips; i++) bad[pt_rand(seed) % bad.size()] ^= (uint8_t)(1 + pt_rand(seed) % 255);
    int r = decode_guarded(bad, bad.size(), dest, w * 4, w, h, 0, 0);
    ASSERT_TRUE(r == 0 || r == -1);
  }
}

TEST_P(Fixture, TruncatedAndCorruptStayInBounds) {
  const pt_case &c = GetParam();
  std::vector<uint8_t> f = test_read_bytes(kDir + "/" + c.file);
  pt_image full;
  ASSERT_TRUE(decode_file(f, full));
  expect_stays_in_bounds(f, full.w, full.h);
}

static std::string case_name(const ::testing::TestParamInfo<pt_case> &i) {
  std::string s = i.param.file;
  for (char &ch : s)
    if (!isalnum((unsigned char)ch)) ch = '_';
  return s;
}

INSTANTIATE_TEST_SUITE_P(All, Fixture, ::testing::ValuesIn(pt_cases(kDir)), case_name);

// Variants the tools write that the decoders do not read: -1 and nothing
// drawn, in a destination of the probed size (16 x 16 where the probe finds
// no size), never success with the destination as it was.
class RefusedFixture : public ::testing::TestWithParam<pt_case> {};

TEST_P(RefusedFixture, GivesMinusOneAndDrawsNothing) {
  const pt_case &c = GetParam();
  std::vector<uint8_t> f = test_read_bytes(kDir + "/" + c.file);
  ASSERT_FALSE(f.empty()) << c.file;
  int w, h;
  if (pic_probe_size(f.data(), (int)f.size(), &w, &h) != 0) w = h = 16;
  std::vector<uint32_t> dest((size_t)w * h, kFill);
  EXPECT_EQ(pic_decode(f.data(), (int)f.size(), dest.data(), w * 4, w, h, 0, 0), -1) << c.file;
  for (uint32_t v : dest) ASSERT_EQ(v, kFill) << c.file;
  expect_stays_in_bounds(f, w, h);
}

INSTANTIATE_TEST_SUITE_P(All, RefusedFixture, ::testing::ValuesIn(pt_refused(kDir)), case_name);

TEST(Fixtures, AreAllThere) {
  EXPECT_GE(pt_cases(kDir).size(), 40u);
  EXPECT_GE(pt_refused(kDir).size(), 10u);
}

static pt_image decode_named(const char *name) {
  pt_image img;
  std::vector<uint8_t> f = test_read_bytes(kDir + "/" + name);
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
  uint32_t px = kFill;
  // Grey: 8192 x 8192 blocks of 64 coefficients, exactly 2^32 in 32 bits.
  std::vector<uint8_t> f = jpeg_header(0xC2, 65535, 65535, 1, 0, 0);
  EXPECT_EQ(pic_decode(f.data(), (int)f.size(), &px, 4, 1, 1, 0, 0), -1);
  f = jpeg_header(0xC2, 65535, 65535, 3, 0, 0);
  EXPECT_EQ(pic_decode(f.data(), (int)f.size(), &px, 4, 1, 1, 0, 0), -1);
  // 30000 x 30000 in colour needs about 2^31 bytes in all: also refused.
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
    std::vector<uint8_t> f = test_read_bytes(kDir + "/" + c.file);
    pt_image ref;
    ASSERT_TRUE(pt_read_ref(kDir, c, ref)) << c.ref;
    int w = -1, h = -1;
    EXPECT_EQ(pic_probe_size(f.data(), (int)f.size(), &w, &h), 0) << c.file;
    EXPECT_EQ(w, ref.w) << c.file;
    EXPECT_EQ(h, ref.h) << c.file;
  }
  std::vector<uint8_t> f = test_read_bytes(kDir + "/bmp_24.bmp");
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
  std::vector<uint8_t> f = test_read_bytes(kDir + "/bmp_topdown.bmp");
  ASSERT_LT(pic_i32(f, 22), 0);
  int w, h;
  ASSERT_EQ(pic_probe_size(f.data(), (int)f.size(), &w, &h), 0);
  EXPECT_EQ(w, 70);
  EXPECT_EQ(h, 46);
  pt_image a = decode_named("bmp_topdown.bmp"), b = decode_named("bmp_24.bmp");
  EXPECT_TRUE(a.px == b.px);
}

// ---- Refused variants ----

static std::vector<uint8_t> fixture(const char *name) { return test_read_bytes(kDir + "/" + name); }

static int decode1(const std::vector<uint8_t> &f, uint32_t *px = nullptr) {
  uint32_t dummy[4] = {kFill, kFill, kFill, kFill};
  return pic_decode(f.data(), (int)f.size(), px ? px : dummy, 8, 2, 2, 0, 0);
}

// Headers changed by hand (files as the tools write them: RefusedFixture).
TEST(Refused, VariantsTheDecodersDoNotHandle) {
  std::vector<uint8_t> f = fixture("bmp_8.bmp");
  put32(f, 30, 1);  // run-length compression
  EXPECT_EQ(decode1(f), -1);
  f = fixture("bmp_4.bmp");
  put32(f, 30, 2);
  EXPECT_EQ(decode1(f), -1);
  f = fixture("bmp_24.bmp");
  f[28] = 2;  // 2 bits per pixel
  EXPECT_EQ(decode1(f), -1);
  f = fixture("bmp_24.bmp");
  f[26] = 2;  // two planes
  EXPECT_EQ(decode1(f), -1);
  f = fixture("dds_dxt1.dds");
  f[87] = '6';  // no DXT6
  EXPECT_EQ(decode1(f), -1);
  f = fixture("tga_rgb24.tga");
  f[17] |= 0x40;  // interleaving bits: not a TGA any more
  EXPECT_EQ(decode1(f), -1);
  f = fixture("cel_8.cel");
  f[2] = f[3] = 0;
  EXPECT_EQ(decode1(f), -1);
  f = fixture("gif_plain.gif");
  f.resize(13 + 3 * 16);  // screen and colour table but no image
  EXPECT_EQ(decode1(f), -1);
  for (int planes : {0, 2, 5}) {
    f = fixture("pcx_rgba_im.pcx");
    f[65] = (uint8_t)planes;
    EXPECT_EQ(decode1(f), -1) << planes << " planes";
  }
  f = fixture("pcx_rgb_pil.pcx");
  f[66] = 12;  // lines of 12 bytes for 13 pixels
  EXPECT_EQ(decode1(f), -1);
}

// ---- PNG built by hand: zlib stored blocks around raw rows ----

static void chunk(std::vector<uint8_t> &f, const char *type, const std::vector<uint8_t> &d) {
  uint32_t n = (uint32_t)d.size();
  f.insert(f.end(), {(uint8_t)(n >> 24), (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n});
  f.insert(f.end(), type, type + 4);
  f.insert(f.end(), d.begin(), d.end());
  f.insert(f.end(), 4, 0);  // CRC, not checked
}

static std::vector<uint8_t> png_make(uint32_t w, uint32_t h, int depth, int type, int interlace,
                                     const std::vector<uint8_t> &raw,
                                     const std::vector<std::pair<const char *, std::vector<uint8_t>>> &extra = {}) {
  std::vector<uint8_t> f = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
  chunk(f, "IHDR", {(uint8_t)(w >> 24), (uint8_t)(w >> 16), (uint8_t)(w >> 8), (uint8_t)w, (uint8_t)(h >> 24),
                    (uint8_t)(h >> 16), (uint8_t)(h >> 8), (uint8_t)h, (uint8_t)depth, (uint8_t)type, 0, 0,
                    (uint8_t)interlace});
  for (auto &e : extra) chunk(f, e.first, e.second);
  std::vector<uint8_t> z = {0x78, 0x01};
  size_t pos = 0;
  do {
    size_t n = raw.size() - pos < 65535 ? raw.size() - pos : 65535;
    bool last = pos + n == raw.size();
    z.insert(z.end(), {(uint8_t)last, (uint8_t)n, (uint8_t)(n >> 8), (uint8_t)~n, (uint8_t)(~n >> 8)});
    z.insert(z.end(), raw.begin() + pos, raw.begin() + pos + n);
    pos += n;
  } while (pos < raw.size());
  z.insert(z.end(), 4, 0);  // Adler-32, not checked
  chunk(f, "IDAT", z);
  chunk(f, "IEND", {});
  return f;
}

TEST(Png, OnePixelAdam7) {
  std::vector<uint8_t> f = png_make(1, 1, 8, 6, 1, {0, 0x11, 0x22, 0x33, 0x44});
  uint32_t px = kFill;
  ASSERT_EQ(pic_decode(f.data(), (int)f.size(), &px, 4, 1, 1, 0, 0), 0);
  EXPECT_EQ(px, 0x44112233u);
}

TEST(Png, GreyDepth2WithTransparentGrey) {
  // One row of the four grey values: 00 01 10 11.
  std::vector<uint8_t> f = png_make(4, 1, 2, 0, 0, {0, 0x1B});
  uint32_t px[4];
  ASSERT_EQ(pic_decode(f.data(), (int)f.size(), px, 16, 4, 1, 0, 0), 0);
  EXPECT_EQ(px[0], 0xFF000000u);
  EXPECT_EQ(px[1], 0xFF555555u);
  EXPECT_EQ(px[2], 0xFFAAAAAAu);
  EXPECT_EQ(px[3], 0xFFFFFFFFu);
  f = png_make(4, 1, 2, 0, 0, {0, 0x1B}, {{"tRNS", {0, 2}}});
  ASSERT_EQ(pic_decode(f.data(), (int)f.size(), px, 16, 4, 1, 0, 0), 0);
  EXPECT_EQ(px[1], 0xFF555555u);
  EXPECT_EQ(px[2], 0x00AAAAAAu);
}

TEST(Png, ShortTrnsKeepsTheRestOpaque) {
  std::vector<uint8_t> f = png_make(3, 1, 8, 3, 0, {0, 0, 1, 2},
                                    {{"PLTE", {1, 2, 3, 4, 5, 6, 7, 8, 9}}, {"tRNS", {0x80}}});
  uint32_t px[3];
  ASSERT_EQ(pic_decode(f.data(), (int)f.size(), px, 12, 3, 1, 0, 0), 0);
  EXPECT_EQ(px[0], 0x80010203u);
  EXPECT_EQ(px[1], 0xFF040506u);
  EXPECT_EQ(px[2], 0xFF070809u);
}

// A row of 65536 bytes plus its filter byte is too long; one byte less fits.
TEST(Png, RowOf65536BytesIsRefused) {
  std::vector<uint8_t> raw(65536 + 1, 0);
  std::vector<uint8_t> f = png_make(16384, 1, 8, 6, 0, raw);
  std::vector<uint32_t> px(16384, kFill);
  EXPECT_EQ(pic_decode(f.data(), (int)f.size(), px.data(), 16384 * 4, 16384, 1, 0, 0), -1);
  raw.assign(65535 + 1, 0);
  f = png_make(21845, 1, 8, 2, 0, raw);
  px.assign(21845, kFill);
  EXPECT_EQ(pic_decode(f.data(), (int)f.size(), px.data(), 21845 * 4, 21845, 1, 0, 0), 0);
  EXPECT_EQ(px[21844], 0xFF000000u);
}

TEST(Png, BadFilterTypeAndChunkBeforeHeaderFail) {
  std::vector<uint8_t> f = png_make(1, 1, 8, 0, 0, {5, 0});
  uint32_t px = kFill;
  EXPECT_EQ(pic_decode(f.data(), (int)f.size(), &px, 4, 1, 1, 0, 0), -1);
  f = png_make(1, 1, 8, 2, 0, {0, 1, 2, 3});
  f[12] = 'X';  // IHDR becomes an unknown chunk: nothing defines the size
  EXPECT_EQ(pic_decode(f.data(), (int)f.size(), &px, 4, 1, 1, 0, 0), -1);
  f = png_make(2, 2, 4, 2, 0, {0, 0, 0, 0});  // RGB of depth 4
  EXPECT_EQ(pic_decode(f.data(), (int)f.size(), &px, 4, 1, 1, 0, 0), -1);
}

// ---- GIF built by hand ----

// A 4 x 3 logical screen with the given tables; a 2 x 2 image at (1, 1)
// whose codes (min size 2, 3-bit codes) are clear, 1, 2, 3, 1, end.
static std::vector<uint8_t> gif_make(bool global, bool local, int transparent) {
  std::vector<uint8_t> f = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 3, 0, (uint8_t)(global ? 0x81 : 0), 2, 0};
  if (global) f.insert(f.end(), {10, 10, 10, 20, 20, 20, 30, 30, 30, 40, 40, 40});
  if (transparent >= 0) f.insert(f.end(), {0x21, 0xF9, 4, 1, 0, 0, (uint8_t)transparent, 0});
  f.insert(f.end(), {0x2C, 1, 0, 1, 0, 2, 0, 2, 0, (uint8_t)(local ? 0x81 : 0)});
  if (local) f.insert(f.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xA, 0xB, 0xC});
  // Codes 4, 1, 2, 3 at 3 bits, least significant bit first; adding code 7
  // makes the next free code 8, so 1 and 5 follow at 4 bits.
  uint32_t bits = 4 | 1 << 3 | 2 << 6 | 3 << 9 | 1 << 12 | 5 << 16;
  f.insert(f.end(), {2, 3, (uint8_t)bits, (uint8_t)(bits >> 8), (uint8_t)(bits >> 16), 0, 0x3B});
  return f;
}

TEST(Gif, LocalTableTransparencyAndBackground) {
  uint32_t px[12];
  std::vector<uint8_t> f = gif_make(true, true, 2);
  for (uint32_t &v : px) v = kFill;
  ASSERT_EQ(pic_decode(f.data(), (int)f.size(), px, 16, 4, 3, 0, 0), 0);
  // Image pixels from the local table; index 2 transparent.
  EXPECT_EQ(px[5], 0xFF040506u);
  EXPECT_EQ(px[6], 0x00070809u);
  EXPECT_EQ(px[9], 0xFF0A0B0Cu);
  EXPECT_EQ(px[10], 0xFF040506u);
  // Around the image: the background index 2, from the final palette.
  EXPECT_EQ(px[0], 0x00070809u);
  EXPECT_EQ(px[4], 0x00070809u);
  EXPECT_EQ(px[11], 0x00070809u);
  // Without a global table the background is 0.
  f = gif_make(false, true, -1);
  for (uint32_t &v : px) v = kFill;
  ASSERT_EQ(pic_decode(f.data(), (int)f.size(), px, 16, 4, 3, 0, 0), 0);
  EXPECT_EQ(px[0], 0u);
  EXPECT_EQ(px[6], 0xFF070809u);
  // No table at all: opaque black for every index.
  f = gif_make(false, false, -1);
  ASSERT_EQ(pic_decode(f.data(), (int)f.size(), px, 16, 4, 3, 0, 0), 0);
  EXPECT_EQ(px[5], 0xFF000000u);
}

TEST(Gif, InterlacedEqualsPlain) {
  pt_image a = decode_named("gif_interlaced.gif"), b = decode_named("gif_plain.gif");
  EXPECT_TRUE(a.px == b.px);
}

TEST(Gif, CodeBeyondTheNextFreeOneIsRefused) {
  std::vector<uint8_t> f = gif_make(true, false, -1);
  size_t at = f.size() - 5;  // first data byte: clear (4), then code 1
  f[at] = (uint8_t)(4 | 7 << 3);  // code 7 while the next free code is 6
  uint32_t px[12];
  EXPECT_EQ(pic_decode(f.data(), (int)f.size(), px, 16, 4, 3, 0, 0), -1);
}

// ---- TGA orders and run-length packets across rows ----

TEST(Tga, DescriptorBitsFlipRowsAndColumns) {
  std::vector<uint8_t> f = fixture("tga_rgb24.tga");
  pt_image ref = decode_named("tga_rgb24.tga");
  const int w = 70, h = 46, off = 18;
  for (int bits = 0; bits < 4; bits++) {
    std::vector<uint8_t> g = f;
    g[17] = (uint8_t)(bits << 4);
    // Store the reference picture in the order the descriptor says.
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        int fy = (bits & 2) ? y : h - 1 - y, fx = (bits & 1) ? w - 1 - x : x;
        uint32_t c = ref.px[(size_t)y * w + x];
        uint8_t *p = &g[off + ((size_t)fy * w + fx) * 3];
        p[0] = (uint8_t)c, p[1] = (uint8_t)(c >> 8), p[2] = (uint8_t)(c >> 16);
      }
    pt_image got;
    ASSERT_TRUE(decode_file(g, got));
    EXPECT_TRUE(got.px == ref.px) << "descriptor " << (bits << 4);
  }
}

TEST(Tga, RunPacketCrossesRowEnd) {
  // 3 x 2 grey, top-down: a run of 4 value 9, then 2 literals 7, 8.
  std::vector<uint8_t> f = {0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2, 0, 8, 0x20, 0x83, 9, 1, 7, 8};
  uint32_t px[6];
  ASSERT_EQ(pic_decode(f.data(), (int)f.size(), px, 12, 3, 2, 0, 0), 0);
  const uint32_t want[6] = {0xFF090909, 0xFF090909, 0xFF090909, 0xFF090909, 0xFF070707, 0xFF080808};
  for (int i = 0; i < 6; i++) EXPECT_EQ(px[i], want[i]) << i;
}

TEST(Tga, SixteenBitsAndOutOfRangeIndex) {
  // 2 x 1 true colour 5-5-5, bottom-up: pure red and pure blue.
  std::vector<uint8_t> f = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 16, 0, 0x00, 0x7C, 0x1F, 0x80};
  uint32_t px[2];
  ASSERT_EQ(pic_decode(f.data(), (int)f.size(), px, 8, 2, 1, 0, 0), 0);
  EXPECT_EQ(px[0], 0xFFF80000u);
  EXPECT_EQ(px[1], 0xFF0000F8u);
  // Colour-mapped with a 1-entry map starting at index 5: index 5 is the
  // entry, index 9 lies outside the map.
  f = {0, 1, 1, 5, 0, 1, 0, 24, 0, 0, 0, 0, 2, 0, 1, 0, 8, 0, 0x30, 0x20, 0x10, 5, 9};
  ASSERT_EQ(pic_decode(f.data(), (int)f.size(), px, 8, 2, 1, 0, 0), 0);
  EXPECT_EQ(px[0], 0xFF102030u);
  EXPECT_EQ(px[1], 0xFF000000u);
}

// ---- DDS blocks built by hand ----

static std::vector<uint8_t> dds_make(const char *fourcc, int w, int h, const std::vector<uint8_t> &blocks) {
  std::vector<uint8_t> f(128, 0);
  memcpy(&f[0], "DDS ", 4);
  put32(f, 4, 124);
  put32(f, 12, (uint32_t)h);
  put32(f, 16, (uint32_t)w);
  put32(f, 80, 4);
  memcpy(&f[84], fourcc, 4);
  f.insert(f.end(), blocks.begin(), blocks.end());
  return f;
}

TEST(Dds, Dxt1ThreeColourModeHasTransparentBlack) {
  // c0 = 0x001F (blue) <= c1 = 0xF800 (red): index 2 the mean, 3 transparent.
  std::vector<uint8_t> f = dds_make("DXT1", 4, 1, {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0, 0, 0});
  uint32_t px[4];
  ASSERT_EQ(pic_decode(f.data(), (int)f.size(), px, 16, 4, 1, 0, 0), 0);
  EXPECT_EQ(px[0], 0xFF0000F8u);
  EXPECT_EQ(px[1], 0xFFF80000u);
  EXPECT_EQ(px[2], 0xFF7C007Cu);
  EXPECT_EQ(px[3], 0x00000000u);
  // Four-colour mode (c0 > c1): thirds, opaque; the division by 3 is a
  // multiplication by 0x5555 and a shift, so 249 / 3 gives 82.
  f = dds_make("DXT1", 4, 1, {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0, 0, 0});
  ASSERT_EQ(pic_decode(f.data(), (int)f.size(), px, 16, 4, 1, 0, 0), 0);
  EXPECT_EQ(px[2], 0xFFA50052u);
  EXPECT_EQ(px[3], 0xFF5200A5u);
}

TEST(Dds, Dxt5AlphaAndPremultipliedDxt4) {
  // Alpha endpoints 255 and 0 (a0 > a1: six steps); indices 0, 1, 2, 7 for
  // the first four pixels; colour white.
  std::vector<uint8_t> blk = {255, 0, 0x08 | 0x80, 0x0F, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  // Index bits: pixel 0 = 0, 1 = 1, 2 = 2, 3 = 7 -> 000 001 010 111.
  uint64_t idx = 0 | 1 << 3 | 2 << 6 | 7 << 9;
  for (int i = 0; i < 6; i++) blk[2 + i] = (uint8_t)(idx >> (8 * i));
  std::vector<uint8_t> f = dds_make("DXT5", 4, 1, blk);
  uint32_t px[4];
  ASSERT_EQ(pic_decode(f.data(), (int)f.size(), px, 16, 4, 1, 0, 0), 0);
  EXPECT_EQ(px[0] >> 24, 255u);
  EXPECT_EQ(px[1] >> 24, 0u);
  EXPECT_EQ(px[2] >> 24, (6 * 255 + 3) * 0x2492u >> 16);  // 218
  EXPECT_EQ(px[3] >> 24, (255 + 3) * 0x2492u >> 16);  // 36
  // DXT4: colour 0x7BEF (about half grey) premultiplied by alpha 128.
  blk = {128, 128, 0, 0, 0, 0, 0, 0, 0xEF, 0x7B, 0xEF, 0x7B, 0, 0, 0, 0};
  f = dds_make("DXT4", 4, 1, blk);
  ASSERT_EQ(pic_decode(f.data(), (int)f.size(), px, 16, 4, 1, 0, 0), 0);
  uint32_t r = (0x78 * (65536 * 255 / 128)) >> 16;
  EXPECT_EQ(px[0], 0x80000000u | r << 16 | ((0x7C * (65536 * 255 / 128)) >> 16) << 8 | r);
}

// ---- Sizes that overflow 32 bits ----

TEST(Overflow, HugeHeadersProbeAsNothingAndDecodeSafely) {
  uint32_t px[16];
  for (uint32_t &v : px) v = kFill;
  // BMP 0x7FFFFFFF x 0x7FFFFFFF at 32 bits: stride * height needs 64 bits.
  std::vector<uint8_t> f = fixture("bmp_24.bmp");
  put32(f, 18, 0x7FFFFFFF);
  put32(f, 22, 0x7FFFFFFF);
  f[28] = 32;
  int w = -1, h = -1;
  EXPECT_EQ(pic_probe_size(f.data(), (int)f.size(), &w, &h), -1);
  EXPECT_EQ(w | h, 0);
  EXPECT_EQ(pic_decode(f.data(), (int)f.size(), px, 16, 4, 4, 0, 0), 0);
  // Rows that lie outside the file are not drawn.
  for (int i = 0; i < 16; i++) EXPECT_EQ(px[i], kFill);
  // DDS of 2^30 x 2^30 pixels and a CEL of 65535 x 65535.
  f = dds_make("DXT1", 1 << 30, 1 << 30, std::vector<uint8_t>(64, 0));
  EXPECT_EQ(pic_probe_size(f.data(), (int)f.size(), &w, &h), -1);
  EXPECT_EQ(pic_decode(f.data(), (int)f.size(), px, 16, 4, 4, 0, 0), 0);
  f = fixture("cel_8.cel");
  f[2] = f[3] = f[4] = f[5] = 0xFF;
  EXPECT_EQ(pic_probe_size(f.data(), (int)f.size(), &w, &h), -1);
  EXPECT_EQ(pic_decode(f.data(), (int)f.size(), px, 16, 4, 4, 0, 0), 0);
  // PNG of 2^31 - 1 square: probed as too large, refused for its row length.
  f = png_make(0x7FFFFFFF, 0x7FFFFFFF, 8, 6, 0, {0});
  EXPECT_EQ(pic_probe_size(f.data(), (int)f.size(), &w, &h), -1);
  EXPECT_EQ(pic_decode(f.data(), (int)f.size(), px, 16, 4, 4, 0, 0), -1);
}

// The decoder stops once the final pass has passed the destination's last
// row: a broken stream after that point does not matter. Output arrives in
// 16 KB pieces, so the rows are 1001 bytes and the break comes at row 30.
TEST(Png, StopsAfterTheDestinationsLastRow) {
  const int w = 1000, h = 40;
  std::vector<uint8_t> f = png_make(w, h, 8, 0, 0, {0});
  std::vector<uint8_t> g(f.begin(), f.begin() + 8 + 25);  // signature and IHDR
  std::vector<uint8_t> z = {0x78, 0x01};
  for (int r = 0; r < h; r++) {
    uint16_t n = w + 1, nn = r == 30 ? n : (uint16_t)~n;  // row 30: LEN and NLEN disagree
    z.insert(z.end(), {(uint8_t)(r == h - 1), (uint8_t)n, (uint8_t)(n >> 8), (uint8_t)nn, (uint8_t)(nn >> 8), 0});
    z.insert(z.end(), w, (uint8_t)(r * 5));
  }
  chunk(g, "IDAT", z);
  chunk(g, "IEND", {});
  std::vector<uint32_t> px((size_t)w * h, kFill);
  EXPECT_EQ(pic_decode(g.data(), (int)g.size(), px.data(), w * 4, w, 10, 0, 0), 0);
  for (int r = 0; r < 10; r++) EXPECT_EQ(px[(size_t)r * w + 7], 0xFF000000u + (uint32_t)(r * 5) * 0x010101u) << r;
  EXPECT_EQ(px[(size_t)10 * w], kFill);
  // The whole picture needs the broken block: -1, with the rows of the
  // pieces before it drawn.
  px.assign((size_t)w * h, kFill);
  EXPECT_EQ(pic_decode(g.data(), (int)g.size(), px.data(), w * 4, w, h, 0, 0), -1);
  EXPECT_EQ(px[(size_t)15 * w], 0xFF000000u + 75u * 0x010101u);
  EXPECT_EQ(px[(size_t)39 * w], kFill);
}
