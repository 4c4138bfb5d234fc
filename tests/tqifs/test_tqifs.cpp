// TQIFS: scene reading, the chaos game against a plain reimplementation,
// the BMP files byte for byte, keys during rendering, and the mended edges
// (HiRes clipping, a full map table, zero divisors, saturating counts,
// the number of groups).
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/plat_test.h"
#include "tqifs/tqifs.h"

#include <SDL2/SDL.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "tests/test_files.h"
#include "tests/ordinary_user.h"

namespace {

// ---- files ---------------------------------------------------------------------
std::string temp_dir(const char *name) {
  const char *base = getenv("QP_TEST_TMP");
  std::string root = base && *base ? base : "/tmp";
  mkdir(root.c_str(), 0755);
  std::string dir = root + "/tqifs_" + name + "_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0755);
  for (const char *f : {"TQIFS.TXT", "TQIFS.pal", "TQIFS.BMP", "TQIFSHD.BMP"})
    unlink((dir + "/" + f).c_str());
  return dir;
}

void write_file(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// ---- a plain chaos game, written from the rules, to compare with ----------------
struct RefMap {
  int type;
  double p;
  double c[12];
};

struct RefScene {
  std::vector<RefMap> maps;
  int sx = 1, sy = 1, ox = 0, oy = 0, colour = 1, divisor = 1;
  bool hires = false;
  int32_t seed = 1;
};

struct RefResult {
  std::vector<int64_t> count, count_hd;
  std::vector<int> picture;      // byte sums, saturated at 255; index y*640 + x
  double x = 0, y = 0;
  int32_t seed = 0;
};

void ref_apply(const RefMap &m, double &x, double &y) {
  const double *c = m.c;
  double a = x, b = y;
  if (m.type == 0) {
    x = c[0] * a + c[1] * b + c[4];
    y = c[2] * a + c[3] * b + c[5];
  } else if (m.type == 1) {
    double dx = c[3] * a + c[4] * b + c[5];
    double dy = c[9] * a + c[10] * b + c[11];
    if (dx != 0) x = (c[0] * a + c[1] * b + c[2]) / dx;
    if (dy != 0) y = (c[6] * a + c[7] * b + c[8]) / dy;
  } else if (m.type == 2) {
    x = c[0] * a * a + c[1] * a * b + c[2] * b * b + c[3] * a + c[4] * b + c[5];
    y = c[6] * a * a + c[7] * a * b + c[8] * b * b + c[9] * a + c[10] * b + c[11];
  }
}

// High Speed: the form's generator and weights rounded to the nearest (even) integer.
RefResult ref_run(const RefScene &s, int groups) {
  RefResult r;
  r.count.assign(640 * 480, 0);
  r.count_hd.assign(2560 * 1920, 0);
  r.picture.assign(640 * 480, 0);
  std::vector<long long> w;
  double sum = 0;
  for (const RefMap &m : s.maps) {
    sum += m.p;
    w.push_back((long long)std::nearbyint(m.p * 727));
  }
  long long total = (long long)std::floor(sum * 727 + 0.5);
  double xmin = -(double)s.ox / s.sx, xmax = (640.0 - s.ox) / s.sx;
  double ymin = -(double)s.oy / s.sy, ymax = (480.0 - s.oy) / s.sy;
  uint32_t seed = (uint32_t)s.seed;
  double x = 0, y = 0;
  auto screen = [&](double px, double py) {
    long long ix = (long long)std::floor(s.sx * px) + s.ox;
    long long iy = (long long)std::floor(s.sy * py) + s.oy;
    if (ix < 0 || ix > 639 || iy < 0 || iy > 479) return;
    r.count[iy * 640 + ix] += s.colour;
    int &b = r.picture[iy * 640 + ix];
    b = std::min(b + s.colour, 255);
  };
  for (int g = 0; g < groups; g++) {
    for (int i = 0; i < 2048; i++) {
      seed = seed * 1664525u + 1013904223u;
      long long rr = (long long)((int32_t)seed & 0x7FFFFFFF) % total;
      long long cum = 0;
      for (size_t k = 0; k < s.maps.size(); k++) {
        cum += w[k];
        if (rr < cum) { ref_apply(s.maps[k], x, y); break; }
      }
      if (s.hires) {
        if (xmin < x && x < xmax && ymin < y && y < ymax) {
          long long hx = (long long)std::floor(4.0 * s.sx * x) + 4LL * s.ox;
          long long hy = (long long)std::floor(4.0 * s.sy * y) + 4LL * s.oy;
          if (hx >= 0 && hx < 2560 && hy >= 0 && hy < 1920) r.count_hd[hy * 2560 + hx] += s.colour;
          if (i % 16 == 0) screen(x, y);
        }
      } else {
        screen(x, y);
      }
    }
  }
  r.x = x;
  r.y = y;
  r.seed = (int32_t)seed;
  return r;
}

// The scene text of a reference scene.
std::string scene_text(const RefScene &s, int groups, const char *extra = "") {
  char line[1024];
  std::string t = "_ test scene\r\n";
  snprintf(line, sizeof line, "_setseed %d\r\n", s.seed);
  t += line;
  snprintf(line, sizeof line, "h %d %d %d %d %d %d %d %zu\r\n", s.sx, s.sy, s.ox, s.oy, s.colour,
           s.divisor, groups, s.maps.size());
  t += line;
  if (s.hires) t += "D\r\n";
  t += extra;
  for (const RefMap &m : s.maps) {
    int n = m.type == 0 ? 6 : 12;
    snprintf(line, sizeof line, "%c %.17g", m.type == 0 ? 'a' : m.type == 1 ? 'p' : 's', m.p);
    t += line;
    for (int k = 0; k < n; k++) {
      snprintf(line, sizeof line, " %.17g", m.c[k]);
      t += line;
    }
    t += "\r\n";
  }
  return t;
}

// A fern-like affine scene plus a gentle projective and a quadratic map.
RefScene mixed_scene() {
  RefScene s;
  s.sx = 45; s.sy = 45; s.ox = 320; s.oy = 10; s.colour = 3; s.divisor = 2; s.seed = 20240601;
  s.maps.push_back({0, 0.01, {0, 0, 0, 0.16, 0, 0}});
  s.maps.push_back({0, 0.80, {0.85, 0.04, -0.04, 0.85, 0, 1.6}});
  s.maps.push_back({0, 0.07, {0.2, -0.26, 0.23, 0.22, 0, 1.6}});
  s.maps.push_back({0, 0.07, {-0.15, 0.28, 0.26, 0.24, 0, 0.44}});
  s.maps.push_back({1, 0.03, {0.5, 0.1, 0.2, 0.01, 0.02, 1.0, 0.1, 0.5, 1.0, 0.0, 0.03, 1.1}});
  s.maps.push_back({2, 0.02, {0.01, 0.02, 0.0, 0.4, 0.1, 0.1, 0.0, 0.01, 0.01, 0.1, 0.5, 2.0}});
  return s;
}

// Byte sum of the picture in the library's view (row 0 at the bottom).
int picture_at(int x, int y) { return tqifs_form.pic_row0[y * tqifs_form.pic_stride + x]; }

// Renders a scene without a window, as Form_Load does after reading it.
int render_text(const std::string &text) {
  tqifs_reset();
  if (tqifs_read_scene(text.c_str()) != 0) return -1;
  tqifs_prepare();
  tqifs_form.seed_copy = tqifs_form.seed;
  tqifs_form.start_tick = plat_win8_ticks();
  return tqifs_render();
}

// The expected BMP file of W x H sums, laid out field by field.
std::vector<uint8_t> expected_bmp(const std::vector<int64_t> &sums, int w, int h, int divisor) {
  std::vector<uint8_t> b;
  auto u16 = [&](uint32_t v) { b.push_back(v & 255); b.push_back(v >> 8 & 255); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
  b.push_back('B'); b.push_back('M');
  u32(1078 + w * h); u32(0); u32(1078);
  u32(40); u32(w); u32(h); u16(1); u16(8); u32(0); u32(w * h); u32(0); u32(0); u32(256); u32(256);
  for (int i = 0; i < 256; i++) { b.push_back(i); b.push_back(i); b.push_back(i); b.push_back(0); }
  for (int64_t s : sums) b.push_back((uint8_t)std::min<int64_t>(s / divisor, 255));
  return b;
}

class Tqifs : public ::testing::Test {
 protected:
  void SetUp() override {
    tqifs_group_hook = nullptr;
    tqifs_reset();
  }
  void TearDown() override {
    tqifs_group_hook = nullptr;
    plat_win8_inject_hold(27, 0);
    plat_win8_close();
  }
};

// ---- generator, weights, text procedures --------------------------------------------
TEST_F(Tqifs, RndLongFromKnownSeed) {
  tqifs_form.seed = 12345;
  EXPECT_EQ(tqifs_RndLong(), 87628868);
  EXPECT_EQ(tqifs_RndLong(), 71072467);
  tqifs_form.seed = -1;     // wraps on 32 bits
  EXPECT_EQ(tqifs_RndLong(), (int32_t)(0xFFFFFFFFu * 1664525u + 1013904223u));
}

TEST_F(Tqifs, WeightsRoundHalfToEven) {
  struct { double p1, p2; int32_t w1, cum2, total; } cases[] = {
      {0.3, 0.7, 218, 727, 727},       // 218.1 and 508.9
      {0.5, 1.5, 364, 1454, 1454},     // 363.5 -> 364, 1090.5 -> 1090
  };
  for (auto &c : cases) {
    ASSERT_EQ(tqifs_read_scene(("h 1 1 0 0 1 1 1 2\na " + std::to_string(c.p1) +
                                " 0 0 0 0 0 0\na " + std::to_string(c.p2) + " 0 0 0 0 0 0\n")
                                   .c_str()), 0);
    tqifs_prepare();
    EXPECT_EQ(tqifs_form.weight_cum[0], c.w1);
    EXPECT_EQ(tqifs_form.weight_cum[1], c.cum2);
    EXPECT_EQ(tqifs_form.weight_total, c.total);
    tqifs_reset();
  }
}

TEST_F(Tqifs, TextProcedures) {
  EXPECT_EQ(tqifs_GetField("a b  c", 1, " "), "a");
  EXPECT_EQ(tqifs_GetField("a b  c", 3, " "), "");      // empty fields count
  EXPECT_EQ(tqifs_GetField("a b  c", 4, " "), "c");
  EXPECT_EQ(tqifs_GetField("a b  c", 5, " "), "");
  EXPECT_EQ(tqifs_GetField("x,y", 2, ",;"), "y");       // first character of the separator
  EXPECT_EQ(tqifs_CutRight("abc", 1), "ab");
  EXPECT_EQ(tqifs_CutRight("abc", 5), "");
  EXPECT_EQ(tqifs_MinL(-3, 2), -3);
  EXPECT_DOUBLE_EQ(tqifs_Val("0.5x"), 0.5);
  EXPECT_DOUBLE_EQ(tqifs_Val("abc"), 0.0);
  EXPECT_DOUBLE_EQ(tqifs_Val("-1.25e2"), -125.0);
  EXPECT_DOUBLE_EQ(tqifs_Val(".5"), 0.5);
  int32_t v = 0;
  EXPECT_EQ(tqifs_CLng("42", &v), 0);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(tqifs_CLng("2.5", &v), 0);
  EXPECT_EQ(v, 2);                                        // halves to even
  EXPECT_EQ(tqifs_CLng("-7", &v), 0);
  EXPECT_EQ(v, -7);
  EXPECT_EQ(tqifs_CLng("0.5x", &v), -1);
  EXPECT_EQ(tqifs_CLng("", &v), -1);
  EXPECT_EQ(tqifs_CLng("3000000000", &v), -1);
  EXPECT_EQ(tqifs_PCStr(7, 3), "007");
  EXPECT_EQ(tqifs_PCStr(12345, 3), "12345");
  EXPECT_EQ(tqifs_PCStr(-5, 3), "0-5");
  EXPECT_EQ(tqifs_GetTimeForm(3723004), "01:02:03:004");
  EXPECT_EQ(tqifs_GetTimeForm(100 * 3600000), "100:00:00:000");  // hours not wrapped
}

// ---- scene file ---------------------------------------------------------------------------
TEST_F(Tqifs, SceneKeysAndDefaults) {
  const char *text =
      "D\r\n"                               // before "h": HiRes on, total set afresh later
      "_SetSeed 5\r\n"
      "_a comment 1 2 3\r\n"
      "h 2 3 4 5 6 7 100 2\r\n"
      "a 0.5x 1 2 3 4 5 6\r\n"
      "p 0.25 1 2 3 4 5 6 7 8 9 10 11 12\r\n"
      "s 0.25 1 2 3 4 5 6 7 8 9 10 11 12\r\n"
      "x anything\r\n";
  ASSERT_EQ(tqifs_read_scene(text), 0) << tqifs_form.scene_error;
  FrmTqifs &F = tqifs_form;
  EXPECT_EQ(F.seed, 5);
  EXPECT_TRUE(F.hires);
  EXPECT_TRUE(F.high_speed);
  EXPECT_EQ(F.sx, 2); EXPECT_EQ(F.sy, 3); EXPECT_EQ(F.ox, 4); EXPECT_EQ(F.oy, 5);
  EXPECT_EQ(F.colour, 6);
  EXPECT_EQ(F.divisor, 7);
  EXPECT_EQ(F.total, 700);                 // groups x divisor; the early D does not count
  EXPECT_EQ(F.nmaps, 2);                   // only the first two of three maps are used
  EXPECT_EQ(F.map_lines, 3);
  EXPECT_EQ(F.Maps[0].type, TQIFS_AFFINE);
  EXPECT_DOUBLE_EQ(F.Maps[0].p, 0.5);
  EXPECT_DOUBLE_EQ(F.Maps[0].c[5], 6.0);
  EXPECT_EQ(F.Maps[1].type, TQIFS_PROJECTIVE);
  EXPECT_DOUBLE_EQ(F.Maps[1].c[11], 12.0);
  EXPECT_EQ(F.Maps[2].type, TQIFS_QUADRATIC);
  tqifs_prepare();
  EXPECT_DOUBLE_EQ(F.prob_sum, 0.75);      // of the first nmaps maps only
  EXPECT_EQ(F.weight_total, 545);          // Int(0.75 * 727 + 0.5)
  EXPECT_DOUBLE_EQ(F.xmin, -2.0);
  EXPECT_DOUBLE_EQ(F.xmax, 318.0);
  EXPECT_DOUBLE_EQ(F.ymin, -5.0 / 3.0);
  EXPECT_DOUBLE_EQ(F.ymax, 475.0 / 3.0);
}

// LF ends (Linux editors) read as CR LF ends: D after "h" multiplies the
// total by 16, S turns High Speed off. Empty lines and a last line without an
// end read alike too; a last one-letter line without an end is too short.
TEST_F(Tqifs, SceneLineEnds) {
  struct {
    const char *text;
    bool hires, high_speed;
    int total;
  } cases[] = {
      {"h 1 1 0 0 1 1 10 1\r\nD\r\nS\r\na 1 0 0 0 0 0 0", true, false, 160},
      {"h 1 1 0 0 1 1 10 1\nD\nS\na 1 0 0 0 0 0 0", true, false, 160},
      {"h 1 1 0 0 1 1 10 1\r\n\r\nD\r\na 1 0 0 0 0 0 0\r\n", true, true, 160},
      {"h 1 1 0 0 1 1 10 1\n\nD\na 1 0 0 0 0 0 0\n", true, true, 160},
      {"h 1 1 0 0 1 1 10 1\r\na 1 0 0 0 0 0 0\r\nD", false, true, 10},
      {"h 1 1 0 0 1 1 10 1\na 1 0 0 0 0 0 0\nD", false, true, 10},
  };
  for (auto &c : cases) {
    tqifs_reset();
    ASSERT_EQ(tqifs_read_scene(c.text), 0) << c.text;
    EXPECT_EQ(tqifs_form.hires, c.hires) << c.text;
    EXPECT_EQ(tqifs_form.high_speed, c.high_speed) << c.text;
    EXPECT_EQ(tqifs_form.total, c.total) << c.text;
    EXPECT_EQ(tqifs_form.map_lines, 1) << c.text;  // the last line needs no line end
  }
}

TEST_F(Tqifs, MalformedSceneMessages) {
  struct { const char *text, *message; } cases[] = {
      {"h 1 1 0 0 1 0.5x 10 1\r\n", "TQIFS.TXT, line 1: the divisor \"0.5x\" is not a whole number"},
      {"_x\r\nh 1 1 0 0 1 1 10\r\n", "TQIFS.TXT, line 2: the map count is missing"},
      {"_setseed five\r\n", "TQIFS.TXT, line 1: the seed \"five\" is not a whole number"},
      {"h 1 1 0 0 300 1 10 1\r\n", "TQIFS.TXT, line 1: the hit colour 300 is not within 0 to 255"},
      {"h 1 1 0 0 1 1 99999999999 1\r\n", "the group count \"99999999999\" is not a whole number"},
  };
  for (auto &c : cases) {
    tqifs_reset();
    EXPECT_EQ(tqifs_read_scene(c.text), -1) << c.text;
    EXPECT_NE(strstr(tqifs_form.scene_error, c.message), nullptr) << tqifs_form.scene_error;
  }
}

TEST_F(Tqifs, MapTableFullRefusesExtraLines) {
  std::string text = "h 1 1 0 0 1 1 1 2000\r\n";
  for (int i = 0; i < 1030; i++) text += "a 0.001 0.5 0 0 0.5 " + std::to_string(i) + " 0\r\n";
  ASSERT_EQ(tqifs_read_scene(text.c_str()), 0);
  EXPECT_EQ(tqifs_form.map_lines, 1024);
  EXPECT_EQ(tqifs_form.refused_maps, 6);
  EXPECT_EQ(tqifs_form.nmaps, 1024);
  EXPECT_DOUBLE_EQ(tqifs_form.Maps[1023].c[4], 1023.0);
  EXPECT_NE(strstr(tqifs_form.scene_note, "6 more map lines, from line 1026 on, were ignored"),
            nullptr) << tqifs_form.scene_note;
  EXPECT_NE(strstr(tqifs_form.scene_note, "asks for 2000 maps"), nullptr) << tqifs_form.scene_note;
}

// A JASC palette, with CR LF and with LF ends; its entry 0 is a line of one
// character, which counts with either.
TEST_F(Tqifs, PaletteFile) {
  for (const char *eol : {"\r\n", "\n"}) {
    std::string text = std::string("JASC-PAL") + eol + "0100" + eol + "256" + eol + "7" + eol;
    for (int i = 1; i < 256; i++)
      text += std::to_string(i) + " " + std::to_string(255 - i) + " " + std::to_string(i / 2) + eol;
    tqifs_reset();
    tqifs_read_palette(text.c_str());
    EXPECT_EQ(tqifs_form.pal_r[0], 7) << "line end " << (eol[0] == '\r' ? "CR LF" : "LF");
    EXPECT_EQ(tqifs_form.pal_r[10], 10);
    EXPECT_EQ(tqifs_form.pal_g[10], 245);
    EXPECT_EQ(tqifs_form.pal_b[255], 127);
  }
  uint8_t rgb[768];
  tqifs_picture_palette(rgb);
  EXPECT_EQ(rgb[0], 0); EXPECT_EQ(rgb[1], 0);
  EXPECT_EQ(rgb[3 * 16], 1); EXPECT_EQ(rgb[3 * 16 + 1], 31); EXPECT_EQ(rgb[3 * 16 + 2], 1);
  EXPECT_EQ(rgb[3 * 255], 254); EXPECT_EQ(rgb[3 * 255 + 1], 255);
}

// ---- the chaos game against the plain one ----------------------------------------------------
// The usual scene, one whose weight total (about 73000) is past the map-choice
// table, and one whose weight total is 1: the render loop takes a path of its
// own for each, with the same result.
TEST_F(Tqifs, ScreenRenderMatchesPlainChaosGame) {
  RefScene usual = mixed_scene(), wide = mixed_scene(), single = mixed_scene();
  for (RefMap &m : wide.maps) m.p *= 100;
  single.maps.resize(2);
  single.maps[0].p = 0.0014;                    // weight 1 (1.02), total 1
  single.maps[1].p = 0;
  struct { const char *name; RefScene s; int32_t weight_total; } cases[] = {
      {"usual", usual, 727}, {"wide", wide, 72700}, {"single", single, 1}};
  for (auto &c : cases) {
    const RefScene &s = c.s;
    ASSERT_EQ(render_text(scene_text(s, 3)), TQIFS_DONE) << c.name;
    EXPECT_EQ(tqifs_form.weight_total, c.weight_total) << c.name;
    RefResult r = ref_run(s, 3 * s.divisor);
    int64_t total_hits = 0;
    for (int k = 0; k < 640 * 480; k++) {
      ASSERT_EQ(tqifs_Count[k], r.count[k]) << c.name << " pixel " << k;
      ASSERT_EQ(picture_at(k % 640, k / 640), r.picture[k]) << c.name << " pixel " << k;
      total_hits += r.count[k];
    }
    EXPECT_GT(total_hits, 3 * 2 * 2048 * 3 / 2) << c.name;  // most points land on the screen
    EXPECT_EQ(tqifs_form.seed, r.seed) << c.name;
    EXPECT_EQ(tqifs_form.x, r.x) << c.name;
    EXPECT_EQ(tqifs_form.y, r.y) << c.name;
  }
}

TEST_F(Tqifs, HiResRenderMatchesPlainChaosGame) {
  RefScene s = mixed_scene();
  s.hires = true;
  s.sx = 40; s.sy = 40; s.ox = 300; s.oy = 20;
  ASSERT_EQ(render_text(scene_text(s, 1)), TQIFS_DONE);
  RefResult r = ref_run(s, 16 * s.divisor);
  EXPECT_EQ(tqifs_form.total, 32);
  int64_t hd_hits = 0;
  for (int k = 0; k < 2560 * 1920; k++) {
    ASSERT_EQ(tqifs_CountHD[k], r.count_hd[k]) << "cell " << k;
    hd_hits += r.count_hd[k];
  }
  for (int k = 0; k < 640 * 480; k++) ASSERT_EQ(tqifs_Count[k], r.count[k]) << "pixel " << k;
  EXPECT_GT(hd_hits, 32 * 2048);
}

TEST_F(Tqifs, NegativeScaleWithoutOffsetPlotsNothing) {
  RefScene s = mixed_scene();
  s.hires = true;
  s.sx = -45;                                  // xmin > xmax: no point is inside
  ASSERT_EQ(render_text(scene_text(s, 1)), TQIFS_DONE);
  EXPECT_GT(tqifs_form.xmin, tqifs_form.xmax);
  for (int k = 0; k < 2560 * 1920; k++) ASSERT_EQ(tqifs_CountHD[k], 0);
  for (int k = 0; k < 640 * 480; k++) ASSERT_EQ(tqifs_Count[k], 0);
}

TEST_F(Tqifs, HighSpeedOffUsesProbabilities) {
  // One map of p 1 is always chosen by the runtime generator too.
  RefScene s = mixed_scene();
  s.maps.resize(2);
  s.maps[0].p = 0;
  s.maps[1].p = 1;
  tqifs_Randomize(99);
  ASSERT_EQ(render_text(scene_text(s, 2, "S\r\n")), TQIFS_DONE);
  EXPECT_FALSE(tqifs_form.high_speed);
  RefScene only = s;
  only.maps.erase(only.maps.begin());
  RefResult r = ref_run(only, 2 * s.divisor);
  for (int k = 0; k < 640 * 480; k++) ASSERT_EQ(tqifs_Count[k], r.count[k]) << "pixel " << k;
  // The same runtime seed renders the same picture again.
  s = mixed_scene();
  std::vector<int32_t> first;
  for (int run = 0; run < 2; run++) {
    tqifs_Randomize(12345);
    ASSERT_EQ(render_text(scene_text(s, 2, "S\r\n")), TQIFS_DONE);
    std::vector<int32_t> now(tqifs_Count, tqifs_Count + 640 * 480);
    if (run == 0) first = now;
    else EXPECT_EQ(now, first);
  }
}

// ---- groups ------------------------------------------------------------------------------------
int32_t hook_groups;
void count_groups(int32_t g) {
  EXPECT_EQ(g, hook_groups);
  hook_groups++;
}

TEST_F(Tqifs, RendersExactlyTheGroupTotal) {
  struct { int groups, divisor, expect; } cases[] = {{100, 1, 100}, {3, 2, 6}, {0, 1, 0}, {130, 1, 130}};
  for (auto &c : cases) {
    // One constant map: every point lands on pixel (5, 7).
    std::string text = "h 1 1 5 7 1 " + std::to_string(c.divisor) + " " + std::to_string(c.groups) +
                       " 1\r\na 1 0 0 0 0 0 0\r\n";
    hook_groups = 0;
    tqifs_group_hook = count_groups;
    ASSERT_EQ(render_text(text), TQIFS_DONE);
    EXPECT_EQ(hook_groups, c.expect);
    EXPECT_EQ(tqifs_form.groups, c.expect);
    EXPECT_EQ(tqifs_Count[7 * 640 + 5], c.expect * 2048);
  }
}

// The status line at the end: 100% only when the total is a multiple of 128.
void slow_first_group(int32_t g) {
  if (g == 0) plat_sleep_ms(3);                 // so that time was measured
}

TEST_F(Tqifs, StatusAtTheEnd) {
  struct { int groups; const char *label; } cases[] = {
      {128, "128 of 128 groups traced; 100%; Speed: "},
      {130, "128 of 130 groups traced; 98%; Speed: "},
      {256, "256 of 256 groups traced; 100%; Speed: "},
      // The shipped scene's total: the last refresh is at group 896.
      {1000, "896 of 1000 groups traced; 89%; Speed: "},
  };
  for (auto &c : cases) {
    tqifs_group_hook = slow_first_group;
    ASSERT_EQ(render_text("h 1 1 5 7 1 1 " + std::to_string(c.groups) + " 1\r\na 1 0 0 0 0 0 0\r\n"),
              TQIFS_DONE);
    EXPECT_EQ(tqifs_form.groups, c.groups);
    EXPECT_EQ(strncmp(tqifs_form.Label1, c.label, strlen(c.label)), 0) << tqifs_form.Label1;
    EXPECT_NE(strstr(tqifs_form.Label1, "; High Speed\r\nBuilding time: "), nullptr);
  }
}

// ---- plotting ------------------------------------------------------------------------------------
TEST_F(Tqifs, PlotPointSaturatesPictureAndCounts) {
  for (int i = 0; i < 300; i++) tqifs_PlotPoint(3, 4, 1);
  EXPECT_EQ(picture_at(3, 4), 255);
  EXPECT_EQ(tqifs_Count[4 * 640 + 3], 300);
  tqifs_PlotPoint(-1, 0, 9);
  tqifs_PlotPoint(640, 0, 9);
  tqifs_PlotPoint(0, 480, 9);
  int64_t sum = 0;
  for (int k = 0; k < 640 * 480; k++) sum += tqifs_Count[k];
  EXPECT_EQ(sum, 300);
  // Long renders: a sum stops at the int32 maximum instead of wrapping negative.
  tqifs_Count[0] = INT32_MAX - 3;
  tqifs_PlotPoint(0, 0, 200);
  EXPECT_EQ(tqifs_Count[0], INT32_MAX);
  tqifs_CountHD[10] = INT32_MAX - 1;
  tqifs_PlotHiRes(10, 0, 255);
  EXPECT_EQ(tqifs_CountHD[10], INT32_MAX);
}

TEST_F(Tqifs, RenderedCountsSaturate) {
  std::string text = "h 1 1 5 7 255 1 2 1\r\nD\r\na 1 0 0 0 0 0 0\r\n";
  ASSERT_EQ(tqifs_read_scene(text.c_str()), 0);
  tqifs_prepare();
  tqifs_Count[7 * 640 + 5] = INT32_MAX - 1000;
  tqifs_CountHD[28 * 2560 + 20] = INT32_MAX - 1000;
  ASSERT_EQ(tqifs_render(), TQIFS_DONE);
  EXPECT_EQ(tqifs_Count[7 * 640 + 5], INT32_MAX);
  EXPECT_EQ(tqifs_CountHD[28 * 2560 + 20], INT32_MAX);
}

TEST_F(Tqifs, PlotHiResClipsOutsideTheArray) {
  tqifs_PlotHiRes(2560, 5, 7);                 // would be (0, 6) without the clip
  tqifs_PlotHiRes(-1, 5, 7);
  tqifs_PlotHiRes(0, 1920, 7);
  tqifs_PlotHiRes(0, -1, 7);
  for (int k = 0; k < 2560 * 1920; k++) ASSERT_EQ(tqifs_CountHD[k], 0);
}

// A point just inside the HiRes window whose scaled column rounds to 2560.
TEST_F(Tqifs, HiResWindowEdgeRoundingIsClipped) {
  const int sx = 3, ox = 0;
  double xmax = (640.0 - ox) / sx, found = 0;
  for (double x = xmax; x > xmax - 1e-9; x = std::nextafter(x, 0.0)) {
    if (x < xmax && std::floor(4.0 * sx * x) + 4 * ox >= 2560) { found = x; break; }
  }
  ASSERT_NE(found, 0.0) << "no rounding case found";
  char line[256];
  snprintf(line, sizeof line, "h %d 1 %d 100 1 1 1 1\r\nD\r\na 1 0 0 0 0 %.17g 20\r\n", sx, ox, found);
  ASSERT_EQ(render_text(line), TQIFS_DONE);
  for (int k = 0; k < 2560 * 1920; k++) ASSERT_EQ(tqifs_CountHD[k], 0) << "cell " << k;
  // The screen gets every 16th point where Int(3x) is still a column (here it
  // rounds to 640 as well, and PlotPoint drops it).
  int64_t screen = 0;
  for (int k = 0; k < 640 * 480; k++) screen += tqifs_Count[k];
  EXPECT_EQ(screen, std::floor(sx * found) <= 639 ? 16 * 2048 / 16 : 0);
}

// ---- zero divisors -------------------------------------------------------------------------------------
TEST_F(Tqifs, ZeroScaleHiResWindow) {
  // sx 0: every point is on column ox; inside when 0 < ox < 640.
  ASSERT_EQ(render_text("h 0 1 100 0 1 1 1 1\r\nD\r\na 1 0.5 0 0 0.5 0 100\r\n"), TQIFS_DONE);
  int64_t hd = 0, col = 0;
  for (int k = 0; k < 2560 * 1920; k++) hd += tqifs_CountHD[k];
  for (int y = 0; y < 1920; y++) col += tqifs_CountHD[y * 2560 + 400];
  EXPECT_GT(hd, 0);
  EXPECT_EQ(col, hd);
  ASSERT_EQ(render_text("h 0 1 0 0 1 1 1 1\r\nD\r\na 1 0.5 0 0 0.5 0 100\r\n"), TQIFS_DONE);
  for (int k = 0; k < 2560 * 1920; k++) ASSERT_EQ(tqifs_CountHD[k], 0);
}

TEST_F(Tqifs, ZeroWeightTotalAppliesNoMap) {
  // Probabilities of 0: no map is chosen, the point stays at (0, 0).
  ASSERT_EQ(render_text("h 1 1 9 9 1 1 2 1\r\na 0 1 0 0 1 50 50\r\n"), TQIFS_DONE);
  EXPECT_EQ(tqifs_form.weight_total, 0);
  EXPECT_EQ(tqifs_Count[9 * 640 + 9], 2 * 2048);
  // No "h" line at all: nothing is rendered.
  ASSERT_EQ(render_text("a 1 1 0 0 1 0 0\r\n"), TQIFS_DONE);
  EXPECT_EQ(tqifs_form.groups, 0);
}

TEST_F(Tqifs, StatusLineAndEstimate) {
  FrmTqifs &F = tqifs_form;
  F.total = 1000;
  F.hires = true;
  F.high_speed = true;
  F.seed_copy = 42;
  F.gps = 77;
  F.groups = 0;
  F.elapsed = 5;                                // the clock moved before the first group
  F.percent = 0;
  char text[512];
  tqifs_status_text(text, sizeof text);
  EXPECT_STREQ(text,
               "0 of 1000 groups traced; 0%; Speed: 77 gps; HiRes Output; High Speed\r\n"
               "Building time: 00:00:00:005; estimated time remaining: 00:00:05:000; seed: 42");
  F.hires = false;
  F.high_speed = false;
  F.groups = 256;
  F.elapsed = 2560;
  F.percent = 25.6;
  tqifs_status_text(text, sizeof text);
  EXPECT_STREQ(text,
               "256 of 1000 groups traced; 25%; Speed: 77 gps\r\n"
               "Building time: 00:00:02:560; estimated time remaining: 00:00:07:440; seed: 42");
  F.groups = 1;                                 // an estimate past the int32 range stays finite
  F.elapsed = 2000000000;
  F.total = 2000000000;
  tqifs_status_text(text, sizeof text);
  EXPECT_NE(strstr(text, "estimated time remaining: 596:31:23:647"), nullptr) << text;
}

// ---- BMP files through the window -------------------------------------------------------------------
TEST_F(Tqifs, F11WritesBmpFilesByteForByte) {
  std::string dir = temp_dir("bmp");
  RefScene s = mixed_scene();
  s.hires = true;
  s.divisor = 1;
  write_file(dir + "/TQIFS.TXT", scene_text(s, 1));
  tqifs_set_folder(dir.c_str());
  ASSERT_EQ(tqifs_Form_Load(), TQIFS_DONE);
  EXPECT_FALSE(exists(dir + "/TQIFS.BMP"));
  tqifs_Form_KeyDown(122, 0);
  RefResult r = ref_run(s, 16);
  std::vector<uint8_t> bmp = test_read_bytes(dir + "/TQIFS.BMP");
  std::vector<uint8_t> hd = test_read_bytes(dir + "/TQIFSHD.BMP");
  ASSERT_EQ(bmp.size(), 308278u);
  ASSERT_EQ(hd.size(), 4916278u);
  EXPECT_TRUE(bmp == expected_bmp(r.count, 640, 480, 1));
  EXPECT_TRUE(hd == expected_bmp(r.count_hd, 2560, 1920, 1));
  // The window shows the tone-mapped counts.
  for (int k = 0; k < 640 * 480; k++) {
    int v = (int)std::min<int64_t>(r.count[k], 255);
    ASSERT_EQ(picture_at(k % 640, k / 640), (int)std::floor(std::sqrt(v / 255.0) * 255.0));
  }
  // The label shows the status of group 0 once time was measured, or nothing yet.
  const char *label = plat_win8_label();
  EXPECT_TRUE(label[0] == 0 || strncmp(label, "0 of 16 groups traced; 0%", 25) == 0) << label;
}

// The same scene saved by a Linux editor (LF ends): its D line counts, and F11
// writes the same BMP files byte for byte as from the CR LF scene.
TEST_F(Tqifs, SceneWithLfEndsWritesTheSameBmpFiles) {
  RefScene s = mixed_scene();
  s.hires = true;
  std::string crlf_text = scene_text(s, 1), lf_text;
  for (char c : crlf_text)
    if (c != '\r') lf_text += c;
  std::vector<uint8_t> bmp[2], hd[2];
  int k = 0;
  for (const std::string *text : {&crlf_text, &lf_text}) {
    std::string dir = temp_dir(k ? "lf" : "crlf");
    write_file(dir + "/TQIFS.TXT", *text);
    tqifs_reset();
    tqifs_set_folder(dir.c_str());
    ASSERT_EQ(tqifs_Form_Load(), TQIFS_DONE);
    EXPECT_TRUE(tqifs_form.hires);
    tqifs_Form_KeyDown(122, 0);
    bmp[k] = test_read_bytes(dir + "/TQIFS.BMP");
    hd[k] = test_read_bytes(dir + "/TQIFSHD.BMP");
    k++;
  }
  ASSERT_EQ(bmp[0].size(), 308278u);
  ASSERT_EQ(hd[0].size(), 4916278u);
  EXPECT_TRUE(bmp[0] == bmp[1]);
  EXPECT_TRUE(hd[0] == hd[1]);
}

TEST_F(Tqifs, BmpDivisorAndNoHiRes) {
  std::string dir = temp_dir("div");
  tqifs_set_folder(dir.c_str());
  tqifs_form.divisor = 4;
  tqifs_Count[0] = 1023;
  tqifs_Count[1] = 7;
  tqifs_Count[2] = 4000;
  tqifs_Form_KeyDown(122, 0);                   // HiRes off: only TQIFS.BMP
  EXPECT_FALSE(exists(dir + "/TQIFSHD.BMP"));
  std::vector<uint8_t> bmp = test_read_bytes(dir + "/TQIFS.BMP");
  ASSERT_EQ(bmp.size(), 308278u);
  EXPECT_EQ(bmp[1078], 255);
  EXPECT_EQ(bmp[1079], 1);
  EXPECT_EQ(bmp[1080], 255);
  // A divisor of 0 shows the sums undivided instead of dividing by zero.
  tqifs_form.divisor = 0;
  tqifs_Form_KeyDown(122, 0);
  bmp = test_read_bytes(dir + "/TQIFS.BMP");
  EXPECT_EQ(bmp[1079], 7);
  tqifs_Form_KeyDown(65, 0);                    // other keys do nothing
}

// F11's file where it cannot be written: the message names it with the
// reason of the call that failed, and an old file stays as it was. In a
// folder of 4,080 bytes (whose message gave a reason left over from another
// call) the file is written. As an ordinary user, who may not replace a
// file made read-only.
struct bmp_failure {
  const char *name;                                // also the folder's tag
  std::string (*prepare)(const std::string &dir);  // the folder to write in
  const char *reason;                              // "": written
};

const bmp_failure kBmpFailures[] = {
    {"nofolder", [](const std::string &dir) { return dir + "/missing"; }, "No such file or directory"},
    {"folder_of_the_name",
     [](const std::string &dir) {
       mkdir((dir + "/TQIFS.BMP").c_str(), 0755);
       return dir;
     },
     "Is a directory"},
    {"fifo_of_the_name",
     [](const std::string &dir) {
       mkfifo((dir + "/TQIFS.BMP").c_str(), 0666);
       return dir;
     },
     "Not a regular file"},
    {"read_only",
     [](const std::string &dir) {
       std::string old = dir + "/TQIFS.BMP";
       write_file(old, "old picture");
       chmod(old.c_str(), 0444);
       qp_give_to_ordinary_user(old);
       qp_give_to_ordinary_user(dir);
       return dir;
     },
     "Permission denied"},
    {"folder_of_4080_bytes",
     [](const std::string &dir) {
       std::string deep = qp_folder_of_length(dir, 4080);
       qp_give_to_ordinary_user(deep);
       return deep;
     },
     ""},
};

TEST_F(Tqifs, BmpWriteFailuresSayWhy) {
  for (const bmp_failure &c : kBmpFailures) {
    SCOPED_TRACE(c.name);
    qp_user_folder f(c.name);
    ASSERT_NE(f.path, "");
    std::string folder = c.prepare(f.path), file = folder + "/TQIFS.BMP";
    ASSERT_FALSE(folder.empty());
    std::string before = qp_file_facts(file);
    tqifs_set_folder(folder.c_str());
    std::string said = qp_as_ordinary_user([] {
      testing::internal::CaptureStderr();
      int rc = tqifs_SaveBmp();
      return std::to_string(rc) + " " + testing::internal::GetCapturedStderr();
    });
    if (!*c.reason) {
      EXPECT_EQ(said, "0 ");
      EXPECT_EQ(test_read_bytes(file).size(), 308278u);
    } else {
      EXPECT_EQ(said, "-1 TQ IFS 1.1: Cannot write " + file + ": " + c.reason + "\n");
      EXPECT_EQ(qp_file_facts(file), before);
    }
  }
}

// ---- keys while rendering ---------------------------------------------------------------------------------
void keys_during_render(int32_t g) {
  if (g == 100) plat_win8_inject_keydown(122, 0);  // runs at the pump after group 127
  if (g == 200) plat_win8_inject_hold(27, 1);      // seen at the poll of group 256
}

TEST_F(Tqifs, F11WhileRenderingThenEscape) {
  std::string dir = temp_dir("keys");
  RefScene s = mixed_scene();
  s.divisor = 1;
  write_file(dir + "/TQIFS.TXT", scene_text(s, 1000));
  tqifs_set_folder(dir.c_str());
  tqifs_group_hook = keys_during_render;
  ASSERT_EQ(tqifs_Form_Load(), TQIFS_UNLOADED);
  EXPECT_EQ(tqifs_form.groups, 256);
  EXPECT_FALSE(exists(dir + "/TQIFSHD.BMP"));
  // The file holds the counts of the first 128 groups, written mid-render.
  RefResult r128 = ref_run(s, 128);
  EXPECT_TRUE(test_read_bytes(dir + "/TQIFS.BMP") == expected_bmp(r128.count, 640, 480, 1));
  // Escape ended it at once: 256 groups traced, no tone map of the picture.
  RefResult r256 = ref_run(s, 256);
  for (int k = 0; k < 640 * 480; k++) {
    ASSERT_EQ(tqifs_Count[k], r256.count[k]);
    ASSERT_EQ(picture_at(k % 640, k / 640), r256.picture[k]);
  }
  // The status line was refreshed at group 128 (the time had moved by then, or not).
  const char *label = plat_win8_label();
  EXPECT_TRUE(label[0] == 0 || strncmp(label, "128 of 1000 groups traced; 12%", 30) == 0 ||
              strncmp(label, "0 of 1000", 9) == 0) << label;
}

void close_during_render(int32_t g) {
  if (g == 50) plat_win8_inject_close();
}

TEST_F(Tqifs, ClosingTheWindowEndsRendering) {
  std::string dir = temp_dir("close");
  RefScene s = mixed_scene();
  s.hires = true;
  write_file(dir + "/TQIFS.TXT", scene_text(s, 100));
  tqifs_set_folder(dir.c_str());
  tqifs_group_hook = close_during_render;
  ASSERT_EQ(tqifs_Form_Load(), TQIFS_UNLOADED);
  EXPECT_EQ(tqifs_form.groups, 128);            // seen at the pump after group 127
  EXPECT_FALSE(exists(dir + "/TQIFS.BMP"));
  EXPECT_FALSE(exists(dir + "/TQIFSHD.BMP"));
}

// Real key-down events of the window reach the handler as virtual-key codes.
int last_vk, last_shift;
void note_key(int vk, int shift) { last_vk = vk; last_shift = shift; }

TEST_F(Tqifs, WindowKeyCodes) {
  ASSERT_EQ(plat_win8_open("keys", 64, 48, 2), 0);
  plat_win8_on_key(note_key);
  struct { SDL_Scancode sc; uint16_t mod; int vk, shift; } cases[] = {
      {SDL_SCANCODE_F11, 0, 122, 0},
      {SDL_SCANCODE_ESCAPE, 0, 27, 0},
      {SDL_SCANCODE_A, KMOD_LSHIFT, 65, PLAT_WIN8_SHIFT},
      {SDL_SCANCODE_0, KMOD_LCTRL | KMOD_LALT, 48, PLAT_WIN8_CTRL | PLAT_WIN8_ALT},
      {SDL_SCANCODE_KP_5, 0, 101, 0},
      {SDL_SCANCODE_RSHIFT, KMOD_RSHIFT, 16, PLAT_WIN8_SHIFT},
      {SDL_SCANCODE_UP, 0, 38, 0},
  };
  for (auto &c : cases) {
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = c.sc;
    e.key.keysym.mod = c.mod;
    last_vk = last_shift = -1;
    SDL_PushEvent(&e);
    plat_win8_pump();
    EXPECT_EQ(last_vk, c.vk) << SDL_GetScancodeName(c.sc);
    EXPECT_EQ(last_shift, c.shift) << SDL_GetScancodeName(c.sc);
  }
  plat_win8_on_key(nullptr);
  // Held keys read negative; others 0.
  int16_t state[256];
  plat_win8_inject_hold(27, 1);
  plat_win8_poll_keys(state);
  EXPECT_LT(state[27], 0);
  EXPECT_EQ(state[122], 0);
  plat_win8_inject_hold(27, 0);
  plat_win8_poll_keys(state);
  EXPECT_EQ(state[27], 0);
  // The picture is 8-bit, 64 x 48, all 0.
  plat_win8_bitmap bm;
  ASSERT_EQ(plat_win8_describe(&bm), 0);
  EXPECT_EQ(bm.bits_per_pixel, 8);
  EXPECT_EQ(bm.width, 64);
  EXPECT_EQ(bm.height, 48);
  EXPECT_EQ(bm.bits[47 * bm.pitch + 63], 0);
  // Timer: seconds since midnight.
  float t = plat_win8_timer();
  EXPECT_GE(t, 0.0f);
  EXPECT_LT(t, 86401.0f);
}

// The label's glyphs as the window shows them: "g" sits on the x-height and
// descends below the base line, so it does not read as "9".
TEST_F(Tqifs, LabelGDescendsUnlike9) {
  ASSERT_EQ(plat_win8_open("glyphs", 64, 16, 1), 0);
  plat_win8_set_label("g9");
  plat_win8_repaint();
  SDL_Window *win = nullptr;
  for (Uint32 id = 1; id < 64 && !win; id++) {
    SDL_Window *w = SDL_GetWindowFromID(id);
    if (w && strcmp(SDL_GetWindowTitle(w), "glyphs") == 0) win = w;
  }
  ASSERT_NE(win, nullptr);
  SDL_Surface *surf = SDL_GetWindowSurface(win);
  ASSERT_NE(surf, nullptr);
  ASSERT_EQ(SDL_LockSurface(surf), 0);
  // Ink rows of each glyph cell (6 pixels wide from x = 4, below the picture).
  auto rows = [&](int cell, int *top, int *bottom) {
    *top = 1 << 30;
    *bottom = -1;
    for (int y = 16; y < surf->h; y++)
      for (int x = 4 + 6 * cell; x < 4 + 6 * cell + 5; x++) {
        uint8_t r, g, b;
        Uint32 v = ((Uint32 *)((uint8_t *)surf->pixels + y * surf->pitch))[x];
        SDL_GetRGB(v, surf->format, &r, &g, &b);
        if (r < 128) {
          *top = std::min(*top, y);
          *bottom = std::max(*bottom, y);
        }
      }
  };
  int gt, gb, nt, nb;
  rows(0, &gt, &gb);
  rows(1, &nt, &nb);
  std::string art;
  for (int y = 16; y < surf->h; y++) {
    for (int x = 0; x < 20; x++) {
      uint8_t r, g, b;
      SDL_GetRGB(((Uint32 *)((uint8_t *)surf->pixels + y * surf->pitch))[x], surf->format, &r, &g, &b);
      art += r < 128 ? '#' : '.';
    }
    art += '\n';
  }
  SDL_UnlockSurface(surf);
  ASSERT_GE(nb, 0) << art;
  ASSERT_GE(gb, 0);
  EXPECT_GT(gt, nt);  // starts lower: a small letter
  EXPECT_GT(gb, nb) << art;  // ends lower: the descender
  plat_win8_close();
}

TEST_F(Tqifs, EscapeHeldAtStartWritesNothing) {
  std::string dir = temp_dir("esc");
  write_file(dir + "/TQIFS.TXT", scene_text(mixed_scene(), 50));
  tqifs_set_folder(dir.c_str());
  plat_win8_inject_hold(27, 1);
  ASSERT_EQ(tqifs_Form_Load(), TQIFS_UNLOADED);
  EXPECT_EQ(tqifs_form.groups, 0);
  for (int k = 0; k < 640 * 480; k++) ASSERT_EQ(tqifs_Count[k], 0);
  EXPECT_FALSE(exists(dir + "/TQIFS.BMP"));
  EXPECT_FALSE(exists(dir + "/TQIFSHD.BMP"));
}

TEST_F(Tqifs, SceneFoundWithoutRegardToCase) {
  std::string dir = temp_dir("case");
  write_file(dir + "/tqifs.txt", "h 1 1 5 7 1 1 1 1\r\na 1 0 0 0 0 0 0\r\n");
  tqifs_set_folder(dir.c_str());
  ASSERT_EQ(tqifs_Form_Load(), TQIFS_DONE);
  EXPECT_EQ(tqifs_Count[7 * 640 + 5], 2048);
  unlink((dir + "/tqifs.txt").c_str());
}

// In a folder 300 and more bytes deep in UTF-8 names, beside a scene and a
// picture in lower case: F11 writes over that picture, and makes no other.
TEST_F(Tqifs, F11WritesOverThePictureInAnotherCaseInADeepFolder) {
  std::string dir = temp_dir("deep");
  for (int i = 0; i < 16; i++) {
    dir += "/\xC3\x9C" "berordner \xE6\x97\xA5\xE6\x9C\xAC";  // Überordner 日本
    mkdir(dir.c_str(), 0755);
  }
  ASSERT_GT(dir.size(), 300u);
  write_file(dir + "/tqifs.txt", "h 1 1 5 7 1 1 1 1\r\na 1 0 0 0 0 0 0\r\n");
  write_file(dir + "/tqifs.bmp", "old");
  tqifs_set_folder(dir.c_str());
  ASSERT_EQ(tqifs_Form_Load(), TQIFS_DONE);
  tqifs_Form_KeyDown(122, 0);
  std::vector<uint8_t> bmp = test_read_bytes(dir + "/tqifs.bmp");
  ASSERT_EQ(bmp.size(), 308278u);
  EXPECT_EQ(bmp[1078 + 7 * 640 + 5], 255);
  DIR *d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  std::vector<std::string> names;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"tqifs.bmp", "tqifs.txt"}));
}

TEST_F(Tqifs, MalformedSceneStopsFormLoad) {
  std::string dir = temp_dir("bad");
  write_file(dir + "/TQIFS.TXT", "h 1 1 0 0 1 1 ten 1\r\n");
  tqifs_set_folder(dir.c_str());
  EXPECT_EQ(tqifs_Form_Load(), TQIFS_SCENE_ERROR);
  EXPECT_STREQ(tqifs_form.scene_error, "TQIFS.TXT, line 1: the group count \"ten\" is not a whole number");
}

// The program itself, beside a malformed scene: the message, exit status 1.
TEST_F(Tqifs, ProgramReportsMalformedScene) {
  std::string dir = temp_dir("prog");
  std::vector<uint8_t> exe = test_read_bytes(TQIFS_PROGRAM);
  ASSERT_FALSE(exe.empty()) << TQIFS_PROGRAM;
  std::string copy = dir + "/tqifs";
  write_file(copy, std::string(exe.begin(), exe.end()));
  chmod(copy.c_str(), 0755);
  write_file(dir + "/TQIFS.TXT", "_setseed 1\r\nh 45 45 320 10 1 x 100 4\r\n");
  std::string err = dir + "/stderr.txt";
  const char *emu = getenv("QP_EMULATOR");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (emu && *emu) execl(emu, emu, copy.c_str(), (char *)nullptr);
    else execl(copy.c_str(), copy.c_str(), (char *)nullptr);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::vector<uint8_t> text = test_read_bytes(err);
  std::string msg(text.begin(), text.end());
  EXPECT_NE(msg.find("TQ IFS 1.1: TQIFS.TXT, line 2: the divisor \"x\" is not a whole number"),
            std::string::npos) << msg;
  EXPECT_FALSE(exists(dir + "/TQIFS.BMP"));
}

}  // namespace
