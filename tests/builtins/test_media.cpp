// Media slots, spheres, cones and voxel models from compiled scripts, with
// real files written for the test and the frame's pixels read back.
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/audio/wav_fixtures.h"
#include "tests/builtins/bi_script.h"
#include "tests/test_files.h"

namespace {

std::string tmp_dir() {
  std::string d = getenv("QP_TEST_TMP") ? getenv("QP_TEST_TMP") : "/tmp";
  std::string cmd = "mkdir -p '" + d + "'";
  EXPECT_EQ(system(cmd.c_str()), 0);
  return d;
}

std::string write_file(const std::string &name, const std::vector<uint8_t> &bytes) {
  std::string p = tmp_dir() + "/" + name;
  test_write_bytes(p, bytes);
  return p;
}

void put32(std::vector<uint8_t> &v, uint32_t x) {
  for (int i = 0; i < 4; i++) v.push_back((uint8_t)(x >> (8 * i)));
}
void put16(std::vector<uint8_t> &v, uint32_t x) {
  v.push_back((uint8_t)x);
  v.push_back((uint8_t)(x >> 8));
}

// A 24-bit BMP; pixel (x, y) = f(x, y). With header_only the pixel data is
// left out (the size is all a probe reads).
template <class F>
std::vector<uint8_t> bmp(int w, int h, F f, bool header_only = false) {
  int row = (w * 3 + 3) & ~3;
  std::vector<uint8_t> v = {'B', 'M'};
  put32(v, 54 + (uint32_t)(row * h));
  put32(v, 0);
  put32(v, 54);
  put32(v, 40);
  put32(v, (uint32_t)w);
  put32(v, (uint32_t)h);
  put16(v, 1);
  put16(v, 24);
  for (int i = 0; i < 6; i++) put32(v, 0);
  if (header_only) return v;
  for (int y = h - 1; y >= 0; y--) {
    for (int x = 0; x < w; x++) {
      uint32_t c = f(x, y);
      v.push_back(c & 255), v.push_back((c >> 8) & 255), v.push_back((c >> 16) & 255);
    }
    for (int p = w * 3; p < row; p++) v.push_back(0);
  }
  return v;
}

std::vector<uint8_t> wav(int channels, int bits, const std::vector<uint8_t> &data,
                         int loop_start = -1) {
  std::vector<uint8_t> v = {'R', 'I', 'F', 'F'};
  put32(v, 0);
  v.insert(v.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(v, loop_start >= 0 ? 20 : 16);
  put16(v, 1);
  put16(v, (uint32_t)channels);
  put32(v, 8000);
  put32(v, (uint32_t)(8000 * channels * bits / 8));
  put16(v, (uint32_t)(channels * bits / 8));
  put16(v, (uint32_t)bits);
  if (loop_start >= 0) put32(v, (uint32_t)loop_start);
  v.insert(v.end(), {'d', 'a', 't', 'a'});
  put32(v, (uint32_t)data.size());
  v.insert(v.end(), data.begin(), data.end());
  return v;
}

// A QRT model of n x n x n voxels of one colour (all faces visible).
std::vector<uint8_t> qrt(int n, uint32_t rgb, const char *magic = "Qrtm", int claimed = -1) {
  std::vector<uint8_t> v(magic, magic + 4);
  put32(v, (uint32_t)n), put32(v, (uint32_t)n), put32(v, (uint32_t)n);
  float piv = n / 2.0f;
  for (int i = 0; i < 3; i++) {
    uint32_t b;
    memcpy(&b, &piv, 4);
    put32(v, b);
  }
  put32(v, (uint32_t)(claimed >= 0 ? claimed : n * n * n));
  for (int x = 0; x < n; x++)
    for (int y = 0; y < n; y++)
      for (int z = 0; z < n; z++) {
        v.push_back(rgb & 255), v.push_back((rgb >> 8) & 255), v.push_back((rgb >> 16) & 255);
        v.push_back(128);
        put16(v, (uint32_t)z);
        v.push_back(63);
        v.push_back(255);
      }
  for (int x = 0; x < n; x++) put32(v, (uint32_t)(n * n));
  for (int c = 0; c < n * n; c++) put16(v, (uint32_t)n);
  return v;
}

const int32_t ONE = 1, FOUR = 4;

struct Media : Script {
  std::vector<uint32_t> font6;
  void SetUp() override {
    Script::SetUp();
    make_frame(256, 160, 260);
    builtins_new_file_reset();
    // A 6x8 font whose glyph c carries the low 6 bits of c in its first row.
    font6.assign(6 * 256 * 8, 0);
    for (int c = 0; c < 256; c++)
      for (int b = 0; b < 6; b++)
        if (c & (1 << b)) font6[(c * 8) * 6 + b] = 0xFFFFFFFF;
    font_set_sheet(1, font6.data(), 6 * 4, 6, 256 * 8);
    media_usenumcoefs_setting = &ONE;
    media_init_defaults(nullptr, nullptr);
  }
  void TearDown() override {
    media_usenumcoefs_setting = &FOUR;
    media_init_defaults(nullptr, nullptr);
    font_set_sheet(1, nullptr, 0, 0, 0);
    Script::TearDown();
  }
  // The 5 characters of a placeholder line, from their first rows (low 6 bits).
  std::string placeholder_line(int line) {
    const gl_picture &p = gl_textures[0].source;
    std::string s;
    for (int k = 0; k < 5; k++) {
      int c = 0;
      for (int b = 0; b < 6; b++)
        if (p.pixels[(8 * line) * 32 + 1 + 6 * k + b] == 0xF0304050u) c |= 1 << b;
      s += (char)c;
    }
    return s;
  }
  static std::string low6(const char *t) {
    std::string s;
    for (int k = 0; k < 5; k++) s += (char)(t[k] & 63);
    return s;
  }
  std::string lit(const std::string &path) { return "\"" + path + "\""; }
};

}  // namespace

TEST_F(Media, DefaultPictureAndPlaceholders) {
  EXPECT_EQ(run("()\n{\n  w=0;\n  h=0;\n  getpicsiz(w,h);\n  return(w*1000+h);\n}\n"), 32032);
  const gl_picture &p = gl_textures[0].source;
  ASSERT_NE(p.pixels, nullptr);
  int noise = 0, ink = 0;
  for (int i = 0; i < 32 * 32; i++) {
    uint32_t c = p.pixels[i];
    if (c == 0xF0304050u) {
      ink++;
      continue;
    }
    uint32_t lo = 0xFF506070u, hi = 0xFF6F7F8Fu;
    bool in = (c >> 24) == 0xFF;
    for (int k = 0; k < 24; k += 8)
      in = in && ((c >> k) & 255) >= ((lo >> k) & 255) && ((c >> k) & 255) <= ((hi >> k) & 255);
    noise += in;
  }
  EXPECT_EQ(noise + ink, 32 * 32);
  EXPECT_GT(ink, 20);
  EXPECT_EQ(placeholder_line(0), low6(" USE "));
  EXPECT_EQ(placeholder_line(3), low6(" PIC "));
  // pic() reads the same pixels (0xRRGGBB), pic(..,&r,&g,&b) the channels and alpha.
  double v = run("()\n{\n  return(pic(7,0));\n}\n");
  EXPECT_EQ(v, (double)(p.pixels[7] & 0xFFFFFF));
  EXPECT_EQ(run("()\n{\n  r=0;\n  g=0;\n  b=0;\n  a=pic(7,0,r,g,b);\n  return(a*1e9+r*1e6+g*1e3+b);\n}\n"),
            (double)(p.pixels[7] >> 24) * 1e9 + ((p.pixels[7] >> 16) & 255) * 1e6 +
                ((p.pixels[7] >> 8) & 255) * 1e3 + (p.pixels[7] & 255));
  // A missing picture: kind 1; one of more than 2^25 pixels: kind 2.
  media_init_defaults(nullptr, "qp_no_such_picture.png");
  EXPECT_EQ(placeholder_line(0), low6("IMAGE"));
  EXPECT_EQ(placeholder_line(1), low6(" NOT "));
  EXPECT_EQ(placeholder_line(3), low6(" :-( "));
  std::string big = write_file("qp_big.bmp", bmp(6000, 6000, [](int, int) { return 0u; }, true));
  media_init_defaults(nullptr, big.c_str());
  EXPECT_EQ(placeholder_line(1), low6(" TOO "));
  EXPECT_EQ(placeholder_line(3), low6(">2^25"));
  EXPECT_EQ(gl_textures[0].width, 32);
  // Sizes whose 32-bit product wraps to a small number allocate nothing:
  // a placeholder (the picture library's probe already refuses them).
  std::string wraps = write_file("qp_wraps.bmp", bmp(65536, 65537, [](int, int) { return 0u; }, true));
  media_init_defaults(nullptr, wraps.c_str());
  EXPECT_EQ(placeholder_line(0), low6("IMAGE"));
  EXPECT_EQ(gl_textures[0].width, 32);
}

TEST_F(Media, PictureFromAFileWrapsAround) {
  std::string path = write_file("qp_pic.bmp", bmp(5, 3, [](int x, int y) {
                                  return (uint32_t)(x * 0x10 + y * 0x1000 + 0x330000);
                                }));
  media_init_defaults(nullptr, path.c_str());
  EXPECT_EQ(run("()\n{\n  w=0;\n  h=0;\n  getpicsiz(w,h);\n  return(w*1000+h);\n}\n"), 5003);
  struct { const char *xy; uint32_t want; } cases[] = {
      {"2,1", 0x331020}, {"-1,1", 0x331040}, {"6,-1", 0x332010}, {"4.4,0", 0x330040},
      // x = width (an odd multiple: the wrap's half-even rounding leaves it
      // one past the row) reads the first column of its own row, and
      // y = -height the first row.
      {"5,2", 0x332000}, {"-5,-3", 0x330000}, {"4,3", 0x330040},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.xy);
    EXPECT_EQ(run((std::string("()\n{\n  return(pic(") + c.xy + "));\n}\n").c_str()), c.want);
  }
  // The same picture named by a literal gets slot 1; pic(n,..) and
  // getpicsiz(n,..) reach it, an index past the slots reads picture 0.
  std::string l = lit(path);
  media_load_literal(MEDIA_PICTURE, l.c_str());
  media_load_literal(MEDIA_PICTURE, l.c_str());  // reused
  EXPECT_EQ(gl_texture_compile_count, 2);
  EXPECT_EQ(run(("()\n{\n  w=0;\n  h=0;\n  getpicsiz(" + l + ",w,h);\n  return(" + l +
                 "*1e6+pic(" + l + ",-1,0)*0+w*10+h);\n}\n").c_str()),
            1e6 + 53);
  EXPECT_EQ(run(("()\n{\n  return(pic(" + l + ",-1,0)+pic(9,1,1)*0);\n}\n").c_str()), 0x330040);
  EXPECT_EQ(run("()\n{\n  return(pic(-3,2,1));\n}\n"), 0x331020);  // out of range: picture 0
}

// The wrap rounds to nearest whatever the caller's rounding; the plain
// sampler then converts with the caller's rounding (nearest for QUIX code,
// down for Zemscript code), the SSE sampler truncates. Expected: the column
// and row that the coordinate rounded by that rule names, taken modulo the
// size, for coordinates on, beside and a quarter past multiples of the size.
TEST_F(Media, PictureWrapUnderEachCallersRounding) {
  const int w = 5, h = 3;
  auto colour = [](int x, int y) { return (uint32_t)(x * 0x10 + y * 0x1000 + 0x330000); };
  media_init_defaults(nullptr, write_file("qp_pic_wrap.bmp", bmp(w, h, colour)).c_str());
  struct { uint16_t cw; uint32_t cpu; const char *name; } callers[] = {
      {0x123F, 0, "plain, nearest"}, {0x163F, 0, "plain, down"},
      {0x123F, PLAT_CPU_SSE, "sse, nearest"}, {0x163F, PLAT_CPU_SSE, "sse, down"}};
  // Coordinates whose truncation after the wrap agrees with flooring, and
  // (plain samplers only) one just below zero.
  const double xs[] = {0, 2, 4, 4.25, 4.5, 4.75, 5, 5.25, 9.75, 10, 15, 25, -5, -15, -0.25, -4.75, -5.75, 1e-300};
  const double ys[] = {0, 1, 2, 2.25, 2.75, 3, 3.25, 6, 9, -3, -9, -0.25, -2.75};
  auto wrap = [](double v, int n) { return (int)(v - n * std::floor(v / n)); };
  for (auto &c : callers) {
    media_cpu_flags = c.cpu;
    for (double x : xs)
      for (double y : ys) {
        bool down = c.cw == 0x163F || c.cpu;
        int ex = wrap(down ? std::floor(x) : std::nearbyint(x), w) % w;
        int ey = wrap(down ? std::floor(y) : std::nearbyint(y), h) % h;
        load_cw(c.cw);
        double got = bi_pic0(x, y);
        uint16_t after = store_cw();
        load_cw(0x037F);
        EXPECT_EQ(after, c.cw) << c.name << ": the caller's word is kept";
        EXPECT_EQ(got, colour(ex, ey)) << c.name << ": pic(" << x << "," << y << ")";
      }
    media_cpu_flags = 0;
  }
  // Just below zero the plain samplers part: nearest reads column 0, down
  // the last column of the same row.
  load_cw(0x163F);
  double left = bi_pic0(-1e-300, 1);
  load_cw(0x123F);
  double zero = bi_pic0(-1e-300, 1);
  load_cw(0x037F);
  EXPECT_EQ(left, colour(w - 1, 1));
  EXPECT_EQ(zero, colour(0, 1));
  media_init_defaults(nullptr, nullptr);
}

TEST_F(Media, FileBytesSizesAndArchives) {
  std::string path = write_file("qp_fil.bin", {7, 200, 0, 255, 1});
  std::string l = lit(path);
  media_load_literal(MEDIA_FILE, l.c_str());
  ASSERT_EQ(fil_count, 1);
  struct { std::string expr; double want; } cases[] = {
      {"getfilsiz(" + l + ")", 5},  {"fil(" + l + ",0)", 7},   {"fil(" + l + ",1)", 200},
      {"fil(" + l + ",3.4)", 255},  {"fil(" + l + ",4)", 1},   {"fil(" + l + ",5)", -1},
      {"fil(" + l + ",-1)", -1},    {"fil(" + l + ",1e12)", -1},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.expr);
    EXPECT_EQ(run(("()\n{\n  return((" + c.expr + "));\n}\n").c_str()), c.want);
  }
  // A variable handed where a file slot belongs reads nothing.
  EXPECT_EQ(run("()\n{\n  x=5;\n  return(fil(x,0)*10+getfilsiz(x));\n}\n"), -10);
  // mountzip twice: 0 both times, mounted once.
  static int runs;  // the mount list is never emptied: a new name per run
  std::string zip = write_file("qp_mount" + std::to_string(runs++) + ".zip", {'P', 'K', 5, 6});
  int before = mount_count;
  EXPECT_EQ(run(("()\n{\n  a=mountzip(\"" + zip + "\");\n  b=mountzip(\"" + zip +
                 "\");\n  return(a*10+b+1);\n}\n").c_str()),
            1);
  EXPECT_EQ(mount_count, before + 1);
  // A member of a mounted archive is read through the file layer (inflated,
  // within its bounds); a member past a cut archive is not found.
  std::string dir = tmp_dir();
  std::string py = "cd '" + dir + "' && python3 -c \"import zipfile\n"
                   "with zipfile.ZipFile('qp_media.zip','w') as z:\n"
                   "  z.writestr('qp_media_member.txt', b'member bytes'*40, compress_type=zipfile.ZIP_DEFLATED)\n"
                   "d=open('qp_media.zip','rb').read()\n"
                   "open('qp_media_cut.zip','wb').write(d[:len(d)-30])\"";
  ASSERT_EQ(system(py.c_str()), 0);
  std::string z = dir + "/qp_media.zip", cut = dir + "/qp_media_cut.zip";
  EXPECT_EQ(run(("()\n{\n  return(mountzip(\"" + cut + "\")+mountzip(\"" + z + "\"));\n}\n").c_str()), 0);
  media_load_literal(MEDIA_FILE, "\"qp_media_member.txt\"");
  ASSERT_EQ(fil_count, 2);
  EXPECT_EQ(run("()\n{\n  return(getfilsiz(\"qp_media_member.txt\")*1000+fil(\"qp_media_member.txt\",13));\n}\n"),
            480 * 1000 + 'e');
  media_load_literal(MEDIA_FILE, "\"qp_media_none.txt\"");
  EXPECT_EQ(fil_count, 2);
}

TEST_F(Media, SoundsDefaultAndFromWaveFiles) {
  // The default sine, nearest sampling.
  EXPECT_EQ(run("()\n{\n  return(snd(1.5707963267948966));\n}\n"), 32767.0 / 32768.0);
  EXPECT_EQ(run("()\n{\n  return(snd(6.283185307179586+0.3)-snd(0.3));\n}\n"), 0.0);
  EXPECT_EQ(run("()\n{\n  l=0;\n  c=0;\n  getsndsiz(l,c);\n  return(l*10+c);\n}\n"), 321);
  // 4-tap sampling of the same sine.
  media_usenumcoefs_setting = &FOUR;
  media_init_defaults(nullptr, nullptr);
  EXPECT_NEAR(run("()\n{\n  return(snd(1.5707963267948966));\n}\n"), 1.0, 0.01);
  EXPECT_NEAR(run("()\n{\n  return(snd(0.7));\n}\n"), std::sin(0.7), 0.01);
  media_usenumcoefs_setting = &ONE;
  // 8-bit stereo, left 255 and right 255: 32640 per sample.
  std::string w8 = write_file("qp_s8.wav", wav(2, 8, {255, 255, 255, 255, 255, 255, 0, 0}));
  std::string l = lit(w8);
  media_load_literal(MEDIA_SOUND, l.c_str());
  ASSERT_EQ(snd_count, 2);
  EXPECT_EQ(snd_slots[1].count, 4);
  EXPECT_EQ(snd_slots[1].samples[0], 32640);
  EXPECT_EQ(snd_slots[1].samples[3], (0 + 0 - 255) * 128);
  EXPECT_EQ(run(("()\n{\n  return(snd(" + l + ",0));\n}\n").c_str()), 32640.0 / 32768.0);
  EXPECT_EQ(run(("()\n{\n  l=0;\n  c=0;\n  getsndsiz(" + l + ",l,c);\n  return(l*10+c);\n}\n").c_str()),
            41);
  EXPECT_EQ(run(("()\n{\n  return(snd(" + l + ",1000,1));\n}\n").c_str()), 0.0);  // past the end
  // Named again under 4-tap sampling: made again with its guard sample.
  media_usenumcoefs_setting = &FOUR;
  media_load_literal(MEDIA_SOUND, l.c_str());
  EXPECT_EQ(snd_count, 2);
  EXPECT_EQ(snd_slots[1].samples[0], 0);
  EXPECT_EQ(snd_slots[1].samples[1], 32640);
  EXPECT_EQ(run(("()\n{\n  return(snd(" + l + ",0));\n}\n").c_str()), 32640.0 / 32768.0);
  media_usenumcoefs_setting = &ONE;
  media_load_literal(MEDIA_SOUND, l.c_str());
  EXPECT_EQ(snd_slots[1].samples[0], 32640);
  // A loop start equal to the sample count: no loop, no division by zero.
  std::string wl = write_file("qp_loop.wav", wav(1, 16, {1, 0, 2, 0, 3, 0, 4, 0}, 4));
  media_load_literal(MEDIA_SOUND, lit(wl).c_str());
  ASSERT_EQ(snd_count, 3);
  EXPECT_EQ(run(("()\n{\n  return(snd(" + lit(wl) + ",100)+snd(" + lit(wl) + ",-100));\n}\n").c_str()),
            0.0);
  // A loop start inside the samples repeats the tail.
  std::string wk = write_file("qp_loop2.wav", wav(1, 16, {1, 0, 2, 0, 3, 0, 4, 0}, 2));
  media_load_literal(MEDIA_SOUND, lit(wk).c_str());
  snd_entry &s = snd_slots[3];
  double per = 256.0 / s.rate;  // t of one sample
  EXPECT_EQ(run(("()\n{\n  return(snd(" + lit(wk) + "," + std::to_string(4 * per) + ")*32768);\n}\n").c_str()),
            3);
  EXPECT_EQ(run(("()\n{\n  return(snd(" + lit(wk) + "," + std::to_string(7 * per) + ")*32768);\n}\n").c_str()),
            4);
  // A broken file becomes the default sine and is not counted.
  std::string bad = write_file("qp_bad.wav", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'X'});
  media_load_literal(MEDIA_SOUND, lit(bad).c_str());
  EXPECT_EQ(snd_count, 4);
}

// Every WAV of tests/audio/fixtures/wav (ffmpeg, sox, python's wave
// module) in a slot: the sound sox reads in it, its first two channels
// mixed as (left + right + 1) >> 1, each sample within 2 of sox's 16 bits,
// with the file's channel count and rate. The other encodings are refused
// as a missing file is: the default sine, result 0.
TEST_F(Media, WavOfEveryToolFillsASlotAsSoxReadsIt) {
  const std::string dir = "../audio/fixtures/wav";
  ASSERT_EQ(snd_load_wav(1, "qp_no_such_file.wav"), 0);
  const snd_entry missing = snd_slots[1];  // its samples are freed by the next load: copied
  const std::vector<int16_t> sine(missing.samples, missing.samples + missing.buffer_length);
  ASSERT_EQ(missing.count, 32);
  for (const wavfx::fixture &f : wavfx::all()) {
    SCOPED_TRACE(std::string(f.name) + ": " + f.kind);
    int r = snd_load_wav(1, wavfx::path(dir, f).c_str());
    const snd_entry &s = snd_slots[1];
    if (!f.channels) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(s.count, missing.count);
      EXPECT_EQ(s.rate, missing.rate);
      EXPECT_EQ(s.loop_start, missing.loop_start);
      ASSERT_EQ(s.buffer_length, missing.buffer_length);
      EXPECT_EQ(std::vector<int16_t>(s.samples, s.samples + s.buffer_length), sine);
      continue;
    }
    std::vector<int> want = wavfx::slot_mix(wavfx::sox_reading(dir, f), f.channels);
    ASSERT_EQ(want.size(), 960u);
    EXPECT_EQ(r, 1);
    ASSERT_EQ(s.count, 960);
    EXPECT_EQ(s.channels, f.channels);
    EXPECT_DOUBLE_EQ(s.rate, 48000 * 256 / 1643.8419078792748306);
    EXPECT_EQ(wavfx::first_off_by_more_than_2(s.samples, want), -1);  // nearest: no guard sample
    EXPECT_EQ(s.samples[960], 0);
  }
}

// The slot's own rules on hand-made files: more than two channels and
// float mixed as (left + right + 1) >> 1 from the first two, float
// saturated; a data size of 0 or past the end runs to the end of the file;
// an empty sound is refused.
TEST_F(Media, SlotsMixReadToTheEndAndRefuseEmptySounds) {
  auto fmt = [](int tag, int channels, int align, int bits) {
    std::vector<uint8_t> v;
    put16(v, (uint32_t)tag), put16(v, (uint32_t)channels), put32(v, 8000), put32(v, 8000u * align);
    put16(v, (uint32_t)align), put16(v, (uint32_t)bits);
    return v;
  };
  auto file = [](const std::vector<uint8_t> &f, const std::vector<uint8_t> &data, uint32_t size) {
    std::vector<uint8_t> v = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    put32(v, (uint32_t)f.size());
    v.insert(v.end(), f.begin(), f.end());
    v.insert(v.end(), {'d', 'a', 't', 'a'});
    put32(v, size);
    v.insert(v.end(), data.begin(), data.end());
    return v;
  };
  float fl[] = {1.5f, 0.5f, -0.25f, -0.25f};
  std::vector<uint8_t> floats((uint8_t *)fl, (uint8_t *)fl + sizeof fl);
  std::vector<uint8_t> three;
  for (int v : {1001, 3000, -30000, -4, -1, 32767}) put16(three, (uint32_t)v);
  struct {
    const char *what;
    std::vector<uint8_t> wav;
    std::vector<int16_t> expected;  // empty: refused
  } cases[] = {
      {"three channels", file(fmt(1, 3, 6, 16), three, 12), {(1001 + 3000 + 1) >> 1, (-4 - 1 + 1) >> 1}},
      {"float stereo, saturated", file(fmt(3, 2, 8, 32), floats, 16), {(32767 + 16384 + 1) >> 1, -8192}},
      {"data size 0, samples after", file(fmt(1, 1, 2, 16), {1, 0, 2, 0, 3}, 0), {1, 2}},
      {"data size 0xFFFFFFFF", file(fmt(1, 1, 2, 16), {1, 0, 2, 0}, 0xFFFFFFFF), {1, 2}},
      {"data size 0, nothing after", file(fmt(1, 1, 2, 16), {}, 0), {}},
      {"less than one frame", file(fmt(1, 2, 4, 16), {1, 0, 2}, 3), {}},
      {"mu-law", file(fmt(7, 1, 1, 8), {0xFF, 0xFF}, 2), {}},
  };
  for (auto &c : cases) {
    std::string p = write_file("qp_slot.wav", c.wav);
    int r = snd_load_wav(1, p.c_str());
    const snd_entry &s = snd_slots[1];
    if (c.expected.empty()) {
      EXPECT_EQ(r, 0) << c.what;
      EXPECT_EQ(s.count, 32) << c.what << ": the default sine";
      continue;
    }
    EXPECT_EQ(r, 1) << c.what;
    ASSERT_EQ(s.count, (int)c.expected.size()) << c.what;
    for (size_t i = 0; i < c.expected.size(); i++) EXPECT_EQ(s.samples[i], c.expected[i]) << c.what << " " << i;
  }
}

// ---- spheres and cones ---------------------------------------------------------------

TEST_F(Media, TwoDimensionalDiscsAndCones) {
  clear(0);
  run("()\n{\n  setcol(0xff0000);\n  drawsph(100,100,10);\n}\n");
  int want = 0;
  for (int i = 90; i < 110; i++) {
    double w = std::sqrt(100.0 - (i - 100.0) * (i - 100.0));
    want += (int)std::ceil(100 + w) - (int)std::ceil(100 - w);
  }
  EXPECT_EQ(count_colour(0xFF0000), want);
  clear(0);
  run("()\n{\n  drawsph(100,100,0);\n  drawsph(0/0,5,5);\n}\n");
  EXPECT_EQ(count_colour(0), W * H);
  // The outline: a one-pixel ring, nothing inside.
  run("()\n{\n  setcol(0x00ff00);\n  drawsph(100,100,-10);\n}\n");
  EXPECT_EQ(at(100, 100), 0u);
  EXPECT_EQ(at(110, 100), 0x00FF00u);
  EXPECT_EQ(at(100, 90), 0x00FF00u);
  EXPECT_GT(count_colour(0x00FF00), 50);
  EXPECT_LT(count_colour(0x00FF00), 90);
  // A capsule; a flat left end is cut at the tangent chord; one circle
  // inside the other draws only the two discs.
  clear(0);
  run("()\n{\n  setcol(0xff);\n  drawcone(30,50,5,70,50,5);\n}\n");
  EXPECT_EQ(at(26, 50), 0xFFu);  // inside the left disc
  EXPECT_EQ(at(50, 46), 0xFFu);
  EXPECT_EQ(at(50, 56), 0u);
  int capsule = count_colour(0xFF);
  clear(0);
  run("()\n{\n  setcol(0xff);\n  drawcone(30,50,-5,70,50,5);\n}\n");
  EXPECT_EQ(at(26, 50), 0u);
  EXPECT_EQ(at(31, 50), 0xFFu);
  EXPECT_LT(count_colour(0xFF), capsule);
  clear(0);
  run("()\n{\n  setcol(0xff);\n  drawcone(100,50,20,105,50,2);\n}\n");
  int discs = count_colour(0xFF);
  clear(0);
  run("()\n{\n  setcol(0xff);\n  drawsph(100,50,20);\n}\n");
  EXPECT_EQ(discs, count_colour(0xFF));  // the small disc lies inside the large
  EXPECT_TRUE(guards_intact());
}

TEST_F(Media, SpheresInDepthAndShade) {
  // A sphere ahead: the centre pixel sees its nearest point at depth 8, lit
  // by 128 + 38.4 (its normal there faces the camera, against (1,1,1)).
  clear(0);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) z_at(x, y) = 1e30f;
  run("()\n{\n  setcol(0x608040);\n  drawsph(0,0,10,2);\n}\n");
  int cx = W / 2, cy = H / 2;
  EXPECT_NEAR(z_at(cx, cy), 8.0f, 0.01f);
  int I = 166;
  EXPECT_EQ(at(cx, cy), (uint32_t)((0x60 * I >> 7) << 16 | (0x80 * I >> 7) << 8 | (0x40 * I >> 7)));
  int drawn = W * H - count_colour(0);
  EXPECT_GT(drawn, 1800);  // radius 2 at 10 with a focal length of 128: about 26 px
  // A sphere around the camera, and one behind it, draw nothing.
  clear(0);
  run("()\n{\n  setcol(0x608040);\n  drawsph(0,0,1,5);\n  drawsph(0,0,-10,2);\n  drawsph(0,0,10,0/0);\n}\n");
  EXPECT_EQ(count_colour(0), W * H);
  // A cone whose end spheres enclose each other draws nothing; a capsule
  // draws, nearer than the sphere behind it.
  run("()\n{\n  drawcone(0,0,10,3, 0,0,10.5,1);\n  drawcone(0,0,10,3, 0,0,10.5,1,drawcone_flat);\n}\n");
  EXPECT_EQ(count_colour(0), W * H);
  run("()\n{\n  setcol(0xffffff);\n  drawcone(-3,0,6,1, 3,0,6,1);\n}\n");
  EXPECT_NEAR(z_at(cx, cy), 5.0f, 0.01f);
  EXPECT_NE(at(cx, cy), 0u);
  EXPECT_EQ(at(cx, cy + 40), 0u);
  EXPECT_TRUE(guards_intact());
}

// ---- voxel models ---------------------------------------------------------------------

TEST_F(Media, VoxelModelDrawsItsColourOrIsRefused) {
  clear(0);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) z_at(x, y) = 1e30f;
  std::string good = write_file("qp_cube.qrt", qrt(2, 0x336699));
  double r = run(("()\n{\n  setcol(256,256,256);\n  return(drawqrt(\"" + good +
                  "\",0,0,10,1,0,0,0,1,0,0,0,1));\n}\n").c_str());
  EXPECT_EQ(r, 0);
  // Normal 255 shades with the base intensity: the colour as stored.
  EXPECT_EQ(at(W / 2, H / 2), 0x336699u);
  EXPECT_GT(z_at(W / 2, H / 2), 8.5f);
  EXPECT_LT(z_at(W / 2, H / 2), 10.5f);
  struct { const char *name; std::vector<uint8_t> bytes; } bad[] = {
      {"qp_magic.qrt", qrt(2, 0x336699, "Qrtx")},
      {"qp_counts.qrt", qrt(2, 0x336699, "Qrtm", 9)},  // more voxels than the file holds
      {"qp_short.qrt", qrt(2, 1)},
  };
  bad[2].bytes.resize(40);
  for (auto &b : bad) {
    SCOPED_TRACE(b.name);
    std::string p = write_file(b.name, b.bytes);
    EXPECT_EQ(run(("()\n{\n  return(drawqrt(\"" + p + "\",1,0,0,10,0,0));\n}\n").c_str()), -1);
  }
  EXPECT_EQ(run("()\n{\n  return(drawspr(\"qp_none.qrt\",0,0,10,1,0,0));\n}\n"), -1);
  // The sized and angled forms place the same model.
  clear(0);
  EXPECT_EQ(run(("()\n{\n  setcol(256,256,256);\n  return(drawspr(\"" + good +
                 "\",0,0,10,1,0,0,0));\n}\n").c_str()),
            0);
  EXPECT_EQ(at(W / 2, H / 2), 0x336699u);
}

// Help > Example's "()" example compiles and draws its moving disc.
namespace {
std::mutex ex_mu;
std::condition_variable ex_cv;
int ex_frames, ex_released;
}  // namespace

TEST_F(Media, ExampleProgramCompilesAndDraws) {
  const char *example =
      "()\r{\r   x = 0;\r   while (1)\r   {\r      x++;\r      cls(0);\r      drawsph(x,yres/2,50);\r"
      "      refresh();\r   }\r}";
  host_vars.yres = H;
  ex_frames = ex_released = 0;
  builtin_host.func_mode = 11;
  builtin_host.frame_handover = [] {
    std::unique_lock<std::mutex> l(ex_mu);
    ex_frames++;
    ex_cv.notify_all();
    int want = ex_frames;
    ex_cv.wait(l, [&] { return ex_released >= want; });
  };
  builtin_host.clear_frame_buffer = nullptr;
  ASSERT_TRUE(compile(example)) << compile_error_text;
  void *e = entry;
  std::thread master([e] {
    load_cw(0x123F);
    ((double (*)(void))e)();
  });
  for (int f = 0; f < 3; f++) {
    std::unique_lock<std::mutex> l(ex_mu);
    ex_cv.wait(l, [&] { return ex_frames > f; });
    // Frame f: the disc of radius 50 centred at x = f + 1, y = 80.
    EXPECT_EQ(at(f + 1, 80), 0xFFFFFFu) << f;
    EXPECT_EQ(at(f + 52, 80), 0u) << f;
    EXPECT_EQ(at(f + 1, 80 - 51), 0u) << f;
    if (f == 2) quix_break_loops(e, 0);
    ex_released++;
    ex_cv.notify_all();
  }
  master.join();
  quix_break_loops(e, 1);
}
