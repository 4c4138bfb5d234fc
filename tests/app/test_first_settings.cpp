// The settings file as a user's editor on Linux writes it (LF line ends) and
// as Windows-style editors do (CR LF), through the program's own start-up
// with default settings: it sizes the window, and the exit leaves one program
// section with the user's other lines kept, or the old file whole when the
// rewrite fails or the file was not taken at start-up.
#include "tests/app/first_use.h"
#include "tests/full_disk.h"

#include <sys/stat.h>

namespace {

struct LineEnd { const char* name; const char* eol; };

struct FirstSettings : FirstUse, ::testing::WithParamInterface<LineEnd> {
  // A file as the user wrote it: notes and sections of their own around the
  // program's section, every line ending in `eol`.
  static std::string user_file(const char* eol) {
    std::string f;
    for (const char* line : {"; notes of the user", "[OTHER]", "k=v", "[QUIXPLOT]", "xres=520", "yres=410",
                             "usenumcpu=2", "initcode=(x,y)\\", "x*y", "[LAST]", "z=1"})
      f += std::string(line) + eol;
    return f;
  }
  // What the exit keeps of it: every line outside the program's section, as
  // it was.
  static std::string kept_lines(const char* eol) {
    std::string f;
    for (const char* line : {"; notes of the user", "[OTHER]", "k=v", "[LAST]", "z=1"}) f += std::string(line) + eol;
    return f;
  }
  // Starts on the user's file, checks that it was read, and turns the grid
  // off with F4: a change the exit writes back.
  void start_and_change(void) {
    W = 520;
    H = 410;
    ASSERT_TRUE(qp_spit(dir + "/quixplot.ini", user_file(GetParam().eol)));
    start(nullptr);
    EXPECT_EQ(frame_target.width, 520);
    EXPECT_EQ(frame_target.height, 410);
    EXPECT_STREQ(app_settings.initcode, "(x,y)\rx*y");
    ASSERT_EQ(app_settings.showgrid, 1);
    tap(SDL_SCANCODE_F4);
    pass();
    ASSERT_EQ(app_settings.showgrid, 0);
  }
  // Alt+F4, then frames until the exit has shut the program down.
  void exit_program(void) {
    key(SDL_SCANCODE_LALT, true);
    key(SDL_SCANCODE_F4, true, KMOD_LALT);
    key(SDL_SCANCODE_F4, false, KMOD_LALT);
    key(SDL_SCANCODE_LALT, false);
    for (int i = 0; i < 20 && !app_shutdown_done; i++) pass();
    ASSERT_EQ(app_shutdown_done, 1);
  }
};

TEST_P(FirstSettings, ReadAtStartAndOneSectionAfterTheExit) {
  start_and_change();
  exit_program();
  std::string after = test_read_text(dir + "/quixplot.ini");
  std::string kept = kept_lines(GetParam().eol);
  EXPECT_EQ(after.substr(0, kept.size()), kept);
  ASSERT_EQ(after.find("[QUIXPLOT]"), kept.size());
  EXPECT_EQ(after.find("[QUIXPLOT]", kept.size() + 1), std::string::npos) << after;
  EXPECT_NE(after.find("[QUIXPLOT]\r\nxres=520\r\nyres=410\r\n"), std::string::npos) << after;
  EXPECT_NE(after.find("\r\nshowgrid=0 //"), std::string::npos) << after;
  app_settings_t back;
  app_settings_defaults(&back, 1, 0);
  ASSERT_EQ(ini_read_file((dir + "/quixplot.ini").c_str(), &back), 0);
  EXPECT_EQ(back.xres, 520);
  EXPECT_EQ(back.yres, 410);
  EXPECT_EQ(back.showgrid, 0);
  EXPECT_STREQ(back.initcode, "(x,y)\rx*y");
}

// On a full disk the rewrite fails: the user's file stays as it was, and no
// temporary file is left beside it.
TEST_P(FirstSettings, AFailedRewriteLeavesTheFileWhole) {
  full_disk disk;
  disk.make(dir + "/full", 64 * 1024);
  dir += "/full";
  exe = dir + "/quixplot";
  app_program_path_override = exe.c_str();
  std::string before = user_file(GetParam().eol);
  start_and_change();
  disk.fill();
  exit_program();
  disk.release();
  EXPECT_EQ(test_read_text(dir + "/quixplot.ini"), before);
  EXPECT_EQ(qp_dir_entries(dir), 1) << "only quixplot.ini";
}

// A FIFO in place of the settings file: start-up takes the defaults
// without waiting on it, and the file found there is never written, though
// a setting changed and the user has put a file of their own in its place
// by the exit.
TEST_P(FirstSettings, AFileNotTakenAtStartUpIsNeverWritten) {
  std::string ini = dir + "/quixplot.ini";
  ASSERT_EQ(mkfifo(ini.c_str(), 0666), 0);
  start(nullptr);
  EXPECT_EQ(app_settings.xres, 800);
  tap(SDL_SCANCODE_F4);
  pass();
  ASSERT_EQ(app_settings.showgrid, 0);
  ASSERT_EQ(unlink(ini.c_str()), 0);
  ASSERT_TRUE(qp_spit(ini, user_file(GetParam().eol)));
  exit_program();
  EXPECT_EQ(test_read_text(ini), user_file(GetParam().eol));
  EXPECT_EQ(qp_dir_entries(dir), 1) << "only quixplot.ini";
}

INSTANTIATE_TEST_SUITE_P(LineEnds, FirstSettings,
                         ::testing::Values(LineEnd{"lf", "\n"}, LineEnd{"crlf", "\r\n"}),
                         [](const ::testing::TestParamInfo<LineEnd>& i) { return std::string(i.param.name); });

}  // namespace
