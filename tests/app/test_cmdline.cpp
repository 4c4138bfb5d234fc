// The command-line splitter and every option.
#include "app/app.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The splitter takes a writable buffer, so the text is copied into a static one first; strcpy
// checks no length, so a test's text must stay under 8192 bytes. The arguments come back as
// strings of their own, which the next call's overwrite of the buffer cannot change.
std::vector<std::string> split(const char* text) {
  static char buf[8192];
  strcpy(buf, text);
  char* argv[APP_MAX_ARGS];
  int argc = split_command_line(buf, argv, APP_MAX_ARGS);
  std::vector<std::string> r;
  for (int i = 0; i < argc; i++) r.push_back(argv[i]);
  // The null terminator needs a slot as well, so the count has to stay below APP_MAX_ARGS for this
  // read to fall inside the array.
  EXPECT_EQ(argv[argc], nullptr);
  return r;
}

TEST(Splitter, QuotesBlanksAndTabs) {
  using V = std::vector<std::string>;
  // Entry 0 is "exe" even for empty text: the splitter supplies it, and real arguments count from
  // 1.
  EXPECT_EQ(split(""), V({"exe"}));
  EXPECT_EQ(split("   \t "), V({"exe"}));
  EXPECT_EQ(split("a.oc"), V({"exe", "a.oc"}));
  EXPECT_EQ(split(" a \t b\t"), V({"exe", "a", "b"}));
  EXPECT_EQ(split("\"my file.oc\" /qme"), V({"exe", "my file.oc", "/qme"}));
  // Quotes group only when they open an argument. Inside a word they are kept, and the blank
  // between them does not split.
  EXPECT_EQ(split("ab\"c d\"e"), V({"exe", "ab\"c d\"e"}));
  EXPECT_EQ(split("\"x y\""), V({"exe", "x y"}));
  EXPECT_EQ(split("\"unclosed x"), V({"exe", "unclosed x"}));
  // An empty pair of quotes is an argument of its own, unlike a run of blanks.
  EXPECT_EQ(split("/800x600 \"\" b"), V({"exe", "/800x600", "", "b"}));
}

TEST(Splitter, AtMost126Arguments) {
  std::string t;
  for (int i = 0; i < 200; i++) t += "a" + std::to_string(i) + " ";
  auto v = split(t.c_str());
  // "exe" plus 126 arguments: a0 lands at index 1, so a125 is at 126, and a126 to a199 are
  // dropped.
  ASSERT_EQ(v.size(), 127u);
  EXPECT_EQ(v[126], "a125");
}

// Options write to globals, so the tests call SetUp() again between cases; otherwise one case's
// result would carry into the next.
struct Options : ::testing::Test {
  void SetUp() override {
    app_settings_defaults(&app_settings, 4, 0);
    memset(&app_cmdline, 0, sizeof app_cmdline);
    display_state.xres = 800;
    display_state.yres = 600;
    display_state.fullscreen = 0;
    quit_on_escape = run_only = standalone_mode = 0;
    // -1 stands for no script, since the index counts "exe" as 0.
    script_arg_index = -1;
  }
  void apply(std::vector<const char*> args) {
    std::vector<char*> argv;
    argv.push_back((char*)"exe");
    for (const char* a : args) argv.push_back((char*)a);
    argv.push_back(nullptr);
    app_apply_command_line((int)args.size() + 1, argv.data());
  }
};

TEST_F(Options, SizeOption) {
  // A third number turns full screen on by being there, whatever its value: 0 does it here, 5 in a
  // later test.
  apply({"/800x600x0"});
  EXPECT_EQ(display_state.xres, 800);
  EXPECT_EQ(display_state.yres, 600);
  EXPECT_EQ(display_state.fullscreen, 1);
  SetUp();
  // A lone number sets the width; the height keeps the 600 from SetUp().
  apply({"/1024"});
  EXPECT_EQ(display_state.xres, 1024);
  EXPECT_EQ(display_state.yres, 600);
  EXPECT_EQ(display_state.fullscreen, 0);
  SetUp();
  apply({"/640,480"});
  EXPECT_EQ(display_state.xres, 640);
  EXPECT_EQ(display_state.yres, 480);
}

TEST_F(Options, SizesAreClampedToTheFrameLimits) {
  apply({"/0x0"});
  EXPECT_EQ(display_state.xres, 1);
  EXPECT_EQ(display_state.yres, 1);
  SetUp();
  apply({"/99999x99999"});
  EXPECT_EQ(display_state.xres, 2048);
  EXPECT_EQ(display_state.yres, 1536);
  SetUp();
  apply({"/640xx5"});  // two separators: the height reads as 0, a third number
  EXPECT_EQ(display_state.xres, 640);
  EXPECT_EQ(display_state.yres, 1);
  EXPECT_EQ(display_state.fullscreen, 1);
}

TEST_F(Options, LeftmostWins) {
  apply({"/win", "/full"});
  EXPECT_EQ(display_state.fullscreen, 0);
  SetUp();
  apply({"/full", "/win"});
  EXPECT_EQ(display_state.fullscreen, 1);
  SetUp();
  apply({"a.oc", "b.oc"});
  EXPECT_EQ(script_arg_index, 1);
  SetUp();
  apply({"/join", "/host"});
  EXPECT_EQ(app_cmdline.net_mode, 2);
}

TEST_F(Options, FlagsAndNamesWithoutRegardToCase) {
  // Option names ignore case, but a value keeps its own, and either = or : may introduce it.
  apply({"/QME", "/RunOnly", "/clip", "/defpic=Pic.PNG", "/DEFWAV:s.wav"});
  EXPECT_EQ(quit_on_escape, 1);
  EXPECT_EQ(run_only, 1);
  EXPECT_EQ(app_cmdline.clip, 1);
  EXPECT_EQ(app_cmdline.defpic_set, 1);
  EXPECT_STREQ(app_cmdline.defpic, "Pic.PNG");
  EXPECT_STREQ(app_cmdline.defwav, "s.wav");
  EXPECT_EQ(script_arg_index, -1);
  // Nothing reaches the settings.
  app_settings_t d;
  // memcmp also compares any padding, and d starts uninitialised, so the defaults have to fill the
  // whole struct the same way each time.
  app_settings_defaults(&d, 4, 0);
  EXPECT_EQ(memcmp(&d, &app_settings, sizeof d), 0);
}

TEST_F(Options, HostJoinAndSimlag) {
  // The player count is held to 2 through 16, and is 2 when none is given.
  apply({"/host:1"});
  EXPECT_EQ(app_cmdline.net_mode, 1);
  EXPECT_EQ(app_cmdline.net_players, 2);
  SetUp();
  apply({"/host:40"});
  EXPECT_EQ(app_cmdline.net_players, 16);
  SetUp();
  apply({"/host"});
  EXPECT_EQ(app_cmdline.net_players, 2);
  EXPECT_STREQ(app_cmdline.net_address, "");
  SetUp();
  // What follows the count becomes the address, with its colon kept.
  apply({"/host:4:5000"});
  EXPECT_EQ(app_cmdline.net_players, 4);
  EXPECT_STREQ(app_cmdline.net_address, ":5000");
  SetUp();
  apply({"/join"});
  EXPECT_EQ(app_cmdline.net_mode, 2);
  EXPECT_STREQ(app_cmdline.net_address, "localhost");
  SetUp();
  apply({"/join:10.1.2.3:99"});
  EXPECT_STREQ(app_cmdline.net_address, "10.1.2.3:99");
  SetUp();
  // The number may be hexadecimal, 0x10 giving 16; results are held to 0 through 5000.
  apply({"/simlag:0x10"});
  EXPECT_EQ(app_cmdline.simlag_ms, 16);
  SetUp();
  apply({"/simlag:9999"});
  EXPECT_EQ(app_cmdline.simlag_ms, 5000);
  SetUp();
  apply({"/simlag:-3"});
  EXPECT_EQ(app_cmdline.simlag_ms, 0);
  SetUp();
  // Set after SetUp(), which would restore the default; /simlag without a number takes this value.
  app_settings.timeoutms = 33;
  apply({"/simlag"});
  EXPECT_EQ(app_cmdline.simlag_set, 1);
  EXPECT_EQ(app_cmdline.simlag_ms, 33);
}

TEST_F(Options, ExtractOnlyInStandaloneMode) {
  apply({"/extract"});
  EXPECT_EQ(app_cmdline.extract, 0);
  // No SetUp() here, as it would clear standalone_mode again.
  standalone_mode = 1;
  apply({"/extract"});
  EXPECT_EQ(app_cmdline.extract, 1);
}

TEST_F(Options, OtherSlashArgumentsAreAbsoluteScriptPaths) {
  apply({"/home/me/x.oc", "/nosuchoption"});
  EXPECT_EQ(script_arg_index, 1);
}

TEST(ProgramPath, StandaloneByName) {
  // The name is matched without regard to case or an .exe ending; any other name means standalone
  // and is kept in program_name. The folder keeps its final slash, so the settings path is a plain
  // join, and a path without a slash gives an empty folder.
  struct { const char* path; int standalone; const char* folder; const char* name; } cases[] = {
    {"/opt/qp/quixplot", 0, "/opt/qp/", ""},
    {"/opt/qp/QuixPlot.EXE", 0, "/opt/qp/", ""},
    {"/opt/qp/quixplot.exe", 0, "/opt/qp/", ""},
    {"/opt/qp/ifs", 1, "/opt/qp/", "ifs"},
    {"/opt/qp/quixplot2", 1, "/opt/qp/", "quixplot2"},
    {"plain", 1, "", "plain"},
  };
  for (auto& c : cases) {
    app_set_program_path(c.path);
    EXPECT_EQ(standalone_mode, c.standalone) << c.path;
    EXPECT_STREQ(program_folder, c.folder) << c.path;
    EXPECT_STREQ(program_name, c.name) << c.path;
    EXPECT_EQ(std::string(settings_path), std::string(c.folder) + "quixplot.ini");
  }
}

}  // namespace
