// Media through the application: literals of a compiled script loaded into
// the slots and sampled, Help > Example's "()" program drawing its disc
// frame after frame, and the menu commands that choose a new default sound
// and picture.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "ide/ide.h"
#include "tests/app/frame_fixture.h"

namespace {

std::string tmp_file(const std::string& name, const std::vector<uint8_t>& bytes) {
  const char* base = getenv("QP_TEST_TMP");
  std::string dir = base && *base ? base : "/tmp";
  mkdir(dir.c_str(), 0755);
  std::string p = dir + "/" + name;
  FILE* f = fopen(p.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  if (f) {
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  return p;
}

void put(std::vector<uint8_t>& v, uint32_t x, int n) {
  for (int i = 0; i < n; i++) v.push_back((uint8_t)(x >> (8 * i)));
}

// A 32-bit BMP of w x h pixels of one colour.
std::vector<uint8_t> bmp(int w, int h, uint32_t rgb) {
  std::vector<uint8_t> v = {'B', 'M'};
  put(v, 54 + 4 * w * h, 4), put(v, 0, 4), put(v, 54, 4), put(v, 40, 4);
  put(v, (uint32_t)w, 4), put(v, (uint32_t)h, 4), put(v, 1, 2), put(v, 32, 2);
  for (int i = 0; i < 6; i++) put(v, 0, 4);
  for (int i = 0; i < w * h; i++) put(v, rgb | 0xFF000000u, 4);
  return v;
}

// 16-bit mono samples.
std::vector<uint8_t> wav(const std::vector<int16_t>& s) {
  std::vector<uint8_t> v = {'R', 'I', 'F', 'F'};
  put(v, 36 + 2 * (uint32_t)s.size(), 4);
  for (char c : std::string("WAVEfmt ")) v.push_back((uint8_t)c);
  put(v, 16, 4), put(v, 1, 2), put(v, 1, 2), put(v, 8000, 4), put(v, 16000, 4), put(v, 2, 2),
      put(v, 16, 2);
  for (char c : std::string("data")) v.push_back((uint8_t)c);
  put(v, 2 * (uint32_t)s.size(), 4);
  for (int16_t x : s) put(v, (uint16_t)x, 2);
  return v;
}

// The frame as drawn (the offscreen display's read-back serves only the
// window's first size).
uint32_t fpx(int x, int y) { return frame_target.row_starts[y][x] & 0xFFFFFF; }

struct Media : FrameTest {
  void SetUp() override {
    FrameTest::SetUp();
    app_media_install_hooks();
    media_init_defaults(nullptr, nullptr);
  }
  void TearDown() override {
    media_init_defaults(nullptr, nullptr);
    FrameTest::TearDown();
  }
};

}  // namespace

TEST_F(Media, LiteralsOfACompiledScriptAreSampled) {
  std::string p = tmp_file("qp_app_pic.bmp", bmp(3, 2, 0x123456));
  std::string s = tmp_file("qp_app_snd.wav", wav({16384, -8192}));
  set_script("() { cls(0); w=0; h=0; getpicsiz(\"" + p + "\",w,h); setcol(pic(\"" + p +
             "\",1,1)); setpix(w,h); if (snd(\"" + s + "\",0)==0.5) setpix(0,0); refresh(); }");
  frame();
  ASSERT_NE(active_program.entry, nullptr) << compile_error_text;
  frame();
  EXPECT_EQ(px(3, 2), 0x123456u);
  EXPECT_EQ(px(0, 0), 0x123456u);
  EXPECT_EQ(gl_texture_compile_count, 2);
  EXPECT_EQ(snd_count, 2);
  // A literal naming no file gets no slot; the same literals again reuse
  // theirs.
  set_script("() { setcol(pic(\"qp_app_missing.png\",0,0)+pic(\"" + p + "\",0,0)); refresh(); }");
  frame();
  EXPECT_EQ(gl_texture_compile_count, 2);
}

TEST_F(Media, HelpExampleProgramDrawsItsMovingDisc) {
  code_window* before = active_code_window;
  code_window_new(11);  // Help > Example's "()" template
  code_window* w = active_code_window;
  ASSERT_NE(w, before);
  std::string text = w->text;
  code_window_unlink(w);
  code_window_free(w);
  active_code_window = before;
  ASSERT_NE(text.find("drawsph"), std::string::npos);
  open_display(160, 120);
  set_script(text);
  frame();
  ASSERT_NE(active_program.entry, nullptr) << compile_error_text;
  // Each frame shows the disc of radius 50 around (x, yres / 2), x counting
  // the frames drawn: white at its centre row near x, black beyond it.
  int seen = 0, first = -1, last = -1;
  for (int f = 0; f < 4; f++) {
    frame();
    int right = -1;
    for (int x = 0; x < W; x++)
      if (fpx(x, H / 2) == 0xFFFFFFu) right = x;
    if (right < 0) continue;
    seen++;
    if (first < 0) first = right;
    EXPECT_GE(right, last);  // the disc moves right, never back
    last = right;
    EXPECT_EQ(fpx(0, H / 2), 0xFFFFFFu);
    EXPECT_GE(right, 49);
    EXPECT_LT(right, 49 + 60);
    EXPECT_EQ(fpx(right + 1, H / 2), 0u);
    EXPECT_EQ(fpx(right, H / 2 - 51), 0u);  // above the disc
    EXPECT_EQ(fpx(0, H / 2 - 49), 0xFFFFFFu);
  }
  EXPECT_GE(seen, 3);
  EXPECT_GT(last, first);
}

TEST_F(Media, MenuCommandsChooseTheDefaultSoundAndPicture) {
  std::string p = tmp_file("qp_app_default.bmp", bmp(7, 5, 0xABCDEF));
  std::string s = tmp_file("qp_app_default.wav", wav({1000, 2000, 3000}));
  snprintf(pic_dialog_name, sizeof pic_dialog_name, "%s", "/some/where/script.oc");
  const char* names[] = {p.c_str()};
  file_dialog_script(names, 1);
  pic_select_command(0);
  EXPECT_STREQ(ide_file_dialog_last_title(), "LOAD image..");
  EXPECT_STREQ(ide_file_dialog_last_initial(), "/some/where/script.png");
  EXPECT_EQ(gl_textures[0].width, 7);
  EXPECT_EQ(gl_textures[0].height, 5);
  EXPECT_STREQ(pic_dialog_name, p.c_str());
  const char* snames[] = {s.c_str()};
  file_dialog_script(snames, 1);
  snd_select_command(0);
  EXPECT_STREQ(ide_file_dialog_last_title(), "LOAD WAV file...");
  EXPECT_EQ(snd_slots[0].count, 3);
  // The WAV interpolation handler reloads sound 0 from its file.
  menu_set_wav_interpolation(2);
  EXPECT_EQ(snd_slots[0].count, 3);
  EXPECT_STREQ(snd_slots[0].path, s.c_str());
  menu_set_wav_interpolation(4);
  // A cancelled dialog changes nothing.
  file_dialog_script(nullptr, 0);
  const char* cancel[] = {""};
  file_dialog_script(cancel, 1);
  pic_select_command(0);
  EXPECT_EQ(gl_textures[0].width, 7);
}
