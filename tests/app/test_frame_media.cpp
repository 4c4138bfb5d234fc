// Media through the application: literals of a compiled script loaded into
// the slots and sampled, Help > Example's "()" program drawing its disc
// frame after frame, and the menu commands that choose a new default sound
// and picture.
#include <cstdio>
#include <string>
#include <vector>

#include "ide/ide_test.h"
#include "tests/app/frame_fixture.h"
#include "tests/app/media_fixture.h"

namespace {

// The frame as drawn (the offscreen display's read-back serves only the
// window's first size).
uint32_t fpx(int x, int y) { return frame_target.row_starts[y][x] & 0xFFFFFF; }

struct Media : WithMedia<FrameTest> {};

}  // namespace

TEST_F(Media, LiteralsOfACompiledScriptAreSampled) {
  std::string p = media_test_file("qp_app_pic.bmp", media_bmp(3, 2, 0x123456));
  std::string s = media_test_file("qp_app_snd.wav", media_wav({16384, -8192}));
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
  std::string p = media_test_file("qp_app_default.bmp", media_bmp(7, 5, 0xABCDEF));
  std::string s = media_test_file("qp_app_default.wav", media_wav({1000, 2000, 3000}));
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
